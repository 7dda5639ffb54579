/*
 * Tests that a Log passes its lines on to its sinks, and how StdoutLogSink prints them. The stdout
 * test swaps the process's standard output for a file while CapturedStdout lives, then reads the
 * file back once the capture has ended. The other compares what two recording sinks received.
 */
#include "tarn/engine/log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include "tarn/test_support/temp_dir.h"

namespace tarn::engine {
namespace {

using test_support::read_file;
using test_support::TempDir;

// Points standard output at a file for the life of the object.
class CapturedStdout {
 public:
  explicit CapturedStdout(const std::filesystem::path& file) {
    // Flushed before the switch, so text printed earlier goes to the old output and not into the
    // file.
    std::fflush(stdout);
    saved_ = ::dup(STDOUT_FILENO);
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(fd, STDOUT_FILENO);
    ::close(fd);
  }
  ~CapturedStdout() {
    // Flushed while the file is still in place, or buffered text would miss it and appear on the
    // real output.
    std::fflush(stdout);
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
  }
  // A copy would restore and close the same saved descriptor twice.
  CapturedStdout(const CapturedStdout&) = delete;
  CapturedStdout& operator=(const CapturedStdout&) = delete;

 private:
  int saved_ = -1;
};

TEST(StdoutLogSink, WritesOneLinePerCallInOrderWithOtherOutput) {
  TempDir temp;
  const auto file = temp / "stdout";
  {
    CapturedStdout capture(file);
    Log log;
    log.add_sink(std::make_shared<StdoutLogSink>());
    std::printf("before ");  // still in stdio's buffer: must come out first
    log.info(u"B00");
    log.error(u"21");
    log.error(u"caf\u00E9 \U0001D11E");
    log.info(u"");
    std::printf("after\n");
  }
  EXPECT_EQ(read_file(file),
            "before info: B00\nerror: 21\nerror: caf\xC3\xA9 \xF0\x9D\x84\x9E\ninfo: \nafter\n");
}

TEST(Log, DeliversEveryLineToEverySinkUnchanged) {
  Log log;
  auto first = std::make_shared<RecordingLogSink>();
  auto second = std::make_shared<RecordingLogSink>();
  log.info(u"before any sink");
  log.add_sink(first);
  log.add_sink(second);
  log.info(u"B00");
  log.error(u" B02\n");
  using Line = RecordingLogSink::Line;
  // The line logged before the sinks were added is absent, and the space and newline in the second
  // text stay as given.
  const std::vector<Line> expected{{LogLevel::info, u"B00"}, {LogLevel::error, u" B02\n"}};
  EXPECT_EQ(first->lines(), expected);
  EXPECT_EQ(second->lines(), expected);
}

}  // namespace
}  // namespace tarn::engine
