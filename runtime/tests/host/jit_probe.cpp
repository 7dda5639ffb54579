// runtime_jit_probe: which damaged module images that pass the image check still abort Mono's
// JIT, and would Mono's IL verifier (mono_method_verify) have refused them first?
//
//   runtime_jit_probe campaign --image M.dll [--dep D.dll]... [--managed DIR] [--seed N]
//                     [--copies N] [--verify LEVEL] [--jobs N] [--keep DIR]
//
// makes damaged copies of M (one to three bytes flipped inside its method bodies, from a fixed
// seed), keeps those that validate_image passes, and runs each in a child process: the
// dependencies load through Host::load_module, M is opened without running its initializer,
// with --verify every method with a body is verified at LEVEL (MonoVerifyStatus flags: 32 is
// NON_STRICT), and unless the verifier reported MONO_VERIFY_ERROR every method that is not
// generic is compiled with mono_compile_method. Each copy's outcome is counted; the copies
// that ended a child by a signal are written to --keep. Not a test: it reports, it asserts
// nothing. The children are this program ("check" and "bodies" modes).

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "managed_call.h"
#include "mono_api.h"
#include "tarn/image/image.h"
#include "tarn/runtime/host.h"
#include "validated_image.h"

extern char** environ;

// mono/metadata/verify.h includes glib.h, which Mono's development package does not install:
// its declarations, and eglib's list cell, as Mono publishes them.
extern "C" {
struct VerifierList {
  void* data;
  VerifierList* next;
};
struct VerifierInfo {
  char* message;
  int status;  // MONO_VERIFY_ERROR = 1, MONO_VERIFY_NOT_VERIFIABLE = 8
  std::int8_t exception_type;
};
VerifierList* mono_method_verify(MonoMethod* method, int level);
void mono_free_verify_list(VerifierList* list);
}

namespace {

namespace fs = std::filesystem;
using tarn::runtime::Host;

constexpr int kVerifyError = 1;

std::vector<char> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::span<const std::byte> as_bytes(const std::vector<char>& data) {
  return std::as_bytes(std::span<const char>(data));
}

void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

bool has_body(const MonoTableInfo* methods, int row) {
  return mono_metadata_decode_row_col(methods, row, MONO_METHOD_RVA) != 0;
}

bool runs_il(MonoMethod* method) {
  std::uint32_t implementation = 0;
  const std::uint32_t flags = mono_method_get_flags(method, &implementation);
  return (flags & (MONO_METHOD_ATTR_ABSTRACT | MONO_METHOD_ATTR_PINVOKE_IMPL)) == 0 &&
         (implementation & (MONO_METHOD_IMPL_ATTR_INTERNAL_CALL | MONO_METHOD_IMPL_ATTR_RUNTIME)) ==
             0;
}

// "bodies": the file offset, header length and code length of every method body.
int bodies(const fs::path& image_path) {
  mono_set_dirs(nullptr, nullptr);
  mono_jit_init_version("probe", "v4.0.30319");
  const tarn::runtime::RunTimeScope scope;
  std::vector<char> bytes = read_file(image_path);
  MonoImageOpenStatus status = MONO_IMAGE_OK;
  MonoImage* image =
      mono_image_open_from_data_with_name(bytes.data(), static_cast<std::uint32_t>(bytes.size()),
                                          /*need_copy=*/0, &status, 0, "/dev/null/probe.dll");
  if (image == nullptr) return 2;
  const MonoTableInfo* methods = mono_image_get_table_info(image, MONO_TABLE_METHOD);
  for (int row = 0; row < mono_table_info_get_rows(methods); ++row) {
    const std::uint32_t rva = mono_metadata_decode_row_col(methods, row, MONO_METHOD_RVA);
    if (rva == 0) continue;
    const auto* body = reinterpret_cast<const unsigned char*>(mono_image_rva_map(image, rva));
    const long offset = reinterpret_cast<const char*>(body) - bytes.data();
    unsigned header = 1;
    unsigned code = body[0] >> 2;
    if ((body[0] & 3) != 2) {  // a fat header
      header = (body[1] >> 4) * 4u;
      code = body[4] | body[5] << 8 | body[6] << 16 | static_cast<unsigned>(body[7]) << 24;
    }
    std::printf("%ld %u %u\n", offset, header, code);
  }
  return 0;
}

// "check": one image in this process, as the campaign describes.
int check(const fs::path& managed, const std::vector<fs::path>& deps, const fs::path& target,
          int verify_level) {
  tarn::runtime::HostOptions options;
  options.managed_dir = managed;
  Host& host = Host::start(options);
  for (const fs::path& dep : deps) host.load_module(as_bytes(read_file(dep)));
  MonoImage* image = nullptr;
  {
    const tarn::runtime::RunTimeScope scope;
    const std::vector<char> bytes = read_file(target);
    try {
      const auto checked = tarn::runtime::ValidatedImage::check(as_bytes(bytes));
      image = mono_assembly_get_image(tarn::runtime::open_assembly(checked));
    } catch (const std::exception& e) {
      say(std::string("load-fault ") + e.what());
      return 0;
    }
  }
  const tarn::runtime::RunTimeScope scope;
  const MonoTableInfo* methods = mono_image_get_table_info(image, MONO_TABLE_METHOD);
  const int rows = mono_table_info_get_rows(methods);
  if (verify_level >= 0) {
    say("verifying");
    for (int row = 0; row < rows; ++row) {
      if (!has_body(methods, row)) continue;
      MonoMethod* method = mono_get_method(image, 0x06000000u | (row + 1), nullptr);
      if (method == nullptr || !runs_il(method)) continue;
      VerifierList* found = mono_method_verify(method, verify_level);
      for (VerifierList* at = found; at != nullptr; at = at->next) {
        const auto* info = static_cast<const VerifierInfo*>(at->data);
        if (info->status == kVerifyError) {
          say(std::string("refused ") + info->message);
          mono_free_verify_list(found);
          return 0;
        }
      }
      mono_free_verify_list(found);
    }
  }
  // Generic definitions are compiled only for their instantiations.
  std::set<std::uint32_t> generic_types;
  std::set<std::uint32_t> generic_methods;
  const MonoTableInfo* params = mono_image_get_table_info(image, MONO_TABLE_GENERICPARAM);
  for (int row = 0; row < mono_table_info_get_rows(params); ++row) {
    const std::uint32_t owner = mono_metadata_decode_row_col(params, row, MONO_GENERICPARAM_OWNER);
    ((owner & 1) != 0 ? generic_methods : generic_types)
        .insert(((owner & 1) != 0 ? 0x06000000u : 0x02000000u) | (owner >> 1));
  }
  say("compiling");
  for (int row = 0; row < rows; ++row) {
    if (!has_body(methods, row)) continue;
    const std::uint32_t token = 0x06000000u | (row + 1);
    MonoMethod* method = mono_get_method(image, token, nullptr);
    if (method == nullptr || !runs_il(method) || generic_methods.contains(token) ||
        generic_types.contains(mono_class_get_type_token(mono_method_get_class(method)))) {
      continue;
    }
    mono_compile_method(method);
  }
  say("compiled");
  return 0;
}

struct Outcome {
  std::string kind;  // compiled, refused, load-fault, verifier-abort, jit-abort, load-abort
  std::string detail;
};

// Runs this program with `args`, its standard output read into lines; standard error dropped.
Outcome run_child(const std::vector<std::string>& args) {
  int out[2];
  if (pipe(out) != 0) return {"spawn-failed", std::strerror(errno)};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (spawned != 0) {
    close(out[0]);
    return {"spawn-failed", std::strerror(spawned)};
  }
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  close(out[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  const auto has = [&](const char* line) { return text.find(line) != std::string::npos; };
  const auto after = [&](const char* prefix) {
    const auto at = text.find(prefix);
    return text.substr(at + std::strlen(prefix), text.find('\n', at) - at - std::strlen(prefix));
  };
  if (WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) != 0)) {
    const std::string how = WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                                                : "exit " + std::to_string(WEXITSTATUS(status));
    if (has("compiling\n")) return {"jit-abort", how};
    if (has("verifying\n")) return {"verifier-abort", how};
    return {"load-abort", how};
  }
  if (has("load-fault ")) return {"load-fault", after("load-fault ")};
  if (has("refused ")) return {"refused", after("refused ")};
  if (has("compiled\n")) return {"compiled", ""};
  return {"no-outcome", text};
}

struct Options {
  fs::path image;
  std::vector<fs::path> deps;
  fs::path managed;
  fs::path keep;
  unsigned seed = 1;
  int copies = 200;
  int verify_level = -1;
  int jobs = 4;
};

int campaign(const Options& options) {
  const fs::path self = fs::read_symlink("/proc/self/exe");
  const std::vector<char> original = read_file(options.image);
  if (original.empty()) {
    std::fprintf(stderr, "cannot read %s\n", options.image.c_str());
    return 2;
  }
  // Where the bodies are, from a child: this process never starts Mono.
  std::vector<std::pair<long, long>> ranges;  // offset, length (header and code)
  {
    const fs::path listing = fs::temp_directory_path() / ("jit-probe-" + std::to_string(getpid()));
    const std::string command =
        self.string() + " bodies " + options.image.string() + " > " + listing.string();
    if (std::system(command.c_str()) != 0) return 2;
    std::ifstream in(listing);
    long offset = 0;
    unsigned header = 0;
    unsigned code = 0;
    while (in >> offset >> header >> code) ranges.emplace_back(offset, header + code);
    fs::remove(listing);
  }
  long total = 0;
  for (const auto& [offset, length] : ranges) total += length;
  if (total == 0) {
    std::fprintf(stderr, "%s has no method bodies\n", options.image.c_str());
    return 2;
  }

  const fs::path work =
      fs::temp_directory_path() / ("jit-probe-copies-" + std::to_string(getpid()));
  fs::create_directories(work);
  if (!options.keep.empty()) fs::create_directories(options.keep);
  std::mt19937 random(options.seed);
  std::vector<fs::path> copies;
  for (int tries = 0;
       static_cast<int>(copies.size()) < options.copies && tries < options.copies * 200; ++tries) {
    std::vector<char> damaged = original;
    for (auto flips = 1 + random() % 3; flips > 0; --flips) {
      long at = static_cast<long>(random() % static_cast<unsigned long>(total));
      for (const auto& [offset, length] : ranges) {
        if (at < length) {
          damaged[static_cast<std::size_t>(offset + at)] ^= static_cast<char>(1 + random() % 255);
          break;
        }
        at -= length;
      }
    }
    if (std::holds_alternative<tarn::image::ImageError>(
            tarn::image::validate_image(as_bytes(damaged)))) {
      continue;
    }
    const fs::path copy =
        work / (std::to_string(options.seed) + "-" + std::to_string(copies.size()) + ".dll");
    std::ofstream(copy, std::ios::binary).write(damaged.data(), static_cast<long>(damaged.size()));
    copies.push_back(copy);
  }

  std::map<std::string, int> counts;
  std::mutex counts_mutex;
  std::atomic<std::size_t> next{0};
  const auto worker = [&] {
    for (std::size_t i; (i = next++) < copies.size();) {
      std::vector<std::string> args{"runtime_jit_probe", "check", options.managed.string(),
                                    std::to_string(options.verify_level), copies[i].string()};
      for (const fs::path& dep : options.deps) args.push_back(dep.string());
      const Outcome outcome = run_child(args);
      const std::lock_guard lock(counts_mutex);
      ++counts[outcome.kind];
      if (outcome.kind.find("abort") != std::string::npos) {
        std::printf("%s: %s (%s)\n", copies[i].filename().c_str(), outcome.kind.c_str(),
                    outcome.detail.c_str());
        if (!options.keep.empty()) {
          fs::copy_file(copies[i], options.keep / copies[i].filename(),
                        fs::copy_options::overwrite_existing);
        }
      }
    }
  };
  std::vector<std::thread> workers;
  for (int n = 0; n < options.jobs; ++n) workers.emplace_back(worker);
  for (std::thread& t : workers) t.join();
  fs::remove_all(work);

  std::printf("%s, seed %u: %zu damaged copies pass the image check\n",
              options.image.filename().c_str(), options.seed, copies.size());
  for (const auto& [kind, count] : counts) std::printf("  %-15s %d\n", kind.c_str(), count);
  return 0;
}

int usage() {
  std::fprintf(stderr,
               "usage: runtime_jit_probe campaign --image M.dll [--dep D.dll]... [--managed DIR]\n"
               "         [--seed N] [--copies N] [--verify LEVEL] [--jobs N] [--keep DIR]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 2 && args[0] == "bodies") return bodies(args[1]);
  if (args.size() >= 4 && args[0] == "check") {
    return check(args[1], std::vector<fs::path>(args.begin() + 4, args.end()), args[3],
                 std::atoi(args[2].c_str()));
  }
  if (args.empty() || args[0] != "campaign") return usage();
  Options options;
  for (std::size_t i = 1; i + 1 < args.size(); i += 2) {
    const std::string& key = args[i];
    const std::string& value = args[i + 1];
    if (key == "--image") {
      options.image = value;
    } else if (key == "--dep") {
      options.deps.emplace_back(value);
    } else if (key == "--managed") {
      options.managed = value;
    } else if (key == "--keep") {
      options.keep = value;
    } else if (key == "--seed") {
      options.seed = static_cast<unsigned>(std::strtoul(value.c_str(), nullptr, 10));
    } else if (key == "--copies") {
      options.copies = std::atoi(value.c_str());
    } else if (key == "--verify") {
      options.verify_level = std::atoi(value.c_str());
    } else if (key == "--jobs") {
      options.jobs = std::max(1, std::atoi(value.c_str()));
    } else {
      return usage();
    }
  }
  if (options.image.empty() || (args.size() - 1) % 2 != 0) return usage();
  return campaign(options);
}
