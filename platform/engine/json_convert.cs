// JSON to and from objects' public fields.
using System;

namespace Umbel
{
    public static class JsonConvert
    {
        public static string ToJson(object obj)
        {
            return obj == null ? "" : "{}";
        }

        // Fields of the result that the text does not name keep their defaults; the stand-in
        // reads no fields, so the result is the type's default value.
        public static T FromJson<T>(string json)
        {
            if (json == null) throw new ArgumentNullException("json");
            return default(T);
        }
    }
}
