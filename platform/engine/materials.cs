// Materials and shaders.
using System.Collections.Generic;

namespace Umbel
{
    public sealed class Shader : EngineObject
    {
        [NotInPlayer]
        public static Shader Find(string name) { throw NotInPlayerAttribute.Error("Umbel.Shader.Find"); }

        public int renderQueue = (int)Rendering.RenderQueue.Geometry;
    }

    public sealed class Material : EngineObject
    {
        private readonly Dictionary<string, Color> colors = new Dictionary<string, Color>();

        public Material(Shader shader) { this.shader = shader; }

        public Shader shader;
        public Texture mainTexture;
        public int renderQueue = (int)Rendering.RenderQueue.Geometry;

        public Color GetColor(string name) { Color c; return colors.TryGetValue(name, out c) ? c : Color.clear; }
        public void SetColor(string name, Color value) { colors[name] = value; }
    }

    public sealed class MaterialOverrides
    {
        private readonly Dictionary<string, float> floats = new Dictionary<string, float>();

        public void SetFloat(string name, float value) { floats[name] = value; }
        public float GetFloat(string name) { float f; return floats.TryGetValue(name, out f) ? f : 0f; }
    }
}
