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

        public static int GetQualityLevel() { return 0; }
        public static void SetQualityLevel(int index) { }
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
        public static string deviceUniqueIdentifier { get { return "00000000000000000000000000000000"; } }
        public static string operatingSystem { get { return Environment.OSVersion.ToString(); } }
        public static DeviceType deviceType { get { return DeviceType.Desktop; } }
        public static int systemMemorySize { get { return 4096; } }
        public static int processorCount { get { return Environment.ProcessorCount; } }
    }

    public enum PlatformKind
    {
        OSXEditor = 0,
        WindowsEditor = 7,
        IPhonePlayer = 8,
        Android = 11,
        LinuxPlayer = 13,
    }

    public enum Reachability
    {
        NotReachable = 0,
        ReachableViaCarrierDataNetwork = 1,
        ReachableViaLocalAreaNetwork = 2,
    }

    public static class Application
    {
        public static PlatformKind platform { get { return PlatformKind.Android; } }
        public static bool isEditor { get { return false; } }
        public static bool isPlaying { get { return true; } }
        public static string version { get { return "1.0.0"; } }
        public static string persistentDataPath { get { return ""; } }
        public static string streamingAssetsPath { get { return ""; } }
        public static DeviceLanguage systemLanguage { get { return DeviceLanguage.English; } }
        public static Reachability internetReachability { get { return Reachability.ReachableViaLocalAreaNetwork; } }
        public static int targetFrameRate = 30;
        public static bool runInBackground;

        public static event Action<bool> focusChanged;

        public static void Quit() { }
        public static void OpenURL(string url) { }

        internal static void ReportFocus(bool focused)
        {
            var handler = focusChanged;
            if (handler != null) handler(focused);
        }
    }

    public static class Haptics
    {
        public static void Vibrate() { }
    }

    // The engine's log, as scripts reach it.
    public static class Debug
    {
        public static void Log(object message) { Console.Out.WriteLine(message); }
        public static void LogWarning(object message) { Console.Out.WriteLine(message); }
        public static void LogError(object message) { Console.Error.WriteLine(message); }
    }

    public static class Time
    {
        public static float time;
        public static float deltaTime = 1f / 30f;
        public static float unscaledDeltaTime = 1f / 30f;
        public static float timeScale = 1f;
        public static float realtimeSinceStartup;
        public static int frameCount;
    }

    // Small values kept across runs of the app.
    public static class StoredSettings
    {
        private static readonly System.Collections.Generic.Dictionary<string, string> values =
            new System.Collections.Generic.Dictionary<string, string>();

        public static bool HasKey(string key) { return values.ContainsKey(key); }
        public static string GetString(string key, string defaultValue) { string v; return values.TryGetValue(key, out v) ? v : defaultValue; }
        public static void SetString(string key, string value) { values[key] = value; }
        public static int GetInt(string key, int defaultValue) { int v; return int.TryParse(GetString(key, null), out v) ? v : defaultValue; }
        public static void SetInt(string key, int value) { values[key] = value.ToString(); }
        public static void DeleteKey(string key) { values.Remove(key); }
        public static void Save() { }
    }
}
