// pack-code: checks a set of compiled modules as a whole and packs them, with the module
// manifest in load order, into a code bundle.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "command.h"
#include "publisher_inputs.h"
#include "tarn/engine/limits.h"
#include "tarn/files/entry.h"
#include "tarn/signing/release_statement.h"
#include "tarn/tools/bundle_writer.h"
#include "tarn/tools/code_set.h"

namespace tarn::tools::cli {
namespace {

// Filled by the CLI11 bindings in add_pack_code_command before run_pack_code reads it. In the
// signing fields an empty string stands for an option that was not given, and run_pack_code
// branches on that.
struct PackCodeOptions {
  std::string out;
  std::vector<std::string> modules;
  std::vector<std::string> managed;
  std::string class_library;
  std::string manifest_name = kDefaultManifestName;
  std::string entry_suffix = kDefaultEntrySuffix;
  bool store = false;
  bool deflate = false;
  // Signing the bundle as a hot update, when a secret key is given.
  std::string secret_key;
  bool whole_file = false;
  std::string password_file;
  // Optional, so that a text given as empty still counts as given: app_version_text returns it
  // whenever it is set and turns to the file only when it is not.
  std::optional<std::string> app_version;
  std::string app_version_file;
  std::uint64_t release = 0;
  // A path here selects a whole-file signature by itself, without --whole-file, and takes
  // precedence over the OUT.minisig name when both are given.
  std::string signature;
};

// The folders where tarn keeps the engine's and the facades' modules beside this tool: the
// build tree's managed/ (the tool is tools/bundle/tarn-bundle there) and an installed tree's
// share/tarn/managed (the tool is bin/tarn-bundle).
std::vector<std::filesystem::path> own_managed_dirs() {
  std::error_code error;
  // The link gives the running binary's real path whatever the current folder or PATH is. If it
  // cannot be read the list stays empty, and say_where_modules_are falls back to its general note.
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return {};
  const std::filesystem::path dir = self.parent_path();
  std::vector<std::filesystem::path> found;
  // For /b/tools/bundle/tarn-bundle, dir is /b/tools/bundle and the first candidate is /b/managed.
  // For /p/bin/tarn-bundle, dir is /p/bin and the second is /p/share/tarn/managed.
  for (const std::filesystem::path& candidate :
       {dir.parent_path().parent_path() / "managed", dir.parent_path() / "share/tarn/managed"}) {
    // The error_code overload makes a candidate that is absent or cannot be examined count as no
    // folder instead of throwing, since this only serves a hint.
    if (std::filesystem::is_directory(candidate, error)) found.push_back(candidate);
  }
  return found;
}

// Where a referenced assembly that nothing given holds may be: tarn's own modules (the engine's
// surface, the facades) come with tarn, not with the game.
void say_where_modules_are(const std::set<std::string>& missing) {
  const std::vector<std::filesystem::path> dirs = own_managed_dirs();
  bool named = false;
  // Each missing name gets at most one note, for the first folder that holds it; a name found in
  // neither folder is passed over here.
  for (const std::string& name : missing) {
    for (const std::filesystem::path& dir : dirs) {
      if (!files::regular_file_present(dir / (name + ".dll"))) continue;
      std::cerr << "tarn-bundle: note: " << name << ".dll is in " << dir.string()
                << ", where tarn keeps the engine's and the facades' modules: add --managed "
                << dir.string() << '\n';
      named = true;
      break;
    }
  }
  // Printed only when no missing name was located. One located name is enough to suppress it, even
  // if others were not found.
  if (!named) {
    std::cerr << "tarn-bundle: note: tarn keeps the engine's and the facades' modules (Umbel.dll, "
                 "Umbel.Widgets.dll, Glissade.dll, tarn.sdk.extern.dll, "
                 "tarn.crash_report.extern.dll) in build/managed of its build tree and in "
                 "<prefix>/share/tarn/managed when installed: name that folder with --managed\n";
  }
}

// Reads the key, plans the set, builds the entries, writes the bundle and then signs it. Faults in
// the module set are printed and reported through status.exit_code; other failures leave as
// exceptions.
void run_pack_code(const PackCodeOptions& options, CommandStatus& status) {
  // The key and the app version first: a wrong password or a missing file stops before
  // anything is written.
  std::optional<signing::SecretKey> key;
  std::string app;
  // Without --secret-key both app and key stay unset, and the later tests of key are what skip the
  // signing steps.
  if (!options.secret_key.empty()) {
    app = app_version_text(options.app_version, options.app_version_file);
    key = read_publisher_key(options.secret_key, options.password_file, "pack-code");
  }
  CodeSetContext context;
  for (const std::string& dir : options.managed) context.managed_dirs.emplace_back(dir);
  context.class_library = find_class_library(options.class_library);
  const std::vector<std::filesystem::path> files(options.modules.begin(), options.modules.end());
  // plan.order holds indexes into plan.modules, so the modules keep their places while the load
  // order is expressed separately.
  CodeSetPlan plan = plan_code_set(files, context);
  // The plan gathers its faults instead of stopping at the first, so one run shows them together.
  // Returning here comes before any write, which leaves an existing OUT as it was.
  if (!plan.faults.empty()) {
    for (const std::string& fault : plan.faults) std::cerr << "tarn-bundle: " << fault << '\n';
    if (!plan.missing_assemblies.empty()) say_where_modules_are(plan.missing_assemblies);
    std::cerr << "tarn-bundle: " << options.out << " not written: " << plan.faults.size()
              << (plan.faults.size() == 1 ? " fault" : " faults") << " in the module set\n";
    status.exit_code = kExitFailed;
    return;
  }
  // The manifest: one entry name per line, each ending with a line feed, in load order.
  std::string manifest;
  // Slot 0 is kept for the manifest, whose text is complete only after the loop. The modules
  // follow from slot 1 in load order.
  std::vector<BundleEntry> entries(1);
  for (const std::size_t index : plan.order) {
    CodeModule& module = plan.modules[index];
    // With the suffix .dll.bytes, an assembly Game becomes the entry Game.dll.bytes, and the
    // manifest line is that same full entry name, not the bare assembly name.
    const std::string entry = module.metadata.assembly.name + options.entry_suffix;
    // The manifest ends a name at a line end, so no name may hold one.
    if (entry.find_first_of("\r\n") != std::string::npos) {
      // The option callback has already checked the suffix, so what this catches is a line end in
      // the assembly name, which comes from the module's own metadata.
      throw Fault(module.file.string() + ": entry name \"" + entry + "\" holds a line end");
    }
    manifest += entry + "\n";
    // The bytes are moved out of the plan to avoid a second copy of each module. From here on only
    // the metadata in plan.modules may be used, as the closing message does.
    entries.push_back({entry, std::move(module.bytes)});
  }
  // Checked before anything is written. A manifest of exactly the limit passes; the shift by 20
  // turns bytes into MiB for the message, so 1048576 bytes would show as 1.
  if (manifest.size() > engine::limits::kManifest) {
    throw Fault("bundle " + options.out + ": the manifest would be " +
                std::to_string(manifest.size()) + " bytes, over the " +
                std::to_string(engine::limits::kManifest >> 20) + " MiB the boot reads");
  }
  const auto* first = reinterpret_cast<const std::byte*>(manifest.data());
  // This must happen before the verdicts are made, because module_verdicts_entry is given the
  // entries together with the manifest's name.
  entries[0] = {options.manifest_name, {first, first + manifest.size()}};
  // Every module passed the check above; the verdicts say so to the player.
  std::vector<std::string> refused;
  if (std::optional<BundleEntry> verdicts =
          module_verdicts_entry(entries, options.manifest_name, refused)) {
    entries.push_back(std::move(*verdicts));
  }
  for (const std::string& why : refused) std::cerr << "tarn-bundle: note: entry " << why << '\n';
  // A signed bundle takes OUT's place only once its signature is written: a signature that
  // cannot be written leaves OUT (and a signature beside it) as they were.
  const std::string packed =
      key ? options.out + ".unsigned-" + std::to_string(::getpid()) : options.out;
  // With a key, packed is a temporary name beside OUT, such as game.bundle.unsigned-4711 for
  // process 4711; being in the same folder lets the later rename replace OUT in one step. Without
  // a key it is OUT itself. The store flag alone picks the compression, so giving neither flag
  // deflates.
  write_bundle(packed, entries, options.store ? Compression::store : Compression::deflate);
  std::string statement;
  std::string signature;
  // Entry by entry unless asked for a whole-file signature.
  const bool by_entries = !options.whole_file && options.signature.empty();
  if (key) {
    // For OUT a.bundle this gives a.bundle.digests when signing by entries, a.bundle.minisig with
    // --whole-file, or the path from --signature as it stands.
    signature = by_entries                  ? entry_index_file(options.out)
                : options.signature.empty() ? options.out + ".minisig"
                                            : options.signature;
    try {
      // The bytes are read from the temporary file, while the signature's name was built from OUT,
      // so the two belong together once the rename is done.
      statement = by_entries ? sign_release_entries(packed, *key, app, options.release, signature)
                             : sign_release(packed, *key, app, options.release, signature);
      std::filesystem::rename(packed, options.out);
      // An entry index left from an earlier signing of OUT describes the former contents, so a
      // whole-file signature in the default place clears it away. With an explicit --signature
      // path the index is left alone.
      if (!by_entries && options.signature.empty()) remove_entry_index(options.out);
    } catch (...) {
      // The error_code overload keeps a failed cleanup from replacing the exception being
      // rethrown. If the rename had already succeeded, the temporary name is gone and the removal
      // does nothing.
      std::error_code ignored;
      std::filesystem::remove(packed, ignored);
      throw;
    }
  }
  // The count covers modules only; the manifest and a verdicts entry are in the bundle too but are
  // not counted.
  std::cout << "packed " << plan.order.size() << (plan.order.size() == 1 ? " module" : " modules")
            << " into " << options.out << ", manifest " << options.manifest_name << ":";
  for (const std::size_t index : plan.order) {
    std::cout << ' ' << plan.modules[index].metadata.assembly.name;
  }
  std::cout << '\n';
  if (key && by_entries) {
    std::cout << "signed the entries of " << options.out << " into " << signature << " and "
              << signature << ".minisig (key id " << signing::key_id_text(key->id)
              << ")\ntrusted comment: " << statement << '\n';
  } else if (key) {
    std::cout << "signed " << options.out << " into " << signature << " (key id "
              << signing::key_id_text(key->id) << ")\ntrusted comment: " << statement << '\n';
  }
}

}  // namespace

// CLI11 writes into the options while parsing, after this function has returned, so the callback
// shares ownership of them. status is captured by reference and must outlive the parse.
void add_pack_code_command(CLI::App& app, CommandStatus& status) {
  auto options = std::make_shared<PackCodeOptions>();
  CLI::App* command = app.add_subcommand(
      "pack-code",
      "Checks compiled modules as a set and packs them into a code bundle. Each module must "
      "pass the image check and be named as its assembly (NAME.dll); every assembly it "
      "references must be in the set, in a --managed folder or in the class library; every "
      "type and member it uses from the set or a --managed folder must exist there with the "
      "same signature; the set must have no reference cycle and no name twice. Every fault is "
      "listed and nothing is written. Otherwise the bundle holds the module manifest (entry "
      "ModuleList: one entry name per line, LF, dependencies first, the given order kept where "
      "references leave it free) and each module as the entry NAME.dll.bytes. With --secret-key, "
      "--app-version and --release it is signed as a hot update, as sign would sign it: entry by "
      "entry into OUT.digests and OUT.digests.minisig, or whole into OUT.minisig with "
      "--whole-file.");
  command->add_option("OUT", options->out, "The code bundle to write (replaced whole)")->required();
  command->add_option("MODULE", options->modules, "Compiled modules (NAME.dll)")->required();
  command
      ->add_option("--managed", options->managed,
                   "A folder of modules the package ships (its managed/ folder); repeatable")
      ->type_name("DIR")
      // One folder per --managed: a module named after it stays a module.
      ->allow_extra_args(false);
  command
      ->add_option("--class-library", options->class_library,
                   "Mono's class library folder (default: the one Mono was found with)")
      ->type_name("DIR");
  command
      ->add_option("--manifest-name", options->manifest_name,
                   "Entry name of the manifest: the boot scene's dllName")
      ->capture_default_str();
  command
      ->add_option("--entry-suffix", options->entry_suffix,
                   "Appended to each module's assembly name to make its entry name")
      ->capture_default_str();
  CLI::Option* store = command->add_flag("--store", options->store, "Store entries uncompressed");
  CLI::Option* deflate =
      command->add_flag("--deflate", options->deflate, "Deflate entries (the default)");
  // The exclusion is what lets run_pack_code look at the store flag alone.
  store->excludes(deflate);
  CLI::Option* secret_key = command->add_option(
      "--secret-key", options->secret_key,
      "Sign the bundle as a hot update with this secret key (minisign's), entry by entry into "
      "OUT.digests and OUT.digests.minisig");
  CLI::Option* app_text =
      command->add_option("--app-version", options->app_version,
                          "With --secret-key: the AppVersion text the update is for, exactly");
  CLI::Option* app_file = command->add_option(
      "--app-version-file", options->app_version_file,
      "With --secret-key: take the AppVersion text from this file (resources/AppVersion.txt)");
  CLI::Option* release =
      command->add_option("--release", options->release, "With --secret-key: the release number")
          ->check(CLI::Range(std::uint64_t{0}, signing::kMaxRelease));
  CLI::Option* password = command->add_option(
      "--password-file", options->password_file,
      "With --secret-key: an encrypted key's password is this file's first line (default: ask)");
  CLI::Option* signature = command->add_option(
      "--signature", options->signature, "With --secret-key: sign every byte, into this file");
  CLI::Option* whole_file =
      command->add_flag("--whole-file", options->whole_file,
                        "With --secret-key: sign every byte into OUT.minisig, as minisign -S does");
  // Together with the count check in the callback, this means exactly one source of the app
  // version when signing.
  app_text->excludes(app_file);
  // A signing option without --secret-key is a parse error, so it cannot be silently ignored in an
  // unsigned pack.
  for (CLI::Option* option : {app_text, app_file, release, password, signature, whole_file}) {
    option->needs(secret_key);
  }
  command->callback([options, &status, secret_key, app_text, app_file, release] {
    // The reverse dependency, that a key requires a version and a release, is tested here because
    // the version may come from either of two options, which a plain needs() does not express.
    if (secret_key->count() > 0) {
      if (app_text->count() == 0 && app_file->count() == 0) {
        throw CLI::RequiredError("--app-version or --app-version-file (with --secret-key)");
      }
      // The count is tested rather than the value, since 0 is both the default and a release
      // number the range check accepts.
      if (release->count() == 0) throw CLI::RequiredError("--release (with --secret-key)");
    }
    // Refused here, before run_pack_code asks for a password or reads a module. Both names end up
    // in places where a line end would split one name into two.
    for (const std::string* name : {&options->manifest_name, &options->entry_suffix}) {
      if (name->find_first_of("\r\n") != std::string::npos) {
        throw CLI::ValidationError("--manifest-name/--entry-suffix", "a name holds a line end");
      }
    }
    run_pack_code(*options, status);
  });
}

}  // namespace tarn::tools::cli
