// 3D physics: bodies, colliders, joints, contacts and queries.
using System;

namespace Umbel
{
    public enum ForceMode
    {
        Force = 0,
        Acceleration = 5,
        Impulse = 1,
        VelocityChange = 2,
    }

    [Flags]
    public enum RigidbodyConstraints
    {
        None = 0,
        FreezePositionX = 2,
        FreezePositionY = 4,
        FreezePositionZ = 8,
        FreezeRotationX = 16,
        FreezeRotationY = 32,
        FreezeRotationZ = 64,
        FreezePosition = 14,
        FreezeRotation = 112,
        FreezeAll = 126,
    }

    public enum CollisionMode
    {
        Discrete = 0,
        Continuous = 1,
        ContinuousDynamic = 2,
        ContinuousSpeculative = 3,
    }

    [Serializable]
    public struct LayerMask
    {
        public int value;

        public static implicit operator int(LayerMask mask) { return mask.value; }
        [NotInPlayer]
        public static int GetMask(params string[] layerNames) { throw NotInPlayerAttribute.Error("Umbel.LayerMask.GetMask"); }
    }

    public sealed class Rigidbody : Component
    {
        public float mass = 1f;
        public Vector3 velocity;
        public bool isKinematic;
        public bool useGravity = true;
        public RigidbodyConstraints constraints;
        public CollisionMode collisionDetectionMode;

        [NotInPlayer]
        public void AddForce(Vector3 force, ForceMode mode) { throw NotInPlayerAttribute.Error("Umbel.Rigidbody.AddForce"); }
    }

    public class Collider : Component
    {
        public bool enabled = true;
        public bool isTrigger;
        public PhysicsMaterial sharedMaterial;
        public Bounds bounds;
    }

    public sealed class BoxCollider : Collider
    {
        public Vector3 center;
        public Vector3 size = Vector3.one;
    }

    public sealed class SphereCollider : Collider
    {
        public Vector3 center;
        public float radius = 0.5f;
    }

    public sealed class CapsuleCollider : Collider
    {
        public Vector3 center;
        public float radius = 0.5f;
        public float height = 2f;
        public int direction = 1;
    }

    public sealed class MeshCollider : Collider
    {
        public Mesh sharedMesh;
        public bool convex;
    }

    public sealed class CharacterMover : Collider
    {
        public float slopeLimit = 45f;
        public float stepOffset = 0.3f;
        public bool isGrounded { get; private set; }
    }

    public class Joint : Component
    {
        public Rigidbody connectedBody;
        public float breakForce = float.PositiveInfinity;
    }

    public sealed class HingeJoint : Joint
    {
        public bool useMotor;
    }

    public sealed class PhysicsMaterial : EngineObject
    {
        public float bounciness;
        public float staticFriction = 0.6f;
        public float dynamicFriction = 0.6f;
    }

    [Serializable]
    public struct ContactPoint
    {
        public Vector3 point;
        public Vector3 normal;
        public float separation;
    }

    public sealed class Collision
    {
        public Collider collider;
        public Rigidbody rigidbody;
        public Vector3 relativeVelocity;
        public ContactPoint[] contacts = new ContactPoint[0];
    }

    [Serializable]
    public struct RaycastHit
    {
        public Vector3 point;
        public Vector3 normal;
        public float distance;
        public Collider collider;
    }

    public static class Physics
    {
        public static Vector3 gravity = new Vector3(0f, -9.81f, 0f);

        // No colliders take part on this platform: every query misses.
        [NotInPlayer]
        public static bool Raycast(Ray ray, out RaycastHit hitInfo, float maxDistance)
        {
            throw NotInPlayerAttribute.Error("Umbel.Physics.Raycast");
        }

        [NotInPlayer]
        public static RaycastHit[] RaycastAll(Ray ray, float maxDistance) { throw NotInPlayerAttribute.Error("Umbel.Physics.RaycastAll"); }
    }
}
