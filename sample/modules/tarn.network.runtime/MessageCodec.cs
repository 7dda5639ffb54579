using System;
using System.Collections.Generic;
using System.IO;
using System.Text;

namespace Tarn.Network
{
    public sealed class Message
    {
        public ushort Id;
        public string Body;
    }

    // The wire form of the game's messages: a 2-byte id, a 4-byte body length (both
    // little-endian), then the body in UTF-8. Decoding refuses truncated or oversized frames.
    public static class MessageCodec
    {
        public const int MaxBody = 1 << 20;
        private const int HeaderSize = 6;

        public static byte[] Encode(Message message)
        {
            byte[] body = Encoding.UTF8.GetBytes(message.Body ?? "");
            if (body.Length > MaxBody) throw new ArgumentException("message body over " + MaxBody + " bytes");
            var frame = new byte[HeaderSize + body.Length];
            frame[0] = (byte)message.Id;
            frame[1] = (byte)(message.Id >> 8);
            for (int i = 0; i < 4; i++) frame[2 + i] = (byte)(body.Length >> (8 * i));
            Buffer.BlockCopy(body, 0, frame, HeaderSize, body.Length);
            return frame;
        }

        // Decodes every whole frame in `data`; throws on a frame that does not fit.
        public static List<Message> DecodeAll(byte[] data)
        {
            var messages = new List<Message>();
            int pos = 0;
            while (pos < data.Length)
            {
                if (data.Length - pos < HeaderSize) throw new InvalidDataException("truncated message header at byte " + pos);
                ushort id = (ushort)(data[pos] | (data[pos + 1] << 8));
                uint length = 0;
                for (int i = 0; i < 4; i++) length |= (uint)data[pos + 2 + i] << (8 * i);
                if (length > MaxBody || length > (uint)(data.Length - pos - HeaderSize))
                    throw new InvalidDataException("message at byte " + pos + " claims " + length + " body bytes");
                messages.Add(new Message { Id = id, Body = Encoding.UTF8.GetString(data, pos + HeaderSize, (int)length) });
                pos += HeaderSize + (int)length;
            }
            return messages;
        }
    }
}
