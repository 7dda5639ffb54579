using System.Runtime.CompilerServices;

namespace Tarn.Crash_report
{
    // The crash-reporting service's entry points. On this platform no client stands behind
    // them: every call returns at once and does nothing.
    public static class Extern
    {
        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern void BuglyInit(string appId, bool debug, int level);

        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern void BuglySetUserId(string userId);

        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern void BuglySetTag(int tag);

        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern void BuglySetKeyValue(string key, string value);

        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern void BuglyReportException(int type, string name, string reason, string stackTrace, string extras, bool quit);

        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern void BuglyDefaultConfig(string channel, string version, string user, string deviceId);

        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern void BuglyLogMessage(int level, string tag, string log);

        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern void BuglyConfigCrashReporterType(int type);

        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern void BuglySetExtraConfig(string key, string value);
    }
}
