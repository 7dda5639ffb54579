// Layout: groups that place their children, elements that state their sizes, fitters.
namespace Umbel.Widgets
{
    public interface ILayoutItem
    {
        float minWidth { get; }
        float preferredWidth { get; }
        float flexibleWidth { get; }
        float minHeight { get; }
        float preferredHeight { get; }
        float flexibleHeight { get; }
        int layoutPriority { get; }
    }

    public abstract class LayoutGroup : Umbel.Widgets.Events.WidgetBehaviour
    {
        public int paddingLeft;
        public int paddingRight;
        public int paddingTop;
        public int paddingBottom;
        public TextAnchor childAlignment;
    }

    public abstract class AxisLayoutGroup : LayoutGroup
    {
        public float spacing;
        public bool childForceExpandWidth = true;
        public bool childForceExpandHeight = true;
        public bool childControlWidth;
        public bool childControlHeight;
    }

    public class HorizontalLayoutGroup : AxisLayoutGroup
    {
    }

    public class VerticalLayoutGroup : AxisLayoutGroup
    {
    }

    public class GridLayoutGroup : LayoutGroup
    {
        public enum Corner
        {
            UpperLeft = 0,
            UpperRight = 1,
            LowerLeft = 2,
            LowerRight = 3,
        }

        public enum Axis
        {
            Horizontal = 0,
            Vertical = 1,
        }

        public enum Constraint
        {
            Flexible = 0,
            FixedColumnCount = 1,
            FixedRowCount = 2,
        }

        public Corner startCorner;
        public Axis startAxis;
        public Vector2 cellSize = new Vector2(100f, 100f);
        public Vector2 spacing;
        public Constraint constraint;
        public int constraintCount = 2;
    }

    public class LayoutItem : Umbel.Widgets.Events.WidgetBehaviour, ILayoutItem
    {
        public bool ignoreLayout;
        public float minWidth { get; set; } = -1f;
        public float preferredWidth { get; set; } = -1f;
        public float flexibleWidth { get; set; } = -1f;
        public float minHeight { get; set; } = -1f;
        public float preferredHeight { get; set; } = -1f;
        public float flexibleHeight { get; set; } = -1f;
        public int layoutPriority { get; set; } = 1;
    }

    public class ContentFitter : Umbel.Widgets.Events.WidgetBehaviour
    {
        public enum FitMode
        {
            Unconstrained = 0,
            MinSize = 1,
            PreferredSize = 2,
        }

        public FitMode horizontalFit;
        public FitMode verticalFit;
    }

    public class AspectFitter : Umbel.Widgets.Events.WidgetBehaviour
    {
        public enum AspectMode
        {
            None = 0,
            WidthControlsHeight = 1,
            HeightControlsWidth = 2,
            FitInParent = 3,
            EnvelopeParent = 4,
        }

        public AspectMode aspectMode;
        public float aspectRatio = 1f;
    }
}
