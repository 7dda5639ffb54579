using System;

namespace Osteon.Skinning
{
    // Moves mesh vertices with the bones they are bound to: each vertex follows its bone's
    // world position, offset by where it sat relative to the bone.
    public sealed class Skinner
    {
        private readonly Skeleton skeleton;
        private readonly int[] boneOf;
        private readonly Vec2[] offsets;

        public Skinner(Skeleton skeleton, int[] boneOf, Vec2[] offsets)
        {
            if (skeleton == null) throw new ArgumentNullException("skeleton");
            if (boneOf.Length != offsets.Length) throw new ArgumentException("one bone per vertex is needed");
            foreach (int b in boneOf)
                if (b < 0 || b >= skeleton.Count) throw new ArgumentOutOfRangeException("boneOf", "vertex bound to bone " + b);
            this.skeleton = skeleton;
            this.boneOf = (int[])boneOf.Clone();
            this.offsets = (Vec2[])offsets.Clone();
        }

        public Vec2[] Deform()
        {
            skeleton.UpdateWorld();
            var result = new Vec2[offsets.Length];
            for (int i = 0; i < offsets.Length; i++) result[i] = skeleton[boneOf[i]].World + offsets[i];
            return result;
        }
    }
}
