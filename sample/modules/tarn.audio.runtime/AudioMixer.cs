using System;
using System.Collections.Generic;
using Tarn.Res;

namespace Tarn.Audio
{
    public enum Channel
    {
        Music,
        Effects,
        Voice,
    }

    // Channel volumes and the clips that are playing. A clip must be in the resource catalog;
    // its effective volume is its own times its channel's times the master volume.
    public sealed class AudioMixer
    {
        private readonly ResourceCatalog catalog;
        private readonly float[] volumes = { 1f, 1f, 1f };
        private readonly Dictionary<string, Channel> playing = new Dictionary<string, Channel>(StringComparer.Ordinal);

        public AudioMixer(ResourceCatalog catalog)
        {
            if (catalog == null) throw new ArgumentNullException("catalog");
            this.catalog = catalog;
            Master = 1f;
        }

        public float Master { get; set; }
        public int Playing { get { return playing.Count; } }

        public void SetVolume(Channel channel, float volume)
        {
            volumes[(int)channel] = Math.Max(0f, Math.Min(1f, volume));
        }

        public float Play(string clip, Channel channel, float volume)
        {
            ResourceLocation location;
            if (!catalog.TryResolve(clip, out location)) throw new KeyNotFoundException("no audio clip " + clip);
            playing[clip] = channel;
            return volume * volumes[(int)channel] * Master;
        }

        public void Stop(string clip)
        {
            playing.Remove(clip);
        }
    }
}
