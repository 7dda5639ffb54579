#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>

#include "tarn/engine/text.h"

struct sqlite3;

namespace tarn::engine {

class Log;

// Stored settings backed by an SQLite file (table "settings", text columns key and value).
// Changes are kept in memory and committed in one transaction by save(); a crash loses only
// what was not saved and never corrupts the store. A file that is damaged or not a database
// is moved aside (kept) with an error line naming both files, and the store starts empty.
class Settings {
 public:
  Settings(std::filesystem::path file, Log& log);
  ~Settings();
  Settings(const Settings&) = delete;
  Settings& operator=(const Settings&) = delete;

  bool has_key(TextView key) const;
  std::optional<Text> get(TextView key) const;
  void set(TextView key, TextView value);
  void remove(TextView key);
  // Commits every change since the last save in one transaction. Raises Fault on failure
  // (the changes stay pending).
  void save();

  const std::filesystem::path& file() const { return file_; }

 private:
  struct Impl;
  std::filesystem::path file_;
  std::unique_ptr<Impl> impl_;
};

// The stored settings in `file` as they are, read without changing anything: opened
// read-only, nothing made, a damaged file left where it is. For a person looking at a home
// (tarn-player status), never for a running app. None when there is no file. Raises Fault
// naming the file when it is there but cannot be read as a settings store.
std::optional<std::map<Text, Text>> read_stored_settings(const std::filesystem::path& file);

}  // namespace tarn::engine
