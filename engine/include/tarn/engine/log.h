#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "tarn/engine/explain.h"
#include "tarn/engine/text.h"

namespace tarn::engine {

enum class LogLevel { info, error };

class LogSink {
 public:
  virtual ~LogSink() = default;
  virtual void write(LogLevel level, TextView text) = 0;
};

// Writes "info: <text>" / "error: <text>" to standard output, one line per call, flushed.
class StdoutLogSink final : public LogSink {
 public:
  void write(LogLevel level, TextView text) override;
};

// Keeps every line, for tests.
class RecordingLogSink final : public LogSink {
 public:
  struct Line {
    LogLevel level;
    Text text;
    bool operator==(const Line&) const = default;
  };
  void write(LogLevel level, TextView text) override;
  std::vector<Line> lines() const;

 private:
  mutable std::mutex mutex_;
  std::vector<Line> lines_;
};

// The engine's log: info and error levels, delivered to every installed sink in order. After
// each error-level line, its explanation (if explanations are wanted) goes to the
// explanation sink, before any later line.
class Log {
 public:
  void info(TextView text);
  void error(TextView text);
  // An error-level line and its writer's explanation, made only when explanations are wanted
  // and none given earlier matches the line.
  void error(TextView text, const std::function<Text()>& explain);
  void write(LogLevel level, TextView text);
  void add_sink(std::shared_ptr<LogSink> sink);
  Explanations& explanations() { return explanations_; }

 private:
  std::mutex mutex_;
  std::vector<std::shared_ptr<LogSink>> sinks_;
  Explanations explanations_;
};

}  // namespace tarn::engine
