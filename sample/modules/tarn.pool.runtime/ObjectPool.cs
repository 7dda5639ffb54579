using System;
using System.Collections.Generic;

namespace Tarn.Pool
{
    // Reuses objects instead of allocating new ones every frame. An object handed back twice
    // is refused: it would otherwise be given to two users at once.
    public sealed class ObjectPool<T> where T : class
    {
        private readonly Func<T> create;
        private readonly Action<T> reset;
        private readonly Stack<T> free = new Stack<T>();
        private readonly HashSet<T> inPool = new HashSet<T>();
        private int created;

        public ObjectPool(Func<T> create, Action<T> reset)
        {
            if (create == null) throw new ArgumentNullException("create");
            this.create = create;
            this.reset = reset;
        }

        public int Created { get { return created; } }
        public int Available { get { return free.Count; } }

        public T Get()
        {
            if (free.Count > 0)
            {
                T item = free.Pop();
                inPool.Remove(item);
                return item;
            }
            created++;
            return create();
        }

        public void Release(T item)
        {
            if (item == null) throw new ArgumentNullException("item");
            if (!inPool.Add(item)) throw new InvalidOperationException("object released twice to the pool");
            if (reset != null) reset(item);
            free.Push(item);
        }
    }
}
