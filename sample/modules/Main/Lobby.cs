using System;
using System.Collections.Generic;
using System.Reflection;
using DefaultScripts;
using Game.Battle;
using Game.Play;
using Motile.Modules;
using Osteon;
using Osteon.Skinning;
using Scripts.Tables;
using Tarn.Audio;
using Tarn.CrashReport;
using Tarn.Debug;
using Tarn.I18n;
using Tarn.Network;
using Tarn.Res;
using Tarn.Res.Ext;
using Tarn.Sdk.Runtime;
using Tarn.Time;
using Tarn.UI;
using Umbel;
using Umbel.Scenes;

namespace Game
{
    // The first game scene's component: it checks that the boot left the game whole (every
    // game module loaded, the framework configured, the native facades answering), builds the
    // lobby and reports in one line that the game is running; then it counts its visit in the
    // stored settings and switches to the arena.
    public sealed class Lobby
    {
        private const string English =
            "title.lobby=Lobby\n" +
            "title.battle=Battle\n" +
            "level.meadow=Meadow\n" +
            "status.running=game: {0} is running ({1} modules, bridge answered \"{2}\")\n";

        // Set by the scene: the view that the lobby opens with.
        public string startView;

        private readonly ResourceCatalog catalog = new ResourceCatalog();
        private readonly Inventory inventory = new Inventory();

        public void Start()
        {
            Tarn.Config.FrameworkSettings.RequireConfigured("Main");
            if (string.IsNullOrEmpty(startView))
                throw new InvalidOperationException("Game.Lobby: the scene sets no startView");

            int loaded = CountLoadedModules();

            string nativeAnswer = SdkBridge.CallNative("login", "{\"channel\":\"local\"}");
            string scriptAnswer = SdkBridge.CallScript("ready", startView);
            if (nativeAnswer == null || nativeAnswer.Length != 0 || scriptAnswer != "")
                throw new InvalidOperationException("the native bridge answered \"" + nativeAnswer + "\" / \"" + scriptAnswer +
                                                    "\" where no native side exists");

            CrashReporter.Start("guest", "local", typeof(Lobby).Assembly.GetName().Version.ToString());
            CrashReporter.Breadcrumb("lobby", "opening " + startView);

            var localizer = new Localizer();
            localizer.AddTable("en", English);
            var views = new ViewStack(localizer);
            View view = views.Push(startView);

            RegisterAssets();
            var audio = new AudioMixer(catalog);
            audio.SetVolume(Channel.Music, 0.8f);
            audio.Play("music.lobby", Channel.Music, 1f);
            var groups = new ResourceGroups(catalog);
            groups.Define(startView, "ui." + startView, "music." + startView, "fx.sparkles");
            List<string> bundles = groups.BundlesOf(startView);

            var alpha = new FadeAlpha();
            new Fade(alpha, 1f, 0.3f).RunToEnd(1f / 60f);
            SceneDecor decor = SceneDecor.ForMenu();
            decor.Warm(30, 1f / 60f);
            Vec2[] badge = LobbyBadge().Deform();

            BattleResult practice = BattleSimulator.Run(1, 7);
            byte[] report = BattleSimulator.Encode(practice);
            List<Message> echoed = MessageCodec.DecodeAll(report);
            practice.Won &= echoed.Count == 1 && echoed[0].Id == BattleSimulator.ResultMessageId;
            if (!practice.Won) throw new InvalidOperationException("the practice battle did not round-trip");
            inventory.Add("coins", LevelTable.Get(practice.LevelId).Reward);

            var timers = new TimerQueue();
            timers.Schedule(0.5, () => inventory.Add("coins", 10));
            timers.RunDue(GameClock.FromConfig().Seconds + 1.0);

            DebugLog.Write(DebugLevel.Info, "lobby",
                           view.Title + " open with " + bundles.Count + " bundles, " + decor.Effects.Describe() +
                           ", badge at " + badge[0].X + ", practice in " + practice.Frames + " frames, " +
                           inventory.CountOf("coins") + " coins, volume " + audio.Master);

            Console.WriteLine(localizer.Format("status.running", startView, loaded, nativeAnswer));

            // The engine keeps the count in its stored settings, to the next start.
            int visits = StoredSettings.GetInt(VisitsKey, 0) + 1;
            StoredSettings.SetInt(VisitsKey, visits);
            StoredSettings.Save();
            Umbel.Debug.Log("lobby: visit " + visits + ", on to the arena");
            SceneManager.LoadScene("Arena", LoadSceneMode.Single);
        }

        // The stored setting that counts the lobby's openings.
        public const string VisitsKey = "lobby.visits";

        // Every expected game module must be loaded by now: the boot loads them all before the
        // first game scene starts. Names the missing ones otherwise.
        private static int CountLoadedModules()
        {
            // A module counts when it is loaded with its code: a module of that name without
            // any public type would be a stand-in, not the game's module. Only the game's own
            // modules are asked for their types: listing a class library's types loads what it
            // refers to, which would cost the first frame time for every library the bundle holds.
            var expected = new HashSet<string>(GameModules.Names, StringComparer.Ordinal);
            var loaded = new HashSet<string>(StringComparer.Ordinal);
            foreach (Assembly assembly in AppDomain.CurrentDomain.GetAssemblies())
            {
                string name = assembly.GetName().Name;
                if (expected.Contains(name) && assembly.GetExportedTypes().Length > 0) loaded.Add(name);
            }
            var missing = new List<string>();
            foreach (string name in GameModules.Names)
                if (!loaded.Contains(name)) missing.Add(name);
            if (missing.Count > 0)
                throw new InvalidOperationException("game modules not loaded: " + string.Join(", ", missing.ToArray()));
            return GameModules.Names.Length;
        }

        private void RegisterAssets()
        {
            catalog.Register("music.lobby", "audio", "music/lobby.ogg");
            catalog.Register("ui.lobby", "ui", "lobby.prefab");
            catalog.Register("fx.sparkles", "fx", "sparkles.prefab");
        }

        private static Skinner LobbyBadge()
        {
            var rig = new Skeleton();
            int root = rig.AddBone("root", -1, new Vec2(10f, 4f));
            rig.AddBone("ribbon", root, new Vec2(0f, -1f));
            return new Skinner(rig, new[] { 0, 1 }, new[] { new Vec2(0.5f, 0f), new Vec2(0f, -0.5f) });
        }

        private sealed class FadeAlpha : IFadeTarget
        {
            public float Alpha { get; set; }
        }
    }
}
