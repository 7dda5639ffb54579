/*
 * Prints what a home holds about hot updates, as text for people or as one JSON object.
 * run_status_command parses its own arguments and has read_hot_update_status gather everything,
 * then passes the result to print_text or as_json, which only format it. Since the reading is
 * finished before any of the status is printed, a read that fails leaves no half-written report.
 */
#include "status_command.h"

#include <CLI/CLI.hpp>
#include <exception>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "tarn/player/app.h"
#include "tarn/player/player.h"

namespace tarn::player {
namespace {

// A text as JSON shows it: quoted, line ends and other control characters escaped.
std::string quoted(const std::string& text) {
  // Bytes that are not valid UTF-8 are shown as the replacement character; with the default
  // handler dump would throw on them. An indent of -1 keeps the result on one line.
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

nlohmann::json optional_text(const std::optional<std::string>& text) {
  return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

// The top-level keys are the same for any status, with null or an empty list where nothing is
// known, so a reader of the JSON need not test whether a key exists.
nlohmann::json as_json(const HotUpdateStatus& status) {
  nlohmann::json json;
  json["package"] = status.package_dir.string();
  json["home"] = status.home_dir.string();
  json["appVersion"] = optional_text(status.app_version);
  json["storedAppVersion"] = optional_text(status.stored_app_version);
  json["storedRelease"] = optional_text(status.stored_release);
  json["settingsProblem"] = status.settings_problem.empty()
                                ? nlohmann::json(nullptr)
                                : nlohmann::json(status.settings_problem);
  const boot::HotUpdateState& hot = status.hot_update;
  if (hot.last_code) {
    // A braced list of pairs that each start with a string becomes a JSON object, not an array of
    // arrays.
    json["lastCode"] = {{"code", hot.last_code->code},
                        {"file", hot.last_code->file},
                        {"digest", hot.last_code->digest},
                        {"release", hot.last_code->release ? nlohmann::json(*hot.last_code->release)
                                                           : nlohmann::json(nullptr)}};
  } else {
    json["lastCode"] = nullptr;
  }
  if (hot.trial) {
    json["trial"] = {
        {"file", hot.trial->file},
        {"digest", hot.trial->digest},
        {"failedStarts", hot.trial->failed_starts ? nlohmann::json(*hot.trial->failed_starts)
                                                  : nlohmann::json(nullptr)},
        {"runTimeAborted", hot.trial->run_time_aborted}};
  } else {
    json["trial"] = nullptr;
  }
  json["crashedDigests"] = hot.crashed_digests;
  // Made an array up front: with no copies push_back is never reached, and the value has to be []
  // and not null.
  json["setAside"] = nlohmann::json::array();
  for (const boot::SetAsideCopy& copy : hot.set_aside) {
    nlohmann::json reason = nlohmann::json::object();
    // If a key came twice its last value would stay here, whereas value_in returns the first.
    for (const auto& [key, value] : copy.reason) reason[key] = value;
    nlohmann::json files = nlohmann::json::array();
    for (const auto& file : copy.files)
      files.push_back({{"name", file.name}, {"bytes", file.bytes}});
    json["setAside"].push_back({{"folder", copy.folder}, {"reason", reason}, {"files", files}});
  }
  return json;
}

// A missing key and an empty value both give an empty string, and print_text treats them alike.
std::string value_in(const boot::RecordLines& lines, const std::string& key) {
  for (const auto& [k, v] : lines) {
    if (k == key) return v;
  }
  return {};
}

void print_text(const HotUpdateStatus& status, std::ostream& out) {
  out << "package: " << status.package_dir.string() << " (app version "
      << (status.app_version ? quoted(*status.app_version) : std::string("none: no AppVersion"))
      << ")\n"
      << "home: " << status.home_dir.string() << '\n';
  const boot::HotUpdateState& hot = status.hot_update;
  out << "last start ran: ";
  if (!hot.last_code) {
    // Without a record, folder_exists tells a home that has an update folder from one where no
    // update ever started.
    out << (hot.folder_exists ? "not recorded\n"
                              : "the shipped code, if any (no update ever started in this home)\n");
  } else if (hot.last_code->code == "update") {
    out << "the update " << hot.last_code->file << ", release "
        << (hot.last_code->release ? std::to_string(*hot.last_code->release) : std::string("?"))
        << ", digest " << hot.last_code->digest << '\n';
  } else if (hot.last_code->code == "shipped") {
    out << "the shipped code " << hot.last_code->file << '\n';
  } else {
    // Any code other than "update" and "shipped" ends up here, so a new kind of record needs a
    // branch of its own above.
    out << "no code (code loading was off, or the update was refused)\n";
  }
  out << "stored release: ";
  // Tested first because read_hot_update_status sets settings_exist along with a problem; the last
  // branch would then report "none" for a release that is really unknown.
  if (!status.settings_problem.empty()) {
    out << "unknown: " << status.settings_problem << '\n';
  } else if (!status.settings_exist) {
    out << "none (no stored settings: the app never ran in this home)\n";
  } else {
    // Release 7 stored for version 1.2 reads: 7 (the highest release started for app version
    // "1.2").
    out << (status.stored_release ? *status.stored_release : std::string("none"))
        << " (the highest release started for app version "
        << (status.stored_app_version ? quoted(*status.stored_app_version)
                                      : std::string("none stored"))
        << ")\n";
  }
  out << "trial: ";
  if (!hot.trial) {
    out << "none\n";
  } else {
    // The count may be absent from the trial record; "?" keeps that apart from a count of 0.
    out << hot.trial->file << ", digest " << hot.trial->digest << ", "
        << (hot.trial->failed_starts ? std::to_string(*hot.trial->failed_starts) : std::string("?"))
        << " earlier start(s) in a row ended before its first game scene";
    if (!hot.trial->run_time_aborted.empty()) {
      out << "; the run time aborted: " << hot.trial->run_time_aborted;
    }
    out << '\n';
  }
  if (!hot.crashed_digests.empty()) {
    out << "crashed before: " << hot.crashed_digests.size()
        << " digest(s), set aside at once if delivered again\n";
  }
  out << "set aside: " << (hot.set_aside.empty() ? "none" : std::to_string(hot.set_aside.size()))
      << '\n';
  for (const boot::SetAsideCopy& copy : hot.set_aside) {
    const std::string kind = value_in(copy.reason, "kind");
    const std::string reason = value_in(copy.reason, "reason");
    const std::string when = value_in(copy.reason, "set aside at");
    // A copy in folder "c1" with kind "refused", reason "bad entry" and time "T" prints "c1:
    // refused: bad entry (T)". With none of the three it prints "c1: ?".
    out << "  " << copy.folder << ": " << (kind.empty() ? "?" : kind)
        << (reason.empty() ? std::string() : ": " + reason)
        << (when.empty() ? std::string() : " (" + when + ")") << '\n';
    for (const auto& file : copy.files) {
      out << "    " << file.name << " (" << file.bytes << " bytes)\n";
    }
  }
}

}  // namespace

// main passes its arguments shifted by one, so argv[0] is the word "status" and takes the place of
// the program name, which the parser skips.
int run_status_command(int argc, char** argv) {
  CLI::App cli{
      "Shows what a home holds about hot updates, without running the package or changing "
      "the home: which code the last start ran (the shipped code or an update: its file, "
      "digest and release), the stored release, the update on trial, and the set-aside "
      "copies with their reasons.",
      "tarn-player status"};
  cli.failure_message([](const CLI::App*, const CLI::Error& e) {
    return std::string("tarn-player status: ") + e.what() + " (see --help)\n";
  });
  std::string package;
  std::string home;
  bool json = false;
  cli.add_option("PACKAGE", package, "The app package folder (holding app.json)")->required();
  CLI::Option* home_option =
      cli.add_option("--home", home, "The app's home folder (default: as tarn-player's)")
          ->type_name("DIR");
  cli.add_flag("--json", json, "One JSON object on standard output instead of lines");
  try {
    cli.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // --help arrives as a ParseError too, with exit code 0. The library's other codes are all
    // turned into kExitBadPackage, so callers see only the player's own exit codes.
    const int code = cli.exit(error);
    return code == 0 ? 0 : kExitBadPackage;
  }
  // count() tells an empty --home from one not given. Only the second may fall back to the default
  // home.
  if (home_option->count() > 0 && home.empty()) {
    std::cerr << "tarn-player status: --home: the home must not be empty" << std::endl;
    return kExitBadPackage;
  }
  try {
    const HotUpdateStatus status = read_hot_update_status(
        package,
        home_option->count() > 0 ? std::optional<std::filesystem::path>(home) : std::nullopt);
    if (json) {
      // Paths and record texts may hold bytes that are not UTF-8; replacing them lets the command
      // still print the rest.
      std::cout << as_json(status).dump(2, ' ', false, nlohmann::json::error_handler_t::replace)
                << '\n';
    } else {
      print_text(status, std::cout);
    }
    // Flushed before the stream is tested, since a full disk or a closed pipe may show only when
    // the buffered text is written. main ignores SIGPIPE, so a closed pipe ends in kExitFailure
    // here and does not kill the process.
    std::cout.flush();
    return std::cout ? kExitOk : kExitFailure;
  } catch (const std::exception& fault) {
    std::cerr << "tarn-player status: " << fault.what() << std::endl;
    return kExitBadPackage;
  }
}

}  // namespace tarn::player
