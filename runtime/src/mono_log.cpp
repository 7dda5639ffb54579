#include "mono_log.h"

#include <cstdio>
#include <cstring>

#include "mono_api.h"

namespace tarn::runtime {

namespace {

bool is_error_level(const char* level) {
  return level != nullptr &&
         (std::strcmp(level, "error") == 0 || std::strcmp(level, "critical") == 0);
}

void write_mono_log(const char* /*log_domain*/, const char* log_level, const char* message,
                    mono_bool fatal, void* /*user_data*/) {
  if (!fatal && !is_error_level(log_level)) return;
  const char* text = message != nullptr ? message : "";
  const std::size_t length = std::strlen(text);
  const bool has_newline = length > 0 && text[length - 1] == '\n';
  std::fprintf(stderr, "mono: %s%s", text, has_newline ? "" : "\n");
  if (fatal) {
    // Mono aborts as soon as this returns: what the game printed must not be lost with it.
    std::fprintf(stderr, "mono: fatal error in the run time; the process ends\n");
    std::fflush(stdout);
  }
  std::fflush(stderr);
}

}  // namespace

void route_mono_log() {
  mono_trace_set_log_handler(write_mono_log, nullptr);
}

}  // namespace tarn::runtime
