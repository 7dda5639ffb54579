// Keys, touches and the device's sensors.
using System;

namespace Umbel
{
    public enum TouchPhase
    {
        Began = 0,
        Moved = 1,
        Stationary = 2,
        Ended = 3,
        Canceled = 4,
    }

    public enum KeyCode
    {
        None = 0,
        Backspace = 8,
        Tab = 9,
        Return = 13,
        Escape = 27,
        Space = 32,
        Alpha0 = 48,
        Alpha1 = 49,
        A = 97,
        D = 100,
        S = 115,
        W = 119,
        UpArrow = 273,
        DownArrow = 274,
        RightArrow = 275,
        LeftArrow = 276,
        Mouse0 = 323,
        Mouse1 = 324,
    }

    [Serializable]
    public struct Touch
    {
        public int fingerId;
        public Vector2 position;
        public Vector2 deltaPosition;
        public float deltaTime;
        public int tapCount;
        public TouchPhase phase;
    }

    public static class Input
    {
        [NotInPlayer]
        public static Vector3 mousePosition { get { throw NotInPlayerAttribute.Error("Umbel.Input.mousePosition"); } }

        // No touch screen: never a touch.
        public static int touchCount { get { return 0; } }
        public static bool multiTouchEnabled = true;
        public static Gyroscope gyro { get; } = new Gyroscope();
        public static Compass compass { get; } = new Compass();
        public static LocationService location { get; } = new LocationService();

        public static Touch GetTouch(int index) { throw new ArgumentOutOfRangeException("index", "there are no touches"); }
        [NotInPlayer]
        public static bool GetKey(KeyCode key) { throw NotInPlayerAttribute.Error("Umbel.Input.GetKey"); }
        [NotInPlayer]
        public static bool GetKeyDown(KeyCode key) { throw NotInPlayerAttribute.Error("Umbel.Input.GetKeyDown"); }
        [NotInPlayer]
        public static bool GetMouseButton(int button) { throw NotInPlayerAttribute.Error("Umbel.Input.GetMouseButton"); }
        [NotInPlayer]
        public static float GetAxis(string axisName) { throw NotInPlayerAttribute.Error("Umbel.Input.GetAxis"); }
    }

    public sealed class Gyroscope
    {
        public bool enabled;
        public Quaternion attitude = Quaternion.identity;
    }

    public sealed class Compass
    {
        public bool enabled;
        public float trueHeading;
    }

    public sealed class LocationService
    {
        public bool isEnabledByUser { get { return false; } }

        [NotInPlayer]
        public void Start() { throw NotInPlayerAttribute.Error("Umbel.LocationService.Start"); }
        public void Stop() { }
    }

    public sealed class ScreenKeyboard
    {
        public string text = "";
        public bool active;

        [NotInPlayer]
        public static ScreenKeyboard Open(string text) { throw NotInPlayerAttribute.Error("Umbel.ScreenKeyboard.Open"); }
    }
}
