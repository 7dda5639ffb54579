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

        public void Call(string methodName, params object[] args) { }
        public TResult Call<TResult>(string methodName, params object[] args) { return default(TResult); }
        public void CallStatic(string methodName, params object[] args) { }
        public TResult CallStatic<TResult>(string methodName, params object[] args) { return default(TResult); }
        public TField Get<TField>(string fieldName) { return default(TField); }
        public TField GetStatic<TField>(string fieldName) { return default(TField); }
        public void Set<TField>(string fieldName, TField value) { }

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
