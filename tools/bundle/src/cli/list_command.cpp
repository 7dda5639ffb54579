#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

#include "bundle_location.h"
#include "command.h"
#include "tarn/engine/text.h"

namespace tarn::tools::cli {
namespace {

std::string method_name(const engine::BundleEntryInfo& entry) {
  std::string name = entry.method == 0   ? "store"
                     : entry.method == 8 ? "deflate"
                                         : "method " + std::to_string(entry.method);
  if (entry.encrypted) name += "+encrypted";
  return name;
}

void run_list(const BundleLocation& location) {
  const std::shared_ptr<engine::Bundle> bundle = open_bundle(location);
  const std::vector<engine::BundleEntryInfo> entries = bundle->entries();
  bundle->unload(true);
  std::printf("%12s %12s  %-8s %s\n", "size", "compressed", "method", "name");
  for (const engine::BundleEntryInfo& entry : entries) {
    std::printf("%12llu %12llu  %-8s %s\n", static_cast<unsigned long long>(entry.size),
                static_cast<unsigned long long>(entry.compressed_size), method_name(entry).c_str(),
                engine::to_utf8(entry.name).c_str());
  }
  std::printf("%zu %s\n", entries.size(), entries.size() == 1 ? "entry" : "entries");
}

}  // namespace

void add_list_command(CLI::App& app, CommandStatus& /*status*/) {
  auto location = std::make_shared<BundleLocation>();
  CLI::App* list = app.add_subcommand(
      "list", "Lists a bundle's entries with their declared sizes and compression methods.");
  add_location_options(*list, *location);
  list->callback([location] { run_list(*location); });
}

}  // namespace tarn::tools::cli
