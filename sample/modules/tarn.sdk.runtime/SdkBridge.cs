using System;

namespace Tarn.Sdk.Runtime
{
    // The game's way to the native SDK layer and the script host. The answer is the native
    // side's text; where no native side exists it is the empty text, never null.
    public static class SdkBridge
    {
        private static int calls;

        public static int Calls { get { return calls; } }

        public static string CallNative(string funcName, string param)
        {
            Tarn.Config.FrameworkSettings.RequireConfigured("tarn.sdk.runtime");
            calls++;
            return Tarn.Sdk.Extern.UnityOcBridge(funcName, param);
        }

        public static string CallScript(string funcName, string param)
        {
            Tarn.Config.FrameworkSettings.RequireConfigured("tarn.sdk.runtime");
            calls++;
            return Tarn.Sdk.Extern.UnityJsBridge(funcName, param);
        }

        // Asks the native side for the app's identifier, falling back to the configured one
        // when there is no answer.
        public static string AppId()
        {
            string answer = CallNative("getAppId", Tarn.Config.FrameworkSettings.AppId);
            return answer.Length > 0 ? answer : Tarn.Config.FrameworkSettings.AppId;
        }
    }
}
