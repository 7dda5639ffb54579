using Umbel.Scenes;

namespace Game
{
    // The second game scene's component: the lobby switched here through the engine.
    public sealed class Arena
    {
        public void Start()
        {
            Umbel.Debug.Log("arena: " + SceneManager.GetActiveScene().name + " is open, visit " +
                            Umbel.StoredSettings.GetInt(Lobby.VisitsKey, 0));
        }
    }
}
