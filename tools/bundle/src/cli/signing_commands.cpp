// keygen, sign and verify: the publisher's side of signed hot updates, in minisign's own file
// formats. A code bundle is signed entry by entry: its entry index goes beside it as
// <file>.digests and is signed into <file>.digests.minisig, so that a boot checks each entry as
// it reads it. Any other file (a loose module), or a bundle with --whole-file, is signed whole
// into <file>.minisig. The release statement is the trusted comment either way.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "command.h"
#include "progress.h"
#include "publisher_inputs.h"
#include "tarn/files/entry.h"
#include "tarn/files/file_error.h"
#include "tarn/files/read.h"
#include "tarn/signing/entry_index.h"
#include "tarn/signing/release_statement.h"
#include "tarn/signing/signing.h"
#include "tarn/tools/fault.h"

namespace tarn::tools::cli {
namespace {

// A text on one line: line ends and other control characters as escapes.
std::string shown(const std::string& text) {
  // Each byte is handled alone. Bytes of 0x20 and above are copied unchanged, and the cast to
  // unsigned char keeps the bytes of UTF-8 text (0x80 and up) from counting as negative, and so as
  // control characters, where char is signed.
  std::string out;
  for (const char c : text) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (static_cast<unsigned char>(c) < 0x20) {
      // The high and low halves of the byte each pick a hex digit: 0x1b gives 1 and 11, so "\x1b",
      // and a tab gives "\x09". The std::string around the first digit is needed because adding a
      // char to a literal would move its pointer instead of appending.
      out += "\\x" + std::string(1, "0123456789abcdef"[c >> 4]) + "0123456789abcdef"[c & 15];
    } else {
      out += c;
    }
  }
  return out;
}

// The keys come from `file` when it is named, else from `line`. The verify callback has already
// refused the case where both are empty. The Fault names whichever source was used, so a bad key
// can be traced to the option that gave it.
std::vector<signing::PublicKey> public_keys_from(const std::string& line, const std::string& file) {
  const std::string text = file.empty() ? line : read_small_file(file);
  std::string why;
  const auto keys = signing::parse_public_keys(text, &why);
  if (!keys) {
    throw Fault((file.empty() ? std::string("--public-key") : "file " + file) +
                ": not a minisign public key (" + why + ")");
  }
  return *keys;
}

struct KeygenOptions {
  std::string secret_key;
  // Empty means that no public key file is written; the key is then only printed.
  std::string public_key;
  std::string password_file;
  bool unencrypted = false;
};

// Everything that can refuse comes before the first write: the check for a public key file, the
// password and the sealing. Keep that order, since several messages here promise that nothing was
// written.
void run_keygen(const KeygenOptions& options) {
  // A new pair never replaces a public key file either (it may be the one an app ships, or
  // belong to an existing secret key), as minisign -G refuses; checked before anything is
  // written.
  if (!options.public_key.empty()) {
    bool present = false;
    try {
      present = files::entry_present(options.public_key);
    } catch (const files::FileError& error) {
      // A failure to find out whether the file is there stops the command, rather than counting as
      // absent.
      throw Fault(std::string(error.what()) + "; nothing was written");
    }
    if (present) {
      throw Fault("cannot create " + options.public_key +
                  ": it exists already; nothing was written");
    }
  }
  // No value means an unencrypted key and is reached only through --unencrypted. An empty password
  // is a different case, refused below, so a password file with a blank first line cannot pass for
  // either.
  std::optional<std::string> password;
  if (!options.unencrypted) {
    if (!options.password_file.empty()) {
      password = password_from_file(options.password_file);
    } else {
      password = password_from_terminal("Password for the new secret key");
      // With echo off a slip of the finger goes unseen, and the key would be sealed under a
      // password nobody knows. A password from a file is not asked for twice.
      if (password_from_terminal("The same password again") != *password) {
        throw Fault("keygen: the two passwords differ; nothing was written");
      }
    }
    if (password->empty()) {
      throw Fault("keygen: an empty password protects nothing; give one, or --unencrypted");
    }
  }
  const signing::SecretKey key = signing::generate_secret_key();
  const signing::PublicKey public_key = key.public_key();
  try {
    std::string sealed;
    {
      // The wait line is made only when there is a password, as only then does scrypt run. The
      // inner block ends its life before the files are written and the key is printed.
      std::optional<WaitLine> sealing;
      if (password) sealing.emplace("keygen: sealing the secret key with its password (scrypt)");
      sealed = signing::secret_key_file_text(key, password);
    }
    // The secret key file comes first: when it cannot be created, the exception skips the public
    // key file, so no public key is left without its secret half.
    signing::write_new_private_file(options.secret_key, sealed);
    if (!options.public_key.empty()) {
      signing::write_file_atomic(options.public_key, signing::public_key_file_text(public_key));
    }
  } catch (const signing::SigningError& e) {
    throw Fault(e.what());
  }
  // Only the key id and the public key line go to standard output.
  std::cout << "key id " << signing::key_id_text(public_key.id) << '\n'
            << signing::public_key_line(public_key) << '\n';
}

struct SignOptions {
  std::string file;
  std::string secret_key;
  // When set, it also turns off signing by entries, even for a bundle, because it names one
  // signature over the whole file.
  std::string signature;
  std::string password_file;
  std::optional<std::string> app_version;
  std::string app_version_file;
  std::uint64_t release = 0;
  bool whole_file = false;
};

void run_sign(const SignOptions& options) {
  // The app version is settled before the key is read, so a version file that cannot be read fails
  // before anyone is asked for a password.
  const std::string app = app_version_text(options.app_version, options.app_version_file);
  const signing::SecretKey key =
      read_publisher_key(options.secret_key, options.password_file, "sign");
  const bool bundle = is_code_bundle(options.file);
  // All three conditions must hold. A bundle a.bin is signed through a.bin.digests by default;
  // with --whole-file it gets a.bin.minisig, and with --signature b.sig it gets b.sig, both over
  // every byte.
  const bool by_entries = bundle && !options.whole_file && options.signature.empty();
  // Made only after the key is read, as that step may write its own prompt and wait line to the
  // terminal.
  ProgressLine progress("sign " + options.file);
  // Holds `progress` by reference, so it must not be kept beyond this function.
  const auto on_progress = [&progress](double done) { progress.update(done); };
  if (by_entries) {
    const std::string index = entry_index_file(options.file);
    const std::string statement =
        sign_release_entries(options.file, key, app, options.release, index, on_progress);
    // The progress line is cleared before the result is printed, so that the two do not share a
    // line on a terminal.
    progress.clear();
    std::cout << "signed the entries of " << options.file << " into " << index << " and " << index
              << ".minisig (key id " << signing::key_id_text(key.id)
              << ")\ntrusted comment: " << statement << '\n';
    return;
  }
  const std::string out = options.signature.empty() ? options.file + ".minisig" : options.signature;
  const std::string statement =
      sign_release(options.file, key, app, options.release, out, on_progress);
  progress.clear();
  std::cout << "signed " << options.file << " into " << out << " (key id "
            << signing::key_id_text(key.id) << ")\ntrusted comment: " << statement << '\n';
  // An index beside the bundle would be judged before this signature.
  if (bundle && options.signature.empty() && remove_entry_index(options.file)) {
    // Reached only for a bundle signed to its default place. With --signature an existing index
    // stays, and a verify without --signature still goes by that index.
    std::cout << "removed " << entry_index_file(options.file)
              << ", the entry index of an earlier signing\n";
  }
}

struct VerifyOptions {
  std::string file;
  std::string public_key;
  std::string public_key_file;
  // When set, verify uses this signature over the whole file and does not look for an entry index.
  std::string signature;
  // What the player judges beyond the signature: the app version it runs, and the highest
  // release it started.
  std::optional<std::string> app_version;
  std::string app_version_file;
  std::optional<std::uint64_t> release_at_least;
  std::uint64_t release_floor = 0;  // as parsed; release_at_least when given
};

// Why a player would not run a file whose signature verifies, for the statement it carries;
// empty when it would.
std::string player_objection(const signing::ReleaseStatement& statement,
                             const std::optional<std::string>& app_version,
                             std::optional<std::uint64_t> release_at_least) {
  // Without an app version to compare, this test is skipped. The comparison is exact, so a
  // trailing line end alone makes two versions differ; shown() makes such a difference visible in
  // the message.
  if (app_version && statement.app != *app_version) {
    return "it is signed for app version \"" + shown(statement.app) +
           "\", and a player of app version \"" + shown(*app_version) +
           "\" sets it aside as stale and runs its shipped code";
  }
  // An equal release passes: with a floor of 7, release 7 is accepted and release 6 is refused.
  if (release_at_least && statement.release < *release_at_least) {
    return "its release " + std::to_string(statement.release) + " is lower than release " +
           std::to_string(*release_at_least) +
           ", and a player that started that release refuses it (error 12)";
  }
  return {};
}

// Prints the trusted comment and what its release statement says, and judges the statement
// as the player would: exit 1, naming why, when the player would not run the file.
void judge_statement(const signing::Minisig& minisig, const VerifyOptions& options,
                     CommandStatus& status) {
  // Both callers come here only after the signature has verified; a comment from a failed
  // signature is not judged. The raw comment is printed before it is parsed, so it can be seen
  // even when it holds no statement.
  std::string why;
  std::cout << "trusted comment: " << minisig.trusted_comment << '\n';
  const auto statement = signing::parse_release_statement(minisig.trusted_comment, &why);
  if (!statement) {
    // The player runs write-root code only under a release statement, whatever else is true.
    std::cout << "no release statement: " << why << '\n';
    std::cerr << "tarn-bundle: verify: " << options.file
              << ": the player refuses it (error 12): its trusted comment is not a release "
                 "statement; sign it with tarn-bundle sign --app-version ... --release N\n";
    status.exit_code = 1;
    return;
  }
  std::cout << "release " << statement->release << " for app version \"" << shown(statement->app)
            << "\"\n";
  // Text given directly wins, and the file is read only when there is none. With neither, the
  // value stays empty and player_objection leaves the app version out.
  std::optional<std::string> app_version = options.app_version;
  if (!app_version && !options.app_version_file.empty()) {
    app_version = app_version_text(std::nullopt, options.app_version_file);
  }
  const std::string objection = player_objection(*statement, app_version, options.release_at_least);
  if (!objection.empty()) {
    std::cerr << "tarn-bundle: verify: " << options.file << ": " << objection << '\n';
    status.exit_code = 1;
  }
}

// A bundle signed entry by entry: the index's signature, then every entry against the index.
void run_verify_entries(const VerifyOptions& options, const std::vector<signing::PublicKey>& keys,
                        CommandStatus& status) {
  // The order matters: the signature over the index is checked first, and only then is the index
  // parsed and used to judge the bundle. Files that cannot be read or parsed raise a Fault, while
  // a failed check prints its finding and sets exit code 1.
  const std::string& file = options.file;
  const std::string index_path = entry_index_file(file);
  const std::string index = read_small_file(index_path, signing::kMaxEntryIndexBytes);
  const std::string sig_text =
      read_small_file(index_path + ".minisig", signing::kMaxSignatureFileBytes);
  std::string why;
  const auto minisig = signing::parse_minisig(
      std::span(reinterpret_cast<const std::byte*>(sig_text.data()), sig_text.size()), &why);
  if (!minisig)
    throw Fault("file " + index_path + ".minisig: not a minisign signature (" + why + ")");
  const auto index_bytes =
      std::span(reinterpret_cast<const std::byte*>(index.data()), index.size());
  // The digest is taken over the bytes already in memory, the same ones parsed below, so a change
  // to the index file in between cannot separate what was verified from what is used.
  const signing::Verdict verdict = signing::verify(*minisig, keys, signing::digest(index_bytes));
  if (verdict != signing::Verdict::ok) {
    std::cout << index_path << ": "
              << (verdict == signing::Verdict::unknown_key
                      ? "signed by key id " + signing::key_id_text(minisig->key_id) +
                            ", which is none of the given keys"
                      : std::string("signature does NOT verify"))
              << '\n';
    status.exit_code = 1;
    return;
  }
  const auto entries = signing::parse_entry_index(index_bytes, &why);
  if (!entries) throw Fault("file " + index_path + ": not an entry index (" + why + ")");
  const std::vector<std::string> mismatches = entry_index_mismatches(file, *entries);
  // Every mismatch is printed before the command gives up, so one run shows all that differs.
  for (const std::string& mismatch : mismatches) std::cout << file << ": " << mismatch << '\n';
  if (!mismatches.empty()) {
    std::cout << file << ": entries do NOT match the signed entry index " << index_path << '\n';
    status.exit_code = 1;
    return;
  }
  std::cout << file << ": every entry matches " << index_path
            << ", whose signature verifies (key id " << signing::key_id_text(minisig->key_id)
            << ")\n";
  judge_statement(*minisig, options, status);
}

void run_verify(const VerifyOptions& options, CommandStatus& status) {
  // The keys are parsed before either path is chosen, so a bad key is reported the same way for
  // both.
  const std::vector<signing::PublicKey> keys =
      public_keys_from(options.public_key, options.public_key_file);
  // As the player judges a bundle: by its entry index when there is one.
  if (options.signature.empty() && std::filesystem::exists(entry_index_file(options.file))) {
    run_verify_entries(options, keys, status);
    return;
  }
  const std::string sig_path =
      options.signature.empty() ? options.file + ".minisig" : options.signature;
  // The signature is read and parsed before the signed file is opened, so a malformed one is
  // reported without first hashing what may be a large file.
  const std::string sig_text = read_small_file(sig_path, signing::kMaxSignatureFileBytes);
  std::string why;
  const auto minisig = signing::parse_minisig(
      std::span(reinterpret_cast<const std::byte*>(sig_text.data()), sig_text.size()), &why);
  if (!minisig) throw Fault("file " + sig_path + ": not a minisign signature (" + why + ")");

  files::Descriptor f;
  try {
    f = files::open_for_reading(options.file);
  } catch (const files::FileError&) {
    throw Fault("file " + options.file + ": cannot be opened as a plain file");
  }
  signing::Digest digest;
  try {
    ProgressLine progress("verify " + options.file);
    digest = signing::digest_file(f.get(), [&progress](double done) { progress.update(done); });
  } catch (const signing::SigningError& e) {
    throw Fault("file " + options.file + ": " + e.what());
  }
  // The two failing verdicts return from the function, so only `ok` reaches the lines below. An
  // unknown key is told apart from a bad signature because it may just mean that the wrong public
  // key was given.
  switch (signing::verify(*minisig, keys, digest)) {
    case signing::Verdict::ok:
      break;
    case signing::Verdict::unknown_key:
      std::cout << options.file << ": signed by key id " << signing::key_id_text(minisig->key_id)
                << ", which is none of the given keys\n";
      status.exit_code = 1;
      return;
    case signing::Verdict::bad_signature:
      std::cout << options.file << ": signature does NOT verify\n";
      status.exit_code = 1;
      return;
  }
  std::cout << options.file << ": signature verifies (key id "
            << signing::key_id_text(minisig->key_id) << ")\n";
  judge_statement(*minisig, options, status);
}

}  // namespace

void add_keygen_command(CLI::App& app, CommandStatus& /*status*/) {
  // The options are bound by reference and filled while the command line is parsed, after this
  // function has returned. The callback's copy of the shared pointer keeps them alive until then;
  // the other two commands do the same.
  auto options = std::make_shared<KeygenOptions>();
  CLI::App* keygen = app.add_subcommand(
      "keygen",
      "Makes a publisher key pair in minisign's format. The secret key goes to a new file "
      "readable by its owner only, encrypted with a password (asked on the terminal, or the "
      "first line of --password-file) unless --unencrypted; it is never printed. The public "
      "key file is what the app's CodeSigningKey resource holds.");
  keygen->add_option("--secret-key", options->secret_key, "New file for the secret key")
      ->required();
  keygen->add_option("--public-key", options->public_key,
                     "Also write the public key file (as minisign -G writes it)");
  CLI::Option* file = keygen->add_option("--password-file", options->password_file,
                                         "Take the password from this file's first line");
  CLI::Option* plain = keygen->add_flag("--unencrypted", options->unencrypted,
                                        "Store the secret key without a password (minisign -W)");
  file->excludes(plain);
  keygen->callback([options] { run_keygen(*options); });
}

void add_sign_command(CLI::App& app, CommandStatus& /*status*/) {
  auto options = std::make_shared<SignOptions>();
  CLI::App* sign = app.add_subcommand(
      "sign",
      "Signs FILE with the release statement {\"app\": APP-VERSION, \"release\": N} as the "
      "trusted comment, in minisign's prehashed format. A code bundle is signed entry by entry: "
      "its entry index (each entry's name, size and BLAKE2b-512 digest) goes to FILE.digests and "
      "is signed into FILE.digests.minisig, so that the boot checks each entry as it reads it. "
      "Any other file, or a bundle with --whole-file, has every byte signed into FILE.minisig.");
  sign->add_option("FILE", options->file, "The file to sign (a bundle or a module)")->required();
  sign->add_option("--secret-key", options->secret_key, "The secret key file (minisign's)")
      ->required();
  CLI::Option* text = sign->add_option(
      "--app-version", options->app_version,
      "The AppVersion text the update is for, exactly (line ends and blanks count)");
  CLI::Option* file = sign->add_option(
      "--app-version-file", options->app_version_file,
      "Take the AppVersion text from this file (the package's resources/AppVersion.txt)");
  text->excludes(file);
  // The range includes both ends, and a number outside it is a usage error, so run_sign does not
  // check it again.
  sign->add_option("--release", options->release, "The release number, 0 to 2^53")
      ->required()
      ->check(CLI::Range(std::uint64_t{0}, signing::kMaxRelease));
  sign->add_flag("--whole-file", options->whole_file,
                 "Sign every byte into FILE.minisig, as minisign -S does, even for a bundle");
  sign->add_option("--signature", options->signature,
                   "Sign every byte, into this file instead of FILE.minisig");
  sign->add_option("--password-file", options->password_file,
                   "Password of an encrypted key: this file's first line (default: ask)");
  // The two options exclude each other and this test refuses neither, so run_sign gets exactly one
  // source for the app version. It counts uses of the options and does not look at the text.
  sign->callback([options, text, file] {
    if (text->count() == 0 && file->count() == 0) {
      throw CLI::RequiredError("--app-version or --app-version-file");
    }
    run_sign(*options);
  });
}

void add_verify_command(CLI::App& app, CommandStatus& status) {
  auto options = std::make_shared<VerifyOptions>();
  CLI::App* verify = app.add_subcommand(
      "verify",
      "Checks FILE against FILE.minisig with one of the public keys (or, when FILE.digests is "
      "there, as the player does: FILE.digests against FILE.digests.minisig and every entry of "
      "the bundle against FILE.digests), prints the trusted comment, and exits 1 when it does "
      "not verify or when a player would not run the file: its trusted comment is no release "
      "statement, or (with --app-version) it is made for another app version, or (with "
      "--release-at-least) its release is lower.");
  verify->add_option("FILE", options->file, "The signed file")->required();
  CLI::Option* line =
      verify->add_option("--public-key", options->public_key, "A public key's base64 line");
  CLI::Option* file = verify->add_option("--public-key-file", options->public_key_file,
                                         "A public key file, or several keys' lines");
  line->excludes(file);
  verify->add_option("--signature", options->signature,
                     "The signature file (default FILE.minisig)");
  CLI::Option* app_text =
      verify->add_option("--app-version", options->app_version,
                         "The AppVersion text of the player that is to run it, exactly: another "
                         "app version's file is stale to it");
  CLI::Option* app_file = verify->add_option(
      "--app-version-file", options->app_version_file,
      "Take that AppVersion text from this file (the package's resources/AppVersion.txt)");
  app_text->excludes(app_file);
  CLI::Option* at_least =
      verify
          ->add_option("--release-at-least", options->release_floor,
                       "The highest release the player started: a lower one is refused")
          ->check(CLI::Range(std::uint64_t{0}, signing::kMaxRelease))
          ->type_name("N");
  // `status` is held by reference, so the caller's object must outlive the parsing that runs this
  // callback. It carries the exit code out of a verify that ran but found against the file.
  verify->callback([options, at_least, &status] {
    // The floor is passed on only when the option was given; otherwise the optional stays empty
    // and no release is too low.
    if (at_least->count() > 0) options->release_at_least = options->release_floor;
    if (options->public_key.empty() && options->public_key_file.empty()) {
      throw CLI::RequiredError("--public-key or --public-key-file");
    }
    run_verify(*options, status);
  });
}

}  // namespace tarn::tools::cli
