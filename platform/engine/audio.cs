// Audio clips, sources, the listener and filters.
namespace Umbel
{
    public enum AudioLoadMode
    {
        DecompressOnLoad = 0,
        CompressedInMemory = 1,
        Streaming = 2,
    }

    public sealed class AudioClip : EngineObject
    {
        public float length;
        public int samples;
        public int channels;
        public int frequency;
        public AudioLoadMode loadType;
    }

    public sealed class AudioSource : Behaviour
    {
        public AudioClip clip;
        public float volume = 1f;
        public float pitch = 1f;
        public bool loop;
        public bool mute;

        public bool isPlaying { get; private set; }

        [NotInPlayer]
        public void Play() { throw NotInPlayerAttribute.Error("Umbel.AudioSource.Play"); }
        public void Stop() { isPlaying = false; }
        [NotInPlayer]
        public void PlayOneShot(AudioClip oneShot) { throw NotInPlayerAttribute.Error("Umbel.AudioSource.PlayOneShot"); }
    }

    public sealed class AudioListener : Behaviour
    {
        public static float volume = 1f;
        public static bool pause;
    }

    public sealed class ReverbZone : Behaviour
    {
        public float minDistance = 10f;
        public float maxDistance = 15f;
    }

    public sealed class LowPassFilter : Behaviour
    {
        public float cutoffFrequency = 5000f;
    }

    public static class Microphone
    {
        public static string[] devices { get { return new string[0]; } }

        [NotInPlayer]
        public static AudioClip Start(string deviceName, bool loop, int lengthSec, int frequency) { throw NotInPlayerAttribute.Error("Umbel.Microphone.Start"); }
        [NotInPlayer]
        public static void End(string deviceName) { throw NotInPlayerAttribute.Error("Umbel.Microphone.End"); }
    }
}
