// The engine's side of the surfaces: internal calls that the player registers. A call never
// throws; it leaves its failure for TakeFailure, which Check raises here in managed code.
using System;
using System.Runtime.CompilerServices;

namespace Umbel
{
    internal static class EngineCalls
    {
        [MethodImpl(MethodImplOptions.InternalCall)] internal static extern string TakeFailure();

        [MethodImpl(MethodImplOptions.InternalCall)] internal static extern void LoadScene(string name);
        [MethodImpl(MethodImplOptions.InternalCall)] internal static extern string ActiveScene();
        [MethodImpl(MethodImplOptions.InternalCall)] internal static extern long FrameCount();
        [MethodImpl(MethodImplOptions.InternalCall)] internal static extern void SetPendingOperations(int count);

        [MethodImpl(MethodImplOptions.InternalCall)] internal static extern bool SettingHas(string key);
        [MethodImpl(MethodImplOptions.InternalCall)] internal static extern string SettingGet(string key);
        [MethodImpl(MethodImplOptions.InternalCall)] internal static extern void SettingSet(string key, string value);
        [MethodImpl(MethodImplOptions.InternalCall)] internal static extern void SettingDelete(string key);
        [MethodImpl(MethodImplOptions.InternalCall)] internal static extern void SettingsSave();

        [MethodImpl(MethodImplOptions.InternalCall)] internal static extern string BuiltinText(string name);
        [MethodImpl(MethodImplOptions.InternalCall)] internal static extern int BundleOpen(string path);
        [MethodImpl(MethodImplOptions.InternalCall)] internal static extern int BundleOpenBytes(byte[] data);
        [MethodImpl(MethodImplOptions.InternalCall)] internal static extern string[] BundleNames(int bundle);
        [MethodImpl(MethodImplOptions.InternalCall)] internal static extern string BundleText(int bundle, string entry);
        [MethodImpl(MethodImplOptions.InternalCall)] internal static extern void BundleUnload(int bundle, bool unloadLoadedObjects);

        [MethodImpl(MethodImplOptions.InternalCall)] internal static extern string DataPath();
        [MethodImpl(MethodImplOptions.InternalCall)] internal static extern string ReadRoot();
        [MethodImpl(MethodImplOptions.InternalCall)] internal static extern bool IsEditor();

        // level 0: an info line, 1: an error line.
        [MethodImpl(MethodImplOptions.InternalCall)] internal static extern void Log(int level, string text);

        [MethodImpl(MethodImplOptions.InternalCall)] internal static extern int FileRequestStart(string url);
        // 0 while under way, 1 done with data, 2 done with an error.
        [MethodImpl(MethodImplOptions.InternalCall)] internal static extern int FileRequestState(int request);
        [MethodImpl(MethodImplOptions.InternalCall)] internal static extern string FileRequestError(int request);
        [MethodImpl(MethodImplOptions.InternalCall)] internal static extern byte[] FileRequestData(int request);
        [MethodImpl(MethodImplOptions.InternalCall)] internal static extern void FileRequestEnd(int request);

        // Raises the last call's failure, if it failed.
        internal static void Check()
        {
            string failure = TakeFailure();
            if (failure != null) throw new InvalidOperationException(failure);
        }

        // The same, for a call that reads or opens a file.
        internal static void CheckIO()
        {
            string failure = TakeFailure();
            if (failure != null) throw new System.IO.IOException(failure);
        }
    }
}
