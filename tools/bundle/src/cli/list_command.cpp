/*
 * Prints what a bundle's directory declares, as a text table or as one JSON document. The callback
 * opens the bundle, takes the entry list, unloads the bundle and then prints from the list. No
 * entry is loaded, so damaged data goes unnoticed here.
 */
#include <cstdio>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "bundle_location.h"
#include "command.h"
#include "tarn/engine/text.h"

namespace tarn::tools::cli {
namespace {

// ZIP methods 0 and 8 have names; another number is shown as it is, so 12 gives "method 12".
std::string compression_name(std::uint16_t method) {
  return method == 0 ? "store" : method == 8 ? "deflate" : "method " + std::to_string(method);
}

// Used for the table, where encrypted deflate reads "deflate+encrypted". The JSON keeps encryption
// in a field of its own and uses compression_name.
std::string method_name(const engine::BundleEntryInfo& entry) {
  std::string name = compression_name(entry.method);
  if (entry.encrypted) name += "+encrypted";
  return name;
}

// One JSON document for scripts: {"bundle": FILE, "entries": [{"name", "size", "compressed",
// "method", "encrypted"}, ...]}, sizes in bytes as the archive declares them.
void print_json(const BundleLocation& location,
                const std::vector<engine::BundleEntryInfo>& entries) {
  // Starts as an array so that a bundle without entries prints [] and not null.
  nlohmann::json list = nlohmann::json::array();
  for (const engine::BundleEntryInfo& entry : entries) {
    list.push_back({{"name", engine::to_utf8(entry.name)},
                    {"size", entry.size},
                    {"compressed", entry.compressed_size},
                    {"method", compression_name(entry.method)},
                    {"encrypted", entry.encrypted}});
  }
  const nlohmann::json document = {{"bundle", location.file}, {"entries", std::move(list)}};
  // A name that is not valid UTF-8 is written with U+FFFD rather than failing the listing.
  std::cout << document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
}

void run_list(const BundleLocation& location, bool json) {
  const std::shared_ptr<engine::Bundle> bundle = open_bundle(location);
  const std::vector<engine::BundleEntryInfo> entries = bundle->entries();
  bundle->unload(true);
  if (json) {
    print_json(location, entries);
    return;
  }
  // The widths repeat those of the row format below; change both together. They are minimums, so
  // "deflate+encrypted" pushes the name to the right and is not cut.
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
  // Written while parsing, after this function has returned, so the callback shares ownership.
  auto json = std::make_shared<bool>(false);
  list->add_flag("--json", *json, "Print one JSON document, for scripts");
  list->callback([location, json] { run_list(*location, *json); });
}

}  // namespace tarn::tools::cli
