using System;
using System.Collections.Generic;

namespace Tarn.Debug
{
    public enum DebugLevel
    {
        Verbose = 0,
        Info = 1,
        Warning = 2,
        Error = 3,
    }

    // The game's in-memory debug log: the last lines at or above the configured level, for the
    // debug overlay and for crash reports. It never writes anywhere by itself.
    public static class DebugLog
    {
        public const int Capacity = 64;

        private static readonly Queue<string> lines = new Queue<string>();
        private static int dropped;

        public static int Count { get { return lines.Count; } }
        public static int Dropped { get { return dropped; } }

        public static bool Enabled(DebugLevel level)
        {
            Tarn.Config.FrameworkSettings.RequireConfigured("tarn.debug.runtime");
            return (int)level >= Tarn.Config.FrameworkSettings.LogLevel;
        }

        public static void Write(DebugLevel level, string tag, string text)
        {
            if (!Enabled(level)) return;
            if (lines.Count == Capacity)
            {
                lines.Dequeue();
                dropped++;
            }
            lines.Enqueue(level.ToString().ToLowerInvariant() + " [" + tag + "] " + text);
        }

        public static string[] Snapshot()
        {
            return lines.ToArray();
        }
    }
}
