// Attributes that shape how the authoring editor shows and stores components.
using System;

namespace Umbel
{
    // The base of attributes that decorate a field in the editor.
    [AttributeUsage(AttributeTargets.Field, Inherited = true, AllowMultiple = false)]
    public abstract class FieldDecorationAttribute : Attribute
    {
        public int order { get; set; }
    }

    [AttributeUsage(AttributeTargets.Field)]
    public sealed class SerializedAttribute : Attribute
    {
    }

    [AttributeUsage(AttributeTargets.Field, AllowMultiple = true)]
    public sealed class HeadingAttribute : FieldDecorationAttribute
    {
        public HeadingAttribute(string header) { this.header = header; }

        public readonly string header;
    }

    [AttributeUsage(AttributeTargets.Field)]
    public sealed class HintAttribute : FieldDecorationAttribute
    {
        public HintAttribute(string hint) { this.hint = hint; }

        public readonly string hint;
    }

    [AttributeUsage(AttributeTargets.Field)]
    public sealed class RangeAttribute : FieldDecorationAttribute
    {
        public RangeAttribute(float min, float max) { this.min = min; this.max = max; }

        public readonly float min;
        public readonly float max;
    }

    [AttributeUsage(AttributeTargets.Field, AllowMultiple = true)]
    public sealed class SpacingAttribute : FieldDecorationAttribute
    {
        public SpacingAttribute(float height) { this.height = height; }

        public readonly float height;
    }

    [AttributeUsage(AttributeTargets.Field)]
    public sealed class MultilineAttribute : FieldDecorationAttribute
    {
        public MultilineAttribute(int minLines, int maxLines) { this.minLines = minLines; this.maxLines = maxLines; }

        public readonly int minLines;
        public readonly int maxLines;
    }

    [AttributeUsage(AttributeTargets.Field)]
    public sealed class HiddenAttribute : Attribute
    {
    }

    [AttributeUsage(AttributeTargets.Class, AllowMultiple = true)]
    public sealed class RequiresAttribute : Attribute
    {
        public RequiresAttribute(Type requiredComponent) { this.requiredComponent = requiredComponent; }

        public readonly Type requiredComponent;
    }

    [AttributeUsage(AttributeTargets.Class)]
    public sealed class SingleInstanceAttribute : Attribute
    {
    }

    [AttributeUsage(AttributeTargets.Class)]
    public sealed class EditModeAttribute : Attribute
    {
    }
}
