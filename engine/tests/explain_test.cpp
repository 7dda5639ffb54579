/*
 * Tests how explanations given to a Log are paired with its error lines. Callers leave an
 * explanation ahead of time, either for one error text or for the next error of any text, and the
 * log hands it to the explain sink right after that error is written. Most tests install one
 * Journal as both log sink and explain sink, so a single list shows which line each explanation
 * followed. ExplainIfFaulted is the scoped form, which leaves its explanation only when an
 * exception unwinds it.
 */
#include "tarn/engine/explain.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <vector>

#include "tarn/engine/log.h"

namespace tarn::engine {
namespace {

// Log lines and explanations in the one order they were written.
class Journal final : public LogSink, public ExplainSink {
 public:
  // Explanation lines are indented by two spaces and log lines are not, so a misplaced explanation
  // shows up in the compared list.
  void write(LogLevel level, TextView text) override {
    lines.push_back((level == LogLevel::info ? u"info: " : u"error: ") + Text(text));
  }
  void after_error(TextView, const std::optional<Text>& explanation) override {
    // An error that has no explanation still reaches this sink, with nullopt, and is recorded as
    // "(none)".
    lines.push_back(u"  " + explanation.value_or(u"(none)"));
  }
  void note(TextView text) override { lines.push_back(u"  note " + Text(text)); }
  std::vector<Text> lines;
};

TEST(Explanations, SilentUnlessASinkIsInstalledAndTheLogIsUnchangedEitherWay) {
  Log log;
  auto recorder = std::make_shared<RecordingLogSink>();
  log.add_sink(recorder);
  EXPECT_FALSE(log.explanations().wanted());
  // Given before a sink: kept nowhere, so they explain nothing later.
  log.explanations().before_error(u"31", u"early");
  log.explanations().before_any_error([](TextView) { return Text(u"early too"); });
  log.explanations().note(u"nobody hears this");

  auto journal = std::make_shared<Journal>();
  log.add_sink(journal);
  log.explanations().set_sink(journal);
  EXPECT_TRUE(log.explanations().wanted());
  log.error(u"31");
  log.info(u"B00");
  // Error 31 gets "(none)" although two explanations that would fit it were given above, because
  // no sink was installed at that time.
  EXPECT_EQ(journal->lines, (std::vector<Text>{u"error: 31", u"  (none)", u"info: B00"}));
  using Line = RecordingLogSink::Line;
  EXPECT_EQ(recorder->lines(),
            (std::vector<Line>{{LogLevel::error, u"31"}, {LogLevel::info, u"B00"}}));
}

TEST(Explanations, EachFollowsTheLineItExplainsAndNoOther) {
  Log log;
  auto journal = std::make_shared<Journal>();
  log.add_sink(journal);
  log.explanations().set_sink(journal);
  auto& explain = log.explanations();
  explain.before_error(u"31", u"line 3 names no entry");
  // Explanations are matched by text and not by order: this one was given second but is used
  // first, and the one for 31 waits until its own error comes.
  explain.before_error(u"B02", u"no scene bundle");
  log.error(u"B02");
  log.info(u"31");  // an info line explains nothing and takes nothing
  explain.before_any_error([](TextView logged) { return u"the origin of " + Text(logged); });
  log.error(u"engine: fault");
  log.error(u"31");
  log.error(u"31");  // its explanation was used once already
  explain.note(u"module X never loaded");
  EXPECT_EQ(
      journal->lines,
      (std::vector<Text>{u"error: B02", u"  no scene bundle", u"info: 31", u"error: engine: fault",
                         u"  the origin of engine: fault", u"error: 31", u"  line 3 names no entry",
                         u"error: 31", u"  (none)", u"  note module X never loaded"}));
}

TEST(Explanations, LinesThatNeverCameDoNotPileUp) {
  Log log;
  auto journal = std::make_shared<Journal>();
  log.explanations().set_sink(journal);
  // None of these errors is ever logged. The explanation given after them must still be found for
  // error 12.
  for (int i = 0; i < 10000; ++i) log.explanations().before_error(u"never", u"stale");
  log.explanations().before_error(u"12", u"the signature is missing");
  log.error(u"12");
  // The journal is only the explain sink here, not a log sink, so no "error: 12" line appears.
  EXPECT_EQ(journal->lines, (std::vector<Text>{u"  the signature is missing"}));
}

TEST(ExplainIfFaulted, ExplainsTheNextErrorOnlyWhenAFaultLeavesTheScope) {
  Log log;
  auto journal = std::make_shared<Journal>();
  log.add_sink(journal);
  log.explanations().set_sink(journal);
  int made = 0;
  {
    // This scope ends normally, so its callback must never run and the next error must not mention
    // Main.dll.
    ExplainIfFaulted guard(log.explanations(), [&](TextView) {
      ++made;
      return Text(u"loading entry Main.dll");
    });
  }
  try {
    ExplainIfFaulted guard(log.explanations(), [&](TextView) {
      ++made;
      return Text(u"loading entry GamePlay.dll");
    });
    // A fault caught inside the scope is not one that leaves it.
    try {
      ExplainIfFaulted inner(log.explanations(), [&](TextView) {
        ++made;
        return Text(u"inner");
      });
      throw std::runtime_error("caught inside");
    } catch (const std::runtime_error&) {
    }
    // The inner guard was unwound by the throw, so this error takes its text. The outer guard has
    // not been unwound yet and is left for the error logged after the second throw.
    log.error(u"after the inner fault");
    throw std::runtime_error("image does not parse");
  } catch (const std::runtime_error&) {
    log.error(u"engine: fault: image does not parse");
  }
  // One call for the inner guard and one for GamePlay.dll; the Main.dll guard adds none.
  EXPECT_EQ(made, 2);
  EXPECT_EQ(journal->lines, (std::vector<Text>{u"error: after the inner fault", u"  inner",
                                               u"error: engine: fault: image does not parse",
                                               u"  loading entry GamePlay.dll"}));
}

TEST(ExplainIfFaulted, MakesNoTextWhenNobodyListens) {
  Log log;
  int made = 0;
  try {
    // The fault does leave this scope, but no explain sink is set, so the work of building the
    // text must be skipped.
    ExplainIfFaulted guard(log.explanations(), [&](TextView) {
      ++made;
      return Text(u"unused");
    });
    throw std::runtime_error("fault");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(made, 0);
}

}  // namespace
}  // namespace tarn::engine
