// 2D physics.
using System;

namespace Umbel
{
    public enum ForceMode2D
    {
        Force = 0,
        Impulse = 1,
    }

    public sealed class Rigidbody2D : Component
    {
        public float mass = 1f;
        public Vector2 velocity;
        public float gravityScale = 1f;
        public bool isKinematic;

        [NotInPlayer]
        public void AddForce(Vector2 force, ForceMode2D mode) { throw NotInPlayerAttribute.Error("Umbel.Rigidbody2D.AddForce"); }
    }

    public class Collider2D : Component
    {
        public bool enabled = true;
        public bool isTrigger;
        public Vector2 offset;
    }

    public sealed class BoxCollider2D : Collider2D
    {
        public Vector2 size = new Vector2(1f, 1f);
    }

    public sealed class CircleCollider2D : Collider2D
    {
        public float radius = 0.5f;
    }

    public sealed class PolygonCollider2D : Collider2D
    {
        public Vector2[] points = new Vector2[0];
    }

    public sealed class EdgeCollider2D : Collider2D
    {
        public Vector2[] points = new Vector2[0];
    }

    public class Joint2D : Component
    {
        public Rigidbody2D connectedBody;
    }

    [Serializable]
    public struct RaycastHit2D
    {
        public Vector2 point;
        public Vector2 normal;
        public float distance;
        public Collider2D collider;
    }

    public sealed class Collision2D
    {
        public Collider2D collider;
        public Rigidbody2D rigidbody;
        public Vector2 relativeVelocity;
    }

    public static class Physics2D
    {
        public static Vector2 gravity = new Vector2(0f, -9.81f);

        [NotInPlayer]
        public static RaycastHit2D Raycast(Vector2 origin, Vector2 direction, float distance) { throw NotInPlayerAttribute.Error("Umbel.Physics2D.Raycast"); }
        [NotInPlayer]
        public static Collider2D OverlapPoint(Vector2 point) { throw NotInPlayerAttribute.Error("Umbel.Physics2D.OverlapPoint"); }
    }
}
