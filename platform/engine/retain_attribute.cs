// The preservation mark: code stripping keeps whatever carries it, and on a module or assembly
// every type and member in it, although nothing refers to them.
using System;

namespace Umbel.Scripting
{
    [AttributeUsage(AttributeTargets.Assembly | AttributeTargets.Module | AttributeTargets.Class |
                    AttributeTargets.Struct | AttributeTargets.Enum | AttributeTargets.Constructor |
                    AttributeTargets.Method | AttributeTargets.Property | AttributeTargets.Field |
                    AttributeTargets.Event | AttributeTargets.Interface | AttributeTargets.Delegate,
                    Inherited = false)]
    public sealed class RetainAttribute : Attribute
    {
    }
}
