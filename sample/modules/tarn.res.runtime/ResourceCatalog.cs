using System;
using System.Collections.Generic;

namespace Tarn.Res
{
    // Where each named asset lives: the bundle that holds it and its entry in that bundle.
    public struct ResourceLocation
    {
        public string Bundle;
        public string Entry;

        public override string ToString() { return Bundle + ":" + Entry; }
    }

    public sealed class ResourceCatalog
    {
        private readonly Dictionary<string, ResourceLocation> byName =
            new Dictionary<string, ResourceLocation>(StringComparer.Ordinal);

        public int Count { get { return byName.Count; } }

        public void Register(string name, string bundle, string entry)
        {
            if (string.IsNullOrEmpty(name)) throw new ArgumentException("an asset needs a name", "name");
            if (byName.ContainsKey(name)) throw new ArgumentException("asset registered twice: " + name, "name");
            byName[name] = new ResourceLocation { Bundle = bundle, Entry = entry };
        }

        public bool TryResolve(string name, out ResourceLocation location)
        {
            return byName.TryGetValue(name, out location);
        }

        public IEnumerable<string> Names { get { return byName.Keys; } }
    }
}
