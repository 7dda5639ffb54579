#pragma once

// Ways into the validator's fast paths and the full walks they stand in for, for the tests and
// fuzzers that hold the two to the same verdicts: the quick signature parse against
// SignatureParser, and IlWalk's two-cursor walk against its walk in instruction order.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "heaps.h"
#include "il_code.h"
#include "member_kinds.h"
#include "signatures.h"
#include "table_layout.h"

namespace tarn::image::testing {

inline constexpr int signature_kind_count = 7;
const char* kind_name(SignatureKind kind);

// The full parse of one blob, read from offset 0x100 of an image (for the messages); the quick
// one is quick_signature_passes (signatures.h).
Status full_signature_parse(std::span<const std::byte> blob, const TableLayout& layout,
                            SignatureKind kind);
// Empty when both parses give the same verdict on `blob`; else what each said, and the bytes.
std::string signature_disagreement(std::span<const std::byte> blob, const TableLayout& layout,
                                   SignatureKind kind);

// The metadata of a whole image, read by the validator's own layers, with its signatures
// checked so that `kinds` knows every MethodDef and MemberRef row.
struct ImageMetadata {
  std::vector<std::byte> bytes;
  Tables tables;
  std::optional<Heaps> heaps;
  std::unique_ptr<MemberKinds> kinds;
};
// Null when the image does not read (or its signatures do not pass).
std::unique_ptr<ImageMetadata> read_metadata(std::vector<std::byte> bytes);
// The tables and heaps alone, whatever the signatures hold; `kinds` is left null. Null when
// the image does not read that far.
std::unique_ptr<ImageMetadata> read_tables_and_heaps(std::vector<std::byte> bytes);

// IlWalk's two walks of one body's code, each on its own.
bool fast_walk_passes(IlWalk& walk, std::span<const std::byte> code);
Status ordered_walk(IlWalk& walk, std::span<const std::byte> code);
// Empty when the fast walk passes exactly when the ordered one does and, on a pass, marks the
// same instruction starts; else what differs, and the bytes.
std::string walk_disagreement(IlWalk& walk, std::span<const std::byte> code);
// The fast walk's quick test of the token of the one-byte opcode that starts `code` (five
// bytes), what it falls back on (a few shortcuts, then the whole check), and the whole check
// of the ordered walk alone (the last two may learn the member's kind).
bool quick_token_passes(const IlWalk& walk, std::span<const std::byte, 5> code);
bool fallback_token_check_passes(IlWalk& walk, std::span<const std::byte, 5> code);
bool whole_token_check_passes(IlWalk& walk, std::span<const std::byte, 5> code);

std::string hex_bytes(std::span<const std::byte> bytes);

}  // namespace tarn::image::testing
