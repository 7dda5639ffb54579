using System;
using Tarn.Crash_report;
using Tarn.Debug;

namespace Tarn.CrashReport
{
    // Starts crash reporting once and forwards the game's reports to the service.
    public static class CrashReporter
    {
        // Crash reporter kinds and log levels as the service numbers them.
        public const int ReporterTypeDefault = 0;
        public const int LevelInfo = 1;
        public const int LevelError = 3;

        private static bool started;

        public static bool Started { get { return started; } }

        public static void Start(string userId, string channel, string version)
        {
            Tarn.Config.FrameworkSettings.RequireConfigured("tarn.crash_report.runtime");
            if (started) return;
            Extern.BuglyConfigCrashReporterType(ReporterTypeDefault);
            Extern.BuglyDefaultConfig(channel, version, userId, null);
            Extern.BuglyInit(Tarn.Config.FrameworkSettings.AppId, false, Tarn.Config.FrameworkSettings.LogLevel);
            Extern.BuglySetUserId(userId);
            Extern.BuglySetKeyValue("language", Tarn.Config.FrameworkSettings.DefaultLanguage);
            started = true;
            DebugLog.Write(DebugLevel.Info, "crash", "reporting started for " + userId);
        }

        public static void Breadcrumb(string tag, string text)
        {
            Extern.BuglyLogMessage(LevelInfo, tag, text);
            DebugLog.Write(DebugLevel.Info, tag, text);
        }

        // Reports a caught exception and keeps the game running.
        public static void Report(Exception e)
        {
            if (e == null) throw new ArgumentNullException("e");
            Extern.BuglyReportException(LevelError, e.GetType().FullName, e.Message, e.StackTrace ?? "",
                                        string.Join("\n", DebugLog.Snapshot()), false);
        }
    }
}
