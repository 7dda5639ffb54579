// Positions in the scene hierarchy.
using System.Collections.Generic;

namespace Umbel
{
    public enum Space
    {
        World = 0,
        Self = 1,
    }

    public class Transform : Component
    {
        internal readonly List<Transform> children = new List<Transform>();

        public Vector3 position;
        public Quaternion rotation = Quaternion.identity;
        public Vector3 localScale = Vector3.one;

        public Transform parent { get; private set; }
        public int childCount { get { return children.Count; } }

        public Transform GetChild(int index) { return children[index]; }

        public void SetParent(Transform newParent, bool worldPositionStays)
        {
            if (parent != null) parent.children.Remove(this);
            parent = newParent;
            if (newParent != null) newParent.children.Add(this);
        }

        internal static Transform Of(EngineObject obj)
        {
            var c = obj as Component;
            if (c != null) return c.transform;
            var e = obj as Entity;
            return e != null ? e.transform : null;
        }
    }

    public class RectTransform : Transform
    {
        public enum Edge
        {
            Left = 0,
            Right = 1,
            Top = 2,
            Bottom = 3,
        }

        public Vector2 anchorMin;
        public Vector2 anchorMax;
        public Vector2 anchoredPosition;
        public Vector2 sizeDelta;
        public Vector2 pivot = new Vector2(0.5f, 0.5f);

        public Rect rect { get { return new Rect(-sizeDelta.x * pivot.x, -sizeDelta.y * pivot.y, sizeDelta.x, sizeDelta.y); } }
    }
}
