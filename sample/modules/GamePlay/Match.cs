using System;
using Scripts.Tables;
using Tarn.Time;

namespace Game.Play
{
    // One attempt at a level: the enemies left, the game time it has taken and its reward.
    public sealed class Match
    {
        private readonly LevelRow level;
        private readonly GameClock clock;

        public Match(int levelId)
        {
            level = LevelTable.Get(levelId);
            clock = GameClock.FromConfig();
            EnemiesLeft = level.Enemies;
        }

        public int LevelId { get { return level.Id; } }
        public int EnemyHealth { get { return level.EnemyHealth; } }
        public int EnemiesLeft { get; private set; }
        public bool Won { get { return EnemiesLeft == 0; } }
        public double Seconds { get { return clock.Seconds; } }

        public void Tick() { clock.Advance(1); }

        public void EnemyDefeated()
        {
            if (EnemiesLeft == 0) throw new InvalidOperationException("level " + level.Id + " has no enemies left");
            EnemiesLeft--;
        }

        public void Collect(Inventory inventory)
        {
            if (!Won) throw new InvalidOperationException("level " + level.Id + " is not won yet");
            inventory.Add("coins", level.Reward);
        }
    }
}
