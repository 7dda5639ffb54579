// The bridge to Android platform objects. This platform has no Java VM: calls reach nothing and
// give the result type's default.
using System;

namespace Umbel.AndroidBridge
{
    public delegate void JavaRunnable();

    public sealed class JavaException : Exception
    {
        public JavaException(string message, string javaStackTrace) : base(message) { this.javaStackTrace = javaStackTrace; }

        public readonly string javaStackTrace;
    }

    public class JavaObject : IDisposable
    {
        public JavaObject(string className, params object[] args) { this.className = className; }

        public readonly string className;

        [NotInPlayer]
        public void Call(string methodName, params object[] args) { throw NotInPlayerAttribute.Error("Umbel.AndroidBridge.JavaObject.Call"); }
        [NotInPlayer]
        public TResult Call<TResult>(string methodName, params object[] args) { throw NotInPlayerAttribute.Error("Umbel.AndroidBridge.JavaObject.Call"); }
        [NotInPlayer]
        public void CallStatic(string methodName, params object[] args) { throw NotInPlayerAttribute.Error("Umbel.AndroidBridge.JavaObject.CallStatic"); }
        [NotInPlayer]
        public TResult CallStatic<TResult>(string methodName, params object[] args) { throw NotInPlayerAttribute.Error("Umbel.AndroidBridge.JavaObject.CallStatic"); }
        [NotInPlayer]
        public TField Get<TField>(string fieldName) { throw NotInPlayerAttribute.Error("Umbel.AndroidBridge.JavaObject.Get"); }
        [NotInPlayer]
        public TField GetStatic<TField>(string fieldName) { throw NotInPlayerAttribute.Error("Umbel.AndroidBridge.JavaObject.GetStatic"); }
        [NotInPlayer]
        public void Set<TField>(string fieldName, TField value) { throw NotInPlayerAttribute.Error("Umbel.AndroidBridge.JavaObject.Set"); }

        public void Dispose() { }
    }

    public class JavaClass : JavaObject
    {
        public JavaClass(string className) : base(className) { }
    }

    // A managed implementation of a Java interface.
    public class JavaProxy
    {
        public JavaProxy(string javaInterface) { this.javaInterface = javaInterface; }

        public readonly string javaInterface;

        public virtual object Invoke(string methodName, object[] args) { return null; }
    }
}
