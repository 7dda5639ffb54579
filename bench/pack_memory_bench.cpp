// Peak memory of `tarn-bundle pack --dir` over growing payloads, each packed in a child process
// whose peak resident set the kernel reports (wait4). The baseline, in the same run, is the
// same command over a 1 KiB folder; beside it, the same payloads packed with every input
// held in memory first (as the packer used to), for contrast. Streaming keeps the peak flat.
//
//   tarn_bench_pack_memory [MiB...]     default: 16 64 256
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "tarn/files/atomic_file.h"
#include "tarn/test_support/temp_dir.h"
#include "tarn/tools/bundle_writer.h"

namespace {

namespace fs = std::filesystem;

// A folder of `mib` MiB in 4 MiB files of bytes that deflate cannot shrink much.
void make_payload(const fs::path& dir, std::size_t mib) {
  fs::create_directories(dir);
  std::mt19937_64 random(mib);
  std::vector<std::uint64_t> chunk((1u << 20) / sizeof(std::uint64_t));
  for (std::size_t file = 0; file * 4 < mib; ++file) {
    tarn::files::AtomicFile out(dir / ("part" + std::to_string(file) + ".bin"), {});
    for (std::size_t m = 0; m < 4 && file * 4 + m < mib; ++m) {
      for (auto& word : chunk) word = random();
      out.write(std::as_bytes(std::span(chunk)));
    }
    out.commit();
  }
}

// Runs argv in a child; its peak resident set in KiB, or -1 when it failed.
long peak_kib(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  // The child's standard output goes to /dev/null: only its peak is of interest.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t child = -1;
  const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  struct rusage usage {};
  if (child < 0 || wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    return -1;
  }
  return usage.ru_maxrss;
}

// The child of the contrast runs: reads every input into memory, then packs.
int pack_in_memory(const char* out, const char* dir) {
  try {
    const auto entries = tarn::tools::entries_from_directory(dir);
    tarn::tools::write_bundle(out, entries, tarn::tools::Compression::deflate);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--in-memory") == 0)
    return pack_in_memory(argv[2], argv[3]);
  std::vector<std::size_t> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::strtoul(argv[i], nullptr, 10));
  if (sizes.empty()) sizes = {16, 64, 256};

  const tarn::test_support::TempDir temp;
  const std::string tool = TARN_BUNDLE_EXE;
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  tarn::files::write_atomic(temp / "small.txt", std::string(1024, 's'), {});
  fs::create_directories(temp / "small");
  fs::rename(temp / "small.txt", temp / "small" / "small.txt");
  const long baseline = peak_kib(
      {tool, "pack", (temp / "small.bundle").string(), "--dir", (temp / "small").string()});
  std::printf("baseline: tarn-bundle pack of 1 KiB, peak RSS %ld KiB\n\n", baseline);
  std::printf("%10s %16s %8s %18s %8s\n", "payload", "streamed peak", "ratio", "in-memory peak",
              "ratio");
  for (const std::size_t mib : sizes) {
    const fs::path dir = temp / ("payload" + std::to_string(mib));
    make_payload(dir, mib);
    const std::string out = (temp / "out.bundle").string();
    const long streamed = peak_kib({tool, "pack", out, "--dir", dir.string()});
    const long in_memory = peak_kib({self, "--in-memory", out, dir.string()});
    std::printf("%6zu MiB %12ld KiB %8.2f %14ld KiB %8.2f\n", mib, streamed,
                static_cast<double>(streamed) / static_cast<double>(baseline), in_memory,
                static_cast<double>(in_memory) / static_cast<double>(baseline));
    fs::remove_all(dir);
  }
  return 0;
}
