// The package's add-on: components that animate along paths, and the spiral plug-in.
using System;
using Glissade.Core;
using Glissade.Options;
using Glissade.Plugins;
using Umbel;

namespace Glissade.Extras
{
    // The base of components that set up a tween from fields set in a scene.
    public abstract class AnimatorBase : ScriptBehaviour
    {
        public float duration = 1f;
        public float delay;
        public Ease easeType = Ease.OutQuad;
        public int loops = 1;
        public LoopMode loopType;
        public bool autoPlay = true;
        public bool autoKill = true;
        public Tween tween;
    }

    public sealed class PathAnimator : AnimatorBase
    {
        public PathShape pathType;
        public PathFacing pathMode = PathFacing.Full3D;
        public Vector3[] wayPoints = new Vector3[0];
        public bool isClosedPath;
    }

    public enum SpiralShape
    {
        Expand = 0,
        ExpandThenContract = 1,
    }

    public struct SpiralConfig : IPluginConfig
    {
        public float depth;
        public float frequency;
        public float speed;
        public SpiralShape mode;
        public bool snapping;
        public Vector3 axis;

        public void Reset() { depth = 0f; frequency = 0f; speed = 0f; mode = SpiralShape.Expand; snapping = false; axis = Vector3.zero; }
    }

    public sealed class SpiralPlugin : PluginBase<Vector3, Vector3, SpiralConfig>
    {
        public override Vector3 ConvertToStartValue(TypedTweener<Vector3, Vector3, SpiralConfig> t, Vector3 value)
        {
            return value;
        }

        public override void EvaluateAndApply(SpiralConfig options, Tween t, Getter<Vector3> getter, Setter<Vector3> setter,
                                              float elapsed, Vector3 startValue, Vector3 changeValue, float duration)
        {
            if (setter == null) return;
            float f = duration > 0f ? Math.Min(1f, elapsed / duration) : 1f;
            float angle = f * options.frequency * 2f * (float)Math.PI;
            var offset = new Vector3((float)Math.Cos(angle), (float)Math.Sin(angle), options.depth * f) * (options.speed * f);
            setter(startValue + offset);
        }
    }
}
