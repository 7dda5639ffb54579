// Animation: clips, the legacy animation component, the animator and its controllers.
using System;

namespace Umbel
{
    public enum PlayMode
    {
        StopSameLayer = 0,
        StopAll = 4,
    }

    public enum AnimatorCulling
    {
        AlwaysAnimate = 0,
        CullUpdateTransforms = 1,
        CullCompletely = 2,
    }

    public sealed class AnimationClip : EngineObject
    {
        public float length;
        public float frameRate = 60f;
        public WrapMode wrapMode;

        [NotInPlayer]
        public void AddEvent(AnimationEvent e) { throw NotInPlayerAttribute.Error("Umbel.AnimationClip.AddEvent"); }
    }

    public sealed class AnimationEvent
    {
        public float time;
        public string functionName = "";
        public int intParameter;
        public float floatParameter;
        public string stringParameter = "";
    }

    public sealed class AnimationState
    {
        public AnimationClip clip;
        public string name = "";
        public float time;
        public float speed = 1f;
        public float weight;
    }

    public sealed class Animation : Behaviour
    {
        public AnimationClip clip;
        public bool playAutomatically = true;

        [NotInPlayer]
        public bool Play(string animation, PlayMode mode) { throw NotInPlayerAttribute.Error("Umbel.Animation.Play"); }
    }

    public class AnimationGraph : EngineObject
    {
        public AnimationClip[] animationClips = new AnimationClip[0];
    }

    public sealed class AnimationGraphOverride : AnimationGraph
    {
        public AnimationGraph baseController;
    }

    public sealed class Avatar : EngineObject
    {
        public bool isHuman;
    }

    public sealed class AvatarMask : EngineObject
    {
        public int transformCount;
    }

    // Scripts that run while the animator is in one of its states.
    public class StateScript : DataAsset
    {
        public virtual void OnStateEnter(Animator animator, AnimationStateRecord stateInfo, int layerIndex) { }
        public virtual void OnStateExit(Animator animator, AnimationStateRecord stateInfo, int layerIndex) { }
    }

    [Serializable]
    public struct AnimationStateRecord
    {
        public int fullPathHash;
        public int shortNameHash;
        public float normalizedTime;
        public float length;
        public float speed;
        public bool loop;
    }

    // One clip that the animator plays, with its weight.
    [Serializable]
    public struct ClipInfo
    {
        public AnimationClip clip;
        public float weight;
    }

    public sealed class Animator : Behaviour
    {
        public AnimationGraph runtimeAnimatorController;
        public Avatar avatar;
        public float speed = 1f;
        public AnimatorCulling cullingMode;

        [NotInPlayer]
        public void Play(string stateName) { throw NotInPlayerAttribute.Error("Umbel.Animator.Play"); }
        [NotInPlayer]
        public void SetTrigger(string name) { throw NotInPlayerAttribute.Error("Umbel.Animator.SetTrigger"); }
        [NotInPlayer]
        public void SetBool(string name, bool value) { throw NotInPlayerAttribute.Error("Umbel.Animator.SetBool"); }
        [NotInPlayer]
        public void SetFloat(string name, float value) { throw NotInPlayerAttribute.Error("Umbel.Animator.SetFloat"); }
        [NotInPlayer]
        public void SetInteger(string name, int value) { throw NotInPlayerAttribute.Error("Umbel.Animator.SetInteger"); }
        [NotInPlayer]
        public AnimationStateRecord GetCurrentAnimatorStateInfo(int layerIndex) { throw NotInPlayerAttribute.Error("Umbel.Animator.GetCurrentAnimatorStateInfo"); }
        [NotInPlayer]
        public ClipInfo[] GetCurrentAnimatorClipInfo(int layerIndex) { throw NotInPlayerAttribute.Error("Umbel.Animator.GetCurrentAnimatorClipInfo"); }
    }
}
