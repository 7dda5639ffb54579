// tarn-bench-boot: boots the sample game with class-library modules added to its code bundle,
// next to the floor (Mono loading the same modules from loose files and nothing else) and the
// managed peer (C# with ZipArchive and Assembly.Load on the same bundle). Every program runs
// as its own process, in turn, round after round, so that the three share the machine's noise;
// each figure is the median over the rounds, and the table shows ratios of figures measured in
// the same run.
//
// Per set of modules (6, 12, 24, 48 class-library modules; stored and deflated as `tarn-bundle
// pack` packs them, with verdicts, and stored without verdicts, "unvouched"):
//   boot/floor     the player's whole run against the floor process's whole run
//   boot/peer      the same against the peer process's whole run
//   scene/flr      the player run for one frame against the floor's whole run: the boot up to
//                  its switch to the first game scene (the switch itself, the scene's start
//                  and its code come in the frames after), then the settings saved and exit
//   load/floor     the player's LoadDll phase for the added modules against the floor's load
//                  phase for them. The player's phase runs from its "info: B00" line to its
//                  exit, less that span for the sample game alone; the floor's is its own
//                  "load-ms" less the sample game's. With deflated entries the floor inflates
//                  them from the bundle.
//   check/load     the image check alone (all the set's modules, in this process, with the
//                  threads it uses in the player, then on one thread) against the floor's load
//                  of the same modules
//   +peak MB       the player's peak resident memory less the floor's
// and the growth per added megabyte of module, the player's against the floor's.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "parallel_jobs.h"
#include "tarn/image/image.h"
#include "tarn/image/validate_threads.h"
#include "tarn/test_support/temp_dir.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

extern char** environ;

namespace {

constexpr const char* kUsage =
    "usage: tarn-bench-boot --player EXE --floor EXE --peer EXE.exe --bundle-tool EXE\n"
    "                       --package DIR [--rounds N] [--sets 6,12,24,48] [--keep DIR]\n"
    "                       [--expect LINE]\n"
    "Boots the package DIR (the sample game, or any other) with class-library modules from\n"
    "/usr/lib/mono/4.5 added to its code bundle, against the floor and the managed peer, and\n"
    "prints a table of ratios. Every boot must print a line starting with LINE (default\n"
    "\"game: lobby is running\", the sample's). --keep DIR builds the payloads in DIR (new or\n"
    "empty) and leaves them there, to profile.\n";

struct Options {
  fs::path player, floor, peer, bundle_tool, package;
  int rounds = 11;
  std::vector<int> sets = {6, 12, 24, 48};
  fs::path keep;  // where the payloads stay; empty: a temporary folder
  std::string expect = "game: lobby is running";  // what every boot prints when it worked
};

struct Run {
  double total_ms = 0;                // start to exit
  std::optional<double> b00_to_exit;  // the player: from its "info: B00" line to its exit
  std::optional<double> load_ms;      // the floor and the peer: their own load phase
  double peak_mb = 0;
  std::string output;
};

std::string read_text(const fs::path& path) {
  return tarn::test_support::read_file(path);
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) out.push_back(line);
    start = end + 1;
  }
  return out;
}

// Where GNU time writes the peak resident memory of the program it runs, in KiB.
const fs::path& peak_file() {
  static const tarn::test_support::TempDir dir;
  static const fs::path file = dir / "peak-kib";
  return file;
}

// Runs `argv` with standard output read line by line as it comes; fails on an exit status
// above `most_status` (unzip's 1 is a warning, about the bundle's four lead bytes). The program
// runs under GNU time, which reports its peak memory: a child spawned from this process
// directly would count this process's own memory, held when it was spawned, as its peak.
Run run(const std::vector<std::string>& program, int most_status = 0, bool quiet = false) {
  std::vector<std::string> args = {"/usr/bin/time",     "--quiet", "-f", "%M", "-o",
                                   peak_file().string()};
  args.insert(args.end(), program.begin(), program.end());
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  if (quiet) {
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const auto start = Clock::now();
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (spawned != 0) {
    close(out[0]);
    throw std::runtime_error("cannot start " + program[0] + ": " + std::strerror(spawned));
  }
  Run result;
  std::string pending;
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(out[0], buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    const auto now = Clock::now();
    pending.append(buffer, static_cast<std::size_t>(got));
    result.output.append(buffer, static_cast<std::size_t>(got));
    std::size_t end = 0;
    while ((end = pending.find('\n')) != std::string::npos) {
      const std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      if (line == "info: B00") {
        result.b00_to_exit = std::chrono::duration<double, std::milli>(now - start).count();
      } else if (line.rfind("load-ms: ", 0) == 0) {
        result.load_ms = std::stod(line.substr(9));
      }
    }
  }
  close(out[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.total_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  if (result.b00_to_exit) result.b00_to_exit = result.total_ms - *result.b00_to_exit;
  if (!WIFEXITED(status) || WEXITSTATUS(status) > most_status) {
    throw std::runtime_error(program[0] + " failed:\n" + result.output);
  }
  // The last line: GNU time writes a note about a failing status on the line before.
  const std::vector<std::string> peak = lines_of(read_text(peak_file()));
  result.peak_mb = peak.empty() ? 0 : std::stod(peak.back()) / 1024.0;
  return result;
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Whether the run time would load the module: it passes the image check with the rules of a
// module about to be loaded.
bool loadable(const fs::path& path) {
  const std::string bytes = tarn::test_support::read_file(path);
  const auto* first = reinterpret_cast<const std::byte*>(bytes.data());
  const auto result =
      tarn::image::validate_image(std::span(first, bytes.size()), {.platform_calls_marshal = true});
  return std::holds_alternative<tarn::image::AssemblyIdentity>(result);
}

// The class-library modules the sets are drawn from: the 48 largest that the run time loads,
// beside mscorlib (which it has loaded already), in name order so that each set mixes large
// and small.
std::vector<fs::path> candidates() {
  std::vector<std::pair<std::uintmax_t, fs::path>> all;
  for (const auto& entry : fs::directory_iterator("/usr/lib/mono/4.5")) {
    const fs::path path = entry.path();
    if (path.extension() != ".dll" || path.filename() == "mscorlib.dll") continue;
    std::error_code error;
    const auto size = fs::file_size(path, error);  // follows the links into the GAC
    if (!error) all.emplace_back(size, path);
  }
  std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::erase_if(all, [](const auto& entry) { return !loadable(entry.second); });
  if (all.size() > 48) all.resize(48);
  std::vector<fs::path> out;
  for (const auto& [size, path] : all) out.push_back(path);
  std::sort(out.begin(), out.end());
  return out;
}

// One payload: a copy of the package whose code bundle lists the game's modules and then
// `extra` class-library modules, and the same modules as loose files for the floor.
struct Payload {
  fs::path package;
  fs::path bundle;
  std::vector<std::string> loose;    // paths, in manifest order
  std::vector<std::string> entries;  // entry names, in manifest order
  double added_mb = 0;
  std::vector<std::vector<std::byte>> added_images;
};

// How a payload's code bundle is packed.
struct Packing {
  bool deflate = false;
  bool verdicts = true;  // false: packed with --no-verdicts, so every module is checked
  // A hot update: the bundle also lies under the write root, signed for the package's app
  // version, entry by entry (tarn-bundle sign) or whole (--whole-file, as minisign -S signs).
  enum class Update { none, entries, whole } update = Update::none;
  const char* label() const {
    if (update == Update::entries) return deflate ? "hot-defl" : "hot-index";
    if (update == Update::whole) return "hot-whole";
    return !verdicts ? "unvouched" : deflate ? "deflate" : "stored";
  }
};

Payload make_payload(const Options& options, const fs::path& work, const fs::path& game_dir,
                     const std::vector<std::string>& game_lines,
                     const std::vector<fs::path>& library, int extra, Packing packing,
                     const fs::path& home) {
  Payload p;
  const bool deflate = packing.deflate;
  const std::string tag = std::to_string(extra) + "-" + packing.label();
  p.package = work / ("package-" + tag);
  fs::copy(options.package, p.package, fs::copy_options::recursive);
  const fs::path files = work / ("files-" + tag);
  fs::create_directories(files);
  std::string manifest;
  for (const auto& line : game_lines) {
    fs::copy_file(game_dir / line, files / line);
    p.entries.push_back(line);
    manifest += line + "\n";
  }
  for (int i = 0; i < extra; ++i) {
    const std::string line = library[static_cast<std::size_t>(i)].filename().string() + ".bytes";
    fs::copy_file(library[static_cast<std::size_t>(i)], files / line);
    p.entries.push_back(line);
    manifest += line + "\n";
    const std::string bytes = read_text(files / line);
    p.added_mb += static_cast<double>(bytes.size()) / 1e6;
    const auto* first = reinterpret_cast<const std::byte*>(bytes.data());
    p.added_images.emplace_back(first, first + bytes.size());
  }
  tarn::test_support::write_file(files / "ModuleList", manifest);
  for (const auto& e : p.entries) p.loose.push_back((files / e).string());
  p.bundle = p.package / "streaming" / "code.bundle";
  fs::remove(p.bundle);
  std::vector<std::string> pack = {options.bundle_tool.string(), "pack", p.bundle.string(),
                                   (files / "ModuleList").string()};
  for (const auto& e : p.entries) pack.push_back((files / e).string());
  pack.push_back(deflate ? "--deflate" : "--store");
  if (!packing.verdicts) pack.push_back("--no-verdicts");
  run(pack);
  if (packing.update != Packing::Update::none) {
    const fs::path key = work / ("key-" + tag);
    const fs::path resources = p.package / "resources";
    fs::remove(resources / "CodeSigningKey.txt");
    run({options.bundle_tool.string(), "keygen", "--unencrypted", "--secret-key", key.string(),
         "--public-key", (resources / "CodeSigningKey.txt").string()});
    const fs::path update = home / "files" / "code.bundle";
    fs::create_directories(update.parent_path());
    fs::copy_file(p.bundle, update);
    std::vector<std::string> sign = {options.bundle_tool.string(),
                                     "sign",
                                     update.string(),
                                     "--secret-key",
                                     key.string(),
                                     "--app-version-file",
                                     (resources / "AppVersion.txt").string(),
                                     "--release",
                                     "1"};
    if (packing.update == Packing::Update::whole) sign.push_back("--whole-file");
    run(sign);
  }
  return p;
}

// Milliseconds of the image check over the images, with `threads` threads; the median of a
// few passes.
double check_ms(const std::vector<std::vector<std::byte>>& images, unsigned threads) {
  std::vector<double> times;
  for (int pass = 0; pass < 7; ++pass) {
    const auto start = Clock::now();
    for (const auto& image : images) {
      const auto result =
          tarn::image::validate_image_on_threads(image, threads, {.platform_calls_marshal = true});
      if (std::holds_alternative<tarn::image::ImageError>(result)) {
        throw std::runtime_error("a class-library module does not pass the image check: " +
                                 std::get<tarn::image::ImageError>(result).message);
      }
    }
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  return median(times);
}

struct Figures {
  double floor_total, peer_total, boot_total, to_scene_total;
  double floor_load, boot_span;  // the floor's load-ms, the player's B00-to-exit
  double floor_peak, boot_peak;
};

Figures measure(const Options& options, const Payload& p, bool deflate, const fs::path& home) {
  std::vector<double> floor_total, peer_total, boot_total, to_scene_total, floor_load, boot_span,
      floor_peak, boot_peak;
  std::vector<std::string> floor_args = {options.floor.string()};
  if (deflate) {
    floor_args.push_back("--bundle");
    floor_args.push_back(p.bundle.string());
    floor_args.insert(floor_args.end(), p.entries.begin(), p.entries.end());
  } else {
    floor_args.insert(floor_args.end(), p.loose.begin(), p.loose.end());
  }
  const std::vector<std::string> peer_args = {"/usr/bin/mono", options.peer.string(),
                                              p.bundle.string(), "ModuleList"};
  const std::vector<std::string> boot_args = {options.player.string(), p.package.string(), "--home",
                                              home.string()};
  std::vector<std::string> to_scene_args = boot_args;
  to_scene_args.insert(to_scene_args.end(), {"--frames", "1"});
  // Once first, its standard error shown: the home's settings exist from then on, as on a
  // device. The timed runs below keep theirs off the table: each hot-update start prints a note.
  run(boot_args);
  for (int round = 0; round < options.rounds; ++round) {
    // Rotated, so that no program always runs right after the same one.
    for (int k = 0; k < 4; ++k) {
      switch ((round + k) % 4) {
        case 0: {
          const Run r = run(floor_args);
          floor_total.push_back(r.total_ms);
          floor_load.push_back(r.load_ms.value_or(0));
          floor_peak.push_back(r.peak_mb);
          break;
        }
        case 1:
          peer_total.push_back(run(peer_args).total_ms);
          break;
        case 2: {
          // The boot's own frame ends with the first game scene asked for; nothing of the
          // game's scene has run yet.
          const Run r = run(to_scene_args, 0, true);
          if (r.output.rfind("info: B00\n", 0) != 0 ||
              r.output.find("error: ") != std::string::npos) {
            throw std::runtime_error("the player's first frame did not boot:\n" + r.output);
          }
          to_scene_total.push_back(r.total_ms);
          break;
        }
        default: {
          const Run r = run(boot_args, 0, true);
          if (r.output.find("\n" + options.expect) == std::string::npos &&
              r.output.rfind(options.expect, 0) != 0) {
            throw std::runtime_error("the player did not reach the first game scene:\n" + r.output);
          }
          boot_total.push_back(r.total_ms);
          boot_span.push_back(r.b00_to_exit.value_or(0));
          boot_peak.push_back(r.peak_mb);
          break;
        }
      }
    }
  }
  return {median(floor_total), median(peer_total), median(boot_total), median(to_scene_total),
          median(floor_load),  median(boot_span),  median(floor_peak), median(boot_peak)};
}

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw std::runtime_error(a + " needs a value");
      return argv[++i];
    };
    if (a == "--help") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    } else if (a == "--version") {
      std::puts("tarn-bench-boot 1");
      std::exit(0);
    } else if (a == "--player") {
      o.player = value();
    } else if (a == "--floor") {
      o.floor = value();
    } else if (a == "--peer") {
      o.peer = value();
    } else if (a == "--bundle-tool") {
      o.bundle_tool = value();
    } else if (a == "--package") {
      o.package = value();
    } else if (a == "--expect") {
      o.expect = value();
    } else if (a == "--keep") {
      o.keep = value();
    } else if (a == "--rounds") {
      o.rounds = std::max(1, std::stoi(value()));
    } else if (a == "--sets") {
      o.sets.clear();
      for (const auto& s : lines_of([&] {
             std::string v = value();
             std::replace(v.begin(), v.end(), ',', '\n');
             return v;
           }())) {
        o.sets.push_back(std::clamp(std::stoi(s), 0, 48));
      }
    } else {
      throw std::runtime_error("unknown argument " + a + "\n" + kUsage);
    }
  }
  if (o.player.empty() || o.floor.empty() || o.peer.empty() || o.bundle_tool.empty() ||
      o.package.empty()) {
    throw std::runtime_error(std::string("missing arguments\n") + kUsage);
  }
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const Options options = parse(argc, argv);
    const tarn::test_support::TempDir temp;
    const fs::path work = options.keep.empty() ? temp.path() : options.keep;
    fs::create_directories(work);
    // The game's own modules, from the sample package's code bundle: the bundle tool lists
    // them, unzip takes them out (it skips the four lead bytes with a warning).
    const fs::path game_dir = work / "game";
    fs::create_directories(game_dir);
    const fs::path sample_bundle = options.package / "streaming" / "code.bundle";
    run({"/usr/bin/unzip", "-qq", "-o", sample_bundle.string(), "-d", game_dir.string()}, 1, true);
    const std::vector<std::string> game_lines = lines_of(read_text(game_dir / "ModuleList"));
    const std::vector<fs::path> library = candidates();

    std::printf("%d rounds per set; medians; every ratio from figures of this run\n\n",
                options.rounds);
    std::printf("%-13s %6s %9s %9s %9s %9s %9s %9s %10s %10s %9s\n", "set", "MB", "floor ms",
                "boot/flr", "scene/flr", "boot/peer", "peer/flr", "load/flr", "check/load",
                "chk1/load", "+peak MB");
    // Stored and deflated as `tarn-bundle pack` packs them, with the verdicts that spare the
    // player a second check; stored without them, as any other packer would leave them; and
    // as a signed hot update under the write root: stored and deflated signed entry by entry
    // (as pack-code signs), and stored signed whole.
    for (const Packing packing : {Packing{false, true}, Packing{true, true}, Packing{false, false},
                                  Packing{false, true, Packing::Update::entries},
                                  Packing{true, true, Packing::Update::entries},
                                  Packing{false, true, Packing::Update::whole}}) {
      const bool deflate = packing.deflate;
      std::optional<Figures> base;
      std::vector<std::pair<double, Figures>> points;
      for (const int extra : [&] {
             std::vector<int> s = {0};
             s.insert(s.end(), options.sets.begin(), options.sets.end());
             return s;
           }()) {
        const fs::path home = work / ("home-" + std::to_string(extra) + "-" + packing.label());
        const Payload p =
            make_payload(options, work, game_dir, game_lines, library, extra, packing, home);
        const Figures f = measure(options, p, deflate, home);
        if (extra == 0) {
          // The game alone: its scene code runs in the player only, never in the floor or
          // the peer, and every boot below carries it.
          std::printf(
              "  0 %-9s %6s %9.1f %8.2fx %8.2fx %8.2fx %8.2fx   game alone: boot %.1f ms, %.1f of "
              "them from B00 to exit; one frame %.1f ms\n",
              packing.label(), "", f.floor_total, f.boot_total / f.floor_total,
              f.to_scene_total / f.floor_total, f.boot_total / f.peer_total,
              f.peer_total / f.floor_total, f.boot_total, f.boot_span, f.to_scene_total);
          base = f;
          continue;
        }
        points.emplace_back(p.added_mb, f);
        const double boot_load = f.boot_span - base->boot_span;
        const double floor_load = f.floor_load - base->floor_load;
        check_ms(p.added_images, 1);  // once, so that neither timing pays for first touches
        const double check1 = check_ms(p.added_images, 1);
        const double check = check_ms(p.added_images, tarn::image::check_threads());
        std::printf(
            "%3d %-9s %6.1f %9.1f %8.2fx %8.2fx %8.2fx %8.2fx %8.2fx %9.2fx %9.2fx %+9.1f\n", extra,
            packing.label(), p.added_mb, f.floor_total, f.boot_total / f.floor_total,
            f.to_scene_total / f.floor_total, f.boot_total / f.peer_total,
            f.peer_total / f.floor_total, boot_load / floor_load, check / floor_load,
            check1 / floor_load, f.boot_peak - f.floor_peak);
        std::fflush(stdout);
      }
      if (points.size() >= 2) {
        const auto& [mb0, f0] = points.front();
        const auto& [mb1, f1] = points.back();
        const double boot_slope = (f1.boot_total - f0.boot_total) / (mb1 - mb0);
        const double floor_slope = (f1.floor_total - f0.floor_total) / (mb1 - mb0);
        std::printf("    %-9s growth per MB: boot %.2f ms, floor %.2f ms: %.2fx\n", packing.label(),
                    boot_slope, floor_slope, boot_slope / floor_slope);
      }
    }
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tarn-bench-boot: %s\n", e.what());
    return 1;
  }
}
