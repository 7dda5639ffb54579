// Meshes and what holds and combines them.
using System;

namespace Umbel
{
    public sealed class Mesh : EngineObject
    {
        public Vector3[] vertices = new Vector3[0];
        public Vector3[] normals = new Vector3[0];
        public Vector2[] uv = new Vector2[0];
        public Color32[] colors32 = new Color32[0];
        public int[] triangles = new int[0];

        [NotInPlayer]
        public void CombineMeshes(MeshCombineInstance[] combine) { throw NotInPlayerAttribute.Error("Umbel.Mesh.CombineMeshes"); }
    }

    public sealed class MeshFilter : Component
    {
        public Mesh sharedMesh;
    }

    // One mesh and where it goes, for combining several into one.
    [Serializable]
    public struct MeshCombineInstance
    {
        public Mesh mesh;
        public int subMeshIndex;
        public Matrix4x4 transform;
    }
}
