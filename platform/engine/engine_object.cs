// The base of everything the engine owns, and the engine's data objects.
using System;
using System.Collections.Generic;

namespace Umbel
{
    public class EngineObject
    {
        // Every live object, in creation order: what the find operations search.
        private static readonly List<EngineObject> live = new List<EngineObject>();

        public string name = "";

        public EngineObject() { live.Add(this); }

        public static T FindFirst<T>() where T : EngineObject
        {
            foreach (var o in live)
            {
                var t = o as T;
                if (t != null) return t;
            }
            return null;
        }

        public static T[] FindAll<T>() where T : EngineObject
        {
            var found = new List<T>();
            foreach (var o in live)
            {
                var t = o as T;
                if (t != null) found.Add(t);
            }
            return found.ToArray();
        }

        public static T Clone<T>(T original) where T : EngineObject
        {
            if (original == null) throw new ArgumentException("the object to clone is null", "original");
            var copy = (T)original.MemberwiseClone();
            live.Add(copy);
            return copy;
        }

        public static T Clone<T>(T original, Transform parent) where T : EngineObject
        {
            return Clone(original, parent, false);
        }

        public static T Clone<T>(T original, Transform parent, bool worldPositionStays) where T : EngineObject
        {
            var copy = Clone(original);
            var transform = Transform.Of(copy);
            if (transform != null) transform.SetParent(parent, worldPositionStays);
            return copy;
        }

        public static T Clone<T>(T original, Vector3 position, Quaternion rotation) where T : EngineObject
        {
            var copy = Clone(original);
            var transform = Transform.Of(copy);
            if (transform != null)
            {
                transform.position = position;
                transform.rotation = rotation;
            }
            return copy;
        }

        public static void Destroy(EngineObject obj) { live.Remove(obj); }

        public override string ToString() { return name; }
    }

    // Data that lives outside scenes; made by CreateInstance, never by a scene.
    public class DataAsset : EngineObject
    {
        public static T CreateInstance<T>() where T : DataAsset { return Activator.CreateInstance<T>(); }
    }
}
