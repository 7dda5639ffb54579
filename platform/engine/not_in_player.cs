// Marks what the desktop player cannot do: every member marked throws NotSupportedException
// naming itself, before it looks at its arguments or its object.
using System;

namespace Umbel
{
    [AttributeUsage(AttributeTargets.Method | AttributeTargets.Property | AttributeTargets.Constructor, Inherited = false)]
    public sealed class NotInPlayerAttribute : Attribute
    {
        // The exception a marked member throws; `member` is "Namespace.Type.Member".
        public static NotSupportedException Error(string member)
        {
            return new NotSupportedException(member + " is not provided by the desktop player");
        }
    }
}
