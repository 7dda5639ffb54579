// new-game: writes the smallest game that builds, boots and takes hot updates: one module, one
// scene, the boot scene, app.json, the resources the boot reads, a throw-away publisher key,
// and a build script that compiles the module with mcs, packs the bundles with this tool and
// signs updates.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "command.h"
#include "tarn/files/atomic_file.h"
#include "tarn/files/file_error.h"
#include "tarn/signing/signing.h"
#include "tarn/tools/code_set.h"
#include "tarn/tools/fault.h"

namespace tarn::tools::cli {
namespace {

namespace fs = std::filesystem;

// Filled while parsing. An empty name means that --name was not given, and the app is then named
// after the folder.
struct NewGameOptions {
  std::string dir;
  std::string name;
};

// What the boot scene hands the boot component, and what the build packs under those names.
constexpr const char* kCodeBundle = "code.bundle";
constexpr const char* kSceneBundle = "scenes.bundle";
// The path bundled/Welcome.scene, in the file list and in build.sh, spells this name out again, so
// a change here must be made there too.
constexpr const char* kFirstScene = "Welcome";
// Feeds only app.json. The C# source, the first scene and build.sh write Game themselves and must
// agree with it.
constexpr const char* kModule = "Game";

// The name goes in without JSON escaping, which works because run_new_game lets only plain names
// through, with no quote or backslash. Keep "name" on a line of its own: build.sh reads it back
// from package/app.json with a sed pattern anchored at the line start.
std::string app_json(const std::string& name) {
  return "{\n  \"name\": \"" + name +
         "\",\n  \"bootScene\": \"Boot\",\n  \"expectedModules\": [\"" + kModule + "\"]\n}\n";
}

// Each raw string ends at )" so the quote just before that belongs to the JSON: the text stops
// after "dllName": " and the constant follows. The bundle and scene fields use the shared
// constants, but build.sh writes the bundle file names literally, so renaming one means editing
// the script as well.
std::string boot_scene() {
  return std::string(R"({
  "objects": [
    {
      "name": "Boot",
      "components": [
        {
          "type": "BootAotMono",
          "fields": {
            "dllName": ")") +
         kDefaultManifestName + R"(",
            "dllBundle": ")" +
         kCodeBundle + R"(",
            "sceneName": ")" +
         kFirstScene + R"(",
            "sceneBundle": ")" +
         kSceneBundle + R"("
          }
        }
      ]
    }
  ]
}
)";
}

// Counterpart of kWelcomeCs: the type names that class and its module, and greeting names its
// public string field. Start throws when the greeting is empty, so the field has to stay in step
// with the class. The std::string around the first piece is needed because two char pointers
// cannot be added.
std::string first_scene() {
  return std::string(R"({
  "objects": [
    {
      "name": ")") +
         kFirstScene + R"(",
      "components": [
        {"type": "Game.Welcome, Game", "fields": {"greeting": "hello"}}
      ]
    }
  ]
}
)";
}

constexpr const char* kWelcomeCs = R"(using System;

namespace Game
{
    // The first scene's component. The engine makes one with the public parameterless
    // constructor, sets its public string fields from the scene, and calls Start once.
    public sealed class Welcome
    {
        // Set by the scene (bundled/Welcome.scene).
        public string greeting;

        public void Start()
        {
            if (string.IsNullOrEmpty(greeting))
                throw new InvalidOperationException("Game.Welcome: the scene sets no greeting");
            Console.WriteLine("game: " + greeting + " from the first scene");
        }
    }
}
)";

// `text` as one word of a shell command, in single quotes.
std::string shell_quoted(const std::string& text) {
  // Nothing can be escaped inside single quotes, so a quote in the text closes the word, adds an
  // escaped quote and opens the word again: it's becomes 'it'\''s'. Other characters pass
  // unchanged.
  std::string quoted = "'";
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// The script finds tarn-bundle in $TARN_BUNDLE, else where it was when it wrote the game,
// else on PATH.
std::string build_script(const std::string& tool) {
  // Only the tool path varies. It lands inside ${TARN_BUNDLE:-...}, quoted so that spaces and
  // dollar signs in it survive. The delimiter sh is needed because the script itself contains )"
  // and that would end a plain raw string. In the script, update reads managed/ and AppVersion.txt
  // from package/, so the package must have been built first, while ship deletes build/ and
  // package/ before it starts.
  return R"sh(#!/bin/sh
# ./build.sh            builds the app package into package/: compiles the game module, packs
#                       the code bundle (pack-code checks the module's references and writes
#                       the manifest) and the scene bundle, and copies app.json, everything in
#                       resources/ and the boot scene beside them. Then: tarn-player package
# ./build.sh update N   compiles src/ again into a hot update: a code bundle signed with
#                       keys/publisher.key for the package's AppVersion and release N, in
#                       build/update/files/ (every file there is shipped), and says where in
#                       the player's home it goes.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
tool=${TARN_BUNDLE:-)sh" +
         shell_quoted(tool) + R"sh(}
[ -x "$tool" ] || tool=tarn-bundle
cd "$here"

usage() {
  echo "usage: ./build.sh            build the app package into package/" >&2
  echo "       ./build.sh update N   build src/ into a hot update signed for release N" >&2
  exit 2
}

ship() {
  rm -rf build package
  mkdir -p build package/resources package/scenes package/managed package/streaming
  mcs -nologo -target:library -optimize+ -out:build/Game.dll src/Game/*.cs
  "$tool" pack-code package/streaming/code.bundle build/Game.dll --managed package/managed
  "$tool" pack package/streaming/scenes.bundle bundled/Welcome.scene
  cp app.json package/
  cp -R resources/. package/resources/
  cp scenes/Boot.scene package/scenes/
  echo "built $here/package"
}

update() {
  release=$1
  case $release in
    '' | *[!0-9]*) echo "build.sh: the release is a whole number, not '$release'" >&2; exit 2 ;;
  esac
  if [ ! -f package/resources/AppVersion.txt ]; then
    echo "build.sh: no package/resources/AppVersion.txt; build the package first: ./build.sh" >&2
    exit 1
  fi
  if [ ! -f keys/publisher.key ]; then
    echo "build.sh: no keys/publisher.key to sign with; make one:" >&2
    echo "  $tool keygen --secret-key keys/publisher.key --public-key resources/CodeSigningKey.txt" >&2
    echo "then build and ship the package again (its CodeSigningKey must be the new key's)" >&2
    exit 1
  fi
  rm -rf build/update
  mkdir -p build/update/files
  mcs -nologo -target:library -optimize+ -out:build/update/Game.dll src/Game/*.cs
  "$tool" pack-code build/update/files/code.bundle build/update/Game.dll --managed package/managed \
    --secret-key keys/publisher.key --app-version-file package/resources/AppVersion.txt \
    --release "$release"

  # The player looks for it under its write root: files/ in its home, or files/<WritePath>/.
  root=files
  if [ -f package/resources/WritePath.txt ]; then root="files/$(cat package/resources/WritePath.txt)"; fi
  name=$(sed -n 's/^ *"name": *"\([^"]*\)".*/\1/p' package/app.json)
  case ${XDG_DATA_HOME:-} in
    /*) data=$XDG_DATA_HOME ;;
    *) data=$HOME/.local/share ;;
  esac
  echo "built the update (release $release): every file in $here/build/update/files/"
  echo "it goes into $root/ under the player's home; for the default home:"
  echo "  mkdir -p $data/tarn/$name/$root && cp build/update/files/* $data/tarn/$name/$root/"
  echo "for tarn-player package --home DIR: cp build/update/files/* DIR/$root/"
}

case ${1:-} in
  '') [ $# -eq 0 ] || usage; ship ;;
  update) [ $# -eq 2 ] || usage; update "$2" ;;
  *) usage ;;
esac
)sh";
}

// File names and commands here repeat those in run_new_game's list and in build_script, including
// the spelling HotUpate.txt; change them together.
constexpr const char* kReadme = R"(# A new game

    ./build.sh                 # compiles src/ and lays out the app package in package/
    tarn-player package        # boots it: "info: B00", then the first scene's line
    ./build.sh update 1        # compiles src/ again into a hot update signed for release 1

- `app.json`: the app's name, its boot scene and the modules it expects.
- `resources/`: the package's text resources, all copied into `package/resources/`.
  `AppVersion.txt`: the app version, no line end. `HotUpate.txt`: exactly `0` would switch code
  loading off; anything else keeps it on. `CodeSigningKey.txt`: the public key that hot updates
  must be signed with.
- `keys/publisher.key`: the secret key that signs hot updates, unencrypted and made for this
  game only, to try updates with. It stays out of the package; keep it out of version control.
  For a game you publish, make a key protected by a password
  (`tarn-bundle keygen --secret-key FILE --public-key resources/CodeSigningKey.txt`) and keep
  it off the device.
- `scenes/Boot.scene`: the boot component and its four fields: the manifest entry (`dllName`),
  the code bundle (`dllBundle`), the first scene (`sceneName`) and its bundle (`sceneBundle`).
- `bundled/Welcome.scene`: the first scene, packed into `scenes.bundle`.
- `src/Game/`: the module `Game`. `pack-code` puts it into `code.bundle` as `Game.dll.bytes`,
  with the manifest `ModuleList` naming it.

A hot update is the code bundle and its signature (`code.bundle`, `code.bundle.digests` and
`code.bundle.digests.minisig`, all in `build/update/files/`) side by side in `files/` under the
player's home (`build.sh update` prints the place). It runs when its signature verifies with
`CodeSigningKey`, it names the package's `AppVersion`, and its release is not lower than one
already started. An update that dies twice before the first scene has started is set aside
(`files/hot-update/set-aside/`) and the shipped code runs again.
)";

// One generated file, with its path relative to the game folder. The executable flag is set for
// build.sh alone.
struct FileToWrite {
  const char* path;
  std::string text;
  bool executable = false;
};

// On Linux this link points to the running program, so build.sh gets an absolute path that works
// from any folder. If the link cannot be read, the bare name leaves the search to PATH.
std::string tool_path() {
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  return error ? std::string("tarn-bundle") : self.string();
}

// Letters, digits, '-', '_' and '.', and not "." or "..": a name that app.json, a folder of
// the player's default home and a shell all take as it is.
bool is_plain_name(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (const char c : name) {
    // Explicit ASCII ranges do not depend on the locale, and they refuse each byte of a non-ASCII
    // UTF-8 character, so "café" is not a plain name.
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '_' || c == '.';
    if (!plain) return false;
  }
  return true;
}

// The app's name: the folder's, when it is a plain name, else "game".
std::string app_name(const fs::path& dir) {
  // A folder called "my game" contains a space, so its app is called "game". A bad --name gets no
  // such replacement; run_new_game rejects it.
  const std::string name = dir.filename().string();
  return is_plain_name(name) ? name : "game";
}

// Creates missing parent folders first, so the list may hold nested paths in any order. A
// FileError becomes a Fault with the same text.
void write_text(const fs::path& file, const std::string& text, bool executable) {
  fs::create_directories(file.parent_path());
  // Whole or not at all; what the umask leaves of 0666, or of 0777 for a script.
  try {
    files::write_atomic(file, text,
                        {.mode = static_cast<mode_t>(executable ? 0777 : 0666),
                         .mode_rule = files::ModeRule::umask});
  } catch (const files::FileError& error) {
    throw Fault(error.what());
  }
}

// Moves every entry of `from` into the empty folder `to`, all of them or (moving back what
// was moved) none. The folder itself stays: it may be the shell's current folder.
void move_entries(const fs::path& from, const fs::path& to) {
  std::vector<fs::path> moved;
  for (const fs::directory_entry& entry : fs::directory_iterator(from)) {
    const fs::path target = to / entry.path().filename();
    // rename works only within one file system. If `to` is a mount point of its own, the first
    // call fails and nothing has moved.
    if (rename(entry.path().c_str(), target.c_str()) != 0) {
      // Saved at once, because the renames that move entries back can change errno before the
      // message is built.
      const int why = errno;
      // If the third rename fails, the first two entries return to `from`. The caller then deletes
      // that folder, and `to` is left empty as it was found.
      for (const fs::path& back : moved) rename(back.c_str(), (from / back.filename()).c_str());
      throw Fault("directory " + to.string() + ": cannot write " + target.filename().string() +
                  ": " + std::strerror(why));
    }
    moved.push_back(target);
  }
}

// Checks the folder and the name before anything is written, builds the texts in memory, writes
// them to a temporary folder and finally renames that into place. A failure after the checks
// removes the temporary folder, though parent folders made on the way may remain.
void run_new_game(const NewGameOptions& options) {
  // Makes the path absolute so that even "." yields a folder name: in /tmp/pong it becomes
  // "/tmp/pong/", and the next line turns that into "/tmp/pong".
  fs::path dir = fs::absolute(fs::path(options.dir)).lexically_normal();
  if (!dir.has_filename()) dir = dir.parent_path();  // "game/" or "game/."
  std::error_code error;
  // Does not follow links, so a symbolic link to an empty folder counts as existing but not as a
  // folder, and is refused.
  const fs::file_status status = fs::symlink_status(dir, error);
  const bool exists = fs::exists(status);
  // is_empty returns false on an error, so a folder that cannot be read is refused as well.
  if (exists && !(fs::is_directory(status) && fs::is_empty(dir, error))) {
    throw Fault("directory " + dir.string() +
                ": exists and is not an empty folder; nothing written");
  }
  const std::string name = options.name.empty() ? app_name(dir) : options.name;
  // A name taken from the folder always passes; this catches a bad --name. ValidationError is a
  // CLI::ParseError, so main exits with 2, whereas the Fault above gives 1.
  if (!is_plain_name(name)) {
    throw CLI::ValidationError("--name", "an app name is letters, digits, '-', '_' and '.'");
  }
  // A throw-away publisher key, so that the game takes hot updates at once. Its secret half
  // stays beside the package, never in it.
  const signing::SecretKey key = signing::generate_secret_key();
  // The secret key is not in this list because it needs a private file, not the umask mode that
  // write_text applies.
  const std::vector<FileToWrite> files = {
      {"app.json", app_json(name)},
      {"resources/AppVersion.txt", "1.0.0"},
      {"resources/HotUpate.txt", "1"},
      {"resources/CodeSigningKey.txt", signing::public_key_file_text(key.public_key())},
      {"scenes/Boot.scene", boot_scene()},
      {"bundled/Welcome.scene", first_scene()},
      {"src/Game/Welcome.cs", kWelcomeCs},
      {"build.sh", build_script(tool_path()), true},
      {"README.md", kReadme},
      {".gitignore", "/build/\n/package/\n/keys/\n"},
  };
  // Written into a folder beside, then moved into place: the game appears whole or not at all.
  const fs::path parent = dir.parent_path();
  // An error here is not tested: if the parent is still missing, mkdtemp below fails and reports
  // it.
  fs::create_directories(parent, error);
  // Named after the folder, shortened so that the name stays within what a folder name may
  // be, cut at a character's start.
  std::string stem = dir.filename().string();
  // With the leading dot and the 11 characters of ".new-XXXXXX", 64 bytes of stem make a name of
  // 76 bytes at most.
  if (stem.size() > 64) {
    stem.resize(64);
    // UTF-8 continuation bytes have 10 as their top bits. This loop drops them from the end, and
    // the line after it drops the lead byte they belonged to. With 63 letters and then é (C3 A9),
    // the cut leaves C3 last, which goes, and 63 letters remain. A last character that was
    // complete is dropped too, which only shortens the temporary name.
    while (!stem.empty() && (static_cast<unsigned char>(stem.back()) & 0xC0) == 0x80) {
      stem.pop_back();
    }
    if (!stem.empty() && static_cast<unsigned char>(stem.back()) >= 0xC0) stem.pop_back();
  }
  // The folder is made beside the target, not in a system temporary folder, because the final
  // rename needs both on one file system. mkdtemp replaces the six X in place, so pattern then
  // holds the real name.
  std::string pattern = (parent / ("." + stem + ".new-XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) {
    throw Fault("directory " + dir.string() +
                ": cannot make a folder beside it: " + std::strerror(errno));
  }
  const fs::path temp = pattern;
  try {
    for (const FileToWrite& file : files) write_text(temp / file.path, file.text, file.executable);
    fs::create_directory(temp / "keys");
    // Closes the folder to group and others, whatever the umask, before the secret key is written
    // into it.
    fs::permissions(temp / "keys", fs::perms::owner_all);
    try {
      signing::write_new_private_file(temp / "keys" / "publisher.key",
                                      signing::secret_key_file_text(key, std::nullopt));
    } catch (const signing::SigningError& e) {
      throw Fault(e.what());
    }
    // An existing empty folder is filled and keeps its own permissions; otherwise the temporary
    // folder itself becomes the game folder.
    if (exists) {
      move_entries(temp, dir);
      fs::remove(temp);
    } else {
      // mkdtemp creates the folder with mode 0700. It is opened to 0755 before the rename, so the
      // game does not appear under its final name while still closed to others.
      fs::permissions(temp, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
      // If a file or a filled folder has appeared at dir since the check, rename fails and leaves
      // it untouched.
      if (rename(temp.c_str(), dir.c_str()) != 0) {
        throw Fault("directory " + dir.string() + ": cannot be made: " + std::strerror(errno));
      }
    }
  } catch (...) {
    // The error-code form keeps a failed clean-up from throwing a filesystem_error in place of the
    // original exception, which is then passed on to the caller.
    fs::remove_all(temp, error);
    throw;
  }
  std::cout << "wrote the game " << name << " into " << dir.string() << "; build it with "
            << (dir / "build.sh").string() << '\n';
}

}  // namespace

void add_new_game_command(CLI::App& app, CommandStatus& /*status*/) {
  // The callback holds a copy of this pointer, so the option targets are still there when parsing
  // writes to them. Failures leave run_new_game as exceptions, so the exit status object is not
  // needed.
  auto options = std::make_shared<NewGameOptions>();
  CLI::App* command = app.add_subcommand(
      "new-game",
      "Writes a minimal game into DIR (new, or an empty folder): app.json, the resources the boot "
      "reads, the boot scene, one scene, one C# module, a throw-away publisher key "
      "(keys/publisher.key, outside the package; its public half is the CodeSigningKey "
      "resource), and build.sh, which compiles the module with mcs and packs the bundles with "
      "this tool into DIR/package, a package that tarn-player boots as it stands. "
      "'build.sh update N' builds a hot update signed for release N and says where it goes.");
  command->add_option("DIR", options->dir, "The folder to write")->required();
  command->add_option("--name", options->name,
                      "The app's name in app.json (default: the folder's name)");
  command->callback([options] { run_new_game(*options); });
}

}  // namespace tarn::tools::cli
