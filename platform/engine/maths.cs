// Number helpers and the engine's random numbers.
using System;

namespace Umbel
{
    public static class Maths
    {
        public const float PI = (float)Math.PI;

        public static float Clamp01(float value) { return value < 0f ? 0f : value > 1f ? 1f : value; }
        public static float Lerp(float a, float b, float t) { return a + (b - a) * Clamp01(t); }
    }

    public static class Dice
    {
        private static readonly System.Random source = new System.Random(0);

        public static float value { get { return (float)source.NextDouble(); } }
        public static int Range(int minInclusive, int maxExclusive) { return source.Next(minInclusive, maxExclusive); }
    }
}
