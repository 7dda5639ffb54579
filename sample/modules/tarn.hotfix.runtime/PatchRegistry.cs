using System;
using System.Collections.Generic;
using Tarn.Debug;

namespace Tarn.Hotfix
{
    // Replacement implementations shipped with a hot update, keyed by the method they replace.
    // Code that can be patched asks for its key and falls back to its own implementation.
    public static class PatchRegistry
    {
        private static readonly Dictionary<string, Delegate> patches = new Dictionary<string, Delegate>(StringComparer.Ordinal);

        public static int Count { get { return patches.Count; } }

        public static void Install(string key, Delegate patch)
        {
            if (patch == null) throw new ArgumentNullException("patch");
            patches[key] = patch;
            DebugLog.Write(DebugLevel.Info, "hotfix", "patched " + key);
        }

        public static T Resolve<T>(string key, T original) where T : class
        {
            Delegate patch;
            if (!patches.TryGetValue(key, out patch)) return original;
            T typed = patch as T;
            if (typed == null)
                throw new InvalidCastException("patch for " + key + " is a " + patch.GetType().Name + ", not a " + typeof(T).Name);
            return typed;
        }
    }
}
