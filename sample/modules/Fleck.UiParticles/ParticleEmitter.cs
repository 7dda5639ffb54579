using System;
using System.Collections.Generic;

namespace Fleck.UiParticles
{
    // Particles for UI layers: emitted at a steady rate, each living a fixed time. Emission
    // carries fractions over between steps, so the count does not depend on the step size.
    public sealed class ParticleEmitter
    {
        private readonly float rate;
        private readonly float lifetime;
        private readonly int capacity;
        private readonly List<float> ages = new List<float>();
        private float carry;

        public ParticleEmitter(float ratePerSecond, float lifetime, int capacity)
        {
            if (ratePerSecond < 0f || lifetime <= 0f || capacity <= 0)
                throw new ArgumentException("an emitter needs a rate >= 0, a lifetime > 0 and a capacity > 0");
            rate = ratePerSecond;
            this.lifetime = lifetime;
            this.capacity = capacity;
        }

        public int Alive { get { return ages.Count; } }

        public void Step(float dt)
        {
            for (int i = ages.Count - 1; i >= 0; i--)
            {
                ages[i] += dt;
                if (ages[i] >= lifetime) ages.RemoveAt(i);
            }
            carry += rate * dt;
            while (carry >= 1f)
            {
                carry -= 1f;
                if (ages.Count < capacity) ages.Add(0f);
            }
        }
    }
}
