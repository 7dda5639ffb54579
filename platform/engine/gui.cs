// The immediate-mode GUI, for debugging aids drawn straight to the screen.
namespace Umbel
{
    public sealed class OverlayContent
    {
        public string text = "";
        public Texture image;
        public string tooltip = "";

        public OverlayContent() { }
        public OverlayContent(string text) { this.text = text ?? ""; }
    }

    public sealed class OverlayStyle
    {
        public string name = "";
        public Font font;
        public int fontSize;
        public FontStyle fontStyle;
        public TextAnchor alignment;
        public bool wordWrap;
    }

    public sealed class OverlaySkin : DataAsset
    {
        public Font font;
        public OverlayStyle box = new OverlayStyle();
        public OverlayStyle button = new OverlayStyle();
        public OverlayStyle label = new OverlayStyle();
    }

    public sealed class OverlayLayoutOption
    {
        internal readonly float value;

        internal OverlayLayoutOption(float value) { this.value = value; }
    }

    // The input or repaint event being handled.
    public sealed class OverlayEvent
    {
        public static OverlayEvent current { get; internal set; }

        public Vector2 mousePosition;
        public KeyCode keyCode;
        public char character;
    }

    public static class Overlay
    {
        public static OverlaySkin skin;
        public static Color color = Color.white;

        [NotInPlayer]
        public static void Label(Rect position, string text) { throw NotInPlayerAttribute.Error("Umbel.Overlay.Label"); }
        [NotInPlayer]
        public static bool Button(Rect position, string text) { throw NotInPlayerAttribute.Error("Umbel.Overlay.Button"); }
        [NotInPlayer]
        public static void Box(Rect position, string text) { throw NotInPlayerAttribute.Error("Umbel.Overlay.Box"); }
    }

    public static class OverlayLayout
    {
        [NotInPlayer]
        public static void Label(string text, params OverlayLayoutOption[] options) { throw NotInPlayerAttribute.Error("Umbel.OverlayLayout.Label"); }
        [NotInPlayer]
        public static bool Button(string text, params OverlayLayoutOption[] options) { throw NotInPlayerAttribute.Error("Umbel.OverlayLayout.Button"); }
        public static OverlayLayoutOption Width(float width) { return new OverlayLayoutOption(width); }
        public static OverlayLayoutOption Height(float height) { return new OverlayLayoutOption(height); }
    }
}
