// Fonts and text layout: the generator turns a string into vertex and line records.
using System;
using System.Collections.Generic;

namespace Umbel
{
    public enum FontStyle
    {
        Normal = 0,
        Bold = 1,
        Italic = 2,
        BoldAndItalic = 3,
    }

    public enum TextAnchor
    {
        UpperLeft = 0,
        UpperCenter = 1,
        UpperRight = 2,
        MiddleLeft = 3,
        MiddleCenter = 4,
        MiddleRight = 5,
        LowerLeft = 6,
        LowerCenter = 7,
        LowerRight = 8,
    }

    public enum HorizontalWrapMode
    {
        Wrap = 0,
        Overflow = 1,
    }

    public enum VerticalWrapMode
    {
        Truncate = 0,
        Overflow = 1,
    }

    public sealed class Font : EngineObject
    {
        public int fontSize = 14;
        public int lineHeight = 16;
    }

    [Serializable]
    public struct TextComposerSettings
    {
        public Font font;
        public Color color;
        public int fontSize;
        public float lineSpacing;
        public bool richText;
        public FontStyle fontStyle;
        public TextAnchor textAnchor;
        public HorizontalWrapMode horizontalOverflow;
        public VerticalWrapMode verticalOverflow;
        public Vector2 generationExtents;
    }

    // Where one character was placed.
    [Serializable]
    public struct TextVertex
    {
        public Vector2 cursorPos;
        public float charWidth;
    }

    // Where one line starts and how tall it is.
    [Serializable]
    public struct TextLine
    {
        public int startCharIdx;
        public int height;
        public float topY;
        public float leading;
    }

    public sealed class TextComposer
    {
        public readonly List<TextVertex> characters = new List<TextVertex>();
        public readonly List<TextLine> lines = new List<TextLine>();

        // Fixed-width layout: every character one font size wide, a new line at '\n'.
        public bool Populate(string text, TextComposerSettings settings)
        {
            characters.Clear();
            lines.Clear();
            if (text == null) return false;
            float size = settings.fontSize > 0 ? settings.fontSize : 14;
            float x = 0f, y = 0f;
            lines.Add(new TextLine { startCharIdx = 0, height = (int)size, topY = 0f });
            for (int i = 0; i < text.Length; ++i)
            {
                characters.Add(new TextVertex { cursorPos = new Vector2(x, y), charWidth = size });
                if (text[i] == '\n')
                {
                    x = 0f;
                    y -= size * (settings.lineSpacing > 0f ? settings.lineSpacing : 1f);
                    lines.Add(new TextLine { startCharIdx = i + 1, height = (int)size, topY = y });
                }
                else
                {
                    x += size;
                }
            }
            return true;
        }
    }
}
