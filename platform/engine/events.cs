// Callbacks, and events whose listeners a scene can store.
using System;
using System.Collections.Generic;

namespace Umbel.Events
{
    public delegate void Callback();
    public delegate void Callback<T0>(T0 arg0);
    public delegate void Callback<T0, T1>(T0 arg0, T1 arg1);
    public delegate void Callback<T0, T1, T2>(T0 arg0, T1 arg1, T2 arg2);
    public delegate void Callback<T0, T1, T2, T3>(T0 arg0, T1 arg1, T2 arg2, T3 arg3);

    [Serializable]
    public abstract class PersistentEventBase
    {
        protected readonly List<Delegate> listeners = new List<Delegate>();

        public int listenerCount { get { return listeners.Count; } }

        public void RemoveAllListeners() { listeners.Clear(); }
    }

    [Serializable]
    public class PersistentEvent : PersistentEventBase
    {
        public void AddListener(Callback call) { listeners.Add(call); }
        public void RemoveListener(Callback call) { listeners.Remove(call); }

        public void Invoke()
        {
            foreach (var d in listeners.ToArray()) ((Callback)d)();
        }
    }

    [Serializable]
    public abstract class PersistentEvent<T0> : PersistentEventBase
    {
        public void AddListener(Callback<T0> call) { listeners.Add(call); }
        public void RemoveListener(Callback<T0> call) { listeners.Remove(call); }

        public void Invoke(T0 arg0)
        {
            foreach (var d in listeners.ToArray()) ((Callback<T0>)d)(arg0);
        }
    }

    [Serializable]
    public abstract class PersistentEvent<T0, T1> : PersistentEventBase
    {
        public void AddListener(Callback<T0, T1> call) { listeners.Add(call); }

        public void Invoke(T0 arg0, T1 arg1)
        {
            foreach (var d in listeners.ToArray()) ((Callback<T0, T1>)d)(arg0, arg1);
        }
    }

    [Serializable]
    public abstract class PersistentEvent<T0, T1, T2> : PersistentEventBase
    {
        public void AddListener(Callback<T0, T1, T2> call) { listeners.Add(call); }

        public void Invoke(T0 arg0, T1 arg1, T2 arg2)
        {
            foreach (var d in listeners.ToArray()) ((Callback<T0, T1, T2>)d)(arg0, arg1, arg2);
        }
    }

    [Serializable]
    public abstract class PersistentEvent<T0, T1, T2, T3> : PersistentEventBase
    {
        public void AddListener(Callback<T0, T1, T2, T3> call) { listeners.Add(call); }

        public void Invoke(T0 arg0, T1 arg1, T2 arg2, T3 arg3)
        {
            foreach (var d in listeners.ToArray()) ((Callback<T0, T1, T2, T3>)d)(arg0, arg1, arg2, arg3);
        }
    }
}
