/*
 * Gathers what a publisher signs with, signs bundles whole or entry by entry, and compares a
 * bundle with its entry index. Signing by entries digests each entry as the engine loads it,
 * writes the digests as an index text and signs that text, so one signature covers the list. The
 * comparison loads entries the same way and checks them against an index already read. Signing
 * errors are turned into Fault, which gives the commands one kind of error to report.
 */
#include "publisher_inputs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <span>
#include <string_view>
#include <vector>

#include "progress.h"
#include "tarn/engine/bundle.h"
#include "tarn/engine/limits.h"
#include "tarn/engine/text.h"
#include "tarn/files/descriptor.h"
#include "tarn/files/file_error.h"
#include "tarn/files/read.h"
#include "tarn/files/read_write.h"
#include "tarn/signing/entry_index.h"
#include "tarn/signing/release_statement.h"
#include "tarn/tools/fault.h"

namespace tarn::tools::cli {

// Reads a whole file of at most cap bytes, following symbolic links, and turns each kind of
// FileError into a Fault that names the path.
std::string read_small_file(const std::string& path, std::size_t cap) {
  std::vector<std::byte> bytes;
  try {
    bytes = files::read_file(path, files::Links::follow, cap);
  } catch (const files::FileError& error) {
    switch (error.kind()) {
      case files::FileError::Kind::not_regular:
        throw Fault("file " + path + ": not a plain file");
      case files::FileError::Kind::too_large:
        throw Fault("file " + path + ": larger than " + std::to_string(cap) + " bytes");
      case files::FileError::Kind::system:
        // A directory can also surface as a system error, so it is given the same wording as other
        // files that are not plain.
        if (error.error() == EISDIR) throw Fault("file " + path + ": not a plain file");
        // The kind does not tell opening from reading, so the choice rests on the error text
        // beginning with "cannot open"; a change to that wording would change this message.
        throw Fault(
            "file " + path + ": cannot be " +
            (std::string_view(error.what()).starts_with("cannot open") ? "opened: " : "read: ") +
            std::strerror(error.error()));
      case files::FileError::Kind::other:
        break;
    }
    throw Fault(error.what());
  }
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// The first line of a password file, without its line end.
std::string password_from_file(const std::string& path) {
  std::string text = read_small_file(path, 4096);
  // Cutting at either character handles both line ending styles: "abc\r\n" gives "abc". Spaces are
  // kept, and a file without a line end is used whole.
  const std::size_t end = text.find_first_of("\r\n");
  if (end != std::string::npos) text.resize(end);
  return text;
}

// Asks on the controlling terminal with echo off; raises Fault when there is none.
std::string password_from_terminal(const std::string& prompt) {
  // The terminal is opened directly instead of using standard input, so the question still works
  // when input is redirected.
  const files::Descriptor tty = files::open_controlling_terminal();
  if (!tty) {
    throw Fault("no terminal to ask for the password: give --password-file FILE");
  }
  termios saved{};
  const bool can_hide = tcgetattr(tty.get(), &saved) == 0;
  if (can_hide) {
    termios quiet = saved;
    // Only echo is turned off. Line editing stays with the terminal, so backspace works and the
    // text arrives when Enter is pressed.
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // TCSAFLUSH discards input typed before this point, so stray earlier keys do not become part
    // of the password.
    tcsetattr(tty.get(), TCSAFLUSH, &quiet);
  }
  const std::string text = prompt + ": ";
  (void)!write(tty.get(), text.data(), text.size());
  std::string password;
  char c = 0;
  // Ends at a line end, at end of input, on a read error or after 4096 bytes; whatever was
  // collected by then is returned.
  while (read(tty.get(), &c, 1) == 1 && c != '\n' && c != '\r' && password.size() < 4096) {
    password.push_back(c);
  }
  if (can_hide) tcsetattr(tty.get(), TCSAFLUSH, &saved);
  (void)!write(tty.get(), "\n", 1);
  return password;
}

signing::SecretKey read_publisher_key(const std::string& secret_key_file,
                                      const std::string& password_file,
                                      const std::string& command) {
  // Shown from the moment the password is in hand until the key is open: scrypt's seconds.
  std::optional<WaitLine> deriving;
  // The wait line starts only after the password has been obtained, as its redraws would otherwise
  // run over the prompt. It is held outside the lambda so that it outlives the call and is cleared
  // when read_publisher_key returns or throws.
  const signing::PasswordSource password = [password_file, &deriving, &command] {
    std::string text = password_file.empty() ? password_from_terminal("Password of the secret key")
                                             : password_from_file(password_file);
    deriving.emplace(command + ": opening the secret key with its password (scrypt)");
    return text;
  };
  try {
    return signing::read_secret_key_file(secret_key_file, password);
  } catch (const signing::SigningError& e) {
    throw Fault(e.what());
  }
}

std::string app_version_text(const std::optional<std::string>& text, const std::string& file) {
  // A given text is used unchanged. Text from a file goes through the engine's own decoder and is
  // then re-encoded as UTF-8.
  if (text) return *text;
  const std::string bytes = read_small_file(file);
  return engine::to_utf8(engine::decode_text(
      std::span(reinterpret_cast<const std::byte*>(bytes.data()), bytes.size())));
}

std::string sign_release(const std::string& file, const signing::SecretKey& key,
                         const std::string& app, std::uint64_t release,
                         const std::string& signature_file, const signing::ReadProgress& progress) {
  try {
    // Built before the file is signed, so a statement that cannot be made stops the work before a
    // signature is written. It is returned for the caller to show.
    const std::string statement = signing::release_statement_text(app, release);
    signing::sign_file(file, key, statement, signature_file, progress);
    return statement;
  } catch (const signing::SigningError& e) {
    throw Fault(e.what());
  }
}

namespace {

// The ZIP archive begins after the four lead bytes that the pack command writes.
constexpr std::uint64_t kBundleDataOffset = 4;

std::shared_ptr<engine::Bundle> open_code_bundle(const std::string& file, std::string& why_not) {
  return engine::Bundle::open(engine::from_utf8(file), kBundleDataOffset, 0, why_not);
}

}  // namespace

// Decides by opening the file as an archive behind the lead bytes and closing it again; the reason
// for a failure is dropped.
bool is_code_bundle(const std::string& file) {
  std::string why_not;
  const std::shared_ptr<engine::Bundle> bundle = open_code_bundle(file, why_not);
  if (!bundle) return false;
  bundle->unload(true);
  return true;
}

std::string entry_index_file(const std::string& file) {
  return file + ".digests";
}

std::string sign_release_entries(const std::string& file, const signing::SecretKey& key,
                                 const std::string& app, std::uint64_t release,
                                 const std::string& index_file,
                                 const signing::ReadProgress& progress) {
  std::string why_not;
  const std::shared_ptr<engine::Bundle> bundle = open_code_bundle(file, why_not);
  if (!bundle) throw Fault("bundle " + file + ": " + why_not);
  std::vector<signing::IndexedEntry> entries;
  try {
    const std::vector<engine::BundleEntryInfo> directory = bundle->entries();
    std::set<engine::Text> seen;
    std::uint64_t total = 0;
    std::uint64_t done = 0;
    // Summed first so that progress has a denominator: entries of 30 and 70 bytes report 0.3 and
    // then 1.0. When all entries are empty the total is 0 and no progress is reported, which
    // avoids dividing by zero.
    for (const engine::BundleEntryInfo& info : directory) total += info.size;
    for (const engine::BundleEntryInfo& info : directory) {
      const std::string name = engine::to_utf8(info.name);
      // Entries are loaded by name, so two with the same name could not be digested separately.
      if (!seen.insert(info.name).second) {
        throw Fault("bundle " + file + ": holds the entry \"" + name +
                    "\" twice, which no entry index can tell apart");
      }
      const std::shared_ptr<engine::TextResource> entry = bundle->load_text(info.name);
      if (!entry || !entry->bytes()) {
        throw Fault("bundle " + file + ": entry \"" + name +
                    "\" cannot be read: " + (entry ? entry->unreadable_reason() : "gone"));
      }
      const std::vector<std::byte>& bytes = *entry->bytes();
      // The size recorded is that of the loaded bytes, the same measure entry_index_mismatches
      // compares later.
      entries.push_back({name, bytes.size(), signing::digest(bytes)});
      done += info.size;
      if (progress && total > 0) progress(static_cast<double>(done) / static_cast<double>(total));
    }
  } catch (...) {
    // Unloads the bundle on every failure in the loop, including an exception thrown by the
    // progress callback, and passes the error on unchanged.
    bundle->unload(true);
    throw;
  }
  bundle->unload(true);
  try {
    const std::string index = signing::entry_index_text(entries);
    const std::string statement = signing::release_statement_text(app, release);
    // The signature is made over the digest of the index text. Both texts are ready before the
    // first write, so a failure to sign leaves earlier index files untouched.
    const std::string signature = signing::sign(
        signing::digest(std::span(reinterpret_cast<const std::byte*>(index.data()), index.size())),
        key, statement);
    signing::write_file_atomic(index_file, index);
    signing::write_file_atomic(index_file + ".minisig", signature);
    return statement;
  } catch (const signing::SigningError& e) {
    throw Fault("bundle " + file + ": " + e.what());
  }
}

// Collects the differences instead of stopping at the first; an empty result means the bundle and
// the index agree. The first pass looks for bundle entries that are unlisted or repeated, the
// second for index entries that are missing or differ.
std::vector<std::string> entry_index_mismatches(const std::string& file,
                                                const std::vector<signing::IndexedEntry>& entries) {
  std::string why_not;
  const std::shared_ptr<engine::Bundle> bundle = open_code_bundle(file, why_not);
  if (!bundle) throw Fault("bundle " + file + ": " + why_not);
  std::vector<std::string> mismatches;
  std::set<std::string> listed;
  for (const signing::IndexedEntry& entry : entries) listed.insert(entry.name);
  std::set<std::string> seen;
  for (const engine::BundleEntryInfo& info : bundle->entries()) {
    const std::string name = engine::to_utf8(info.name);
    if (!listed.contains(name)) mismatches.push_back("entry \"" + name + "\" is not in the index");
    if (!seen.insert(name).second) mismatches.push_back("entry \"" + name + "\" is there twice");
  }
  for (const signing::IndexedEntry& entry : entries) {
    const std::string shown = "entry \"" + entry.name + "\"";
    // A missing entry is reported once and skipped, so that it is not also reported as unreadable.
    if (!seen.contains(entry.name)) {
      mismatches.push_back(shown + " is missing");
      continue;
    }
    const std::shared_ptr<engine::TextResource> read =
        bundle->load_text(engine::from_utf8(entry.name));
    if (!read || !read->bytes()) {
      mismatches.push_back(shown +
                           " cannot be read: " + (read ? read->unreadable_reason() : "gone"));
    } else if (read->bytes()->size() != entry.size ||
               signing::digest(*read->bytes()) != entry.digest) {
      mismatches.push_back(shown + " is not the one the index signs");
    }
  }
  bundle->unload(true);
  return mismatches;
}

bool remove_entry_index(const std::string& file) {
  const std::string index = entry_index_file(file);
  std::error_code error;
  // Asked before the removals because it is the return value. symlink_status does not follow
  // links, so a dangling link counts as present too.
  const bool had = std::filesystem::exists(std::filesystem::symlink_status(index, error));
  // Removing a file that is not there is no error, and the call resets error, so a "not found"
  // from the line above does not carry over. The signature goes first: if the second removal
  // fails, an unsigned index remains rather than a signature without its index.
  std::filesystem::remove(index + ".minisig", error);
  if (error) throw Fault("file " + index + ".minisig: cannot be removed: " + error.message());
  std::filesystem::remove(index, error);
  if (error) throw Fault("file " + index + ": cannot be removed: " + error.message());
  return had;
}

}  // namespace tarn::tools::cli
