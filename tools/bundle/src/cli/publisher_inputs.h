#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tarn/signing/entry_index.h"
#include "tarn/signing/signing.h"

// What a publisher hands the signing commands (and pack-code, which signs what it packs): the
// secret key with its password, and the app version an update is made for. Every failure
// raises tools::Fault naming the file and the reason.
namespace tarn::tools::cli {

// The whole of a small plain file (at most `cap` bytes); never waits on a pipe.
std::string read_small_file(const std::string& path, std::size_t cap = std::size_t{1} << 20);

// The first line of a password file, without its line end.
std::string password_from_file(const std::string& path);
// Asks on the controlling terminal with echo off; a Fault when there is no terminal.
std::string password_from_terminal(const std::string& prompt);

// The secret key in `secret_key_file` (minisign's format). An encrypted key's password is the
// first line of `password_file`, or, when that is empty, asked on the terminal; while scrypt
// opens it, a terminal shows a line naming `command`.
signing::SecretKey read_publisher_key(const std::string& secret_key_file,
                                      const std::string& password_file, const std::string& command);

// The AppVersion text exactly: `text` when given, else `file` decoded as the package's
// resources are (byte-order marks, UTF-16), so that it matches the app's text byte for byte.
std::string app_version_text(const std::optional<std::string>& text, const std::string& file);

// Signs every byte of `file` into `signature_file` with the release statement for `app` and
// `release` as the trusted comment; returns the statement.
std::string sign_release(const std::string& file, const signing::SecretKey& key,
                         const std::string& app, std::uint64_t release,
                         const std::string& signature_file,
                         const signing::ReadProgress& progress = {});

// Whether `file` holds a code bundle: four bytes, then a ZIP archive that opens.
bool is_code_bundle(const std::string& file);

// The entry index file of the bundle `file`: <file>.digests.
std::string entry_index_file(const std::string& file);

// Reads every entry of the code bundle `file` once, writes its entry index (each entry's name,
// size and BLAKE2b-512 digest, in archive order) to `index_file` and signs the index into
// `index_file`.minisig with the release statement for `app` and `release`; returns the
// statement. Both are made before either is written, each written atomically. A bundle that
// holds a name twice, an entry that cannot be read, or a name an index cannot hold raises a
// Fault naming it.
std::string sign_release_entries(const std::string& file, const signing::SecretKey& key,
                                 const std::string& app, std::uint64_t release,
                                 const std::string& index_file,
                                 const signing::ReadProgress& progress = {});

// What in the code bundle `file` differs from `entries` (an entry index), in words: an entry
// missing, one not listed, one listed twice, one whose size or digest differs. Empty when all
// match. Raises a Fault when it is no bundle.
std::vector<std::string> entry_index_mismatches(const std::string& file,
                                                const std::vector<signing::IndexedEntry>& entries);

// Removes the entry index of `file` and its signature (its signature first), when there: for a
// bundle signed whole, an index left beside it from an earlier release would be judged first.
// True when there was one.
bool remove_entry_index(const std::string& file);

}  // namespace tarn::tools::cli
