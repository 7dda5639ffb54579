// Option records: the per-plug-in settings a tweener carries.
using System;
using Umbel;

namespace Glissade.Options
{
    public interface IPluginOptions
    {
        void Reset();
    }

    public struct NoOptions : IPluginOptions
    {
        public void Reset() { }
    }

    public struct FloatOptions : IPluginOptions
    {
        public bool snapping;

        public void Reset() { snapping = false; }
    }

    public struct UintOptions : IPluginOptions
    {
        public bool isNegativeChangeValue;

        public void Reset() { isNegativeChangeValue = false; }
    }

    public struct ColorOptions : IPluginOptions
    {
        public bool alphaOnly;

        public void Reset() { alphaOnly = false; }
    }

    public struct VectorOptions : IPluginOptions
    {
        public AxisConstraint axisConstraint;
        public bool snapping;

        public void Reset() { axisConstraint = AxisConstraint.None; snapping = false; }
    }

    public struct QuaternionOptions : IPluginOptions
    {
        public RotateMode rotateMode;
        public AxisConstraint axisConstraint;
        public Vector3 up;

        public void Reset() { rotateMode = RotateMode.Fast; axisConstraint = AxisConstraint.None; up = Vector3.zero; }
    }

    public struct RectOptions : IPluginOptions
    {
        public bool snapping;

        public void Reset() { snapping = false; }
    }

    public struct StringOptions : IPluginOptions
    {
        public bool richTextEnabled;
        public ScrambleMode scrambleMode;
        public char[] scrambledChars;

        public void Reset() { richTextEnabled = false; scrambleMode = ScrambleMode.None; scrambledChars = null; }
    }

    public struct PathOptions : IPluginOptions
    {
        public PathMode mode;
        public int orientType;
        public AxisConstraint lockPositionAxis;
        public AxisConstraint lockRotationAxis;
        public bool isClosedPath;
        public Vector3 lookAtPosition;
        public float lookAhead;

        public void Reset()
        {
            mode = PathMode.Ignore;
            orientType = 0;
            lockPositionAxis = AxisConstraint.None;
            lockRotationAxis = AxisConstraint.None;
            isClosedPath = false;
            lookAtPosition = Vector3.zero;
            lookAhead = 0f;
        }
    }
}
