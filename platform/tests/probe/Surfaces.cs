// Components that drive the platform surfaces in a real player run and report through the
// engine's log, one scene per surface.
using System;
using Umbel;
using Umbel.Networking;
using Umbel.Scenes;

namespace Probe
{
    internal static class Report
    {
        internal static void Line(string text) { Debug.Log(text); }

        // What a call threw, as "Type: Message", or "returned" when it threw nothing.
        internal static string Outcome(Action call)
        {
            try
            {
                call();
                return "returned";
            }
            catch (Exception e)
            {
                return e.GetType().Name + ": " + e.Message;
            }
        }
    }

    public sealed class Scenes
    {
        public void Start()
        {
            Report.Line("active " + SceneManager.GetActiveScene().name);
            Report.Line("additive: " + Report.Outcome(() => SceneManager.LoadScene("Second", LoadSceneMode.Additive)));
            SceneManager.sceneLoaded += (scene, mode) => Report.Line("sceneLoaded " + scene.name + " " + mode);
            PendingOperation op = SceneManager.LoadSceneAsync("Second", LoadSceneMode.Single);
            Report.Line("asked: isDone " + op.isDone + ", progress " + op.progress);
            op.completed += o => Report.Line("completed: isDone " + o.isDone + ", progress " + o.progress);
        }
    }

    public sealed class Second
    {
        public void Start()
        {
            Report.Line("Second started: active " + SceneManager.GetActiveScene().name + ", frame " + Time.frameCount);
        }
    }

    // Handlers that throw: each is one error line, and the frames go on.
    public sealed class HandlerFaults
    {
        public void Start()
        {
            SceneManager.sceneLoaded += (scene, mode) => { throw new InvalidOperationException("loaded " + scene.name); };
            PendingOperation op = SceneManager.LoadSceneAsync("Second", LoadSceneMode.Single);
            op.completed += o => { throw new ArgumentException("completed"); };
        }
    }

    // A switch to a scene that nothing holds: the engine's error line, and the operation ends.
    public sealed class MissingScene
    {
        public void Start()
        {
            PendingOperation op = SceneManager.LoadSceneAsync("Nowhere", LoadSceneMode.Single);
            op.completed += o => Report.Line("completed: isDone " + o.isDone + ", active " + SceneManager.GetActiveScene().name);
        }
    }

    // The first run stores, the second reads back and deletes.
    public sealed class Settings
    {
        private const string TextKey = "probe.text'; DROP TABLE settings; --";

        public void Start()
        {
            if (!StoredSettings.HasKey(TextKey))
            {
                StoredSettings.SetString(TextKey, "x'); DELETE FROM settings; --");
                StoredSettings.SetInt("probe.int", -42);
                StoredSettings.SetFloat("probe.float", 0.1f);
                StoredSettings.SetString("probe.gone", "soon");
                StoredSettings.DeleteKey("probe.gone");
                StoredSettings.Save();
                Report.Line("stored; gone " + StoredSettings.HasKey("probe.gone"));
                return;
            }
            Report.Line("text " + StoredSettings.GetString(TextKey, "none"));
            Report.Line("int " + StoredSettings.GetInt("probe.int", 0) + ", float " +
                        StoredSettings.GetFloat("probe.float", 0f).ToString("R", System.Globalization.CultureInfo.InvariantCulture));
            Report.Line("text as int " + StoredSettings.GetInt(TextKey, 7) + ", absent " + StoredSettings.GetString("probe.absent", "default"));
            StoredSettings.DeleteKey(TextKey);
            StoredSettings.Save();
            Report.Line("deleted; has " + StoredSettings.HasKey(TextKey));
            Report.Line("null key: " + Report.Outcome(() => StoredSettings.HasKey(null)));
        }
    }

    public sealed class Resources
    {
        public void Start()
        {
            Report.Line("builtin " + Umbel.Resources.Load<TextResource>("Greeting").text);
            Report.Line("absent " + (Umbel.Resources.Load<TextResource>("Absent") == null));
            Report.Line("outside " + (Umbel.Resources.Load<TextResource>("../app") == null));
            Report.Line("texture: " + Report.Outcome(() => Umbel.Resources.Load<Texture2D>("Greeting")));
            Bundle bundle = Bundle.LoadFromFile(Application.streamingAssetsPath + "/texts.bundle");
            Report.Line("names " + string.Join(",", bundle.GetAllAssetNames()));
            Report.Line("entry " + bundle.LoadAsset<TextResource>("note.txt").text);
            Report.Line("no entry " + (bundle.LoadAsset<TextResource>("none.txt") == null));
            bundle.Unload(true);
            Report.Line("after unload: " + Report.Outcome(() => bundle.LoadAsset<TextResource>("note.txt")));
            Report.Line("missing: " + Report.Outcome(() => Bundle.LoadFromFile(Application.streamingAssetsPath + "/none.bundle")));
            Report.Line("not a bundle: " + Report.Outcome(() => Bundle.LoadFromFile(Application.streamingAssetsPath + "/note.txt")));
            Bundle copy = Bundle.LoadFromMemory(System.IO.File.ReadAllBytes(Application.streamingAssetsPath + "/texts.bundle"));
            Report.Line("from memory " + copy.LoadAsset<TextResource>("note.txt").text);
            copy.Unload(false);
            copy.Unload(false);
        }
    }

    public sealed class App
    {
        public void Start()
        {
            Report.Line("data " + Application.persistentDataPath);
            Report.Line("read " + Application.streamingAssetsPath);
            Report.Line("version " + Application.version);
            Report.Line("editor " + Application.isEditor + ", platform " + Application.platform);
        }
    }

    public sealed class Log
    {
        public void Start()
        {
            Debug.Log("plain");
            Debug.LogWarning("careful");
            Debug.LogError("broken");
            Debug.Log(null);
            Debug.Log("two\nlines");
        }
    }

    // One request after the other, so that the lines come in one order.
    public sealed class Files
    {
        public void Start()
        {
            string note = Application.streamingAssetsPath + "/note.txt";
            Fetch("path", note, () =>
                Fetch("url", "file://" + note, () =>
                    Fetch("missing", note + ".none", () =>
                    {
                        Report.Line("http: " + Report.Outcome(() => WebRequest.Get("http://example.invalid/").SendWebRequest()));
                        WebRequest dropped = WebRequest.Get(note);
                        dropped.SendWebRequest().completed += o => Report.Line("disposed: done " + dropped.isDone + ", error " + dropped.error);
                        dropped.Dispose();
                    })));
        }

        private static void Fetch(string what, string url, Action then)
        {
            WebRequest request = WebRequest.Get(url);
            WebRequestOperation op = request.SendWebRequest();
            op.completed += o =>
            {
                Report.Line(what + ": done " + request.isDone + ", text " + request.downloadHandler.text + ", error " + request.error);
                request.Dispose();
                then();
            };
        }
    }

    public sealed class Frames
    {
        public void Start()
        {
            Report.Line("first: frame " + Time.frameCount + ", time " + Time.time);
            SceneManager.LoadScene("FramesLater", LoadSceneMode.Single);
        }
    }

    public sealed class FramesLater
    {
        public void Start()
        {
            Report.Line("later: frame " + Time.frameCount + ", time moved " + (Time.time > 0f && Time.deltaTime > 0f) +
                        ", engine frame " + (Time.frameCount == 2));
        }
    }
}

namespace Probe
{
    // What a hostile or careless game hands the engine: a pipe where a file should be, texts
    // over the bounds, a NUL inside a key, a scene name that reaches out of the scenes.
    public sealed class Hostile
    {
        public void Start()
        {
            string pipe = Application.streamingAssetsPath + "/pipe";
            Report.Line("pipe bundle: " + Report.Outcome(() => Bundle.LoadFromFile(pipe)));
            Report.Line("long key: " + Report.Outcome(() => StoredSettings.SetString(new string('k', 5000), "v")));
            StoredSettings.SetString("a\0b", "with nul");
            StoredSettings.SetString("a", "plain");
            Report.Line("nul key: " + StoredSettings.GetString("a\0b", "none") + " / " + StoredSettings.GetString("a", "none"));
            Report.Line("lone surrogate: " + Report.Outcome(() => StoredSettings.SetString("k\uD800", "v")));
            Report.Line("garbage bundle: " + Report.Outcome(() => Bundle.LoadFromMemory(new byte[] { 1, 2, 3, 4, 5, 6 })));
            Debug.Log(new string('x', 70000));
            WebRequest request = WebRequest.Get(pipe);
            request.SendWebRequest().completed += o =>
            {
                Report.Line("pipe request: " + request.error);
                SceneManager.LoadScene("../Settings", LoadSceneMode.Single);
            };
        }
    }
}

namespace Probe
{
    // The scenes and the settings from a thread of the game's own: refused, never raced.
    public sealed class Threads
    {
        public void Start()
        {
            string settings = null, scenes = null;
            var thread = new System.Threading.Thread(() =>
            {
                settings = Report.Outcome(() => StoredSettings.HasKey("k"));
                scenes = Report.Outcome(() => SceneManager.GetActiveScene());
            });
            thread.Start();
            thread.Join();
            Report.Line("settings: " + settings);
            Report.Line("scenes: " + scenes);
            Report.Line("here: " + StoredSettings.HasKey("k") + " " + SceneManager.GetActiveScene().name);
        }
    }
}
