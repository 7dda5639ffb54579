// Masks, mesh effects, canvas scaling and the graphic raycaster.
namespace Umbel.Widgets
{
    public class Mask : Umbel.Widgets.Events.WidgetBehaviour
    {
        public bool showMaskGraphic = true;
    }

    // A rectangular clip that needs no stencil.
    public class RectMask : Umbel.Widgets.Events.WidgetBehaviour
    {
        public Vector4 padding;
    }

    public abstract class MeshEffect : Umbel.Widgets.Events.WidgetBehaviour
    {
        public abstract void ModifyMesh(Mesh mesh);
    }

    public class Shadow : MeshEffect
    {
        public Color effectColor = new Color(0f, 0f, 0f, 0.5f);
        public Vector2 effectDistance = new Vector2(1f, -1f);
        public bool useGraphicAlpha = true;

        [NotInPlayer]
        public override void ModifyMesh(Mesh mesh) { throw NotInPlayerAttribute.Error("Umbel.Widgets.Shadow.ModifyMesh"); }
    }

    public class Outline : Shadow
    {
    }

    public class CanvasScaling : Umbel.Widgets.Events.WidgetBehaviour
    {
        public enum ScaleMode
        {
            ConstantPixelSize = 0,
            ScaleWithScreenSize = 1,
            ConstantPhysicalSize = 2,
        }

        public enum ScreenMatchMode
        {
            MatchWidthOrHeight = 0,
            Expand = 1,
            Shrink = 2,
        }

        public ScaleMode uiScaleMode;
        public Vector2 referenceResolution = new Vector2(800f, 600f);
        public ScreenMatchMode screenMatchMode;
        public float matchWidthOrHeight;
        public float scaleFactor = 1f;
    }

    public class GraphicHitTester : Umbel.Widgets.Events.HitTesterBase
    {
        public enum BlockingObjects
        {
            None = 0,
            TwoD = 1,
            ThreeD = 2,
            All = 3,
        }

        public bool ignoreReversedGraphics = true;
        public BlockingObjects blockingObjects;
    }
}
