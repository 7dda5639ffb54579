#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "command.h"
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
};

std::vector<std::byte> read_input(const std::string& file) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(file, error)) {
    throw Fault("file " + file + ": " + (error ? error.message() : "not a regular file"));
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) throw Fault("file " + file + ": cannot be opened for reading");
  std::string content{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) throw Fault("file " + file + ": read error");
  const auto* first = reinterpret_cast<const std::byte*>(content.data());
  return {first, first + content.size()};
}

std::vector<BundleEntry> collect_entries(const PackOptions& options) {
  if (!options.dir.empty()) return entries_from_directory(options.dir);
  if (!options.names.empty() && options.names.size() != options.files.size()) {
    throw Fault("bundle " + options.out + ": " + std::to_string(options.names.size()) +
                " --name-as names for " + std::to_string(options.files.size()) + " files");
  }
  std::vector<BundleEntry> entries;
  for (std::size_t i = 0; i < options.files.size(); ++i) {
    const std::string& file = options.files[i];
    std::string name =
        options.names.empty() ? std::filesystem::path(file).filename().string() : options.names[i];
    entries.push_back({std::move(name), read_input(file)});
  }
  return entries;
}

void run_pack(const PackOptions& options) {
  std::array<std::byte, 4> lead{};
  for (std::size_t i = 0; i < lead.size(); ++i) lead[i] = static_cast<std::byte>(options.lead[i]);
  const std::vector<BundleEntry> entries = collect_entries(options);
  write_bundle(options.out, entries, options.store ? Compression::store : Compression::deflate,
               lead);
  std::cout << "packed " << entries.size() << (entries.size() == 1 ? " entry" : " entries")
            << " into " << options.out << '\n';
}

}  // namespace

void add_pack_command(CLI::App& app, CommandStatus& /*status*/) {
  auto options = std::make_shared<PackOptions>();
  CLI::App* pack = app.add_subcommand(
      "pack",
      "Packs files into a bundle: the four lead bytes, then a ZIP archive. Each FILE is packed "
      "under its file name (or the matching --name-as name); --dir packs a directory tree, "
      "each file under its relative path with '/' between folders, in name order.");
  pack->add_option("OUT", options->out, "The bundle file to write (replaced whole)")->required();
  CLI::Option* files = pack->add_option("FILE", options->files, "Files to pack");
  CLI::Option* dir = pack->add_option("--dir", options->dir, "Directory to pack, recursively");
  CLI::Option* names =
      pack->add_option("--name-as", options->names,
                       "Entry names for the FILEs, one per FILE, in the same order")
          ->type_name("NAME");
  files->excludes(dir);
  names->excludes(dir);
  names->needs(files);
  CLI::Option* store = pack->add_flag("--store", options->store, "Store entries uncompressed");
  CLI::Option* deflate =
      pack->add_flag("--deflate", options->deflate, "Deflate entries (the default)");
  store->excludes(deflate);
  pack->add_option("--lead", options->lead, "The four bytes written before the archive")
      ->check([](const std::string& lead) {
        return lead.size() == 4 ? std::string() : "the lead must be exactly four bytes";
      })
      ->capture_default_str();
  pack->callback([options, files, dir] {
    if (files->empty() && dir->empty()) throw CLI::RequiredError("FILE... or --dir");
    run_pack(*options);
  });
}

}  // namespace tarn::tools::cli
