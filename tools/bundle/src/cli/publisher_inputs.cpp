#include "publisher_inputs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

#include "progress.h"
#include "tarn/engine/text.h"
#include "tarn/files/descriptor.h"
#include "tarn/files/file_error.h"
#include "tarn/files/read.h"
#include "tarn/signing/release_statement.h"
#include "tarn/tools/fault.h"

namespace tarn::tools::cli {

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
        if (error.error() == EISDIR) throw Fault("file " + path + ": not a plain file");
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
  const std::size_t end = text.find_first_of("\r\n");
  if (end != std::string::npos) text.resize(end);
  return text;
}

// Asks on the controlling terminal with echo off; raises Fault when there is none.
std::string password_from_terminal(const std::string& prompt) {
  const files::Descriptor tty(open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY));
  if (!tty) {
    throw Fault("no terminal to ask for the password: give --password-file FILE");
  }
  termios saved{};
  const bool can_hide = tcgetattr(tty.get(), &saved) == 0;
  if (can_hide) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(tty.get(), TCSAFLUSH, &quiet);
  }
  const std::string text = prompt + ": ";
  (void)!write(tty.get(), text.data(), text.size());
  std::string password;
  char c = 0;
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
  if (text) return *text;
  const std::string bytes = read_small_file(file);
  return engine::to_utf8(engine::decode_text(
      std::span(reinterpret_cast<const std::byte*>(bytes.data()), bytes.size())));
}

std::string sign_release(const std::string& file, const signing::SecretKey& key,
                         const std::string& app, std::uint64_t release,
                         const std::string& signature_file, const signing::ReadProgress& progress) {
  try {
    const std::string statement = signing::release_statement_text(app, release);
    signing::sign_file(file, key, statement, signature_file, progress);
    return statement;
  } catch (const signing::SigningError& e) {
    throw Fault(e.what());
  }
}

}  // namespace tarn::tools::cli
