#pragma once

#include <string>
#include <vector>

namespace tarn::test_support {

struct ProcessResult {
  int exit_code = -1;  // -1 with `signal` set when the process was killed by a signal
  int signal = 0;
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs a program to its end with no standard input and collects both output streams.
ProcessResult run_process(const std::vector<std::string>& argv);

// run_process with standard error on a terminal (a pseudo-terminal of its own; standard output
// stays a pipe), for what a program shows only to a person watching. `err` is what the
// terminal got, line ends as the terminal writes them ("\r\n").
ProcessResult run_process_with_terminal_stderr(const std::vector<std::string>& argv);

// run_process for one program given apart from its arguments, as the suites' tool wrappers call it.
ProcessResult run_program(const std::string& program, std::vector<std::string> args);

}  // namespace tarn::test_support
