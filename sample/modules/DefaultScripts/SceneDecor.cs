using System;
using Fleck.UiParticles;
using Sheen.PostFx;

namespace DefaultScripts
{
    // The look of a menu scene: its screen effects and the sparkles behind the title.
    public sealed class SceneDecor
    {
        public readonly EffectChain Effects = new EffectChain();
        public readonly ParticleEmitter Sparkles = new ParticleEmitter(24f, 1.5f, 32);

        public static SceneDecor ForMenu()
        {
            var decor = new SceneDecor();
            decor.Effects.Add("bloom", 0.4f);
            decor.Effects.Add("vignette", 0.2f);
            decor.Effects.Add("grain", 0f);
            return decor;
        }

        // Lets the decor run for a while in fixed steps, as the first frames of the scene do.
        public void Warm(int frames, float dt)
        {
            for (int i = 0; i < frames; i++) Sparkles.Step(dt);
        }
    }
}
