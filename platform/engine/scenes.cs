// Loading and switching scenes: the engine switches at the start of the next frame.
using System;
using System.Collections.Generic;

namespace Umbel.Scenes
{
    public enum LoadSceneMode
    {
        Single = 0,
        Additive = 1,
    }

    [Serializable]
    public struct Scene
    {
        public int handle;
        public string name;
        public string path;
        public int buildIndex;
        public bool isLoaded;
    }

    public static class SceneManager
    {
        // The number of switches carried out so far: the open scene's handle.
        private static int switches;
        private static readonly List<SceneSwitch> waiting = new List<SceneSwitch>();

        // Raised after the engine switched to a scene, before its components start.
        public static event Action<Scene, LoadSceneMode> sceneLoaded;

        public static int sceneCount { get { return GetActiveScene().isLoaded ? 1 : 0; } }

        public static Scene GetActiveScene()
        {
            string name = EngineCalls.ActiveScene();
            EngineCalls.Check();
            return Describe(name ?? "");
        }

        // Asks the engine to switch to `sceneName` at the start of the next frame; a name that
        // no scene has gives an engine error line then. Only Single is provided: the engine has
        // one open scene at a time, and Additive throws NotSupportedException.
        public static void LoadScene(string sceneName, LoadSceneMode mode)
        {
            Ask("Umbel.Scenes.SceneManager.LoadScene", sceneName, mode);
        }

        // The same; the operation finishes when the switch has been carried out or has failed.
        public static PendingOperation LoadSceneAsync(string sceneName, LoadSceneMode mode)
        {
            Ask("Umbel.Scenes.SceneManager.LoadSceneAsync", sceneName, mode);
            var operation = new SceneSwitch();
            lock (waiting) waiting.Add(operation);
            operation.Await();
            return operation;
        }

        private static void Ask(string member, string sceneName, LoadSceneMode mode)
        {
            if (sceneName == null) throw new ArgumentNullException("sceneName");
            if (mode != LoadSceneMode.Single)
            {
                throw new NotSupportedException(member + " with LoadSceneMode." + mode +
                                                " is not provided by the desktop player (one scene is open at a time)");
            }
            EngineCalls.LoadScene(sceneName);
            EngineCalls.Check();
        }

        private static Scene Describe(string name)
        {
            return new Scene { handle = switches, name = name, path = name, buildIndex = -1, isLoaded = name.Length > 0 };
        }

        // From the frame loop: the switch asked for before this frame is over.
        internal static void SwitchEnded(string name, bool switched)
        {
            SceneSwitch[] asked;
            lock (waiting)
            {
                asked = waiting.ToArray();
                waiting.Clear();
            }
            if (switched)
            {
                ++switches;
                var handler = sceneLoaded;
                if (handler != null)
                {
                    try
                    {
                        handler(Describe(name), LoadSceneMode.Single);
                    }
                    catch (Exception e)
                    {
                        PlayerLoop.Report("a handler of SceneManager.sceneLoaded", e);
                    }
                }
            }
            foreach (SceneSwitch operation in asked) operation.Finish();
        }

        private sealed class SceneSwitch : PendingOperation
        {
        }
    }
}
