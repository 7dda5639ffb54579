using System;

namespace Motile.Modules
{
    public interface IFadeTarget
    {
        float Alpha { get; set; }
    }

    // Fades a target's alpha with a tween; the target holds the final alpha once it is done.
    public sealed class Fade
    {
        private readonly IFadeTarget target;
        private readonly Tween tween;

        public Fade(IFadeTarget target, float toAlpha, float duration)
        {
            if (target == null) throw new ArgumentNullException("target");
            this.target = target;
            tween = new Tween(target.Alpha, toAlpha, duration, Ease.OutQuad);
        }

        public bool Done { get { return tween.Done; } }

        public void Step(float dt)
        {
            target.Alpha = tween.Step(dt);
        }

        // Runs the fade to its end in fixed steps and returns how many steps it took.
        public int RunToEnd(float dt)
        {
            int steps = 0;
            while (!Done)
            {
                Step(dt);
                steps++;
            }
            return steps;
        }
    }
}
