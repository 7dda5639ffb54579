// What resumable routines wait on. YieldPoint is the base of the engine's wait instructions.
using System;
using System.Collections;

namespace Umbel
{
    public class YieldPoint
    {
    }

    // A running routine; yielding one waits until it ends.
    public sealed class Routine : YieldPoint
    {
        internal readonly IEnumerator body;

        internal Routine(IEnumerator body) { this.body = body; }
    }

    public sealed class WaitSeconds : YieldPoint
    {
        public WaitSeconds(float seconds) { this.seconds = seconds; }

        public readonly float seconds;
    }

    public sealed class WaitFrameEnd : YieldPoint
    {
    }

    public sealed class WaitFixedStep : YieldPoint
    {
    }

    // The base of wait instructions written in scripts: the routine waits while keepWaiting.
    public abstract class CustomWait : IEnumerator
    {
        public abstract bool keepWaiting { get; }

        public object Current { get { return null; } }
        public bool MoveNext() { return keepWaiting; }
        public virtual void Reset() { }
    }

    public sealed class WaitSecondsRealtime : CustomWait
    {
        private readonly DateTime until;

        public WaitSecondsRealtime(float seconds) { until = DateTime.UtcNow.AddSeconds(seconds); }

        public override bool keepWaiting { get { return DateTime.UtcNow < until; } }
    }

    public sealed class WaitUntil : CustomWait
    {
        private readonly Func<bool> predicate;

        public WaitUntil(Func<bool> predicate) { this.predicate = predicate; }

        public override bool keepWaiting { get { return !predicate(); } }
    }

    public sealed class WaitWhile : CustomWait
    {
        private readonly Func<bool> predicate;

        public WaitWhile(Func<bool> predicate) { this.predicate = predicate; }

        public override bool keepWaiting { get { return predicate(); } }
    }
}
