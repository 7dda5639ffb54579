/*
 * Packs a list of files or a directory tree into a bundle of four lead bytes followed by a ZIP
 * archive. The parser fills one shared options object, and the command's callback turns it into an
 * entry list that is filtered, extended with verdicts and handed to the writer. The order matters:
 * a verdicts file given as input is dropped before new verdicts are made, and these are appended
 * before writing. Notes go to standard error without stopping the pack, while faults leave as
 * exceptions.
 */
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "command.h"
#include "progress.h"
#include "tarn/image/module_verdicts.h"
#include "tarn/tools/bundle_writer.h"

namespace tarn::tools::cli {
namespace {

struct PackOptions {
  std::string out;
  std::string dir;
  std::vector<std::string> files;
  std::vector<std::string> names;
  bool store = false;
  bool deflate = false;
  std::string lead = "TRN1";
  bool no_verdicts = false;
  // The module manifest of a code bundle, whose listed modules get verdicts.
  std::string manifest_name = "ModuleList";
};

// A directory takes precedence, though the parser already refuses --dir together with FILE or
// --name-as. Otherwise names and files are paired by position.
std::vector<BundleEntry> collect_entries(const PackOptions& options) {
  if (!options.dir.empty()) return file_entries_from_directory(options.dir);
  // Two names for three files is a fault, since pairing by index would leave a file unnamed. No
  // names at all is allowed and means that file names are used.
  if (!options.names.empty() && options.names.size() != options.files.size()) {
    throw Fault("bundle " + options.out + ": " + std::to_string(options.names.size()) +
                " --name-as names for " + std::to_string(options.files.size()) + " files");
  }
  std::vector<BundleEntry> entries;
  for (std::size_t i = 0; i < options.files.size(); ++i) {
    const std::string& file = options.files[i];
    // Without --name-as only the last path component is kept: build/ui/icon.png is packed as
    // icon.png.
    std::string name =
        options.names.empty() ? std::filesystem::path(file).filename().string() : options.names[i];
    // Streamed from the file while the archive is written, never held whole.
    entries.push_back(BundleEntry::from_file(std::move(name), file));
  }
  return entries;
}

void run_pack(const PackOptions& options) {
  std::array<std::byte, 4> lead{};
  // Reads exactly four characters without testing the length. The --lead validator admits only
  // four bytes and the default has four, so both must stay that way.
  for (std::size_t i = 0; i < lead.size(); ++i) lead[i] = static_cast<std::byte>(options.lead[i]);
  std::vector<BundleEntry> entries = collect_entries(options);
  // A ModuleVerdicts file among the inputs is never packed as it stands: only this pack's
  // own checks make verdicts.
  if (std::erase_if(entries,
                    [](const BundleEntry& e) { return e.name == image::kVerdictsEntry; })) {
    std::cerr << "tarn-bundle: note: " << options.out << ": the file given for entry "
              << image::kVerdictsEntry << " is not packed: only this pack's own check writes it\n";
  }
  // Stays empty with --no-verdicts, so the loop over it then prints nothing.
  std::vector<std::string> refused;
  std::optional<BundleEntry> verdicts;
  if (!options.no_verdicts)
    verdicts = module_verdicts_entry(entries, options.manifest_name, refused);
  for (const std::string& why : refused) {
    std::cerr << "tarn-bundle: note: " << options.out << ": entry " << why
              << "; it is packed without a verdict, and the player will refuse it\n";
  }
  // Appended after the check has gone over the other entries. manifest_notes below therefore sees
  // the list exactly as it will be written.
  if (verdicts) entries.push_back(std::move(*verdicts));
  for (const std::string& note : manifest_notes(entries, options.manifest_name)) {
    std::cerr << "tarn-bundle: note: " << options.out << ": " << note << '\n';
  }
  // Created just before writing, so its quiet period counts only the writing. If write_bundle
  // throws, the destructor still clears the line before the error travels further.
  ProgressLine progress("pack " + options.out);
  write_bundle(options.out, entries, options.store ? Compression::store : Compression::deflate,
               lead, [&progress](double done) { progress.update(done); });
  progress.clear();  // before the result, which goes to the same terminal
  // The count includes the manifest and an added verdicts entry, so five input files may be
  // reported as 6 entries.
  std::cout << "packed " << entries.size() << (entries.size() == 1 ? " entry" : " entries")
            << " into " << options.out << '\n';
}

}  // namespace

// The options are shared with the callback because parsing fills them after this function has
// returned.
void add_pack_command(CLI::App& app, CommandStatus& /*status*/) {
  auto options = std::make_shared<PackOptions>();
  CLI::App* pack = app.add_subcommand(
      "pack",
      "Packs files into a bundle: the four lead bytes, then a ZIP archive. Each FILE is packed "
      "under its file name (or the matching --name-as name); --dir packs a directory tree, "
      "each file under its relative path with '/' between folders, in name order. When the module "
      "manifest (the entry ModuleList, or --manifest-name) is packed, each entry it lists that "
      "passes the run time's image check is recorded in an entry ModuleVerdicts, so that the "
      "player need not check it again.");
  pack->add_option("OUT", options->out, "The bundle file to write (replaced whole)")->required();
  // Not marked required, because --dir can stand in for it; the callback checks that one of the
  // two was given.
  CLI::Option* files = pack->add_option("FILE", options->files, "Files to pack");
  CLI::Option* dir = pack->add_option("--dir", options->dir, "Directory to pack, recursively");
  CLI::Option* names =
      pack->add_option("--name-as", options->names,
                       "Entry names for the FILEs, one per FILE, in the same order")
          ->type_name("NAME");
  files->excludes(dir);
  names->excludes(dir);
  // Names alone would have nothing to apply to; collect_entries checks that the counts match.
  names->needs(files);
  CLI::Option* store = pack->add_flag("--store", options->store, "Store entries uncompressed");
  CLI::Option* deflate =
      pack->add_flag("--deflate", options->deflate, "Deflate entries (the default)");
  store->excludes(deflate);
  CLI::Option* no_verdicts =
      pack->add_flag("--no-verdicts", options->no_verdicts,
                     "Record no ModuleVerdicts entry, even when the module manifest is packed");
  pack->add_option("--manifest-name", options->manifest_name,
                   "The entry that is the module manifest, whose modules get verdicts (the boot "
                   "scene's dllName)")
      ->capture_default_str()
      ->excludes(no_verdicts);
  pack->add_option("--lead", options->lead, "The four bytes written before the archive")
      ->check([](const std::string& lead) {
        // A CLI11 validator accepts by returning an empty string; other text is the error shown.
        // The length is in bytes, so one non-ASCII character may count as several.
        return lead.size() == 4 ? std::string() : "the lead must be exactly four bytes";
      })
      ->capture_default_str();
  pack->callback([options, files, dir] {
    if (files->empty() && dir->empty()) throw CLI::RequiredError("FILE... or --dir");
    run_pack(*options);
  });
}

}  // namespace tarn::tools::cli
