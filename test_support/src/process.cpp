/*
 * Starts a program, collects what it writes and reports how it ended. The public functions only
 * prepare descriptors or arguments; run_into does the work for both the pipe and the terminal
 * variant. It hands the writing ends to the child, closes its own copies, reads both streams until
 * they end and only then waits for the exit status.
 */
#include "tarn/test_support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

extern char** environ;

namespace tarn::test_support {

namespace {

// Runs argv with standard input from /dev/null and standard output and error into the write
// ends given (closed here), reading the read ends to their end.
ProcessResult run_into(const std::vector<std::string>& argv, int out_pipe[2], int err_pipe[2]) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // Descriptors made by dup2 are not close-on-exec, so 1 and 2 survive the exec while the
  // originals behind them close.
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);

  std::vector<char*> args;
  // The pointers refer to argv's own strings, which outlive the call; the list must end with a
  // null pointer.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // While the parent held a writing end, the reads below would never see the end of the stream.
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (rc != 0) {
    close(out_pipe[0]);
    close(err_pipe[0]);
    throw std::runtime_error("run_process: cannot start " + argv[0]);
  }

  ProcessResult result;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_fds = 2;
  char buf[65536];
  // Both streams are read side by side. Draining one first could hang: a child blocked on the
  // other's full pipe would never finish.
  while (open_fds > 0) {
    // A failed poll, for instance one interrupted by a signal, is tried again.
    if (poll(fds, 2, -1) < 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      // A terminal's reading side gives EIO once the last writer closed it.
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else {
        close(fds[i].fd);
        // poll skips negative descriptors, so a finished stream is left out of later rounds.
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // For a child killed by a signal exit_code keeps its -1 and `signal` is set instead.
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

}  // namespace

ProcessResult run_process(const std::vector<std::string>& argv) {
  if (argv.empty()) throw std::invalid_argument("run_process: empty argv");
  int out_pipe[2];
  int err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("run_process: pipe failed");
  }
  return run_into(argv, out_pipe, err_pipe);
}

ProcessResult run_process_with_terminal_stderr(const std::vector<std::string>& argv) {
  if (argv.empty()) throw std::invalid_argument("run_process: empty argv");
  int out_pipe[2];
  int terminal[2];  // {reading side, the program's side}
  if (pipe2(out_pipe, O_CLOEXEC) != 0 ||
      openpty(&terminal[0], &terminal[1], nullptr, nullptr, nullptr) != 0) {
    throw std::runtime_error("run_process: pipe or terminal failed");
  }
  // openpty takes no close-on-exec flag, so it is set afterwards; the child then keeps only its
  // copy at 2.
  fcntl(terminal[0], F_SETFD, FD_CLOEXEC);
  fcntl(terminal[1], F_SETFD, FD_CLOEXEC);
  return run_into(argv, out_pipe, terminal);
}

ProcessResult run_program(const std::string& program, std::vector<std::string> args) {
  // The program's name becomes argv[0], which posix_spawnp also looks up in PATH.
  args.insert(args.begin(), program);
  return run_process(args);
}

}  // namespace tarn::test_support
