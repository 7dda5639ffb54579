// Animation curves: keyframes evaluated between their times.
using System;
using System.Collections.Generic;

namespace Umbel
{
    public enum WrapMode
    {
        Once = 1,
        Loop = 2,
        PingPong = 4,
        Default = 0,
        ClampForever = 8,
    }

    [Serializable]
    public struct Keyframe
    {
        public float time;
        public float value;
        public float inTangent;
        public float outTangent;

        public Keyframe(float time, float value) { this.time = time; this.value = value; inTangent = 0f; outTangent = 0f; }
    }

    [Serializable]
    public class Curve
    {
        public List<Keyframe> keys = new List<Keyframe>();
        public WrapMode preWrapMode;
        public WrapMode postWrapMode;

        // Linear between neighbouring keys; the ends hold their values.
        public float Evaluate(float time)
        {
            if (keys.Count == 0) return 0f;
            if (time <= keys[0].time) return keys[0].value;
            for (int i = 1; i < keys.Count; ++i)
            {
                if (time <= keys[i].time)
                {
                    var a = keys[i - 1];
                    var b = keys[i];
                    float t = (time - a.time) / (b.time - a.time);
                    return a.value + (b.value - a.value) * t;
                }
            }
            return keys[keys.Count - 1].value;
        }
    }
}
