#include "tarn/image/module_verdicts.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <new>

#include "tarn/image/image.h"

namespace tarn::image {

namespace {

constexpr std::string_view kHeading = "tarn module verdicts 1";
constexpr std::string_view kCheck = "check ";
constexpr std::string_view kPass = "pass ";

bool is_hex(std::string_view text) {
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Takes the next space-delimited field off the front of `rest`; none when there is no space.
std::optional<std::string_view> field(std::string_view& rest) {
  const std::size_t space = rest.find(' ');
  if (space == std::string_view::npos || space == 0) return std::nullopt;
  const std::string_view out = rest.substr(0, space);
  rest.remove_prefix(space + 1);
  return out;
}

template <class T>
std::optional<T> number(std::string_view text, int base) {
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// A "pass" record: size, CRC-32, name; none when it is not one.
std::optional<std::pair<std::string_view, ModuleVerdicts::Checked>> pass_record(
    std::string_view rest) {
  const std::optional<std::string_view> size = field(rest);
  const std::optional<std::string_view> crc = field(rest);
  if (!size || !crc || crc->size() != 8 || !is_hex(*crc) || rest.empty()) return std::nullopt;
  // Decimal digits only: from_chars takes no sign, space or prefix.
  if ((*size)[0] == '0' && size->size() > 1) return std::nullopt;
  const auto bytes = number<std::uint64_t>(*size, 10);
  const auto sum = number<std::uint32_t>(*crc, 16);
  if (!bytes || !sum) return std::nullopt;
  return std::pair{rest, ModuleVerdicts::Checked{*bytes, *sum}};
}

}  // namespace

bool ModuleVerdicts::vouches_for(std::string_view name, std::uint64_t size,
                                 std::uint32_t crc) const {
  if (check != check_id()) return false;
  const auto found = passed.find(name);
  return found != passed.end() && found->second.size == size && found->second.crc32 == crc;
}

std::string format_verdicts(const ModuleVerdicts& verdicts) {
  std::string text = std::string(kHeading) + "\n" + std::string(kCheck) + verdicts.check + "\n";
  for (const auto& [name, checked] : verdicts.passed) {
    char crc[9];
    std::snprintf(crc, sizeof crc, "%08x", static_cast<unsigned>(checked.crc32));
    text += std::string(kPass) + std::to_string(checked.size) + " " + crc + " " + name + "\n";
  }
  return text;
}

std::optional<ModuleVerdicts> parse_verdicts(std::string_view text, std::string& why_not) noexcept {
  try {
    ModuleVerdicts verdicts;
    std::size_t line_number = 0;
    bool checked = false;
    while (!text.empty()) {
      ++line_number;
      const std::size_t end = text.find('\n');
      if (end == std::string_view::npos) {
        why_not = "line " + std::to_string(line_number) + " has no line feed at its end";
        return std::nullopt;
      }
      const std::string_view line = text.substr(0, end);
      text.remove_prefix(end + 1);
      const auto fail = [&](const char* reason) {
        why_not = "line " + std::to_string(line_number) + ": " + reason;
        return std::nullopt;
      };
      if (line_number == 1) {
        if (line != kHeading) return fail("is not \"tarn module verdicts 1\"");
      } else if (line_number == 2) {
        const std::string_view id = line.substr(std::min(line.size(), kCheck.size()));
        if (!line.starts_with(kCheck) || id.size() != 64 || !is_hex(id)) {
          return fail("is not \"check\" and 64 lower-case hex digits");
        }
        verdicts.check = std::string(id);
        checked = true;
      } else {
        const auto record =
            line.starts_with(kPass) ? pass_record(line.substr(kPass.size())) : std::nullopt;
        if (!record) return fail("is not \"pass SIZE CRC-32 NAME\"");
        if (!verdicts.passed.emplace(std::string(record->first), record->second).second) {
          return fail("names an entry named before");
        }
      }
    }
    if (!checked) {
      why_not = "it ends before its \"check\" line";
      return std::nullopt;
    }
    return verdicts;
  } catch (const std::bad_alloc&) {
    why_not = "out of memory";
    return std::nullopt;
  }
}

}  // namespace tarn::image
