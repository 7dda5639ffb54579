// The threads that check module images ahead of their loads, without Mono: every outcome is the
// one-thread check's outcome of the very bytes handed over, whichever thread ran it and in
// whatever order the threads got to it, and no thread is left once the checks are destroyed.
#include "tarn/runtime/check_ahead.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "pending_check.h"
#include "tarn/image/image.h"
#include "tarn/image/validate_threads.h"

namespace tarn::runtime {
namespace {

using Image = std::vector<std::byte>;

Image read_image(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto* p = reinterpret_cast<const std::byte*>(raw.data());
  return {p, p + raw.size()};
}

// Real images, some of several MB, and copies of them damaged in ways the check refuses at
// different depths: cut short, a byte flipped in the headers, in the tables, in the code.
std::vector<Image> images() {
  std::vector<Image> all;
  for (const char* name : {"System.Xml.dll", "System.dll", "System.Core.dll", "Mono.Posix.dll",
                           "System.Numerics.dll", "Mono.Security.dll"}) {
    const Image image = read_image(std::filesystem::path(TARN_CLASS_LIBRARY) / name);
    all.push_back(image);
    all.emplace_back(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(image.size() / 3));
    for (const std::size_t at : {std::size_t{0x80}, image.size() / 5, image.size() / 2}) {
      Image flipped = image;
      flipped[at] ^= std::byte{0x5A};
      all.push_back(std::move(flipped));
    }
  }
  return all;
}

std::string describe(const PendingCheck::Outcome& outcome) {
  if (const auto* error = std::get_if<image::ImageError>(&outcome)) {
    return "refused at " + std::to_string(error->offset) + ": " + error->message;
  }
  return "passed: " + std::get<image::AssemblyIdentity>(outcome).name;
}

unsigned threads_now() {
  unsigned count = 0;
  if (DIR* tasks = ::opendir("/proc/self/task")) {
    while (const dirent* entry = ::readdir(tasks)) {
      if (entry->d_name[0] != '.') ++count;
    }
    ::closedir(tasks);
  }
  return count;
}

// The count of threads once it is `expected`, or after 5 s. A joined thread may still be listed
// for a moment: the kernel wakes the joiner as the thread exits, before it takes the thread out
// of the process's list.
unsigned threads_when(unsigned expected) {
  unsigned count = threads_now();
  for (int i = 0; i < 5000 && count != expected; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    count = threads_now();
  }
  return count;
}

TEST(CheckAhead, EveryOutcomeIsTheOneThreadChecksOfTheBytesHandedOver) {
  const std::vector<Image> all = images();
  std::vector<std::string> expected;
  for (const Image& image : all) {
    expected.push_back(
        describe(image::validate_image_on_threads(image, 1, image::kRunTimeLoadRules)));
  }
  for (const unsigned threads : {0u, 1u, 3u, 4u}) {
    ImageCheckAhead checks(threads);
    EXPECT_EQ(checks.threads(), 0u);
    std::vector<PendingImage> pending;
    std::vector<const std::byte*> handed;
    for (std::size_t i = 0; i < all.size(); ++i) {
      Image copy = all[i];
      handed.push_back(copy.data());
      // Every third one is left to the taker, as the loader does for a line read in its turn.
      pending.push_back(i % 3 == 2 ? checks.keep_for_loader(std::move(copy))
                                   : checks.submit(std::move(copy)));
    }
    EXPECT_EQ(checks.threads(), threads);
    for (std::size_t i = 0; i < pending.size(); ++i) {
      PendingCheck& check = *PendingImageAccess::of(pending[i]);
      EXPECT_EQ(pending[i].size(), all[i].size());
      check.finish();
      EXPECT_EQ(describe(check.outcome()), expected[i]) << "image " << i << ", " << threads;
      // The bytes checked are the bytes handed over, where they were, and they are handed on
      // from there.
      EXPECT_EQ(check.bytes().data(), handed[i]);
      const std::unique_ptr<const Image> taken = check.take_bytes();
      EXPECT_EQ(taken->data(), handed[i]);
      EXPECT_EQ(*taken, all[i]);
    }
  }
}

TEST(CheckAhead, NoThreadOutlivesTheChecksWhateverIsLeftQueued) {
  const std::vector<Image> all = images();
  const unsigned before = threads_now();
  for (int round = 0; round < 5; ++round) {
    std::optional<ImageCheckAhead> checks(std::in_place, 4u);
    std::vector<PendingImage> pending;
    for (int copy = 0; copy < 4; ++copy) {
      for (const Image& image : all) pending.push_back(checks->submit(Image(image)));
    }
    EXPECT_EQ(threads_when(before + 4), before + 4);
    // Half are dropped, some while being checked; the checks are destroyed with work queued
    // and the rest still held, as when the boot ends at a failing line.
    pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(pending.size() / 2), pending.end());
    checks.reset();
    EXPECT_EQ(threads_when(before), before);
  }
}

TEST(CheckAhead, ACheckNotBegunIsRunByItsTakerEvenWithoutThreads) {
  const Image image = read_image(std::filesystem::path(TARN_CLASS_LIBRARY) / "System.Xml.dll");
  std::optional<PendingImage> pending;
  {
    ImageCheckAhead checks(0);
    pending.emplace(checks.submit(Image(image)));
  }
  // Its threads gone (there were none), the taker still gets the outcome.
  PendingCheck& check = *PendingImageAccess::of(*pending);
  check.finish();
  EXPECT_EQ(describe(check.outcome()), "passed: System.Xml");
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// Hands six checks over while the address space in use is all there is, and a little more:
// enough for the checks, not for a thread's stack. Exits 0 when no thread started and every
// check still ended, run by its taker, with the one-thread check's outcome.
[[noreturn]] void check_without_room_for_threads() {
  const Image image = read_image(std::filesystem::path(TARN_CLASS_LIBRARY) / "System.Xml.dll");
  std::vector<Image> copies(6, image);
  ImageCheckAhead checks(4);
  std::vector<PendingImage> pending;
  pending.reserve(copies.size());
  rlimit saved{};
  std::ifstream status("/proc/self/status");
  std::string line;
  rlim_t in_use = 0;
  while (std::getline(status, line)) {
    if (line.starts_with("VmSize:")) in_use = std::stoull(line.substr(7)) * 1024;
  }
  if (in_use == 0 || ::getrlimit(RLIMIT_AS, &saved) != 0) std::_Exit(2);
  rlimit tight = saved;
  tight.rlim_cur = in_use + (1u << 20);
  if (::setrlimit(RLIMIT_AS, &tight) != 0) std::_Exit(3);
  for (Image& copy : copies) pending.push_back(checks.submit(std::move(copy)));
  if (::setrlimit(RLIMIT_AS, &saved) != 0) std::_Exit(4);
  if (checks.threads() != 0 || checks.most_threads() != 0) std::_Exit(5);
  for (PendingImage& p : pending) {
    PendingCheck& check = *PendingImageAccess::of(p);
    check.finish();
    if (describe(check.outcome()) != "passed: System.Xml") std::_Exit(6);
  }
  std::_Exit(0);
}

#endif

// A thread the system will not start leaves fewer threads, or none, and every check still
// ends. In a process of its own (a death test), so that no stack of an earlier test's threads
// is at hand to be reused.
TEST(CheckAhead, ThreadsThatCannotStartOnlyMeanLessParallelism) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' shadow memory leaves no address-space limit to set";
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(check_without_room_for_threads(), ::testing::ExitedWithCode(0), "");
#endif
}

TEST(CheckAhead, ThreadsForTheMachineLeaveOneForTheLoads) {
  const unsigned threads = ImageCheckAhead::threads_for_machine();
  EXPECT_LE(threads, 2u);
  if (image::usable_processors() > 1) {
    EXPECT_GE(threads, 1u);
    EXPECT_LT(threads, image::usable_processors());
  }
}

// A container's CPU set, or taskset, narrows the processors: the threads follow what this
// thread may run on, not the machine's count.
TEST(CheckAhead, ThreadsFollowTheProcessorsThisThreadMayRunOn) {
  cpu_set_t saved;
  ASSERT_EQ(::sched_getaffinity(0, sizeof saved, &saved), 0);
  struct Restore {
    cpu_set_t& mask;
    ~Restore() { ::sched_setaffinity(0, sizeof mask, &mask); }
  } restore{saved};
  std::vector<int> processors;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &saved)) processors.push_back(cpu);
  }
  for (const std::size_t count : {1u, 2u, 3u, 4u}) {
    if (processors.size() < count) break;
    cpu_set_t narrow;
    CPU_ZERO(&narrow);
    for (std::size_t i = 0; i < count; ++i) CPU_SET(processors[i], &narrow);
    ASSERT_EQ(::sched_setaffinity(0, sizeof narrow, &narrow), 0);
    EXPECT_EQ(image::usable_processors(), count);
    EXPECT_EQ(ImageCheckAhead::threads_for_machine(),
              std::min(static_cast<unsigned>(count) - 1, 2u))
        << count;
  }
}

// While the one queue thread checks a large image, the loader waiting for it checks what was
// queued after it, so the next line's check is done by the time the first one is. The first
// check is held in its gate until the second one runs, so that no scheduling can end it first
// (held 10 s at most: a loader that never takes the second fails the test, not hangs it).
TEST(CheckAhead, TheLoaderWaitingOnAThreadChecksTheNextOnesItself) {
  const std::filesystem::path library(TARN_CLASS_LIBRARY);
  ImageCheckAhead checks(1);
  std::atomic<bool> second_ran{false};
  PendingImage first =
      checks.submit(read_image(library / "mscorlib.dll"), [&](std::span<const std::byte>) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!second_ran && std::chrono::steady_clock::now() < until) {
          std::this_thread::yield();
        }
        return true;
      });
  PendingCheck& large = *PendingImageAccess::of(first);
  while (!large.begun()) std::this_thread::yield();
  PendingImage second =
      checks.submit(read_image(library / "System.Numerics.dll"), [&](std::span<const std::byte>) {
        second_ran = true;
        return true;
      });
  PendingCheck& small = *PendingImageAccess::of(second);

  large.finish();
  EXPECT_EQ(describe(large.outcome()), "passed: mscorlib");
  EXPECT_TRUE(small.is_done()) << "the loader waited idle while the next check was queued";
  small.finish();
  EXPECT_EQ(describe(small.outcome()), "passed: System.Numerics");
}

// A gate handed over with an image runs first (after the image is made, for one handed over to
// be made), on the thread that checks it, over the very bytes handed over: an image that fails it
// is never checked further (its outcome stays unset) and says so; one that passes gets the check it
// was handed over for, the full one or only the reading of its assembly record.
TEST(CheckAhead, AGateRunsFirstOverTheBytesHandedOver) {
  const Image image = read_image(std::filesystem::path(TARN_CLASS_LIBRARY) / "System.Numerics.dll");
  Image damaged = image;
  damaged[damaged.size() / 2] ^= std::byte{0x5A};
  const auto same_as = [](const Image& expected) {
    return [expected](std::span<const std::byte> bytes) {
      return bytes.size() == expected.size() &&
             std::equal(bytes.begin(), bytes.end(), expected.begin());
    };
  };
  for (const unsigned threads : {0u, 2u}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    ImageCheckAhead checks(threads);
    PendingImage passing = checks.submit(Image(image), same_as(image));
    PendingImage failing = checks.submit(Image(damaged), same_as(image));
    PendingImage throwing = checks.submit(Image(image), [](std::span<const std::byte>) -> bool {
      throw std::runtime_error("gate broke");
    });
    // Vouched for before: its gate, then only its assembly record read.
    PendingImage vouched = checks.submit(Image(image), same_as(image), true);
    PendingImage ungated = checks.submit(Image(image));
    // Made on the thread that checks it: what the maker makes is what is gated and checked.
    PendingImage made =
        checks.submit_to_make([&image] { return std::optional(image); }, same_as(image));
    PendingImage unmade =
        checks.submit_to_make([] { return std::optional<Image>(); }, same_as(image));

    EXPECT_TRUE(passing.passes_gate());
    EXPECT_EQ(describe(PendingImageAccess::of(passing)->outcome()), "passed: System.Numerics");
    EXPECT_FALSE(failing.passes_gate());
    EXPECT_TRUE(PendingImageAccess::of(failing)->gate_failed());
    EXPECT_FALSE(throwing.passes_gate());
    EXPECT_TRUE(vouched.passes_gate());
    EXPECT_EQ(describe(PendingImageAccess::of(vouched)->outcome()), "passed: System.Numerics");
    EXPECT_TRUE(ungated.passes_gate());
    EXPECT_TRUE(made.has_bytes());
    EXPECT_TRUE(made.passes_gate());
    EXPECT_EQ(made.size(), image.size());
    EXPECT_EQ(describe(PendingImageAccess::of(made)->outcome()), "passed: System.Numerics");
    EXPECT_FALSE(unmade.has_bytes());
    EXPECT_FALSE(unmade.passes_gate());
  }
}

}  // namespace
}  // namespace tarn::runtime
