// The particle system, its modules and its renderer.
using System;

namespace Umbel
{
    public enum ParticleStopMode
    {
        StopEmittingAndClear = 0,
        StopEmitting = 1,
    }

    public enum ParticleSpace
    {
        Local = 0,
        World = 1,
        Custom = 2,
    }

    public sealed class ParticleSystem : Component
    {
        // A value that is a constant, a curve or a random pick between two constants.
        [Serializable]
        public struct RangeCurve
        {
            public float constantMin;
            public float constantMax;
            public Curve curve;
            public float curveMultiplier;

            public RangeCurve(float constant) { constantMin = constant; constantMax = constant; curve = null; curveMultiplier = 1f; }
        }

        [Serializable]
        public struct RangeGradient
        {
            public Color colorMin;
            public Color colorMax;
            public Gradient gradient;

            public RangeGradient(Color color) { colorMin = color; colorMax = color; gradient = null; }
        }

        [Serializable]
        public struct Burst
        {
            public float time;
            public short minCount;
            public short maxCount;
            public int cycleCount;
            public float repeatInterval;
        }

        [Serializable]
        public struct Particle
        {
            public Vector3 position;
            public Vector3 velocity;
            public float remainingLifetime;
            public float startLifetime;
            public Color32 startColor;
            public float startSize;
            public float rotation;
        }

        [Serializable]
        public struct MainModule
        {
            public float duration;
            public bool loop;
            public RangeCurve startLifetime;
            public RangeCurve startSpeed;
            public RangeCurve startSize;
            public RangeGradient startColor;
            public int maxParticles;
            public ParticleSpace simulationSpace;
        }

        [Serializable]
        public struct EmissionModule
        {
            public bool enabled;
            public RangeCurve rateOverTime;
            public Burst[] bursts;
        }

        [Serializable]
        public struct ShapeModule
        {
            public bool enabled;
            public float radius;
            public float angle;
            public Vector3 scale;
        }

        [Serializable]
        public struct VelocityModule
        {
            public bool enabled;
            public RangeCurve x;
            public RangeCurve y;
            public RangeCurve z;
        }

        [Serializable]
        public struct ColorModule
        {
            public bool enabled;
            public RangeGradient color;
        }

        [Serializable]
        public struct SizeModule
        {
            public bool enabled;
            public RangeCurve size;
        }

        public MainModule main;
        public EmissionModule emission;
        public ShapeModule shape;
        public VelocityModule velocityOverLifetime;
        public ColorModule colorOverLifetime;
        public SizeModule sizeOverLifetime;

        public bool isPlaying { get; private set; }
        public int particleCount { get { return 0; } }

        [NotInPlayer]
        public void Play() { throw NotInPlayerAttribute.Error("Umbel.ParticleSystem.Play"); }
        public void Stop(bool withChildren, ParticleStopMode stopBehavior) { isPlaying = false; }
        [NotInPlayer]
        public void Clear() { throw NotInPlayerAttribute.Error("Umbel.ParticleSystem.Clear"); }
        [NotInPlayer]
        public int GetParticles(Particle[] particles) { throw NotInPlayerAttribute.Error("Umbel.ParticleSystem.GetParticles"); }
    }

    public sealed class ParticleRenderer : Renderer
    {
        public Mesh mesh;
        public float maxParticleSize = 0.5f;
    }
}
