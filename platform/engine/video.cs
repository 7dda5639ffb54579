// Video playback.
namespace Umbel.Video
{
    public enum VideoRenderMode
    {
        CameraFarPlane = 0,
        CameraNearPlane = 1,
        RenderTexture = 2,
        MaterialOverride = 3,
        APIOnly = 4,
    }

    public sealed class VideoClip : EngineObject
    {
        public double length;
        public uint width;
        public uint height;
    }

    public sealed class VideoPlayer : Behaviour
    {
        public VideoClip clip;
        public string url = "";
        public VideoRenderMode renderMode = VideoRenderMode.CameraFarPlane;
        public RenderTexture targetTexture;
        public bool isLooping;

        public bool isPlaying { get; private set; }

        [NotInPlayer]
        public void Play() { throw NotInPlayerAttribute.Error("Umbel.Video.VideoPlayer.Play"); }
        public void Stop() { isPlaying = false; }
    }
}
