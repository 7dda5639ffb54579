using System;
using System.Collections.Generic;
using System.Text;

namespace Sheen.PostFx
{
    public sealed class Effect
    {
        public string Name;
        public float Intensity;
        public bool Enabled;
    }

    // The screen effects applied after the scene is drawn, in order. Effects at zero intensity
    // are skipped like disabled ones.
    public sealed class EffectChain
    {
        private readonly List<Effect> effects = new List<Effect>();

        public Effect Add(string name, float intensity)
        {
            if (effects.Exists(e => e.Name == name)) throw new ArgumentException("effect added twice: " + name);
            var effect = new Effect { Name = name, Intensity = intensity, Enabled = true };
            effects.Add(effect);
            return effect;
        }

        public int ActiveCount { get { return effects.FindAll(IsActive).Count; } }

        public string Describe()
        {
            var text = new StringBuilder();
            foreach (Effect e in effects)
            {
                if (!IsActive(e)) continue;
                if (text.Length > 0) text.Append(" > ");
                text.Append(e.Name);
            }
            return text.ToString();
        }

        private static bool IsActive(Effect e) { return e.Enabled && e.Intensity > 0f; }
    }
}
