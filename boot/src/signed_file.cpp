#include "signed_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <string>
#include <utility>

#include "boot_aot_path.h"
#include "boot_aot_res.h"
#include "boot_fault.h"
#include "tarn/engine/engine.h"
#include "tarn/engine/fault.h"
#include "tarn/files/descriptor.h"
#include "tarn/files/file_error.h"
#include "tarn/files/read.h"
#include "tarn/signing/release_statement.h"

namespace tarn::boot {
namespace {

CheckedCode refused(std::string reason) {
  CheckedCode code;
  code.verdict = CodeVerdict::refused;
  code.reason = std::move(reason);
  return code;
}

CheckedCode not_a_file(const std::string& what) {
  CheckedCode code;
  code.verdict = CodeVerdict::not_a_file;
  code.reason = "it is " + what + ", not a plain file";
  return code;
}

std::string kind_of(mode_t mode) {
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "an entry of another kind";
}

// Opens the file `name` under the write root for reading, from the data directory down
// without following a link at any step and without waiting on a pipe; none with errno set when
// it cannot (ENOENT also for a link on the way, ELOOP for a link in the file's place).
std::optional<files::Descriptor> open_write_file(const engine::Text& name) {
  int error = 0;
  std::optional<engine::fs::FileDescriptor> file = BootAotPath::OpenWriteFile(name, error);
  if (!file) errno = error;
  return file;
}

// Every byte of `file` from its start, at most `cap` of them; none when there are more (the
// file may grow while it is read). Raises boot::Fault when it cannot be read.
std::optional<std::vector<std::byte>> read_capped(const files::Descriptor& file, std::uint64_t cap,
                                                  const std::string& name) {
  try {
    return files::read_whole(file, name, cap);
  } catch (const files::FileError& error) {
    if (error.kind() == files::FileError::Kind::too_large) return std::nullopt;
    throw Fault(error.what());
  }
}

// A .minisig as found beside a file: its bytes (none when there is no such file), or what
// keeps it from being one.
struct SignatureFile {
  std::optional<std::vector<std::byte>> bytes;
  std::string problem;
};

SignatureFile read_signature(const engine::Text& name) {
  const engine::Text sig_name = name + engine::Text(kSignatureSuffix);
  const std::string sig_path = engine::to_utf8(BootAotPath::GetWritePath(sig_name));
  const std::optional<files::Descriptor> file = open_write_file(sig_name);
  if (!file) {
    if (errno == ENOENT || errno == ENOTDIR || errno == EINVAL) return {};
    return {std::nullopt,
            "its signature " + sig_path + " cannot be opened: " + std::strerror(errno)};
  }
  struct stat st {};
  if (fstat(file->get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return {std::nullopt, "its signature " + sig_path + " is not a plain file"};
  }
  std::optional<std::vector<std::byte>> bytes =
      read_capped(*file, signing::kMaxSignatureFileBytes, sig_path);
  if (!bytes) return {std::nullopt, "its signature " + sig_path + " is too large to be one"};
  return {std::move(bytes), {}};
}

// A text in quotes on one line: line ends and other control characters as escapes.
std::string quoted(const std::string& text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20 || u == 0x7f) {
      out += "\\x";
      out += kHex[u >> 4];
      out += kHex[u & 15];
    } else {
      out += c;
    }
  }
  return out + "\"";
}

}  // namespace

std::optional<std::vector<signing::PublicKey>> code_signing_keys() {
  const std::optional<engine::Text> text =
      engine::Engine::current().resources().find(kCodeSigningKeyResource);
  if (!text) return std::nullopt;
  return signing::parse_public_keys(engine::to_utf8(*text));
}

std::uint64_t started_release() {
  const std::optional<engine::Text> stored =
      engine::Engine::current().settings().get(kStartedReleaseSetting);
  if (!stored) return 0;
  const std::string digits = engine::to_utf8(*stored);
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Only this module writes it; anything else there is treated as the most cautious value a
  // release can have, so that a damaged store never lets an older release through.
  if (error != std::errc() || end != digits.data() + digits.size()) return signing::kMaxRelease;
  return value;
}

void record_started_release(std::uint64_t release) {
  engine::Settings& settings = engine::Engine::current().settings();
  if (release > started_release() || !settings.has_key(kStartedReleaseSetting)) {
    settings.set(kStartedReleaseSetting, engine::from_utf8(std::to_string(release)));
  }
  // Saved even when the value was there: an earlier save of it may have failed.
  settings.save();
}

void forget_started_release() {
  engine::Engine::current().settings().remove(kStartedReleaseSetting);
}

CheckedCode judge_code(std::vector<std::byte> bytes,
                       const std::optional<std::vector<std::byte>>& signature) {
  const std::optional<std::vector<signing::PublicKey>> keys = code_signing_keys();
  if (!keys) return refused("the app has no usable CodeSigningKey resource");
  if (!signature) return refused("it has no signature");
  std::string why;
  const std::optional<signing::Minisig> minisig = signing::parse_minisig(*signature, &why);
  if (!minisig) return refused("its signature is not a minisign signature: " + why);
  const signing::Digest digest = signing::digest(bytes);
  switch (signing::verify(*minisig, *keys, digest)) {
    case signing::Verdict::ok:
      break;
    case signing::Verdict::unknown_key:
      return refused("it is signed by key id " + signing::key_id_text(minisig->key_id) +
                     ", which is not among the app's keys");
    case signing::Verdict::bad_signature:
      return refused("its signature does not verify");
  }
  const std::optional<signing::ReleaseStatement> statement =
      signing::parse_release_statement(minisig->trusted_comment, &why);
  if (!statement) return refused("its trusted comment is not a release statement: " + why);

  CheckedCode code;
  const std::string running = engine::to_utf8(BootAotRes::AppVersion());
  if (statement->app != running) {
    code.verdict = CodeVerdict::stale;
    code.reason = "it is signed for app version " + quoted(statement->app) +
                  ", and this app is version " + quoted(running);
    return code;
  }
  const std::uint64_t started = started_release();
  if (statement->release < started) {
    return refused("its release " + std::to_string(statement->release) + " is lower than release " +
                   std::to_string(started) + ", which has already started");
  }
  code.verdict = CodeVerdict::usable;
  code.bytes = std::move(bytes);
  code.digest = digest;
  code.release = statement->release;
  return code;
}

CheckedCode check_write_root_code(const engine::Text& name) {
  // No file has the empty name: it names the write root itself.
  if (name.empty()) return CheckedCode{};
  const std::string native = engine::to_utf8(BootAotPath::GetWritePath(name));
  const std::optional<files::Descriptor> file = open_write_file(name);
  if (!file) {
    // Nothing there, a link on the way, or a name that would leave the write root: the read
    // root is used, as for any bundle.
    if (errno == ENOENT || errno == ENOTDIR || errno == EINVAL || errno == EISDIR) {
      return CheckedCode{};
    }
    if (errno == ELOOP) return not_a_file("a symbolic link");
    // A socket cannot be opened at all.
    if (errno == ENXIO) return not_a_file("a socket or a device without a driver");
    return refused(std::string("it cannot be opened: ") + std::strerror(errno));
  }
  struct stat st {};
  if (fstat(file->get(), &st) != 0) return refused("it cannot be examined");
  if (S_ISDIR(st.st_mode)) return CheckedCode{};
  if (!S_ISREG(st.st_mode)) return not_a_file(kind_of(st.st_mode));
  if (static_cast<std::uint64_t>(st.st_size) > kMaxWriteRootCodeBytes) {
    return refused("it has " + std::to_string(st.st_size) + " bytes, more than the " +
                   std::to_string(kMaxWriteRootCodeBytes) + " that write-root code may have");
  }
  std::optional<std::vector<std::byte>> bytes = read_capped(*file, kMaxWriteRootCodeBytes, native);
  if (!bytes) return refused("it grew past the size write-root code may have while it was read");
  SignatureFile signature = read_signature(name);
  if (!signature.problem.empty()) return refused(signature.problem);
  return judge_code(std::move(*bytes), signature.bytes);
}

}  // namespace tarn::boot
