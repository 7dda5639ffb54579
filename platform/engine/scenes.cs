// Loading and switching scenes.
using System;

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
        private static Scene active = new Scene { handle = 1, name = "", path = "", buildIndex = 0, isLoaded = true };

        public static event Action<Scene, LoadSceneMode> sceneLoaded;

        public static int sceneCount { get { return 1; } }
        public static Scene GetActiveScene() { return active; }

        public static void LoadScene(string sceneName, LoadSceneMode mode)
        {
            active = new Scene { handle = active.handle + 1, name = sceneName, path = sceneName, buildIndex = -1, isLoaded = true };
            var handler = sceneLoaded;
            if (handler != null) handler(active, mode);
        }

        public static PendingOperation LoadSceneAsync(string sceneName, LoadSceneMode mode)
        {
            LoadScene(sceneName, mode);
            var op = new PendingOperation();
            op.Finish();
            return op;
        }
    }
}
