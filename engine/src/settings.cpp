#include "tarn/engine/settings.h"

#include <sqlite3.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "tarn/engine/fault.h"
#include "tarn/engine/log.h"
#include "tarn/files/atomic_file.h"
#include "tarn/files/descriptor.h"
#include "tarn/files/entry.h"
#include "tarn/files/file_error.h"
#include "tarn/files/file_tree.h"
#include "tarn/files/read.h"

namespace tarn::engine {
namespace {

struct DatabaseClose {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using DatabasePtr = std::unique_ptr<sqlite3, DatabaseClose>;

struct StatementFinalize {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using StatementPtr = std::unique_ptr<sqlite3_stmt, StatementFinalize>;

// The companions that SQLite keeps beside a database; they belong to it and travel with it.
constexpr const char* kCompanionSuffixes[] = {"-journal", "-wal", "-shm"};

std::string in_quotes(const std::filesystem::path& path) {
  return "\"" + path.string() + "\"";
}

// An SQLite failure, with the library's code so that damage can be told from other errors.
struct SqliteError {
  int code;  // extended result code
  std::string message;

  bool means_damage() const {
    int primary = code & 0xFF;
    // SQLITE_ERROR on a database that opened means its "settings" table is not ours (for
    // instance a column is missing): the file is not a settings store.
    return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT || primary == SQLITE_ERROR;
  }
};

SqliteError last_error(sqlite3* db) {
  SqliteError error{sqlite3_extended_errcode(db), sqlite3_errmsg(db)};
  // SQLite's own words do not say why the operating system refused.
  int primary = error.code & 0xFF;
  int system_error = sqlite3_system_errno(db);
  if ((primary == SQLITE_CANTOPEN || primary == SQLITE_IOERR) && system_error != 0) {
    error.message += std::string(" (") + std::strerror(system_error) + ")";
  }
  return error;
}

// A failure while opening: either the file is damaged (and is moved aside) or something
// else keeps it from being used (and is a fault).
struct OpenFailure {
  SqliteError error;
};

void execute(sqlite3* db, const char* sql) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
    throw OpenFailure{last_error(db)};
  }
}

StatementPtr prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) {
    sqlite3_finalize(statement);
    throw OpenFailure{last_error(db)};
  }
  return StatementPtr(statement);
}

Text column_text(sqlite3_stmt* statement, int column) {
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
  int size = sqlite3_column_bytes(statement, column);
  if (data == nullptr || size <= 0) return {};
  return from_utf8(std::string_view(data, static_cast<std::size_t>(size)));
}

// Runs the integrity check; returns the first problem it reports, or none.
std::optional<std::string> integrity_problem(sqlite3* db) {
  auto check = prepare(db, "PRAGMA quick_check");
  std::optional<std::string> problem;
  for (;;) {
    int rc = sqlite3_step(check.get());
    if (rc == SQLITE_DONE) return problem;
    if (rc != SQLITE_ROW) throw OpenFailure{last_error(db)};
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(check.get(), 0));
    std::string line = text ? text : "";
    if (line != "ok" && !problem) problem = line;
  }
}

constexpr const char* kCreateTable =
    "CREATE TABLE IF NOT EXISTS settings(key TEXT PRIMARY KEY, value TEXT)";

// SQLite's names ignore ASCII case.
bool same_name(const char* text, std::string_view name) {
  if (text == nullptr) return false;
  const std::string_view got(text);
  if (got.size() != name.size()) return false;
  for (std::size_t i = 0; i < got.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(got[i]) != lower(name[i])) return false;
  }
  return true;
}

const char* column_chars(sqlite3_stmt* statement, int column) {
  return reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
}

// An index on the settings table, as SQLite lists it.
struct TableIndex {
  std::string name;
  bool unique;
  bool partial;
};

// Whether the index's key columns include the "key" column (number `key_column`) compared as
// it is stored (BINARY): a unique index that does is never refused by a row whose key is new.
bool index_holds_key(sqlite3* db, const TableIndex& index, int key_column, bool* only_key) {
  auto columns = prepare(db, "SELECT cid, coll, key FROM pragma_index_xinfo(?1)");
  sqlite3_bind_text(columns.get(), 1, index.name.c_str(), -1, SQLITE_TRANSIENT);
  bool holds = false;
  int keys = 0;
  for (;;) {
    const int rc = sqlite3_step(columns.get());
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) throw OpenFailure{last_error(db)};
    if (sqlite3_column_int(columns.get(), 2) == 0) continue;  // a row id or table column kept along
    ++keys;
    if (sqlite3_column_int(columns.get(), 0) == key_column &&
        same_name(column_chars(columns.get(), 1), "BINARY")) {
      holds = true;
    }
  }
  *only_key = holds && keys == 1;
  return holds;
}

// Why the "settings" object is not a table this store can read and save, or none when it is.
// It is judged by its shape, not by the text that made it: two text columns "key" and "value",
// "key" unique as stored, no trigger and no unique index that could refuse a new key. NOT NULL,
// defaults, checks, WITHOUT ROWID and the like are the maker's own business. Other columns, a
// key that is not unique, or a view in its place would make every save fail.
std::optional<std::string> foreign_schema(sqlite3* db) {
  auto schema = prepare(db, "SELECT type, sql FROM sqlite_schema WHERE name = 'settings'");
  const int rc = sqlite3_step(schema.get());
  if (rc != SQLITE_ROW) {
    if (rc == SQLITE_DONE) return "it has no settings table";
    throw OpenFailure{last_error(db)};
  }
  const char* type = column_chars(schema.get(), 0);
  if (type == nullptr || std::string_view(type) != "table") {
    return std::string("its \"settings\" is a ") + (type ? type : "nameless object") +
           ", not a table";
  }
  const char* sql = column_chars(schema.get(), 1);
  const std::string definition = sql ? sql : "no definition";
  // SQLite keeps the statement's opening words in capitals: a virtual table's module keeps the
  // rows, not this file.
  if (sql == nullptr || std::string_view(sql).starts_with("CREATE VIRTUAL TABLE")) {
    return "its settings table is not ours: " + definition;
  }

  // Exactly the two columns, each declared TEXT; no hidden or generated column either.
  auto columns = prepare(db, "SELECT cid, name, type, hidden FROM pragma_table_xinfo('settings')");
  int key_column = -1;
  int value_column = -1;
  int count = 0;
  for (;;) {
    const int step = sqlite3_step(columns.get());
    if (step == SQLITE_DONE) break;
    if (step != SQLITE_ROW) throw OpenFailure{last_error(db)};
    ++count;
    const char* name = column_chars(columns.get(), 1);
    const bool text = same_name(column_chars(columns.get(), 2), "TEXT");
    const bool shown = sqlite3_column_int(columns.get(), 3) == 0;
    if (shown && text && same_name(name, "key")) key_column = sqlite3_column_int(columns.get(), 0);
    if (shown && text && same_name(name, "value")) {
      value_column = sqlite3_column_int(columns.get(), 0);
    }
  }
  if (count != 2 || key_column < 0 || value_column < 0) {
    return "its settings table is not ours: " + definition +
           " (it needs exactly two text columns, key and value)";
  }

  // The key is unique as stored: a primary key, a UNIQUE constraint or a unique index on it
  // alone, for every row. No other unique index may refuse a row whose key is new.
  auto indexes = prepare(db, "SELECT name, \"unique\", partial FROM pragma_index_list('settings')");
  std::vector<TableIndex> found;
  for (;;) {
    const int step = sqlite3_step(indexes.get());
    if (step == SQLITE_DONE) break;
    if (step != SQLITE_ROW) throw OpenFailure{last_error(db)};
    const char* name = column_chars(indexes.get(), 0);
    found.push_back({name ? name : "", sqlite3_column_int(indexes.get(), 1) != 0,
                     sqlite3_column_int(indexes.get(), 2) != 0});
  }
  bool key_unique = false;
  for (const TableIndex& index : found) {
    if (!index.unique) continue;
    bool only_key = false;
    if (!index_holds_key(db, index, key_column, &only_key)) {
      return "its settings table has a unique index " + index.name + " that is not ours";
    }
    key_unique = key_unique || (only_key && !index.partial);
  }
  if (!key_unique) {
    return "its settings table is not ours: " + definition + " (its key is not unique)";
  }

  // A trigger of its own on the table (one that refuses rows, say) would make saves fail.
  auto triggers = prepare(db,
                          "SELECT name FROM sqlite_schema WHERE tbl_name = 'settings' AND "
                          "type = 'trigger'");
  const int trigger_rc = sqlite3_step(triggers.get());
  if (trigger_rc == SQLITE_ROW) {
    const char* name = column_chars(triggers.get(), 0);
    return std::string("its settings table has a trigger ") + (name ? name : "") +
           " that is not ours";
  }
  if (trigger_rc != SQLITE_DONE) throw OpenFailure{last_error(db)};
  return std::nullopt;
}

std::string utc_timestamp() {
  std::time_t now = std::time(nullptr);
  std::tm parts{};
  gmtime_r(&now, &parts);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y%m%dT%H%M%SZ", &parts);
  return buffer;
}

// The first bytes of every SQLite database.
constexpr char kDatabaseHeader[] = "SQLite format 3";  // with its NUL: 16 bytes

enum class FileState {
  missing,
  not_regular,     // a directory, pipe or device: SQLite could fail or block on it
  not_a_database,  // the header is wrong
  candidate,       // empty (an empty database) or a database as far as the header goes
};

// Looked at before SQLite opens the file: SQLite would discard a journal beside a file that
// is not a database as stale, and that journal belongs to what is moved aside.
FileState inspect(const std::filesystem::path& file) {
  // One open, its kind judged on the descriptor: no test of the name before it is opened.
  files::Descriptor fd;
  try {
    fd = files::open_for_reading(file);
  } catch (const files::FileError& error) {
    if (error.error() == ENOENT) return FileState::missing;
    if (error.kind() == files::FileError::Kind::not_regular || error.error() == EISDIR) {
      return FileState::not_regular;
    }
    return FileState::candidate;  // SQLite will say why it cannot be read
  }
  try {
    if (files::size_of(fd, file) == 0) return FileState::candidate;
  } catch (const files::FileError&) {
    return FileState::candidate;
  }
  std::array<std::byte, sizeof kDatabaseHeader> header{};
  std::size_t got = 0;
  try {
    got = files::read_at(fd, 0, header, file);
  } catch (const files::FileError&) {
    return FileState::candidate;
  }
  bool matches =
      got == header.size() && std::memcmp(header.data(), kDatabaseHeader, header.size()) == 0;
  return matches ? FileState::candidate : FileState::not_a_database;
}

// Settings are private to the app: a new store is readable by its owner only (SQLite gives
// its journal the same permissions).
void create_private_file(const std::filesystem::path& file) {
  // Made whole in its place, never over something there. On failure SQLite's own open reports
  // the reason.
  try {
    files::write_atomic(
        file, std::string_view(),
        {.mode = 0600, .mode_rule = files::ModeRule::umask, .replace = files::Replace::no});
  } catch (const files::FileError&) {
  }
}

bool exists_or_link(const std::filesystem::path& path) {
  try {
    return files::entry_present(path);
  } catch (const files::FileError&) {
    return false;  // the move itself then says why the place cannot be used
  }
}

// A name for the moved-aside file that neither it nor any companion already uses.
std::filesystem::path free_damaged_name(const std::filesystem::path& file) {
  const std::string base = file.string() + ".damaged-" + utc_timestamp();
  for (int n = 0;; ++n) {
    std::string candidate = n == 0 ? base : base + "-" + std::to_string(n);
    bool taken = exists_or_link(candidate);
    for (const char* suffix : kCompanionSuffixes) {
      taken = taken || exists_or_link(candidate + suffix);
    }
    if (!taken) return candidate;
  }
}

}  // namespace

struct Settings::Impl {
  Log& log;
  DatabasePtr db;
  std::map<Text, Text, std::less<>> values;
  // Every key changed since the last save: its new value, or none when it was removed.
  std::map<Text, std::optional<Text>, std::less<>> pending;

  explicit Impl(Log& engine_log) : log(engine_log) {}

  // Opens the file, checks it and loads every row. Throws OpenFailure.
  void open(const std::filesystem::path& file) {
    switch (inspect(file)) {
      case FileState::missing:
        create_private_file(file);
        break;
      case FileState::not_regular:
        throw OpenFailure{SqliteError{SQLITE_CANTOPEN, "it is not a regular file"}};
      case FileState::not_a_database:
        throw OpenFailure{SqliteError{SQLITE_NOTADB, "file is not a database"}};
      case FileState::candidate:
        break;
    }
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(file.c_str(), &raw,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_EXRESCODE,
                             nullptr);
    DatabasePtr opened(raw);
    if (rc != SQLITE_OK) {
      SqliteError error = raw ? last_error(raw) : SqliteError{rc, sqlite3_errstr(rc)};
      throw OpenFailure{error};
    }
    sqlite3_extended_result_codes(raw, 1);
    sqlite3_busy_timeout(raw, 5000);
    // The rollback journal, synced in full at every commit: a process killed at any point
    // leaves either the old or the new state, never a damaged file.
    execute(raw, "PRAGMA synchronous=FULL");
    if (auto problem = integrity_problem(raw)) {
      throw OpenFailure{SqliteError{SQLITE_CORRUPT, "integrity check: " + *problem}};
    }
    execute(raw, kCreateTable);
    if (auto foreign = foreign_schema(raw)) throw OpenFailure{SqliteError{SQLITE_ERROR, *foreign}};
    auto rows = prepare(raw, "SELECT key, value FROM settings");
    std::map<Text, Text, std::less<>> loaded;
    for (;;) {
      rc = sqlite3_step(rows.get());
      if (rc == SQLITE_DONE) break;
      if (rc != SQLITE_ROW) throw OpenFailure{last_error(raw)};
      // A NULL key (possible in SQLite's text primary keys) names nothing the engine can ask.
      if (sqlite3_column_type(rows.get(), 0) == SQLITE_NULL) continue;
      loaded.insert_or_assign(column_text(rows.get(), 0), column_text(rows.get(), 1));
    }
    db = std::move(opened);
    values = std::move(loaded);
  }

  // Moves the damaged file and its companions aside, keeping them all: each move replaces
  // nothing (a name taken meanwhile fails it), and lasts once made.
  std::filesystem::path move_aside(const std::filesystem::path& file) {
    const auto aside = free_damaged_name(file);
    const files::FileTree folder(file.parent_path().empty() ? "." : file.parent_path());
    const auto move = [&](const std::string& from, const std::string& to) {
      try {
        folder.rename(std::filesystem::path(from).filename().string(),
                      std::filesystem::path(to).filename().string(), files::Replace::no);
      } catch (const files::FileError& error) {
        const std::string why = error.kind() == files::FileError::Kind::system
                                    ? std::strerror(error.error())
                                    : std::string(error.what());
        throw Fault("settings: cannot move the damaged file " + in_quotes(from) + " to " +
                    in_quotes(to) + ": " + why);
      }
    };
    // Companions first: a journal left beside a fresh database would be played into it.
    for (const char* suffix : kCompanionSuffixes) {
      std::string from = file.string() + suffix;
      if (!exists_or_link(from)) continue;
      move(from, aside.string() + suffix);
    }
    move(file.string(), aside.string());
    return aside;
  }

  void save(const std::filesystem::path& file) {
    if (pending.empty()) return;
    sqlite3* raw = db.get();
    auto fail = [&](bool rollback) -> void {
      SqliteError error = last_error(raw);
      if (rollback) sqlite3_exec(raw, "ROLLBACK", nullptr, nullptr, nullptr);
      throw Fault("settings: cannot save " + in_quotes(file) + ": " + error.message);
    };
    auto statement = [&](const char* sql) {
      sqlite3_stmt* prepared = nullptr;
      if (sqlite3_prepare_v2(raw, sql, -1, &prepared, nullptr) != SQLITE_OK) {
        sqlite3_finalize(prepared);
        fail(false);
      }
      return StatementPtr(prepared);
    };
    auto upsert = statement(
        "INSERT INTO settings(key, value) VALUES(?1, ?2) "
        "ON CONFLICT(key) DO UPDATE SET value = excluded.value");
    auto erase = statement("DELETE FROM settings WHERE key = ?1");

    if (sqlite3_exec(raw, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
      fail(false);
    }
    for (const auto& [key, value] : pending) {
      const std::string key_utf8 = to_utf8(key);
      sqlite3_stmt* step = value ? upsert.get() : erase.get();
      sqlite3_reset(step);
      sqlite3_clear_bindings(step);
      std::string value_utf8;
      int rc = sqlite3_bind_text64(step, 1, key_utf8.data(), key_utf8.size(), SQLITE_TRANSIENT,
                                   SQLITE_UTF8);
      if (rc == SQLITE_OK && value) {
        value_utf8 = to_utf8(*value);
        rc = sqlite3_bind_text64(step, 2, value_utf8.data(), value_utf8.size(), SQLITE_TRANSIENT,
                                 SQLITE_UTF8);
      }
      if (rc != SQLITE_OK || sqlite3_step(step) != SQLITE_DONE) fail(true);
    }
    if (sqlite3_exec(raw, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) fail(true);
    pending.clear();
  }
};

Settings::Settings(std::filesystem::path file, Log& log)
    : file_(std::move(file)), impl_(std::make_unique<Impl>(log)) {
  try {
    impl_->open(file_);
    return;
  } catch (const OpenFailure& failure) {
    if (!failure.error.means_damage()) {
      throw Fault("settings: cannot open " + in_quotes(file_) + ": " + failure.error.message);
    }
    impl_->db.reset();
    auto aside = impl_->move_aside(file_);
    log.error(from_utf8("engine: the settings file " + in_quotes(file_) + " is damaged (" +
                        failure.error.message + "); moved it to " + in_quotes(aside) +
                        " and started with empty settings"),
              [] {
                return Text(
                    u"engine: the stored settings are gone for this start (the damaged "
                    u"file is kept where the line says): with no stored "
                    u"\"originVersion\", the boot runs the version reset");
              });
  }
  try {
    impl_->open(file_);
  } catch (const OpenFailure& failure) {
    throw Fault("settings: cannot create " + in_quotes(file_) + ": " + failure.error.message);
  }
}

Settings::~Settings() = default;

bool Settings::has_key(TextView key) const {
  return impl_->values.contains(key);
}

std::optional<Text> Settings::get(TextView key) const {
  auto it = impl_->values.find(key);
  if (it == impl_->values.end()) return std::nullopt;
  return it->second;
}

void Settings::set(TextView key, TextView value) {
  impl_->values.insert_or_assign(Text(key), Text(value));
  impl_->pending.insert_or_assign(Text(key), Text(value));
}

void Settings::remove(TextView key) {
  auto it = impl_->values.find(key);
  if (it != impl_->values.end()) impl_->values.erase(it);
  impl_->pending.insert_or_assign(Text(key), std::nullopt);
}

void Settings::save() {
  impl_->save(file_);
}

std::optional<std::map<Text, Text>> read_stored_settings(const std::filesystem::path& file) {
  // Only "nothing there" is no store; a place that cannot be looked at fails the open below.
  bool nothing_there = false;
  try {
    nothing_there = !files::entry_present(file);
  } catch (const files::FileError&) {
  }
  if (nothing_there) return std::nullopt;
  sqlite3* raw = nullptr;
  const int rc =
      sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_EXRESCODE, nullptr);
  DatabasePtr db(raw);
  const auto refuse = [&file](const std::string& why) {
    return Fault("settings: cannot read " + in_quotes(file) + ": " + why);
  };
  if (rc != SQLITE_OK) throw refuse(raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc));
  sqlite3_busy_timeout(raw, 5000);
  sqlite3_stmt* statement = nullptr;
  const int prepared =
      sqlite3_prepare_v2(raw, "SELECT key, value FROM settings", -1, &statement, nullptr);
  const StatementPtr rows(statement);
  if (prepared != SQLITE_OK) throw refuse(sqlite3_errmsg(raw));
  std::map<Text, Text> values;
  for (;;) {
    const int step = sqlite3_step(rows.get());
    if (step == SQLITE_DONE) break;
    if (step != SQLITE_ROW) throw refuse(sqlite3_errmsg(raw));
    if (sqlite3_column_type(rows.get(), 0) == SQLITE_NULL) continue;
    values.insert_or_assign(column_text(rows.get(), 0), column_text(rows.get(), 1));
  }
  return values;
}

}  // namespace tarn::engine
