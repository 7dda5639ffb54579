// The screen, the device, the application and its time.
using System;

namespace Umbel
{
    public enum ScreenOrientation
    {
        Portrait = 1,
        PortraitUpsideDown = 2,
        LandscapeLeft = 3,
        LandscapeRight = 4,
        AutoRotation = 5,
    }

    public enum WindowMode
    {
        ExclusiveFullScreen = 0,
        FullScreenWindow = 1,
        MaximizedWindow = 2,
        Windowed = 3,
    }

    [Serializable]
    public struct Resolution
    {
        public int width;
        public int height;
        public int refreshRate;
    }

    public static class Screen
    {
        public static int width = 1280;
        public static int height = 720;
        public static float dpi = 160f;
        public static ScreenOrientation orientation = ScreenOrientation.LandscapeLeft;
        public static WindowMode fullScreenMode = WindowMode.FullScreenWindow;
        public static int sleepTimeout = -1;

        public static Resolution currentResolution
        {
            get { return new Resolution { width = width, height = height, refreshRate = 60 }; }
        }

        public static Rect safeArea { get { return new Rect(0f, 0f, width, height); } }
    }

    public sealed class Display
    {
        public static Display main { get; } = new Display();

        public int renderingWidth { get { return Screen.width; } }
        public int renderingHeight { get { return Screen.height; } }
    }

    public static class Quality
    {
        public static int vSyncCount = 1;
        public static int antiAliasing;

        // The player renders nothing: it has the one level 0.
        public static int GetQualityLevel() { return 0; }

        [NotInPlayer]
        public static void SetQualityLevel(int index) { throw NotInPlayerAttribute.Error("Umbel.Quality.SetQualityLevel"); }
    }

    public enum DeviceType
    {
        Unknown = 0,
        Haptics = 1,
        Console = 2,
        Desktop = 3,
    }

    public enum DeviceLanguage
    {
        Chinese = 6,
        English = 10,
        French = 14,
        German = 15,
        Japanese = 22,
        Korean = 23,
        Russian = 30,
        Spanish = 34,
        ChineseSimplified = 40,
        ChineseTraditional = 41,
        Unknown = 42,
    }

    public static class DeviceInfo
    {
        public static string deviceModel { get { return "desktop"; } }

        [NotInPlayer]
        public static string deviceUniqueIdentifier { get { throw NotInPlayerAttribute.Error("Umbel.DeviceInfo.deviceUniqueIdentifier"); } }

        public static string operatingSystem { get { return Environment.OSVersion.ToString(); } }
        public static DeviceType deviceType { get { return DeviceType.Desktop; } }

        [NotInPlayer]
        public static int systemMemorySize { get { throw NotInPlayerAttribute.Error("Umbel.DeviceInfo.systemMemorySize"); } }

        public static int processorCount { get { return Environment.ProcessorCount; } }
    }

    public enum PlatformKind
    {
        OSXEditor = 0,
        WindowsEditor = 7,
        IPhonePlayer = 8,
        Android = 11,
        LinuxPlayer = 13,
        LinuxEditor = 16,
    }

    public enum Reachability
    {
        NotReachable = 0,
        ReachableViaCarrierDataNetwork = 1,
        ReachableViaLocalAreaNetwork = 2,
    }

    public static class Application
    {
        public static PlatformKind platform { get { return isEditor ? PlatformKind.LinuxEditor : PlatformKind.LinuxPlayer; } }

        // The player's --editor flag.
        public static bool isEditor
        {
            get
            {
                bool editor = EngineCalls.IsEditor();
                EngineCalls.Check();
                return editor;
            }
        }

        public static bool isPlaying { get { return true; } }

        // The package's AppVersion resource as it stands; empty when the package has none.
        public static string version
        {
            get
            {
                string text = EngineCalls.BuiltinText("AppVersion");
                EngineCalls.CheckIO();
                return text ?? "";
            }
        }

        // The app's writable data directory (<home>/files).
        public static string persistentDataPath
        {
            get
            {
                string path = EngineCalls.DataPath();
                EngineCalls.Check();
                return path;
            }
        }

        // The read root: the package's streaming/ folder.
        public static string streamingAssetsPath
        {
            get
            {
                string path = EngineCalls.ReadRoot();
                EngineCalls.Check();
                return path;
            }
        }

        [NotInPlayer]
        public static DeviceLanguage systemLanguage { get { throw NotInPlayerAttribute.Error("Umbel.Application.systemLanguage"); } }

        [NotInPlayer]
        public static Reachability internetReachability { get { throw NotInPlayerAttribute.Error("Umbel.Application.internetReachability"); } }

        public static int targetFrameRate = 30;
        public static bool runInBackground;

        // The player has no window: focus never changes, and this is never raised.
        public static event Action<bool> focusChanged;

        [NotInPlayer]
        public static void Quit() { throw NotInPlayerAttribute.Error("Umbel.Application.Quit"); }

        [NotInPlayer]
        public static void OpenURL(string url) { throw NotInPlayerAttribute.Error("Umbel.Application.OpenURL"); }

        internal static void ReportFocus(bool focused)
        {
            var handler = focusChanged;
            if (handler != null) handler(focused);
        }
    }

    public static class Haptics
    {
        [NotInPlayer]
        public static void Vibrate() { throw NotInPlayerAttribute.Error("Umbel.Haptics.Vibrate"); }
    }

    // The engine's log, as scripts reach it: Log and LogWarning write info lines, LogError an
    // error line (the player then exits 1). A null message is written as "Null".
    public static class Debug
    {
        public static void Log(object message) { Write(0, message); }
        public static void LogWarning(object message) { Write(0, message); }
        public static void LogError(object message) { Write(1, message); }

        private static void Write(int level, object message)
        {
            EngineCalls.Log(level, message == null ? null : message.ToString());
            EngineCalls.Check();
        }
    }

    // Set by the engine at the start of every frame: the frame's number (the first is 1), the
    // seconds since the first frame began, and the time between the last two frame starts.
    public static class Time
    {
        public static float time;
        public static float deltaTime = 1f / 30f;
        public static float unscaledDeltaTime = 1f / 30f;
        public static float timeScale = 1f;
        public static float realtimeSinceStartup;
        public static int frameCount;

        // Game code may first reach the surfaces inside a frame: it starts from that frame.
        static Time()
        {
            frameCount = (int)Math.Min(EngineCalls.FrameCount(), int.MaxValue);
            EngineCalls.TakeFailure();  // no engine: no frame has run
        }
    }

    // Small values kept across runs of the app: the engine's stored settings, the SQLite file
    // <home>/settings.sqlite3 that the shell keeps its own values in. Changes are kept in
    // memory until Save (which the player also does at the end of its run). Numbers are stored
    // as text in the invariant culture; a Get of a key whose text is not of that kind gives the
    // default.
    public static class StoredSettings
    {
        public static bool HasKey(string key)
        {
            bool has = EngineCalls.SettingHas(Key(key));
            EngineCalls.Check();
            return has;
        }

        public static string GetString(string key, string defaultValue)
        {
            string value = EngineCalls.SettingGet(Key(key));
            EngineCalls.Check();
            return value ?? defaultValue;
        }

        public static void SetString(string key, string value)
        {
            if (value == null) throw new ArgumentNullException("value");
            EngineCalls.SettingSet(Key(key), value);
            EngineCalls.Check();
        }

        public static int GetInt(string key, int defaultValue)
        {
            int v;
            return int.TryParse(GetString(key, null), System.Globalization.NumberStyles.Integer,
                                System.Globalization.CultureInfo.InvariantCulture, out v) ? v : defaultValue;
        }

        public static void SetInt(string key, int value)
        {
            SetString(key, value.ToString(System.Globalization.CultureInfo.InvariantCulture));
        }

        public static float GetFloat(string key, float defaultValue)
        {
            float v;
            return float.TryParse(GetString(key, null), System.Globalization.NumberStyles.Float,
                                  System.Globalization.CultureInfo.InvariantCulture, out v) ? v : defaultValue;
        }

        public static void SetFloat(string key, float value)
        {
            SetString(key, value.ToString("R", System.Globalization.CultureInfo.InvariantCulture));
        }

        public static void DeleteKey(string key)
        {
            EngineCalls.SettingDelete(Key(key));
            EngineCalls.Check();
        }

        // Commits every change in one transaction; raises IOException when it cannot (the
        // changes stay pending).
        public static void Save()
        {
            EngineCalls.SettingsSave();
            EngineCalls.CheckIO();
        }

        private static string Key(string key)
        {
            if (key == null) throw new ArgumentNullException("key");
            return key;
        }
    }
}
