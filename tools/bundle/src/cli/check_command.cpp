/*
 * Loads every listed entry of a bundle through the engine, reports each failure on standard error
 * and prints a summary. Parsing fills a shared BundleLocation, the callback runs the check on it,
 * and a count above zero becomes exit code 1. One bad entry does not stop the loop, whereas a
 * bundle that does not open ends the command with a Fault.
 */
#include <iostream>
#include <memory>
#include <string>

#include "bundle_location.h"
#include "command.h"
#include "progress.h"
#include "tarn/engine/fault.h"
#include "tarn/engine/limits.h"
#include "tarn/engine/text.h"

namespace tarn::tools::cli {
namespace {

// Reads every entry the way the engine does; returns how many could not be read.
std::size_t run_check(const BundleLocation& location) {
  const std::shared_ptr<engine::Bundle> bundle = open_bundle(location);
  const std::vector<engine::BundleEntryInfo> entries = bundle->entries();
  // Same order as entries, so index i finds both the name and the declared size.
  std::vector<engine::Text> names;
  for (const engine::BundleEntryInfo& entry : entries) names.push_back(entry.name);
  std::size_t unreadable = 0;
  ProgressLine progress("check " + location.file);
  for (std::size_t i = 0; i < names.size(); ++i) {
    const engine::Text& name = names[i];
    progress.update(static_cast<double>(i) / static_cast<double>(names.size()));
    std::string reason;
    try {
      const std::shared_ptr<engine::TextResource> resource = bundle->load_text(name);
      if (!resource) {
        reason = "cannot be found by its name";
      } else if (!resource->bytes()) {
        // The declared size picks the wording; the shift by 20 turns the limit from bytes into
        // MiB.
        reason = entries[i].size > engine::limits::kBundleEntry
                     ? "is unreadable: larger than the " +
                           std::to_string(engine::limits::kBundleEntry >> 20) +
                           " MiB the engine reads of one entry"
                     : "is unreadable (damaged data, CRC mismatch, or an unsupported method)";
      }
    } catch (const engine::Fault& fault) {
      reason = std::string("cannot be loaded: ") + fault.what();
    }
    if (!reason.empty()) {
      ++unreadable;
      progress.clear();
      std::cerr << "bundle " << location.file << ": entry \"" << engine::to_utf8(name) << "\" "
                << reason << '\n';
    }
  }
  bundle->unload(true);
  progress.clear();  // before the result, which goes to the same terminal
  std::cout << location.file << ": " << names.size() << (names.size() == 1 ? " entry" : " entries")
            << ", " << unreadable << " unreadable\n";
  return unreadable;
}

}  // namespace

void add_check_command(CLI::App& app, CommandStatus& status) {
  // Shared with the callback, which runs during parsing, after this function has returned. status
  // is captured by reference and must outlive the parse.
  auto location = std::make_shared<BundleLocation>();
  CLI::App* check = app.add_subcommand(
      "check",
      "Opens a bundle as the engine does and reads every entry; exits 1 when any is unreadable.");
  add_location_options(*check, *location);
  check->callback([location, &status] {
    if (run_check(*location) > 0) status.exit_code = 1;
  });
}

}  // namespace tarn::tools::cli
