#include "tarn/engine/log.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace tarn::engine {

void StdoutLogSink::write(LogLevel level, TextView text) {
  std::string line = level == LogLevel::info ? "info: " : "error: ";
  line += to_utf8(text);
  line += '\n';
  // Whatever stdio still holds goes first; then the whole line in one write to the
  // descriptor, so that it lands in order between the lines that managed code writes there.
  std::fflush(stdout);
  const char* data = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    ssize_t written = ::write(STDOUT_FILENO, data, left);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;  // standard output is gone; a log line is not worth a fault
    data += written;
    left -= static_cast<std::size_t>(written);
  }
}

void RecordingLogSink::write(LogLevel level, TextView text) {
  std::lock_guard lock(mutex_);
  lines_.push_back(Line{level, Text(text)});
}

std::vector<RecordingLogSink::Line> RecordingLogSink::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

void Log::info(TextView text) {
  write(LogLevel::info, text);
}

void Log::error(TextView text) {
  write(LogLevel::error, text);
}

void Log::error(TextView text, const std::function<Text()>& explain) {
  std::lock_guard lock(mutex_);
  for (const auto& sink : sinks_) sink->write(LogLevel::error, text);
  explanations_.after_error(text, explain);
}

void Log::write(LogLevel level, TextView text) {
  // Held while delivering: lines from several threads reach every sink in one order.
  std::lock_guard lock(mutex_);
  for (const auto& sink : sinks_) sink->write(level, text);
  if (level == LogLevel::error) explanations_.after_error(text);
}

void Log::add_sink(std::shared_ptr<LogSink> sink) {
  if (!sink) return;
  std::lock_guard lock(mutex_);
  sinks_.push_back(std::move(sink));
}

}  // namespace tarn::engine
