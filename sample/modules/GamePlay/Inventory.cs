using System;
using System.Collections.Generic;

namespace Game.Play
{
    // What the player owns, by item name. Counts never go below zero.
    public sealed class Inventory
    {
        private readonly Dictionary<string, int> counts = new Dictionary<string, int>(StringComparer.Ordinal);

        public int CountOf(string item)
        {
            int n;
            return counts.TryGetValue(item, out n) ? n : 0;
        }

        public void Add(string item, int amount)
        {
            if (amount < 0) throw new ArgumentOutOfRangeException("amount", "use TrySpend to take items");
            counts[item] = checked(CountOf(item) + amount);
        }

        public bool TrySpend(string item, int amount)
        {
            int have = CountOf(item);
            if (amount < 0 || have < amount) return false;
            counts[item] = have - amount;
            return true;
        }
    }
}
