using System;

namespace Scripts.Tables
{
    public sealed class LevelRow
    {
        public int Id;
        public string Key;
        public int Enemies;
        public int EnemyHealth;
        public int Reward;
    }

    // The level table as the content tools export it; rows are in id order.
    public static class LevelTable
    {
        private static readonly LevelRow[] rows =
        {
            new LevelRow { Id = 1, Key = "level.meadow", Enemies = 3, EnemyHealth = 20, Reward = 50 },
            new LevelRow { Id = 2, Key = "level.ridge", Enemies = 5, EnemyHealth = 30, Reward = 80 },
            new LevelRow { Id = 3, Key = "level.keep", Enemies = 8, EnemyHealth = 45, Reward = 140 },
        };

        public static int Count { get { return rows.Length; } }

        public static LevelRow Get(int id)
        {
            foreach (LevelRow row in rows)
                if (row.Id == id) return row;
            throw new ArgumentOutOfRangeException("id", "no level " + id);
        }
    }
}
