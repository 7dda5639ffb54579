using System;
using System.Collections.Generic;
using Tarn.I18n;
using Tarn.Pool;

namespace Tarn.UI
{
    public sealed class View
    {
        public string Name;
        public string Title;
        public bool Visible;
    }

    // The screens on top of each other: only the top one is visible. Views come from a pool,
    // and their titles are localised when they are pushed.
    public sealed class ViewStack
    {
        private readonly Localizer localizer;
        private readonly ObjectPool<View> pool;
        private readonly List<View> stack = new List<View>();

        public ViewStack(Localizer localizer)
        {
            if (localizer == null) throw new ArgumentNullException("localizer");
            this.localizer = localizer;
            pool = new ObjectPool<View>(() => new View(), v => { v.Name = null; v.Title = null; v.Visible = false; });
        }

        public int Depth { get { return stack.Count; } }
        public View Top { get { return stack.Count == 0 ? null : stack[stack.Count - 1]; } }
        public int ViewsCreated { get { return pool.Created; } }

        public View Push(string name)
        {
            if (Top != null) Top.Visible = false;
            View view = pool.Get();
            view.Name = name;
            view.Title = localizer.Get("title." + name);
            view.Visible = true;
            stack.Add(view);
            return view;
        }

        public void Pop()
        {
            if (stack.Count == 0) throw new InvalidOperationException("no view to close");
            View top = Top;
            stack.RemoveAt(stack.Count - 1);
            pool.Release(top);
            if (Top != null) Top.Visible = true;
        }
    }
}
