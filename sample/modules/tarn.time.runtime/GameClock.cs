using System;
using System.Collections.Generic;

namespace Tarn.Time
{
    // Game time advanced by whole frames at the configured frame rate, never by the wall clock,
    // so that a replay of the same frames gives the same times.
    public sealed class GameClock
    {
        private readonly int framesPerSecond;
        private long frame;

        public GameClock(int framesPerSecond)
        {
            if (framesPerSecond <= 0)
                throw new ArgumentOutOfRangeException("framesPerSecond", "a frame rate must be positive");
            this.framesPerSecond = framesPerSecond;
        }

        public static GameClock FromConfig()
        {
            Tarn.Config.FrameworkSettings.RequireConfigured("tarn.time.runtime");
            return new GameClock(Tarn.Config.FrameworkSettings.TargetFrameRate);
        }

        public long Frame { get { return frame; } }
        public double Seconds { get { return (double)frame / framesPerSecond; } }

        public void Advance(int frames)
        {
            if (frames < 0) throw new ArgumentOutOfRangeException("frames", "time does not run backwards");
            frame += frames;
        }
    }

    // Callbacks due at a game time, run in due order (ties in scheduling order) as the clock passes them.
    public sealed class TimerQueue
    {
        private struct Entry
        {
            public double Due;
            public long Order;
            public Action Callback;
        }

        private readonly List<Entry> entries = new List<Entry>();
        private long nextOrder;

        public int Pending { get { return entries.Count; } }

        public void Schedule(double due, Action callback)
        {
            if (callback == null) throw new ArgumentNullException("callback");
            entries.Add(new Entry { Due = due, Order = nextOrder++, Callback = callback });
        }

        // Runs every callback due at or before `now`; returns how many ran.
        public int RunDue(double now)
        {
            List<Entry> due = entries.FindAll(e => e.Due <= now);
            if (due.Count == 0) return 0;
            entries.RemoveAll(e => e.Due <= now);
            due.Sort((a, b) => a.Due != b.Due ? a.Due.CompareTo(b.Due) : a.Order.CompareTo(b.Order));
            foreach (Entry e in due) e.Callback();
            return due.Count;
        }
    }
}
