// Textures and their formats.
namespace Umbel
{
    public enum TextureFormat
    {
        Alpha8 = 1,
        RGB24 = 3,
        RGBA32 = 4,
        ARGB32 = 5,
        ETC2_RGBA8 = 47,
        ASTC_6x6 = 49,
    }

    public enum FilterMode
    {
        Point = 0,
        Bilinear = 1,
        Trilinear = 2,
    }

    public enum TextureWrapMode
    {
        Repeat = 0,
        Clamp = 1,
        Mirror = 2,
    }

    public class Texture : EngineObject
    {
        public int width;
        public int height;
        public FilterMode filterMode = FilterMode.Bilinear;
        public TextureWrapMode wrapMode;
    }

    public sealed class Texture2D : Texture
    {
        public Texture2D(int width, int height) { this.width = width; this.height = height; }

        public TextureFormat format = TextureFormat.RGBA32;

        [NotInPlayer]
        public bool LoadImage(byte[] data) { throw NotInPlayerAttribute.Error("Umbel.Texture2D.LoadImage"); }
    }

    public sealed class RenderTexture : Texture
    {
        public RenderTexture(int width, int height, int depth)
        {
            this.width = width; this.height = height; this.depth = depth;
        }

        public int depth;
    }

    public sealed class Cubemap : Texture
    {
    }

    public sealed class Texture3D : Texture
    {
        public int depth;
    }

    // A texture fed by a device camera.
    public sealed class CameraTexture : Texture
    {
        public bool isPlaying { get; private set; }

        [NotInPlayer]
        public void Play() { throw NotInPlayerAttribute.Error("Umbel.CameraTexture.Play"); }
        public void Stop() { isPlaying = false; }
    }
}
