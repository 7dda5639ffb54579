#include "publisher_inputs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <span>

#include "tarn/engine/text.h"
#include "tarn/signing/release_statement.h"
#include "tarn/tools/fault.h"

namespace tarn::tools::cli {
namespace {

// A file descriptor closed when it goes.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

}  // namespace

std::string read_small_file(const std::string& path, std::size_t cap) {
  Fd f{open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)};
  if (f.fd < 0) throw Fault("file " + path + ": cannot be opened: " + std::strerror(errno));
  struct stat st {};
  if (fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    throw Fault("file " + path + ": not a plain file");
  }
  if (static_cast<std::uint64_t>(st.st_size) > cap) {
    throw Fault("file " + path + ": larger than " + std::to_string(cap) + " bytes");
  }
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(f.fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw Fault("file " + path + ": cannot be read: " + std::strerror(errno));
    if (n == 0) return text;
    text.append(buffer, static_cast<std::size_t>(n));
    if (text.size() > cap) throw Fault("file " + path + ": grew past " + std::to_string(cap));
  }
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
  Fd tty{open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY)};
  if (tty.fd < 0) {
    throw Fault("no terminal to ask for the password: give --password-file FILE");
  }
  termios saved{};
  const bool can_hide = tcgetattr(tty.fd, &saved) == 0;
  if (can_hide) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(tty.fd, TCSAFLUSH, &quiet);
  }
  const std::string text = prompt + ": ";
  (void)!write(tty.fd, text.data(), text.size());
  std::string password;
  char c = 0;
  while (read(tty.fd, &c, 1) == 1 && c != '\n' && c != '\r' && password.size() < 4096) {
    password.push_back(c);
  }
  if (can_hide) tcsetattr(tty.fd, TCSAFLUSH, &saved);
  (void)!write(tty.fd, "\n", 1);
  return password;
}

signing::SecretKey read_publisher_key(const std::string& secret_key_file,
                                      const std::string& password_file) {
  const signing::PasswordSource password = [password_file] {
    return password_file.empty() ? password_from_terminal("Password of the secret key")
                                 : password_from_file(password_file);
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
