// Resources shipped with the app, and bundles opened at run time.
using System;

namespace Umbel
{
    // An operation that finishes over the next frames; a resumable routine can wait on it.
    public class PendingOperation : YieldPoint
    {
        public bool isDone { get; internal set; }
        public float progress { get { return isDone ? 1f : 0f; } }
        public int priority;

        public event Action<PendingOperation> completed;

        internal void Finish()
        {
            isDone = true;
            var handler = completed;
            if (handler != null) handler(this);
        }
    }

    public sealed class ResourceRequest : PendingOperation
    {
        public EngineObject asset { get; internal set; }
    }

    public static class Resources
    {
        // Nothing is built in on this platform and no resource folder is packed: every look-up
        // finds nothing.
        public static T GetBuiltIn<T>(string path) where T : EngineObject
        {
            if (path == null) throw new ArgumentNullException("path");
            return null;
        }

        public static T Load<T>(string path) where T : EngineObject
        {
            if (path == null) throw new ArgumentNullException("path");
            return null;
        }

        public static ResourceRequest LoadAsync(string path)
        {
            var r = new ResourceRequest();
            r.Finish();
            return r;
        }

        public static void UnloadUnusedAssets() { }
    }

    public sealed class Bundle : EngineObject
    {
        public string[] GetAllAssetNames() { return new string[0]; }

        public T LoadAsset<T>(string name) where T : EngineObject
        {
            if (name == null) throw new ArgumentNullException("name");
            return null;
        }

        public BundleRequest LoadAssetAsync(string name)
        {
            var r = new BundleRequest();
            r.Finish();
            return r;
        }

        public void Unload(bool unloadAllLoadedObjects) { }

        public static Bundle LoadFromFile(string path) { return null; }
        public static Bundle LoadFromMemory(byte[] binary) { return null; }
        public static BundleOpenRequest LoadFromFileAsync(string path)
        {
            var r = new BundleOpenRequest();
            r.Finish();
            return r;
        }
    }

    public sealed class BundleRequest : PendingOperation
    {
        public EngineObject asset { get; internal set; }
    }

    public sealed class BundleOpenRequest : PendingOperation
    {
        public Bundle bundle { get; internal set; }
    }

    // Which bundles exist and which each depends on.
    public sealed class BundleManifest : EngineObject
    {
        public string[] GetAllBundles() { return new string[0]; }
        public string[] GetAllDependencies(string bundleName) { return new string[0]; }
    }

    public static class BundleCache
    {
        public static bool ClearCache() { return true; }
    }
}
