/*
 * Tests reading local files through FileRequest, which finishes in the background while the caller
 * polls. Each test but the last puts files in a TempDir, starts requests with FileRequest::get,
 * waits with wait_for, and only then looks at the error and the data. A failed request finishes
 * like a good one, with an error text and no bytes. The last two tests cover many requests in
 * flight at once and requests whose handle is dropped early.
 */
#include "tarn/engine/file_request.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tarn/test_support/temp_dir.h"

namespace tarn::engine {
namespace {

using test_support::TempDir;
using test_support::write_file;

// Polls until the request is done. The deadline only keeps a broken build from hanging.
void wait_for(const FileRequest& request) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!request.is_done()) {
    // A fatal assertion returns from this helper only; the calling test goes on to its own checks.
    ASSERT_LT(std::chrono::steady_clock::now(), deadline)
        << "request for " << to_utf8(request.url()) << " never finished";
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

std::string as_string(const std::vector<std::byte>& bytes) {
  // The size is passed along so that NUL bytes in the content do not cut the string short.
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

Text text_of(const std::filesystem::path& path) {
  return from_utf8(path.generic_string());
}

TEST(FileRequestTest, ReadsAPlainPath) {
  TempDir temp;
  // The length of 24 is needed because the literal holds a NUL after 16 bytes, where a string
  // built without it would end. The 0xff byte is not valid UTF-8, so any text conversion of the
  // content would show.
  std::string content("line one\nbinary \0\xff bytes", 24);
  write_file(temp / "data.bin", content);
  auto request = FileRequest::get(text_of(temp / "data.bin"));
  wait_for(*request);
  EXPECT_EQ(request->error(), std::nullopt);
  EXPECT_EQ(as_string(request->data()), content);
  EXPECT_EQ(request->url(), text_of(temp / "data.bin"));
}

TEST(FileRequestTest, ReadsFileUrlsWithPercentEscapes) {
  TempDir temp;
  write_file(temp / "with space" / "n%me #1.txt", "found");
  const std::string dir = (temp / "with space").generic_string();
  std::string escaped_dir;
  // Only spaces are escaped in the directory part. The file name is escaped by hand in the URLs:
  // "n%me #1.txt" becomes "n%25me%20%231.txt", since a bare # would start the fragment.
  for (char c : dir) escaped_dir += c == ' ' ? std::string("%20") : std::string(1, c);
  // The three forms must name the same file: an empty host, the host localhost, and an upper-case
  // scheme with a query and a fragment that are not part of the path.
  const std::string urls[] = {
      "file://" + escaped_dir + "/n%25me%20%231.txt",
      "file://localhost" + escaped_dir + "/n%25me%20%231.txt",
      "FILE://" + escaped_dir + "/n%25me%20%231.txt?query#fragment",
  };
  for (const std::string& url : urls) {
    auto request = FileRequest::get(from_utf8(url));
    wait_for(*request);
    EXPECT_EQ(request->error(), std::nullopt) << url;
    EXPECT_EQ(as_string(request->data()), "found") << url;
  }
}

TEST(FileRequestTest, EmptyFileFinishesWithNoBytesAndNoError) {
  TempDir temp;
  write_file(temp / "empty", "");
  auto request = FileRequest::get(text_of(temp / "empty"));
  wait_for(*request);
  EXPECT_EQ(request->error(), std::nullopt);
  EXPECT_TRUE(request->data().empty());
}

TEST(FileRequestTest, FailuresFinishWithAnErrorNamingThePathAndTheReason) {
  TempDir temp;
  std::filesystem::create_directories(temp / "folder");
  // Nobody opens this pipe for writing, so an ordinary blocking open for reading would wait
  // forever.
  ASSERT_EQ(::mkfifo((temp / "pipe").c_str(), 0600), 0);  // must not block the worker
  const std::string missing = (temp / "missing.txt").generic_string();
  const std::string folder = (temp / "folder").generic_string();
  const std::string pipe = (temp / "pipe").generic_string();
  struct Case {
    std::string url;
    std::string error;
  };
  const Case cases[] = {
      {missing, "cannot read " + missing + ": No such file or directory"},
      {"file://" + missing, "cannot read " + missing + ": No such file or directory"},
      {missing + "/below", "cannot read " + missing + "/below: No such file or directory"},
      {folder, "cannot read " + folder + ": Is a directory"},
      {pipe, "cannot read " + pipe + ": not a regular file"},
      {"/dev/zero", "cannot read /dev/zero: not a regular file"},
      {"", "cannot read '': empty URL"},
      {"http://example.org/a.txt",
       "cannot read http://example.org/a.txt: the scheme 'http' is not supported (local files "
       "only)"},
      {"file:relative.txt", "cannot read file:relative.txt: a file URL must start with file://"},
      {"file://elsewhere/a.txt",
       "cannot read file://elsewhere/a.txt: host 'elsewhere' is not this machine"},
      {"file://", "cannot read file://: no path"},
      {"file:///a%2", "cannot read file:///a%2: bad percent escape at offset 9"},
      {"file:///a%zz", "cannot read file:///a%zz: bad percent escape at offset 9"},
      {"file:///tmp/a%00b", "cannot read file:///tmp/a%00b: the path holds a NUL character"},
      {std::string("/tmp/a\0b", 8), "cannot read /tmp/a\\0b: the path holds a NUL character"},
  };
  for (const Case& c : cases) {
    auto request = FileRequest::get(from_utf8(c.url));
    wait_for(*request);
    ASSERT_TRUE(request->error().has_value()) << c.url;
    EXPECT_EQ(to_utf8(*request->error()), c.error) << c.url;
    EXPECT_TRUE(request->data().empty()) << c.url;
  }
}

TEST(FileRequestTest, ManyConcurrentRequestsAllFinishWithTheirOwnBytes) {
  TempDir temp;
  constexpr int kCount = 200;
  std::vector<std::shared_ptr<FileRequest>> requests;
  for (int i = 0; i < kCount; ++i) {
    // File i holds i times 'x' and then its number, so file 3 is "xxx3". No two files are alike,
    // and bytes delivered to the wrong request cannot pass.
    write_file(temp / (std::string("f").append(std::to_string(i))),
               std::string(static_cast<std::size_t>(i), 'x') + std::to_string(i));
  }
  // Every request is started before the first wait, so that they can overlap.
  for (int i = 0; i < kCount; ++i) {
    requests.push_back(
        FileRequest::get(text_of(temp / (std::string("f").append(std::to_string(i))))));
  }
  for (int i = 0; i < kCount; ++i) {
    wait_for(*requests[i]);
    EXPECT_EQ(requests[i]->error(), std::nullopt);
    EXPECT_EQ(as_string(requests[i]->data()),
              std::string(static_cast<std::size_t>(i), 'x') + std::to_string(i));
  }
}

TEST(FileRequestTest, DroppingRequestsBeforeTheyFinishIsSafe) {
  TempDir temp;
  write_file(temp / "big", std::string(8 << 20, 'b'));
  // The returned pointer is a temporary that dies at the end of the statement, most likely while
  // the 8 MiB are still being read.
  for (int i = 0; i < 20; ++i) FileRequest::get(text_of(temp / "big"));  // dropped at once
  // A later request still works, while the dropped ones finish on their own.
  auto kept = FileRequest::get(text_of(temp / "big"));
  wait_for(*kept);
  EXPECT_EQ(kept->data().size(), std::size_t{8} << 20);
}

}  // namespace
}  // namespace tarn::engine
