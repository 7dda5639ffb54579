// What the UI draws: graphics, images, text, and the selectable base of controls.
using System;
using Umbel.Events;

namespace Umbel.Widgets
{
    public abstract class Graphic : Umbel.Widgets.Events.WidgetBehaviour
    {
        public Color color = Color.white;
        public Material material;
        public bool raycastTarget = true;

        public RectTransform rectTransform { get { return transform as RectTransform; } }

        public virtual void SetVerticesDirty() { }
    }

    public abstract class ClippableGraphic : Graphic
    {
        public bool maskable = true;
    }

    public class Image : ClippableGraphic
    {
        public enum Type
        {
            Simple = 0,
            Sliced = 1,
            Tiled = 2,
            Filled = 3,
        }

        public enum FillMethod
        {
            Horizontal = 0,
            Vertical = 1,
            Radial90 = 2,
            Radial180 = 3,
            Radial360 = 4,
        }

        public Sprite sprite;
        public Type type = Type.Simple;
        public FillMethod fillMethod = FillMethod.Radial360;
        public float fillAmount = 1f;
        public bool preserveAspect;
    }

    public class TextureImage : ClippableGraphic
    {
        public Texture texture;
        public Rect uvRect = new Rect(0f, 0f, 1f, 1f);
    }

    public class Text : ClippableGraphic
    {
        public string text = "";
        public Font font;
        public int fontSize = 14;
        public FontStyle fontStyle;
        public TextAnchor alignment;
        public bool supportRichText = true;
        public HorizontalWrapMode horizontalOverflow;
        public VerticalWrapMode verticalOverflow;
        public float lineSpacing = 1f;
    }

    [Serializable]
    public struct StateColors
    {
        public Color normalColor;
        public Color highlightedColor;
        public Color pressedColor;
        public Color disabledColor;
        public float colorMultiplier;
        public float fadeDuration;
    }

    [Serializable]
    public struct StateSprites
    {
        public Sprite highlightedSprite;
        public Sprite pressedSprite;
        public Sprite disabledSprite;
    }

    [Serializable]
    public struct Navigation
    {
        [Flags]
        public enum Mode
        {
            None = 0,
            Horizontal = 1,
            Vertical = 2,
            Automatic = 3,
            Explicit = 4,
        }

        public Mode mode;
        public Selectable selectOnUp;
        public Selectable selectOnDown;
        public Selectable selectOnLeft;
        public Selectable selectOnRight;
    }

    public class Selectable : Umbel.Widgets.Events.WidgetBehaviour
    {
        public enum Transition
        {
            None = 0,
            ColorTint = 1,
            SpriteSwap = 2,
            Animation = 3,
        }

        public Transition transition = Transition.ColorTint;
        public StateColors colors;
        public StateSprites spriteState;
        public Navigation navigation;
        public Graphic targetGraphic;
        public bool interactable = true;
    }
}
