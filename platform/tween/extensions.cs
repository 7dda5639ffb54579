// Extension methods: shortcuts on engine objects, settings on tweens, and tween control.
// Each works on the tween it is given and hands it back; a null tween is handed back untouched.
using Glissade.Core;
using Glissade.Options;
using Umbel;

namespace Glissade
{
    public static class Shortcuts
    {
        [NotInPlayer]
        public static Tweener MoveTo(this Transform target, Vector3 endValue, float duration)
        {
            throw NotInPlayerAttribute.Error("Glissade.Shortcuts.MoveTo");
        }

        [NotInPlayer]
        public static Tweener ColorTo(this Material target, Color endValue, float duration)
        {
            throw NotInPlayerAttribute.Error("Glissade.Shortcuts.ColorTo");
        }
    }

    public static class TweenSettings
    {
        public static TypedTweener<T1, T2, TOptions> Blendable<T1, T2, TOptions>(this TypedTweener<T1, T2, TOptions> t)
            where TOptions : struct, IPluginConfig
        {
            if (t != null) t.isBlendable = true;
            return t;
        }

        public static T From<T>(this T t) where T : Tweener { return From(t, false); }

        public static T From<T>(this T t, bool isRelative) where T : Tweener
        {
            if (t != null) { t.isFrom = true; t.isRelative = isRelative; }
            return t;
        }

        public static T OnComplete<T>(this T t, TweenHandler action) where T : Tween { if (t != null) t.onComplete = action; return t; }
        public static T OnKill<T>(this T t, TweenHandler action) where T : Tween { if (t != null) t.onKill = action; return t; }
        public static T OnPlay<T>(this T t, TweenHandler action) where T : Tween { if (t != null) t.onPlay = action; return t; }
        public static T OnRewind<T>(this T t, TweenHandler action) where T : Tween { if (t != null) t.onRewind = action; return t; }
        public static T OnStart<T>(this T t, TweenHandler action) where T : Tween { if (t != null) t.onStart = action; return t; }
        public static T OnStepComplete<T>(this T t, TweenHandler action) where T : Tween { if (t != null) t.onStepComplete = action; return t; }
        public static T OnUpdate<T>(this T t, TweenHandler action) where T : Tween { if (t != null) t.onUpdate = action; return t; }

        public static T SetAutoKill<T>(this T t, bool autoKillOnCompletion) where T : Tween { if (t != null) t.autoKill = autoKillOnCompletion; return t; }
        public static T SetDelay<T>(this T t, float delay) where T : Tween { if (t != null) t.delay = delay; return t; }

        public static T SetEase<T>(this T t, Ease ease) where T : Tween { if (t != null) t.easeType = ease; return t; }

        public static T SetEase<T>(this T t, Curve animCurve) where T : Tween
        {
            if (t != null) { t.easeType = Ease.Custom; t.easeCurve = animCurve; }
            return t;
        }

        public static T SetId<T>(this T t, object objectId) where T : Tween { if (t != null) t.id = objectId; return t; }
        public static T SetLoops<T>(this T t, int loops) where T : Tween { if (t != null) t.loops = loops; return t; }

        public static T SetLoops<T>(this T t, int loops, LoopMode loopType) where T : Tween
        {
            if (t != null) { t.loops = loops; t.loopType = loopType; }
            return t;
        }

        public static T SetRelative<T>(this T t) where T : Tween { return SetRelative(t, true); }
        public static T SetRelative<T>(this T t, bool isRelative) where T : Tween { if (t != null) t.isRelative = isRelative; return t; }
        public static T SetSpeedBased<T>(this T t) where T : Tween { if (t != null) t.isSpeedBased = true; return t; }
        public static T SetTarget<T>(this T t, object target) where T : Tween { if (t != null) t.target = target; return t; }
        public static T SetUpdate<T>(this T t, UpdateTiming updateType) where T : Tween { if (t != null) t.updateType = updateType; return t; }
        public static T SetUpdate<T>(this T t, bool isIndependentUpdate) where T : Tween { if (t != null) t.isIndependentUpdate = isIndependentUpdate; return t; }
    }

    public static class TweenControl
    {
        public static T Pause<T>(this T t) where T : Tween { if (t != null) t.isPlaying = false; return t; }
        // The player runs no frame updates: a tween would never move.
        [NotInPlayer]
        public static T Play<T>(this T t) where T : Tween { throw NotInPlayerAttribute.Error("Glissade.TweenControl.Play"); }

        public static T SetStartupMode<T>(this T t, StartupMode mode) where T : Tween { if (t != null) t.startupMode = mode; return t; }

        public static void Kill(this Tween t, bool complete) { if (t != null) t.isPlaying = false; }
    }
}
