// The package's entry point, virtual tweens, the command hook for outside callers, eases and
// the debugger.
using System;
using Glissade.Core;
using Glissade.Options;
using Glissade.Plugins;

namespace Glissade
{
    public static class Glide
    {
        public static LoopMode defaultLoopType = LoopMode.Restart;
        public static Ease defaultEaseType = Ease.OutQuad;
        public static bool defaultAutoKill = true;

        // The player runs no frame updates: nothing would ever move a tween.
        [Umbel.NotInPlayer]
        public static TypedTweener<T1, T2, TOptions> To<T1, T2, TOptions>(
            PluginBase<T1, T2, TOptions> plugin, Getter<T1> getter, Setter<T1> setter, T2 endValue, float duration)
            where TOptions : struct, IPluginConfig
        {
            throw Umbel.NotInPlayerAttribute.Error("Glissade.Glide.To");
        }

        public static Sequence Sequence() { return new Sequence(); }

        public static int KillAll(bool complete) { return 0; }
    }

    // Tweens of nothing but a value handed to a callback.
    public static class VirtualTween
    {
        [Umbel.NotInPlayer]
        public static Tween Float(float from, float to, float duration, Action<float> onVirtualUpdate)
        {
            throw Umbel.NotInPlayerAttribute.Error("Glissade.VirtualTween.Float");
        }

        [Umbel.NotInPlayer]
        public static Tween DelayedCall(float delay, TweenHandler callback)
        {
            throw Umbel.NotInPlayerAttribute.Error("Glissade.VirtualTween.DelayedCall");
        }
    }

    // How components outside the package (the path animator) ask it to act.
    public static class ExternalCommand
    {
        public static event Action<PathConfig, Tween, Umbel.Quaternion, Umbel.Transform> SetOrientationOnPath;

        public static void SetOrientation(PathConfig options, Tween t, Umbel.Quaternion rotation, Umbel.Transform trans)
        {
            var handler = SetOrientationOnPath;
            if (handler != null) handler(options, t, rotation, trans);
        }
    }

    public static class EaseCurves
    {
        public static float Evaluate(Ease easeType, CustomEase customEase, float time, float duration,
                                     float overshootOrAmplitude, float period)
        {
            if (duration <= 0f) return 1f;
            float t = time / duration;
            switch (easeType)
            {
                case Ease.Linear: return t;
                case Ease.InQuad: return t * t;
                case Ease.OutQuad: return -t * (t - 2f);
                case Ease.Custom: return customEase != null ? customEase(time, duration, overshootOrAmplitude, period) : t;
                default: return t;
            }
        }
    }
}

namespace Glissade.Core
{
    public static class Reporter
    {
        public static int logPriority;

        public static void Log(object message) { if (logPriority > 1) Umbel.Debug.Log(message); }
        public static void LogWarning(object message) { if (logPriority > 0) Umbel.Debug.LogWarning(message); }
    }
}
