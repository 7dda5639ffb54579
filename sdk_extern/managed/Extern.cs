using System.Runtime.CompilerServices;

namespace Tarn.Sdk
{
    // The native bridge: a named call with one text parameter, answered by native code. On this
    // platform neither route leads anywhere, and both answer with the shared empty string.
    public static class Extern
    {
        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern string UnityOcBridge(string funcName, string param);

        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern string UnityJsBridge(string funcName, string param);
    }
}
