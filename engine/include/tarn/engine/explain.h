#pragma once

#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "tarn/engine/text.h"

namespace tarn::engine {

// Receives explanations: for a person reading the log, what an error-level line came from
// (which file, entry, line), and what went wrong without any line at all.
class ExplainSink {
 public:
  virtual ~ExplainSink() = default;
  // Right after the error-level line `logged` reached every log sink: what the engine or the
  // boot shell said about it, or none when nobody said anything.
  virtual void after_error(TextView logged, const std::optional<Text>& explanation) = 0;
  // Something worth knowing that logged no line (a module that never loaded, a resource
  // text that only looks right).
  virtual void note(TextView text) = 0;
  // Something the person running the app should know even when they asked for no
  // explanations (code loading is off, which update loaded): a sink that shows only short
  // causes shows these too. A full sink shows it as a note.
  virtual void notice(TextView text) { note(text); }
};

// Keeps everything, for tests: "after <logged>: <explanation or (none)>", "note: <text>".
class RecordingExplainSink final : public ExplainSink {
 public:
  void after_error(TextView logged, const std::optional<Text>& explanation) override;
  void note(TextView text) override;
  std::vector<Text> lines() const;

 private:
  mutable std::mutex mutex_;
  std::vector<Text> lines_;
};

// The engine's explanation channel. Silent unless a sink is installed: without one nothing
// is kept, and callers ask wanted() before they spend anything on a text. The log calls
// after_error() for each error-level line it wrote, so that the explanation follows its line.
// Explanations never change what the log itself writes. They must not carry secrets (key
// texts, stored values): they name files, entries, lines and reasons.
class Explanations {
 public:
  void set_sink(std::shared_ptr<ExplainSink> sink);
  bool wanted() const;

  // Explains the next error-level line whose text is `logged`, when it comes. Lines are
  // matched in the order the explanations were given.
  void before_error(Text logged, Text explanation);
  // Explains the next error-level line, whatever it says: for a fault about to leave a step,
  // whose report the engine writes once it caught it. `make` runs when that line comes, with
  // its text, so it may say more about the fault the line reports; it must own what it uses.
  void before_any_error(std::function<Text(TextView logged)> make);
  // Passes a note to the sink at once.
  void note(TextView text);
  // Passes a notice (see ExplainSink::notice) to the sink at once.
  void notice(TextView text);

  // Called by the log after it wrote the error-level line `logged` to every log sink. `own`
  // is the explanation its writer gave with it, made only when no earlier one matched.
  void after_error(TextView logged, const std::function<Text()>& own = nullptr);

 private:
  struct Pending {
    std::optional<Text> logged;  // none: the next error-level line
    std::function<Text(TextView logged)> make;
  };
  // Explanations for lines that never came are dropped once this many wait.
  static constexpr std::size_t kMaxPending = 32;
  void keep(Pending pending);

  mutable std::mutex mutex_;
  std::shared_ptr<ExplainSink> sink_;
  std::deque<Pending> pending_;
};

// Explains the fault that leaves the enclosing scope: when the scope ends by an exception,
// the text explains the next error-level line, which is the engine's report of that fault.
// It is made only then, when that line comes (from the line's text), and only when
// explanations are wanted; `make_text` must own what it uses. An ordinary end says nothing.
class ExplainIfFaulted {
 public:
  ExplainIfFaulted(Explanations& explanations, std::function<Text(TextView logged)> make_text)
      : explanations_(explanations),
        make_text_(std::move(make_text)),
        exceptions_at_start_(std::uncaught_exceptions()) {}
  ~ExplainIfFaulted();
  ExplainIfFaulted(const ExplainIfFaulted&) = delete;
  ExplainIfFaulted& operator=(const ExplainIfFaulted&) = delete;

 private:
  Explanations& explanations_;
  std::function<Text(TextView logged)> make_text_;
  int exceptions_at_start_;
};

}  // namespace tarn::engine
