// Scene objects and their components.
using System.Collections.Generic;

namespace Umbel
{
    public sealed class Entity : EngineObject
    {
        internal readonly List<Component> components = new List<Component>();

        public Entity() { AddComponent<Transform>(); }
        public Entity(string name) : this() { this.name = name; }

        public bool activeSelf { get; private set; } = true;
        public Transform transform { get { return (Transform)components[0]; } }

        public void SetActive(bool value) { activeSelf = value; }

        public T AddComponent<T>() where T : Component
        {
            var c = System.Activator.CreateInstance<T>();
            c.entity = this;
            components.Add(c);
            return c;
        }

        public T GetComponent<T>()
        {
            foreach (var c in components)
            {
                object o = c;
                if (o is T) return (T)o;
            }
            return default(T);
        }

        public T GetComponentInChildren<T>() { return GetComponentInChildren<T>(false); }

        public T GetComponentInChildren<T>(bool includeInactive)
        {
            foreach (var e in Subtree(includeInactive))
            {
                var found = e.GetComponent<T>();
                if (found != null) return found;
            }
            return default(T);
        }

        public T[] GetComponents<T>()
        {
            var found = new List<T>();
            Collect(found);
            return found.ToArray();
        }

        public T[] GetComponentsInChildren<T>() { return GetComponentsInChildren<T>(false); }

        public T[] GetComponentsInChildren<T>(bool includeInactive)
        {
            var found = new List<T>();
            GetComponentsInChildren(includeInactive, found);
            return found.ToArray();
        }

        public void GetComponentsInChildren<T>(bool includeInactive, List<T> results)
        {
            results.Clear();
            foreach (var e in Subtree(includeInactive)) e.Collect(results);
        }

        public bool TryGetComponent<T>(out T component)
        {
            component = GetComponent<T>();
            return component != null;
        }

        internal void Collect<T>(List<T> into)
        {
            foreach (var c in components)
            {
                object o = c;
                if (o is T) into.Add((T)o);
            }
        }

        // This object and its descendants, depth first.
        internal IEnumerable<Entity> Subtree(bool includeInactive)
        {
            if (!includeInactive && !activeSelf) yield break;
            yield return this;
            foreach (var child in transform.children)
            {
                foreach (var e in child.entity.Subtree(includeInactive)) yield return e;
            }
        }
    }

    public class Component : EngineObject
    {
        internal Entity entity;

        public Entity gameEntity { get { return entity; } }
        public Transform transform { get { return entity != null ? entity.transform : null; } }

        public T GetComponent<T>() { return entity != null ? entity.GetComponent<T>() : default(T); }
        public T GetComponentInChildren<T>() { return GetComponentInChildren<T>(false); }
        public T GetComponentInChildren<T>(bool includeInactive)
        {
            return entity != null ? entity.GetComponentInChildren<T>(includeInactive) : default(T);
        }

        public T GetComponentInParent<T>()
        {
            for (var t = transform; t != null; t = t.parent)
            {
                var found = t.entity.GetComponent<T>();
                if (found != null) return found;
            }
            return default(T);
        }

        public T[] GetComponents<T>() { return entity != null ? entity.GetComponents<T>() : new T[0]; }
        public T[] GetComponentsInChildren<T>() { return GetComponentsInChildren<T>(false); }
        public T[] GetComponentsInChildren<T>(bool includeInactive)
        {
            return entity != null ? entity.GetComponentsInChildren<T>(includeInactive) : new T[0];
        }

        public void GetComponentsInChildren<T>(List<T> results) { GetComponentsInChildren(false, results); }
        public void GetComponentsInChildren<T>(bool includeInactive, List<T> results)
        {
            if (entity != null) entity.GetComponentsInChildren(includeInactive, results);
            else results.Clear();
        }

        public T[] GetComponentsInParent<T>() { return GetComponentsInParent<T>(false); }
        public T[] GetComponentsInParent<T>(bool includeInactive)
        {
            var found = new List<T>();
            for (var t = transform; t != null; t = t.parent)
            {
                if (includeInactive || t.entity.activeSelf) t.entity.Collect(found);
            }
            return found.ToArray();
        }

        public bool TryGetComponent<T>(out T component)
        {
            component = GetComponent<T>();
            return component != null;
        }
    }

    public class Behaviour : Component
    {
        public bool enabled = true;
    }

    // The base of the game's own components.
    public class ScriptBehaviour : Behaviour
    {
        // The player runs no routines: a component has its Start step only.
        [NotInPlayer]
        public Routine StartRoutine(System.Collections.IEnumerator routine) { throw NotInPlayerAttribute.Error("Umbel.ScriptBehaviour.StartRoutine"); }
    }
}
