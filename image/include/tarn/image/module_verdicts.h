#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tarn::image {

// The name of the code-bundle entry that holds the verdicts.
inline constexpr std::string_view kVerdictsEntry = "ModuleVerdicts";

// What the code-bundle packer found when it checked the modules it packed: which entries
// passed validate_image with kRunTimeLoadRules, under which check (check_id()), and the size
// and CRC-32 of the bytes it checked. As text, one record per line, LF:
//
//   tarn module verdicts 1
//   check 5be1…(64 hex digits)
//   pass 12800 1a2b3c4d Main.dll.bytes
//
// A "pass" line holds the size in decimal, the CRC-32 in 8 lower-case hex digits, and the
// entry name (the rest of the line). Only a verdict found in a bundle that is trusted as a
// whole (the app package's own, or a write-root copy whose signature covers every byte) may
// stand in for the check, and only for an entry whose bytes, as read and verified against
// their CRC-32, have the recorded size and CRC-32 (see docs/bundle-tool.md, "Verdicts").
struct ModuleVerdicts {
  struct Checked {
    std::uint64_t size = 0;
    std::uint32_t crc32 = 0;
  };
  std::string check;                                   // the check_id() of the check that was run
  std::map<std::string, Checked, std::less<>> passed;  // entry name → the bytes that passed

  // Whether these verdicts say that this build's check passed the entry `name` holding
  // `size` bytes with CRC-32 `crc32`.
  bool vouches_for(std::string_view name, std::uint64_t size, std::uint32_t crc32) const;
};

// The text of `verdicts`, as above.
std::string format_verdicts(const ModuleVerdicts& verdicts);

// The verdicts in `text`, or none, with the line and the reason in `why_not`, for text that is
// not exactly the format above (a name twice included). Never throws on any input.
std::optional<ModuleVerdicts> parse_verdicts(std::string_view text, std::string& why_not) noexcept;

}  // namespace tarn::image
