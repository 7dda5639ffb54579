#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tarn/engine/text.h"

namespace tarn::boot {

// Set-aside copies kept per file name; older ones are the only thing ever deleted.
inline constexpr int kSetAsideKept = 3;

// Why a write-root copy was set aside.
enum class SetAsideKind {
  stale,     // signed for another app version
  refused,   // not the publisher's, not a plain file, or older than what started
  crashing,  // its starts failed
  broken,    // a scene bundle that does not open, lacks the first scene, or whose first
             // scene fails
};

// Moves the write-root file `file` (its name under the write root, as GetWritePath takes it)
// and its <file>.minisig (and a bundle's entry index,
// <file>.digests with <file>.digests.minisig) out of the way, into
//   <data dir>/hot-update/set-aside/<name>/<n>/
// where <name> is the file's path under the data directory as one name and <n> counts up,
// with reason.txt beside them saying why and when. Only renames on the same file system: the
// bytes are never copied, and nothing is deleted but the oldest set-aside copies of the same
// name beyond the last kSetAsideKept. A name that would leave the write root (a ".."
// component, a NUL), or a file reached through a link, is never moved. A failure is logged at error
// level (naming the file and the reason) and the caller goes on: the next start meets the same file
// and tries again. True when the file was moved (or was no longer there); one line on standard
// error then says so, with the reason (developer_line).
//
// `with` are the files (names under the write root) that came with it in one update (the write-root
// scene bundle and loose modules beside write-root code): each that is there goes into the same
// slot, with its signature, under its own file name, and reason.txt names them.
bool set_aside(const engine::Text& file, SetAsideKind kind, std::string_view reason,
               const std::vector<engine::Text>& with = {});

}  // namespace tarn::boot
