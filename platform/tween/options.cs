// Option records: the per-plug-in settings a tweener carries.
using System;
using Umbel;

namespace Glissade.Options
{
    public interface IPluginConfig
    {
        void Reset();
    }

    public struct EmptyConfig : IPluginConfig
    {
        public void Reset() { }
    }

    public struct FloatConfig : IPluginConfig
    {
        public bool snapping;

        public void Reset() { snapping = false; }
    }

    public struct UintConfig : IPluginConfig
    {
        public bool isNegativeChangeValue;

        public void Reset() { isNegativeChangeValue = false; }
    }

    public struct ColorConfig : IPluginConfig
    {
        public bool alphaOnly;

        public void Reset() { alphaOnly = false; }
    }

    public struct VectorConfig : IPluginConfig
    {
        public AxisLock axisConstraint;
        public bool snapping;

        public void Reset() { axisConstraint = AxisLock.None; snapping = false; }
    }

    public struct QuaternionConfig : IPluginConfig
    {
        public RotationMode rotateMode;
        public AxisLock axisConstraint;
        public Vector3 up;

        public void Reset() { rotateMode = RotationMode.Fast; axisConstraint = AxisLock.None; up = Vector3.zero; }
    }

    public struct RectConfig : IPluginConfig
    {
        public bool snapping;

        public void Reset() { snapping = false; }
    }

    public struct TextConfig : IPluginConfig
    {
        public bool richTextEnabled;
        public ScrambleSet scrambleMode;
        public char[] scrambledChars;

        public void Reset() { richTextEnabled = false; scrambleMode = ScrambleSet.None; scrambledChars = null; }
    }

    public struct PathConfig : IPluginConfig
    {
        public PathFacing mode;
        public int orientType;
        public AxisLock lockPositionAxis;
        public AxisLock lockRotationAxis;
        public bool isClosedPath;
        public Vector3 lookAtPosition;
        public float lookAhead;

        public void Reset()
        {
            mode = PathFacing.Ignore;
            orientType = 0;
            lockPositionAxis = AxisLock.None;
            lockRotationAxis = AxisLock.None;
            isClosedPath = false;
            lookAtPosition = Vector3.zero;
            lookAhead = 0f;
        }
    }
}
