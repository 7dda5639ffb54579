#pragma once

#include <cstddef>
#include <span>

#include "tarn/engine/text.h"

namespace tarn::boot {

// Keeps a module fetched from the read root as the write root's copy of `file` (a name under
// the write root), beside its signature. Both are written at the data directory's descriptor,
// walked down without following a link: a link at either file is replaced, never written
// through, and a link, file or missing folder on the way fails the copy (IoFault naming the
// file), with nothing written anywhere else. The signature goes first and is taken back when
// the module cannot be written, so a module copy never stands without its signature.
void keep_code_copy(const engine::Text& file, std::span<const std::byte> code,
                    std::span<const std::byte> signature);

}  // namespace tarn::boot
