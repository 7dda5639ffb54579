#pragma once

#include <cstdint>

#include "tarn/engine/text.h"
#include "tarn/signing/signing.h"

namespace tarn::boot {

// Which code a start chose, kept in <data dir>/hot-update/last-code for `tarn-player status`:
// lines "code: update|shipped|none", "file: <path>", and for an update "digest: <hex>" and
// "release: N". It is written when the code is chosen, before any module of it loads, so that
// a start that crashes or faults on the way is recorded too. It is bookkeeping only: nothing
// at a start reads it. The file is written only when what it says changes, and only into a
// hot-update folder that exists already (an update's trial made it), so a home that never saw
// an update gets no folder from it. A record that cannot be written is noted, never raised:
// the boot goes on as it would without it.

// The loader chose the shipped code bundle at `read_path`.
void chose_shipped_code(const engine::Text& read_path);
// The loader chose the write-root update at `write_path`, of that digest and release.
void chose_update_code(const engine::Text& write_path, const signing::Digest& digest,
                       std::uint64_t release);
// No code runs: code loading is off, or the update was refused (12).
void chose_no_code();

// The start's loading ended with `result` (0 when every module loaded): a notice names the
// update that loaded.
void loading_ended(std::int32_t result);

}  // namespace tarn::boot
