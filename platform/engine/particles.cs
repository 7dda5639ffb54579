// The particle system, its modules and its renderer.
using System;

namespace Umbel
{
    public enum ParticleSystemStopBehavior
    {
        StopEmittingAndClear = 0,
        StopEmitting = 1,
    }

    public enum ParticleSystemSimulationSpace
    {
        Local = 0,
        World = 1,
        Custom = 2,
    }

    public sealed class ParticleSystem : Component
    {
        // A value that is a constant, a curve or a random pick between two constants.
        [Serializable]
        public struct MinMaxCurve
        {
            public float constantMin;
            public float constantMax;
            public Curve curve;
            public float curveMultiplier;

            public MinMaxCurve(float constant) { constantMin = constant; constantMax = constant; curve = null; curveMultiplier = 1f; }
        }

        [Serializable]
        public struct MinMaxGradient
        {
            public Color colorMin;
            public Color colorMax;
            public Gradient gradient;

            public MinMaxGradient(Color color) { colorMin = color; colorMax = color; gradient = null; }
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
            public MinMaxCurve startLifetime;
            public MinMaxCurve startSpeed;
            public MinMaxCurve startSize;
            public MinMaxGradient startColor;
            public int maxParticles;
            public ParticleSystemSimulationSpace simulationSpace;
        }

        [Serializable]
        public struct EmissionModule
        {
            public bool enabled;
            public MinMaxCurve rateOverTime;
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
        public struct VelocityOverLifetimeModule
        {
            public bool enabled;
            public MinMaxCurve x;
            public MinMaxCurve y;
            public MinMaxCurve z;
        }

        [Serializable]
        public struct ColorOverLifetimeModule
        {
            public bool enabled;
            public MinMaxGradient color;
        }

        [Serializable]
        public struct SizeOverLifetimeModule
        {
            public bool enabled;
            public MinMaxCurve size;
        }

        public MainModule main;
        public EmissionModule emission;
        public ShapeModule shape;
        public VelocityOverLifetimeModule velocityOverLifetime;
        public ColorOverLifetimeModule colorOverLifetime;
        public SizeOverLifetimeModule sizeOverLifetime;

        public bool isPlaying { get; private set; }
        public int particleCount { get { return 0; } }

        public void Play() { isPlaying = true; }
        public void Stop(bool withChildren, ParticleSystemStopBehavior stopBehavior) { isPlaying = false; }
        public void Clear() { }
        public int GetParticles(Particle[] particles) { return 0; }
    }

    public sealed class ParticleSystemRenderer : Renderer
    {
        public Mesh mesh;
        public float maxParticleSize = 0.5f;
    }
}
