// The managed peer of the boot benchmark: what a user could write instead of the shell, in
// C# on Mono. It reads the code bundle (four lead bytes, then a ZIP archive) with ZipArchive,
// and for each line of the manifest entry reads that entry and hands its bytes to
// Assembly.Load. The time of the load phase goes to standard output as "load-ms: <ms>".
using System;
using System.Diagnostics;
using System.IO;
using System.IO.Compression;
using System.Reflection;

static class Peer {
  static int Main(string[] args) {
    if (args.Length == 1 && args[0] == "--help") {
      Console.WriteLine("usage: mono tarn-bench-peer.exe BUNDLE MANIFEST\n" +
                        "Loads every module the manifest entry lists, in order, from BUNDLE.");
      return 0;
    }
    if (args.Length == 1 && args[0] == "--version") {
      Console.WriteLine("tarn-bench-peer 1");
      return 0;
    }
    if (args.Length != 2) {
      Console.Error.WriteLine("usage: mono tarn-bench-peer.exe BUNDLE MANIFEST");
      return 2;
    }
    Stopwatch clock = Stopwatch.StartNew();
    using (FileStream file = File.OpenRead(args[0])) {
      file.Seek(4, SeekOrigin.Begin);
      var rest = new MemoryStream();
      file.CopyTo(rest);
      rest.Position = 0;
      using (var archive = new ZipArchive(rest, ZipArchiveMode.Read)) {
        string manifest;
        using (var reader = new StreamReader(archive.GetEntry(args[1]).Open())) {
          manifest = reader.ReadToEnd();
        }
        foreach (string raw in manifest.Split('\n')) {
          string line = raw.TrimEnd('\r');
          if (line.Length == 0) continue;
          ZipArchiveEntry entry = archive.GetEntry(line);
          if (entry == null) {
            Console.Error.WriteLine("tarn-bench-peer: no entry " + line);
            return 1;
          }
          var bytes = new byte[entry.Length];
          using (Stream data = entry.Open()) {
            int done = 0;
            while (done < bytes.Length) {
              int got = data.Read(bytes, done, bytes.Length - done);
              if (got <= 0) break;
              done += got;
            }
          }
          Assembly.Load(bytes);
        }
      }
    }
    Console.WriteLine("load-ms: " + clock.Elapsed.TotalMilliseconds.ToString("F3"));
    return 0;
  }
}
