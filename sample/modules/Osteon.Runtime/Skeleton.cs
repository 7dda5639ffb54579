using System;
using System.Collections.Generic;

namespace Osteon
{
    public struct Vec2
    {
        public float X;
        public float Y;

        public Vec2(float x, float y) { X = x; Y = y; }

        public static Vec2 operator +(Vec2 a, Vec2 b) { return new Vec2(a.X + b.X, a.Y + b.Y); }
    }

    public sealed class Bone
    {
        public string Name;
        public int Parent;  // -1 for the root
        public Vec2 Local;
        public Vec2 World;
    }

    // A bone hierarchy; a bone's parent always comes before it, so one pass in order places
    // every bone in the world.
    public sealed class Skeleton
    {
        private readonly List<Bone> bones = new List<Bone>();

        public int Count { get { return bones.Count; } }
        public Bone this[int index] { get { return bones[index]; } }

        public int AddBone(string name, int parent, Vec2 local)
        {
            if (parent >= bones.Count) throw new ArgumentException("bone " + name + ": parent must be added first");
            if (parent < 0 && bones.Count > 0) throw new ArgumentException("bone " + name + ": a skeleton has one root");
            bones.Add(new Bone { Name = name, Parent = parent, Local = local });
            return bones.Count - 1;
        }

        public int Find(string name)
        {
            return bones.FindIndex(b => b.Name == name);
        }

        public void UpdateWorld()
        {
            foreach (Bone bone in bones)
                bone.World = bone.Parent < 0 ? bone.Local : bones[bone.Parent].World + bone.Local;
        }
    }
}
