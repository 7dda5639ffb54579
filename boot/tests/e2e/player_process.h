#pragma once

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "fixture_package.h"
#include "tarn/test_support/temp_dir.h"

// A player process of its own, with a time limit, and optionally a file-size limit or another
// user (the tests run as root, whom no folder mode stops).
namespace tarn::boot::testing {

struct Finished {
  int exit_code = -1;
  int signal = 0;
  bool hung = false;
  long max_rss_kib = 0;  // the player's peak resident memory
  std::string out;
  std::string err;
};

// A player started on its own, its output going to files beside the home.
class Player {
 public:
  Player(const FixturePackage& p, std::vector<std::string> extra, const std::string& tag,
         std::optional<rlim_t> file_size_limit = std::nullopt,
         std::optional<uid_t> run_as = std::nullopt)
      : out_(p.home().parent_path() / ("out-" + tag)),
        err_(p.home().parent_path() / ("err-" + tag)) {
    // Another user runs a copy beside the home: the build folder may be closed to others.
    std::string exe = TARN_PLAYER_EXE;
    if (run_as) {
      const std::filesystem::path copy = p.home().parent_path() / "tarn-player";
      if (!std::filesystem::exists(copy)) std::filesystem::copy_file(exe, copy);
      std::filesystem::permissions(
          copy, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                    std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                    std::filesystem::perms::others_exec);
      exe = copy.string();
    }
    std::vector<std::string> argv = {exe, p.package().string(), "--home", p.home().string(),
                                     "--print-modules"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    const std::string out = out_.string();
    const std::string err = err_.string();
    // Another user's player starts in the test's folder: the test's own may be closed to it.
    const std::string start_in = p.home().parent_path().string();
    // Made here, not only in the child: a player killed before its child opened them still
    // leaves (empty) output to read.
    for (const std::string& file : {out, err}) {
      const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd >= 0) ::close(fd);
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      // Only async-signal-safe calls between fork and exec.
      const int null_in = ::open("/dev/null", O_RDONLY);
      const int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (null_in < 0 || out_fd < 0 || err_fd < 0) ::_exit(126);
      ::dup2(null_in, 0);
      ::dup2(out_fd, 1);
      ::dup2(err_fd, 2);
      if (file_size_limit) {
        rlimit limit{*file_size_limit, *file_size_limit};
        ::setrlimit(RLIMIT_FSIZE, &limit);
      }
      if (run_as && (::chdir(start_in.c_str()) != 0 || ::setgroups(0, nullptr) != 0 ||
                     ::setgid(*run_as) != 0 || ::setuid(*run_as) != 0)) {
        ::_exit(125);
      }
      ::execv(args[0], args.data());
      ::_exit(127);
    }
  }
  Player(const Player&) = delete;
  Player& operator=(const Player&) = delete;
  ~Player() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  void kill_now() { ::kill(pid_, SIGKILL); }

  // Waits for the end, killing the player when `limit` passes first (a hang).
  Finished finish(std::chrono::seconds limit = std::chrono::seconds(60)) {
    Finished result;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    rusage usage{};
    for (;;) {
      const pid_t done = ::wait4(pid_, &status, WNOHANG, &usage);
      if (done == pid_) break;
      if (std::chrono::steady_clock::now() >= deadline) {
        result.hung = true;
        ::kill(pid_, SIGKILL);
        ::wait4(pid_, &status, 0, &usage);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    pid_ = -1;
    result.max_rss_kib = usage.ru_maxrss;
    if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    result.out = test_support::read_file(out_);
    result.err = test_support::read_file(err_);
    return result;
  }

 private:
  std::filesystem::path out_;
  std::filesystem::path err_;
  pid_t pid_ = -1;
};

// The user that an unprivileged player runs as, when the tests run as root.
constexpr uid_t kNobody = 65534;

// Hands the home to `user`, and lets it reach the package and the home. Everything the player
// reads lies in the test's temporary folder, so the folders above that must let others pass.
inline void hand_home_to(const FixturePackage& p, uid_t user) {
  for (std::filesystem::path above = p.home().parent_path().parent_path();
       above != above.parent_path(); above = above.parent_path()) {
    struct stat info {};
    ASSERT_EQ(::stat(above.c_str(), &info), 0) << above;
    ASSERT_NE(info.st_mode & S_IXOTH, 0u)
        << above << " does not let other users pass: set TMPDIR to a folder that does";
  }
  // Whatever the umask made of them, the package's files are readable and its folders open.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(p.package())) {
    std::filesystem::permissions(entry.path(),
                                 entry.is_directory() ? std::filesystem::perms::others_read |
                                                            std::filesystem::perms::others_exec
                                                      : std::filesystem::perms::others_read,
                                 std::filesystem::perm_options::add);
  }
  std::filesystem::permissions(
      p.package(), std::filesystem::perms::others_read | std::filesystem::perms::others_exec,
      std::filesystem::perm_options::add);
  std::filesystem::permissions(p.home().parent_path(), std::filesystem::perms::owner_all |
                                                           std::filesystem::perms::group_read |
                                                           std::filesystem::perms::group_exec |
                                                           std::filesystem::perms::others_read |
                                                           std::filesystem::perms::others_exec);
  ASSERT_EQ(::lchown(p.home().c_str(), user, user), 0);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(p.home())) {
    ASSERT_EQ(::lchown(entry.path().c_str(), user, user), 0) << entry.path();
  }
}

}  // namespace tarn::boot::testing
