#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// What the boot module keeps about hot updates under an app's data directory, read for a
// person (tarn-player status) without an engine and without changing anything: no folder is
// made, no link is followed, and each file is read up to a small cap.
namespace tarn::boot {

// Lines "key: value" as a record file holds them, in order.
using RecordLines = std::vector<std::pair<std::string, std::string>>;

// Which code the last start chose: "update", "shipped" or "none" (code loading off, or the
// update refused).
struct LastCode {
  std::string code;
  std::string file;    // empty for "none"
  std::string digest;  // an update's BLAKE2b-512, in hexadecimal
  std::optional<std::uint64_t> release;
};

// The update on trial: started, its first game scene not yet reached.
struct TrialState {
  std::string file;
  std::string digest;
  std::optional<std::uint64_t> failed_starts;
  std::string run_time_aborted;  // the run time's fatal message, when it aborted
};

// One set-aside copy: a folder beneath hot-update/ that holds a reason.txt, its lines, and the
// other files in it.
struct SetAsideCopy {
  std::string folder;  // relative to the data directory, with '/'
  RecordLines reason;
  struct File {
    std::string name;
    std::uint64_t bytes = 0;
  };
  std::vector<File> files;
};

struct HotUpdateState {
  bool folder_exists = false;  // <data dir>/hot-update
  std::optional<LastCode> last_code;
  std::optional<TrialState> trial;
  std::vector<std::string> crashed_digests;  // code set aside as crashing, newest last
  std::vector<SetAsideCopy> set_aside;       // in folder order
};

// Reads <data_dir>/hot-update. Never throws for what is there (a damaged or foreign file is
// left out); raises std::bad_alloc only.
HotUpdateState read_hot_update_state(const std::filesystem::path& data_dir);

// The record lines of `text`: each "key: value" line; other lines are left out.
RecordLines record_lines(const std::string& text);

}  // namespace tarn::boot
