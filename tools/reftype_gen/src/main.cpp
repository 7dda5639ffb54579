// tarn-reftype-gen: reads the registry's catalogue, checks it and writes HlrGenType.cs.

#include <CLI/CLI.hpp>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "catalogue.h"
#include "catalogue_error.h"
#include "csharp_writer.h"
#include "registry.h"
#include "tarn/files/atomic_file.h"
#include "tarn/files/file_error.h"
#include "tarn/version.h"

namespace fs = std::filesystem;
using namespace tarn::reftype_gen;

namespace {

// Writes through the file module's atomic writer, so that no reader sees half a file and a
// failed write leaves the old one.
void write_atomically(const fs::path& target, const std::string& text) {
  const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) {
    throw CatalogueError(target.string() + ": the folder " + dir.string() + " does not exist");
  }
  try {
    tarn::files::write_atomic(target, text,
                              {.mode = 0644, .mode_rule = tarn::files::ModeRule::umask});
  } catch (const tarn::files::FileError& error) {
    throw CatalogueError(error.what());
  }
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "Reads the type-reference registry's catalogue, expands its families, sorts both lists by "
      "ICU's root collation (secondary strength), checks every count and rule, and writes the "
      "C# source of HlrGenType. Nothing is written when a check fails."};
  std::vector<std::string> catalogue;
  std::string output;
  std::string list;
  app.add_option("catalogue", catalogue, "catalogue files, read in this order")->required();
  app.add_option("-o,--output", output, "the HlrGenType.cs to write");
  app.add_option("--list", list,
                 "print the sorted display names of type1 or type2, or the stubs' bodies "
                 "(stubs), one per line")
      ->check(CLI::IsMember({"type1", "type2", "stubs"}));
  app.set_version_flag("--version", std::string("tarn-reftype-gen ") + TARN_VERSION);
  CLI11_PARSE(app, argc, argv);
  if (output.empty() && list.empty()) {
    std::cerr << "tarn-reftype-gen: give --output or --list (see --help)\n";
    return 2;
  }
  try {
    std::vector<fs::path> files(catalogue.begin(), catalogue.end());
    const Registry registry = build_registry(read_catalogue(files));
    if (!list.empty()) {
      if (list == "stubs") {
        for (const auto& s : registry.stubs) std::cout << s.name << '\t' << s.statement << '\n';
      } else {
        for (const auto& e : list == "type1" ? registry.type1 : registry.type2) {
          std::cout << e.display << '\n';
        }
      }
    }
    if (!output.empty()) write_atomically(output, write_hlr_gen_type(registry));
  } catch (const CatalogueError& e) {
    std::cerr << "tarn-reftype-gen: " << (e.failures().empty() ? "" : "catalogue check failed:\n")
              << e.what() << '\n';
    return 1;
  } catch (const std::exception& e) {
    std::cerr << "tarn-reftype-gen: " << e.what() << '\n';
    return 1;
  }
  return 0;
}
