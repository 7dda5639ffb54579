// Rectangles, boxes, planes and rays.
using System;

namespace Umbel
{
    [Serializable]
    public struct Rect
    {
        public float x;
        public float y;
        public float width;
        public float height;

        public Rect(float x, float y, float width, float height)
        {
            this.x = x; this.y = y; this.width = width; this.height = height;
        }

        public bool Contains(Vector2 point)
        {
            return point.x >= x && point.x < x + width && point.y >= y && point.y < y + height;
        }
    }

    [Serializable]
    public struct Bounds
    {
        public Vector3 center;
        public Vector3 extents;

        public Bounds(Vector3 center, Vector3 size) { this.center = center; extents = size * 0.5f; }

        public Vector3 size { get { return extents * 2f; } }
    }

    [Serializable]
    public struct Plane
    {
        public Vector3 normal;
        public float distance;

        public Plane(Vector3 normal, float distance) { this.normal = normal; this.distance = distance; }
    }

    [Serializable]
    public struct Ray
    {
        public Vector3 origin;
        public Vector3 direction;

        public Ray(Vector3 origin, Vector3 direction) { this.origin = origin; this.direction = direction; }

        public Vector3 GetPoint(float distance) { return origin + direction * distance; }
    }
}
