// The engine's frames as game code sees them. The run time calls FrameStarted at the start of
// every frame and SwitchEnded after every scene switch; the operations that wait on a later
// frame are polled here, and their number keeps the player running frames.
using System;
using System.Collections.Generic;

namespace Umbel
{
    internal static class PlayerLoop
    {
        private static readonly List<PendingOperation> pending = new List<PendingOperation>();
        private static double lastSeconds;

        internal static void Track(PendingOperation operation)
        {
            lock (pending)
            {
                pending.Add(operation);
                EngineCalls.SetPendingOperations(pending.Count);
            }
        }

        internal static void Forget(PendingOperation operation)
        {
            lock (pending)
            {
                if (pending.Remove(operation)) EngineCalls.SetPendingOperations(pending.Count);
            }
        }

        internal static PendingOperation[] Pending()
        {
            lock (pending) return pending.ToArray();
        }

        // Game code's own exception, from a handler the engine called: one error line.
        internal static void Report(string where, Exception exception)
        {
            Debug.LogError(where + " threw " + exception.GetType().FullName + ": " + exception.Message);
        }

        private static void FrameStarted(long frame, double seconds)
        {
            float unscaled = frame <= 1 ? 0f : (float)(seconds - lastSeconds);
            lastSeconds = seconds;
            Time.frameCount = (int)Math.Min(frame, int.MaxValue);
            Time.unscaledDeltaTime = unscaled;
            Time.deltaTime = unscaled * Time.timeScale;
            Time.time += Time.deltaTime;
            Time.realtimeSinceStartup = (float)seconds;
            foreach (PendingOperation operation in Pending())
            {
                // An operation whose poll fails is over: waited on for ever, it would keep the
                // player running frames for ever.
                bool over;
                try
                {
                    over = operation.Poll();
                }
                catch (Exception e)
                {
                    Report("polling a " + operation.GetType().Name, e);
                    over = true;
                }
                if (over) operation.Finish();
            }
        }

        private static void SwitchEnded(string name, bool switched)
        {
            Scenes.SceneManager.SwitchEnded(name, switched);
        }
    }
}
