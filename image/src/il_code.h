#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "bounded_reader.h"
#include "heaps.h"
#include "member_kinds.h"
#include "metadata_queries.h"
#include "table_layout.h"

namespace tarn::image {

// Walks the IL of one method body (ECMA-335 III): every opcode known, every operand inside the
// code, every token of the kind its opcode takes naming an existing row (or, for ldstr, an
// entry of #US), every branch landing on an instruction. The run time's compiler looks tokens
// up without a range check and asserts on a token of the wrong table. It also aborts when a
// token of the right table names the wrong kind of member, so the member is checked too: the
// call-type opcodes (call, callvirt, newobj, jmp, ldftn, ldvirtftn) must name a method (a
// MemberRef by its signature, a MethodSpec by the method it instantiates), the field opcodes a
// field, and newobj and callvirt an instance method. Signatures must have been checked
// (check_signatures) first: a MemberRef's blob is then either a field's or a method's.
//
// One walk serves every body of an image: its buffers are reused, and the member kinds are
// looked up once per row, not once per token. Messages are made only on failure.
class IlWalk {
 public:
  IlWalk(const Tables& tables, const Heaps& heaps, MemberKinds& kinds);
  // The quick token test points into the walk's own table: no copies.
  IlWalk(const IlWalk&) = delete;
  IlWalk& operator=(const IlWalk&) = delete;

  // Checks the code of MethodDef row `method` (named in messages). On success
  // starts_instruction() tells, for each offset of the code, whether an instruction starts
  // there (its end counts as one).
  Status check(const BoundedReader& code, std::uint32_t method) {
    if (code.position() == 0 && walk_passes(code.bytes())) [[likely]] {
      return {};
    }
    return check_in_order(code, method);
  }
  bool starts_instruction(std::uint64_t offset) const noexcept {
    return offset <= code_size_ && (starts_[offset] | guess_bit) == (round_ | guess_bit);
  }
  // The size of the code last checked.
  std::uint64_t code_size() const noexcept { return code_size_; }

  // "the body of MethodDef row N", for messages.
  static std::string body_name(std::uint32_t method);

 private:
  // The image tests and fuzzers hold the two walks below to the same verdicts.
  friend struct IlWalkPaths;

  [[gnu::always_inline]] bool token_passes(std::uint8_t operand, std::uint8_t first,
                                           std::uint32_t token) const;
  [[gnu::noinline]] Status check_token(std::uint8_t first, std::uint8_t second,
                                       std::uint8_t operand, std::uint32_t token,
                                       std::uint64_t offset, std::uint64_t at,
                                       std::uint32_t method);
  // Bodies this long or longer are walked by two cursors (see walk_passes_by); shorter ones
  // take a walk of their own, which needs fewer registers.
  static constexpr std::uint64_t split_from = 64;
  bool walk_passes(std::span<const std::byte> code) {
    return code.size() < split_from ? walk_passes_by<false>(code) : walk_passes_by<true>(code);
  }
  template <bool two_cursors>
  [[gnu::noinline]] bool walk_passes_by(std::span<const std::byte> code);
  [[gnu::noinline]] std::uint64_t special_end(const std::uint8_t* data, std::uint64_t size,
                                              std::uint64_t at);
  // Tests of the token of the one-byte opcode that starts `instruction`, out of line: the
  // quick test (token_known_good), what walk_passes falls back on when that does not pass
  // (a few shortcuts, then token_at_passes), and token_at_passes alone. The image tests hold
  // the first two to the third.
  bool quick_token_test(const std::uint8_t* instruction) const;
  [[gnu::noinline]] bool whole_token_test(const std::uint8_t* instruction);
  bool token_check_test(const std::uint8_t* instruction);
  [[gnu::always_inline]] bool token_known_good(const std::uint8_t* data, std::uint32_t at) const;
  [[gnu::always_inline]] bool token_at_passes(const std::uint8_t* data, std::uint32_t at,
                                              std::uint8_t prefix);
  Status check_in_order(BoundedReader code, std::uint32_t method);
  Result<std::uint8_t> member_kind(std::uint32_t token);
  Result<std::uint8_t> cached_kind(std::uint8_t table, std::uint32_t row);
  [[gnu::noinline]] Result<std::uint8_t> look_up_kind(std::uint8_t table, std::uint32_t row);

  const Tables& tables_;
  const Heaps& heaps_;
  // Where the instructions of the code being walked start: an offset holds the walk's round
  // (one per body), or the round with guess_bit (walk_passes), when one starts there. Marks of
  // earlier bodies are of other rounds, so the array is never cleared.
  static constexpr std::uint32_t guess_bit = 0x80000000;
  [[gnu::always_inline]] std::uint32_t* new_round(std::uint64_t size);
  std::uint32_t round_ = 0;
  std::uint64_t code_size_ = 0;
  std::vector<std::pair<std::uint64_t, std::int64_t>> branches_;  // (instruction, target)
  // One block for the marks and walk_passes' lists of the instructions that take a token and of
  // the branches, for code of up to room_ bytes: room_ + 1 marks (the code's end has one), and
  // room_ slots in each list, so that the walk may write a slot of both for every instruction.
  [[gnu::noinline]] void make_room(std::uint64_t size);
  std::unique_ptr<std::uint32_t[]> block_;
  std::uint64_t room_ = 0;
  std::uint32_t* starts_ = nullptr;
  std::uint32_t* token_at_ = nullptr;
  std::uint32_t* branch_at_ = nullptr;
  MemberKinds& kinds_;
  // What walk_passes' quick test of a token needs of the table the token names, for the
  // opcodes of one operand kind: the row's member kind byte (or one byte for every row), of
  // whose bits in kind_passes one must be in `need`.
  struct TokenFacts {
    const std::atomic<std::uint8_t>* kinds;
    std::uint32_t rows;   // 0 where the opcodes take no row of the table
    std::uint8_t by_row;  // 1: kinds has a byte per row; 0: kinds[0] serves every row
    std::uint8_t need;
  };
  std::vector<TokenFacts> token_facts_;                   // 256 tables per operand kind
  std::array<const TokenFacts*, 256> facts_of_opcode_{};  // a one-byte opcode's 256
  TableCells method_specs_;
};

}  // namespace tarn::image
