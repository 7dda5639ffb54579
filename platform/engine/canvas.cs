// Canvases: the roots that UI is drawn under.
namespace Umbel
{
    public enum RenderMode
    {
        ScreenSpaceOverlay = 0,
        ScreenSpaceCamera = 1,
        WorldSpace = 2,
    }

    public sealed class Canvas : Behaviour
    {
        public RenderMode renderMode;
        public Camera worldCamera;
        public int sortingOrder;
        public float scaleFactor = 1f;
    }

    public sealed class CanvasGroup : Behaviour
    {
        public float alpha = 1f;
        public bool interactable = true;
        public bool blocksRaycasts = true;
    }

    public sealed class CanvasRenderer : Component
    {
        public Color color = Color.white;
        public bool cull;
    }
}
