// Cameras, lights and the scene-wide rendering helpers around them.
namespace Umbel
{
    public enum ClearMode
    {
        Skybox = 1,
        SolidColor = 2,
        Depth = 3,
        Nothing = 4,
    }

    public sealed class Camera : Behaviour
    {
        public static Camera main { get { return FindFirst<Camera>(); } }

        public ClearMode clearFlags = ClearMode.Skybox;
        public Color backgroundColor = Color.black;
        public float fieldOfView = 60f;
        public bool orthographic;
        public float orthographicSize = 5f;
        public int cullingMask = -1;
        public RenderTexture targetTexture;
    }

    public enum LightType
    {
        Spot = 0,
        Directional = 1,
        Point = 2,
        Area = 3,
    }

    public sealed class Light : Behaviour
    {
        public LightType type = LightType.Point;
        public Color color = Color.white;
        public float intensity = 1f;
        public float range = 10f;
    }

    public sealed class ReflectionProbe : Behaviour
    {
        public Vector3 size = new Vector3(10f, 10f, 10f);
    }

    public sealed class Projector : Behaviour
    {
        public Material material;
    }

    public sealed class Skybox : Behaviour
    {
        public Material material;
    }

    public sealed class LensFlare : Behaviour
    {
        public float brightness = 1f;
    }

    public sealed class ProbeGroup : Behaviour
    {
        public Vector3[] probePositions = new Vector3[0];
    }

    public sealed class DetailLevels : Component
    {
        public int lodCount;
    }

    public sealed class OcclusionArea : Component
    {
        public Vector3 center;
        public Vector3 size;
    }
}
