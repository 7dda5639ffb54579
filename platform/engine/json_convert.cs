// JSON to and from objects' public fields.
using System;

namespace Umbel
{
    public static class JsonConvert
    {
        [NotInPlayer]
        public static string ToJson(object obj)
        {
            throw NotInPlayerAttribute.Error("Umbel.JsonConvert.ToJson");
        }

        [NotInPlayer]
        public static T FromJson<T>(string json)
        {
            throw NotInPlayerAttribute.Error("Umbel.JsonConvert.FromJson");
        }
    }
}
