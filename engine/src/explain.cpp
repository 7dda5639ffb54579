#include "tarn/engine/explain.h"

#include <utility>

namespace tarn::engine {

void RecordingExplainSink::after_error(TextView logged, const std::optional<Text>& explanation) {
  std::lock_guard lock(mutex_);
  lines_.push_back(u"after " + Text(logged) + u": " + explanation.value_or(u"(none)"));
}

void RecordingExplainSink::note(TextView text) {
  std::lock_guard lock(mutex_);
  lines_.push_back(u"note: " + Text(text));
}

std::vector<Text> RecordingExplainSink::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

void Explanations::set_sink(std::shared_ptr<ExplainSink> sink) {
  std::lock_guard lock(mutex_);
  sink_ = std::move(sink);
  if (!sink_) pending_.clear();
}

bool Explanations::wanted() const {
  std::lock_guard lock(mutex_);
  return sink_ != nullptr;
}

void Explanations::keep(Pending pending) {
  std::lock_guard lock(mutex_);
  if (!sink_) return;
  if (pending_.size() == kMaxPending) pending_.pop_front();
  pending_.push_back(std::move(pending));
}

void Explanations::before_error(Text logged, Text explanation) {
  keep(Pending{std::move(logged),
               [explanation = std::move(explanation)](TextView) { return explanation; }});
}

void Explanations::before_any_error(std::function<Text(TextView logged)> make) {
  if (make) keep(Pending{std::nullopt, std::move(make)});
}

void Explanations::note(TextView text) {
  std::lock_guard lock(mutex_);
  if (sink_) sink_->note(text);
}

void Explanations::notice(TextView text) {
  std::lock_guard lock(mutex_);
  if (sink_) sink_->notice(text);
}

void Explanations::after_error(TextView logged, const std::function<Text()>& own) {
  std::lock_guard lock(mutex_);
  if (!sink_) return;
  std::optional<Text> explanation;
  // What was said before the line knows more (the entry being loaded when a fault left) than
  // what its writer can say after catching it.
  // The line is written already: an explanation that cannot be made is left out.
  for (auto it = pending_.begin(); it != pending_.end(); ++it) {
    if (!it->logged || *it->logged == logged) {
      const Pending pending = std::move(*it);
      pending_.erase(it);
      try {
        explanation = pending.make(logged);
      } catch (...) {
      }
      break;
    }
  }
  if (!explanation && own) {
    try {
      explanation = own();
    } catch (...) {
    }
  }
  sink_->after_error(logged, explanation);
}

ExplainIfFaulted::~ExplainIfFaulted() {
  if (std::uncaught_exceptions() <= exceptions_at_start_ || !explanations_.wanted()) return;
  // A fault is on its way out already: nothing here may raise another.
  try {
    explanations_.before_any_error(std::move(make_text_));
  } catch (...) {
  }
}

}  // namespace tarn::engine
