using System;
using System.Collections.Generic;

namespace Tarn.Res.Ext
{
    // Named groups of assets that are fetched together (a screen, a battle stage). A group
    // resolves only when every member is in the catalog.
    public sealed class ResourceGroups
    {
        private readonly ResourceCatalog catalog;
        private readonly Dictionary<string, string[]> groups = new Dictionary<string, string[]>(StringComparer.Ordinal);

        public ResourceGroups(ResourceCatalog catalog)
        {
            if (catalog == null) throw new ArgumentNullException("catalog");
            this.catalog = catalog;
        }

        public void Define(string group, params string[] members)
        {
            groups[group] = (string[])members.Clone();
        }

        // The distinct bundles that the group needs, in first-use order; throws naming the
        // first member that the catalog does not know.
        public List<string> BundlesOf(string group)
        {
            string[] members;
            if (!groups.TryGetValue(group, out members)) throw new KeyNotFoundException("no resource group " + group);
            var bundles = new List<string>();
            foreach (string member in members)
            {
                ResourceLocation location;
                if (!catalog.TryResolve(member, out location))
                    throw new KeyNotFoundException("resource group " + group + ": unknown asset " + member);
                if (!bundles.Contains(location.Bundle)) bundles.Add(location.Bundle);
            }
            return bundles;
        }
    }
}
