using System;

namespace Motile
{
    public delegate float EaseFunction(float t);

    public static class Ease
    {
        public static float Linear(float t) { return t; }
        public static float InQuad(float t) { return t * t; }
        public static float OutQuad(float t) { return t * (2f - t); }
        public static float InOutCubic(float t)
        {
            return t < 0.5f ? 4f * t * t * t : 1f - (float)Math.Pow(-2f * t + 2f, 3) / 2f;
        }
    }

    // A value moving from one number to another over a duration, shaped by an easing curve.
    public sealed class Tween
    {
        private readonly float from;
        private readonly float to;
        private readonly float duration;
        private readonly EaseFunction ease;
        private float elapsed;

        public Tween(float from, float to, float duration, EaseFunction ease)
        {
            if (duration <= 0f) throw new ArgumentOutOfRangeException("duration", "a tween needs a positive duration");
            this.from = from;
            this.to = to;
            this.duration = duration;
            this.ease = ease ?? Ease.Linear;
        }

        public bool Done { get { return elapsed >= duration; } }

        public float Value
        {
            get
            {
                float t = Math.Min(1f, elapsed / duration);
                return from + (to - from) * ease(t);
            }
        }

        public float Step(float dt)
        {
            elapsed = Math.Min(duration, elapsed + dt);
            return Value;
        }
    }
}
