// Tweens: the base, tweeners that move one value, sequences of tweens, and the typed tweener.
using System;
using System.Collections.Generic;
using Glissade.Core;
using Glissade.Options;
using Glissade.Plugins;

namespace Glissade
{
    public delegate void TweenHandler();

    public delegate float CustomEase(float time, float duration, float overshootOrAmplitude, float period);

    public abstract class Tween
    {
        public object id;
        public object target;
        public float timeScale = 1f;
        public bool isRelative;
        public bool isSpeedBased;
        public bool autoKill = true;
        public float delay;
        public int loops = 1;
        public LoopMode loopType;
        public Ease easeType = Ease.OutQuad;
        public Umbel.Curve easeCurve;
        public UpdateTiming updateType;
        public bool isIndependentUpdate;
        public StartupMode startupMode;
        public bool isPlaying;
        public TweenHandler onComplete, onKill, onPlay, onRewind, onStart, onStepComplete, onUpdate;
    }

    public abstract class Tweener : Tween
    {
        public bool isFrom;
        public float duration;
    }

    public sealed class Sequence : Tween
    {
        public readonly List<Tween> tweens = new List<Tween>();

        public Sequence Append(Tween t)
        {
            if (t != null) tweens.Add(t);
            return this;
        }
    }
}

namespace Glissade.Core
{
    public delegate T Getter<out T>();

    public delegate void Setter<in T>(T newValue);

    // A tweener of a value of type T1 towards an end value of type T2, with the plug-in's options.
    public sealed class TypedTweener<T1, T2, TOptions> : Tweener where TOptions : struct, IPluginConfig
    {
        public TypedTweener(PluginBase<T1, T2, TOptions> plugin, Getter<T1> getter, Setter<T1> setter,
                            T2 endValue, float duration)
        {
            this.plugin = plugin;
            this.getter = getter;
            this.setter = setter;
            this.endValue = endValue;
            this.duration = duration;
        }

        public readonly PluginBase<T1, T2, TOptions> plugin;
        public readonly Getter<T1> getter;
        public readonly Setter<T1> setter;
        public T2 startValue;
        public T2 endValue;
        public TOptions plugOptions;
        public bool isBlendable;
    }
}
