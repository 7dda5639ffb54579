// Plug-ins: how a value of one type moves towards an end value of another.
using System;
using System.Collections.Generic;
using Glissade.Core;
using Glissade.Options;
using Umbel;

namespace Glissade.Plugins
{
    public abstract class PluginBase<T1, T2, TOptions> where TOptions : struct, IPluginConfig
    {
        public abstract T2 ConvertToStartValue(TypedTweener<T1, T2, TOptions> t, T1 value);
        public abstract void EvaluateAndApply(TOptions options, Tween t, Getter<T1> getter, Setter<T1> setter,
                                              float elapsed, T2 startValue, T2 changeValue, float duration);
    }

    // The way points of a path and how to walk them.
    public sealed class Path
    {
        public PathShape type;
        public int subdivisionsXSegment = 10;
        public readonly List<Vector3> wayPoints = new List<Vector3>();
        public bool isFinalized;
    }

    public sealed class PathPlugin : PluginBase<Vector3, Path, PathConfig>
    {
        public override Path ConvertToStartValue(TypedTweener<Vector3, Path, PathConfig> t, Vector3 value)
        {
            return t != null ? t.endValue : null;
        }

        public override void EvaluateAndApply(PathConfig options, Tween t, Getter<Vector3> getter, Setter<Vector3> setter,
                                              float elapsed, Path startValue, Path changeValue, float duration)
        {
            if (setter == null || changeValue == null || changeValue.wayPoints.Count == 0) return;
            int last = changeValue.wayPoints.Count - 1;
            float f = duration > 0f ? Math.Min(1f, elapsed / duration) : 1f;
            setter(changeValue.wayPoints[(int)Math.Round(f * last)]);
        }
    }
}
