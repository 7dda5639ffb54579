// The tweening package's kinds: eases, loops, update timing, rotation, paths, scrambling, axes.
using System;

namespace Glissade
{
    public enum Ease
    {
        Unset = 0,
        Linear = 1,
        InSine = 2,
        OutSine = 3,
        InOutSine = 4,
        InQuad = 5,
        OutQuad = 6,
        InOutQuad = 7,
        InCubic = 8,
        OutCubic = 9,
        InOutCubic = 10,
        InBack = 26,
        OutBack = 27,
        InOutBack = 28,
        OutBounce = 30,
        Custom = 37,
    }

    public enum LoopMode
    {
        Restart = 0,
        Yoyo = 1,
        Incremental = 2,
    }

    public enum UpdateTiming
    {
        Normal = 0,
        Late = 1,
        Fixed = 2,
        Manual = 3,
    }

    public enum RotationMode
    {
        Fast = 0,
        FastBeyond360 = 1,
        WorldAxisAdd = 2,
        LocalAxisAdd = 3,
    }

    public enum PathFacing
    {
        Ignore = 0,
        Full3D = 1,
        TopDown2D = 2,
        Sidescroller2D = 3,
    }

    public enum PathShape
    {
        Linear = 0,
        CatmullRom = 1,
        CubicBezier = 2,
    }

    public enum ScrambleSet
    {
        None = 0,
        All = 1,
        Uppercase = 2,
        Lowercase = 3,
        Numerals = 4,
        Custom = 5,
    }

    [Flags]
    public enum AxisLock
    {
        None = 0,
        X = 2,
        Y = 4,
        Z = 8,
        W = 16,
    }
}

namespace Glissade.Core
{
    // How a tween made by a shortcut starts, for the shortcuts that need special handling.
    public enum StartupMode
    {
        None = 0,
        SetLookAt = 1,
        SetShake = 2,
        SetPunch = 3,
        SetCameraShakePosition = 4,
    }
}
