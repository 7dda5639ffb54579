// Renderers: what puts meshes, sprites, lines and trails on the screen.
namespace Umbel
{
    public class Renderer : Component
    {
        public bool enabled = true;
        public Material sharedMaterial;
        public Material[] sharedMaterials = new Material[0];
        public int sortingOrder;
        public Rendering.ShadowMode shadowCastingMode = Rendering.ShadowMode.On;
        public Bounds bounds;
    }

    public sealed class MeshRenderer : Renderer
    {
    }

    public sealed class SkinnedRenderer : Renderer
    {
        public Mesh sharedMesh;
        public Transform[] bones = new Transform[0];
    }

    public sealed class SpriteRenderer : Renderer
    {
        public Sprite sprite;
        public Color color = Color.white;
        public bool flipX;
        public bool flipY;
    }

    public sealed class LineRenderer : Renderer
    {
        public int positionCount;
        public float startWidth = 1f;
        public float endWidth = 1f;
    }

    public sealed class TrailRenderer : Renderer
    {
        public float time = 5f;
    }
}
