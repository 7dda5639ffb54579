// Sprites and the atlases they are packed into.
using System;

namespace Umbel
{
    public sealed class Sprite : EngineObject
    {
        public Texture2D texture;
        public Rect rect;
        public Vector2 pivot;
        public float pixelsPerUnit = 100f;
    }

    public sealed class SpriteAtlas : EngineObject
    {
        public int spriteCount;

        [NotInPlayer]
        public Sprite GetSprite(string spriteName) { throw NotInPlayerAttribute.Error("Umbel.SpriteAtlas.GetSprite"); }
    }

    public static class AtlasRequests
    {
        public static event Action<string, Action<SpriteAtlas>> atlasRequested;

        // Asks the game for an atlas that no loaded scene holds.
        public static void Request(string tag, Action<SpriteAtlas> done)
        {
            var handler = atlasRequested;
            if (handler != null) handler(tag, done);
        }
    }
}
