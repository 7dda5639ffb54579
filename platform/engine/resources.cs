// Resources shipped with the app, and bundles opened at run time. Both hold text: a built-in
// resource is the package's resources/NAME.txt, a bundle's asset is one of its entries.
using System;

namespace Umbel
{
    // An operation that finishes over the next frames; a resumable routine can wait on it.
    public class PendingOperation : YieldPoint
    {
        private bool done;
        private Action<PendingOperation> whenCompleted;

        public bool isDone
        {
            get { return done; }
            internal set { if (value) Finish(); }
        }

        public float progress { get { return isDone ? 1f : 0f; } }
        public int priority;

        // A handler added once the operation has finished is called at once.
        public event Action<PendingOperation> completed
        {
            add
            {
                if (done) Call(value);
                else whenCompleted += value;
            }
            remove { whenCompleted -= value; }
        }

        // Waits for a later frame: the player runs frames until it finishes.
        internal void Await() { PlayerLoop.Track(this); }

        // Polled at each frame start while awaited; true once the work is over.
        internal virtual bool Poll() { return false; }

        internal void Finish()
        {
            if (done) return;
            done = true;
            PlayerLoop.Forget(this);
            var handler = whenCompleted;
            whenCompleted = null;
            if (handler != null) Call(handler);
        }

        private void Call(Action<PendingOperation> handler)
        {
            try
            {
                handler(this);
            }
            catch (Exception e)
            {
                PlayerLoop.Report("a handler of PendingOperation.completed", e);
            }
        }
    }

    public sealed class ResourceRequest : PendingOperation
    {
        public EngineObject asset { get; internal set; }
    }

    // A text resource: a built-in one or a bundle's entry, decoded.
    public sealed class TextResource : EngineObject
    {
        internal TextResource(string name, string text)
        {
            this.name = name;
            this.text = text;
        }

        public string text { get; private set; }

        public override string ToString() { return text; }
    }

    internal static class TextAssets
    {
        // A text resource as T, or else NotSupportedException: only text is held.
        internal static T As<T>(string member, TextResource resource) where T : EngineObject
        {
            if (!typeof(T).IsAssignableFrom(typeof(TextResource)))
            {
                throw new NotSupportedException(member + "<" + typeof(T).FullName + ">: the desktop player loads text " +
                                                "resources only (Umbel.TextResource)");
            }
            return resource as T;
        }
    }

    public static class Resources
    {
        // The built-in text resource `path` (resources/PATH.txt in the package), or null.
        public static T GetBuiltIn<T>(string path) where T : EngineObject
        {
            if (path == null) throw new ArgumentNullException("path");
            return TextAssets.As<T>("Umbel.Resources.GetBuiltIn", Find(path));
        }

        public static T Load<T>(string path) where T : EngineObject
        {
            if (path == null) throw new ArgumentNullException("path");
            return TextAssets.As<T>("Umbel.Resources.Load", Find(path));
        }

        // Read at once; the request is finished when it is handed back.
        public static ResourceRequest LoadAsync(string path)
        {
            if (path == null) throw new ArgumentNullException("path");
            var r = new ResourceRequest { asset = Find(path) };
            r.Finish();
            return r;
        }

        // Nothing is kept here: a resource goes when game code lets go of it.
        public static void UnloadUnusedAssets() { }

        private static TextResource Find(string path)
        {
            string text = EngineCalls.BuiltinText(path);
            EngineCalls.CheckIO();
            return text == null ? null : new TextResource(path, text);
        }
    }

    // A bundle the engine opened: its entries are text assets. It stays open, and its scenes
    // can be switched to, until Unload.
    public sealed class Bundle : EngineObject
    {
        private int handle;

        public string[] GetAllAssetNames()
        {
            string[] names = EngineCalls.BundleNames(handle);
            EngineCalls.Check();
            return names;
        }

        // The entry `name` as a text resource, or null when the bundle has no such entry.
        public T LoadAsset<T>(string name) where T : EngineObject
        {
            if (name == null) throw new ArgumentNullException("name");
            return TextAssets.As<T>("Umbel.Bundle.LoadAsset", Load(name));
        }

        // Read at once; the request is finished when it is handed back.
        public BundleRequest LoadAssetAsync(string name)
        {
            if (name == null) throw new ArgumentNullException("name");
            var r = new BundleRequest { asset = Load(name) };
            r.Finish();
            return r;
        }

        public void Unload(bool unloadAllLoadedObjects)
        {
            EngineCalls.BundleUnload(handle, unloadAllLoadedObjects);
            EngineCalls.Check();
        }

        // Opens the bundle file at `path`; raises IOException naming it and the reason when it
        // cannot be opened.
        public static Bundle LoadFromFile(string path)
        {
            if (path == null) throw new ArgumentNullException("path");
            int opened = EngineCalls.BundleOpen(path);
            EngineCalls.CheckIO();
            return new Bundle { handle = opened, name = path };
        }

        public static Bundle LoadFromMemory(byte[] binary)
        {
            if (binary == null) throw new ArgumentNullException("binary");
            int opened = EngineCalls.BundleOpenBytes(binary);
            EngineCalls.CheckIO();
            return new Bundle { handle = opened, name = "(bytes in memory)" };
        }

        // Opened at once; the request is finished when it is handed back.
        public static BundleOpenRequest LoadFromFileAsync(string path)
        {
            var r = new BundleOpenRequest { bundle = LoadFromFile(path) };
            r.Finish();
            return r;
        }

        private TextResource Load(string entry)
        {
            string text = EngineCalls.BundleText(handle, entry);
            EngineCalls.Check();
            return text == null ? null : new TextResource(entry, text);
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
        [NotInPlayer]
        public string[] GetAllBundles() { throw NotInPlayerAttribute.Error("Umbel.BundleManifest.GetAllBundles"); }

        [NotInPlayer]
        public string[] GetAllDependencies(string bundleName) { throw NotInPlayerAttribute.Error("Umbel.BundleManifest.GetAllDependencies"); }
    }

    public static class BundleCache
    {
        // The player keeps no cache of downloaded bundles: there is never anything to clear.
        public static bool ClearCache() { return true; }
    }
}
