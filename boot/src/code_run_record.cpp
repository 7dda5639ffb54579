#include "code_run_record.h"

#include <fcntl.h>
#include <sodium.h>

#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "boot_explain.h"
#include "hot_update_dir.h"
#include "tarn/engine/engine.h"

namespace tarn::boot {
namespace {

constexpr const char* kLastCodeFile = "last-code";
constexpr std::size_t kMaxRecordBytes = 8192;

struct ChosenCode {
  std::string code;  // "update", "shipped" or "none"
  engine::Text path;
  std::string digest;  // lowercase hexadecimal; updates only
  std::uint64_t release = 0;
};

// The update chosen, for the notice once it loaded. The boot runs on the main thread, once per
// process.
std::optional<ChosenCode> chosen;

// A path on one line: control characters (a line end) as '?'.
std::string one_line(const engine::Text& path) {
  std::string line = engine::to_utf8(path);
  for (char& c : line) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  }
  return line;
}

std::string text_of(const ChosenCode& code) {
  std::string text = "code: " + code.code + "\n";
  if (!code.path.empty()) text += "file: " + one_line(code.path) + "\n";
  if (code.code == "update") {
    text += "digest: " + code.digest + "\nrelease: " + std::to_string(code.release) + "\n";
  }
  return text;
}

void write_record(const ChosenCode& code) {
  try {
    const std::string data = data_dir_native();
    // Only an update makes the folder (its trial did already); shipped code alone leaves a
    // home that never saw an update as it is.
    const std::optional<DirFd> hot = open_hot_update_dir_if_present();
    if (!hot) return;
    const std::string text = text_of(code);
    if (read_small_file_at(hot->get(), kLastCodeFile, kMaxRecordBytes) == text) return;
    write_durably(hot->get(), kLastCodeFile, text,
                  data + "/" + std::string(kHotUpdateDir) + "/" + kLastCodeFile);
  } catch (const std::exception& fault) {
    explain::code_record_not_written(fault.what());
  }
}

}  // namespace

void chose_shipped_code(const engine::Text& read_path) {
  chosen.reset();
  write_record(ChosenCode{"shipped", read_path, {}, 0});
}

void chose_update_code(const engine::Text& write_path, const signing::Digest& digest,
                       std::uint64_t release) {
  std::string hex(digest.size() * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), digest.data(), digest.size());
  hex.pop_back();  // the terminating NUL
  chosen = ChosenCode{"update", write_path, hex, release};
  write_record(*chosen);
}

void chose_no_code() {
  chosen.reset();
  write_record(ChosenCode{"none", {}, {}, 0});
}

void loading_ended(std::int32_t result) {
  const std::optional<ChosenCode> code = std::exchange(chosen, std::nullopt);
  if (code && result == 0) explain::update_loaded(code->path, code->release, code->digest);
}

}  // namespace tarn::boot
