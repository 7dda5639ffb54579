// The immediate-mode GUI, for debugging aids drawn straight to the screen.
namespace Umbel
{
    public sealed class GuiContent
    {
        public string text = "";
        public Texture image;
        public string tooltip = "";

        public GuiContent() { }
        public GuiContent(string text) { this.text = text ?? ""; }
    }

    public sealed class GuiStyle
    {
        public string name = "";
        public Font font;
        public int fontSize;
        public FontStyle fontStyle;
        public TextAnchor alignment;
        public bool wordWrap;
    }

    public sealed class GuiSkin : DataAsset
    {
        public Font font;
        public GuiStyle box = new GuiStyle();
        public GuiStyle button = new GuiStyle();
        public GuiStyle label = new GuiStyle();
    }

    public sealed class GuiLayoutOption
    {
        internal readonly float value;

        internal GuiLayoutOption(float value) { this.value = value; }
    }

    // The input or repaint event being handled.
    public sealed class GuiEvent
    {
        public static GuiEvent current { get; internal set; }

        public Vector2 mousePosition;
        public KeyCode keyCode;
        public char character;
    }

    public static class Gui
    {
        public static GuiSkin skin;
        public static Color color = Color.white;

        public static void Label(Rect position, string text) { }
        public static bool Button(Rect position, string text) { return false; }
        public static void Box(Rect position, string text) { }
    }

    public static class GuiLayout
    {
        public static void Label(string text, params GuiLayoutOption[] options) { }
        public static bool Button(string text, params GuiLayoutOption[] options) { return false; }
        public static GuiLayoutOption Width(float width) { return new GuiLayoutOption(width); }
        public static GuiLayoutOption Height(float height) { return new GuiLayoutOption(height); }
    }
}
