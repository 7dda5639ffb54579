using System;
using Game.Play;
using Motile;
using Osteon;
using Tarn.Hotfix;
using Tarn.Network;

namespace Game.Battle
{
    public delegate int DamageFormula(int attack, int combo);

    public sealed class BattleResult
    {
        public int LevelId;
        public bool Won;
        public int Frames;
        public float SwingReach;
    }

    // A deterministic auto-battle: the hero swings every frame, each swing's damage comes from
    // the (patchable) damage formula, and the sword arm's reach follows a tween.
    public static class BattleSimulator
    {
        public const string DamageKey = "Game.Battle.BattleSimulator.Damage";
        public const ushort ResultMessageId = 0x0201;
        private const int FrameLimit = 100000;

        public static int Damage(int attack, int combo)
        {
            return attack + Math.Min(combo, 5) * 2;
        }

        public static BattleResult Run(int levelId, int attack)
        {
            var match = new Match(levelId);
            DamageFormula damage = PatchRegistry.Resolve<DamageFormula>(DamageKey, Damage);
            Skeleton hero = HeroRig();
            var swing = new Tween(0f, 1.2f, 0.25f, Ease.OutQuad);
            int enemyHealth = match.EnemyHealth;
            int combo = 0;
            while (!match.Won)
            {
                if (match.Seconds * 60 > FrameLimit) throw new InvalidOperationException("battle on level " + levelId + " does not end");
                match.Tick();
                hero[hero.Find("hand")].Local = new Vec2(swing.Step(1f / 60f), 0f);
                enemyHealth -= Math.Max(1, damage(attack, combo++));
                if (enemyHealth <= 0)
                {
                    match.EnemyDefeated();
                    enemyHealth = match.EnemyHealth;
                    combo = 0;
                }
            }
            hero.UpdateWorld();
            return new BattleResult
            {
                LevelId = levelId,
                Won = true,
                Frames = (int)Math.Round(match.Seconds * 60),
                SwingReach = hero[hero.Find("hand")].World.X,
            };
        }

        // The result as the game server receives it.
        public static byte[] Encode(BattleResult result)
        {
            string body = result.LevelId + ";" + (result.Won ? 1 : 0) + ";" + result.Frames;
            return MessageCodec.Encode(new Message { Id = ResultMessageId, Body = body });
        }

        private static Skeleton HeroRig()
        {
            var rig = new Skeleton();
            int root = rig.AddBone("root", -1, new Vec2(0f, 0f));
            int arm = rig.AddBone("arm", root, new Vec2(0.3f, 1.1f));
            rig.AddBone("hand", arm, new Vec2(0f, 0f));
            return rig;
        }
    }
}
