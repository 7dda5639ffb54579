/*
 * Walks one method's IL from its first byte to its last and refuses code that does not split into
 * known opcodes with whole operands. Two tables built at compile time give the shape of each
 * opcode's operand, and check_il reads every instruction by that shape. Tokens are checked on the
 * spot against the table row counts and the user-string heap. Branch targets are only collected
 * during the walk and checked after it, when the map of instruction starts is complete; the caller
 * gets that map too.
 */
#include "image/il_code.h"

#include <array>

#include "image/image_error.h"

namespace tarn::runtime::image {

namespace {

// The kind of operand that follows an opcode, which fixes both how many bytes to read and what to
// check in them. `invalid` has to stay first: its value 0 is what a table entry holds when no
// range covers it. The kinds from `method` on are all four-byte tokens and share the default case
// in check_il.
enum class Operand : std::uint8_t {
  invalid,   // no such opcode
  none,
  int8,      // ShortInlineI, ShortInlineVar
  int16,     // InlineVar
  int32,     // InlineI, ShortInlineR
  int64,     // InlineI8, InlineR
  branch8,   // ShortInlineBrTarget
  branch32,  // InlineBrTarget
  switch_table,
  method,    // InlineMethod: MethodDef, MemberRef, MethodSpec
  field,     // InlineField: Field, MemberRef
  type,      // InlineType: TypeDef, TypeRef, TypeSpec
  token,     // InlineTok: a type, a method or a field
  signature, // InlineSig: StandAloneSig
  string,    // InlineString: #US
};

using Table = std::array<Operand, 256>;

// Ranges include both ends. Bytes that no range covers, 0x24 for one, stay `invalid` from the
// value-initialised table. The prefix 0xFE stays `invalid` here as well; check_il replaces that
// entry with one from the second table.
constexpr Table one_byte_opcodes() {
  Table t{};
  auto set = [&t](unsigned from, unsigned to, Operand op) {
    for (unsigned i = from; i <= to; ++i) t[i] = op;
  };
  using O = Operand;
  set(0x00, 0x0D, O::none);
  set(0x0E, 0x13, O::int8);
  set(0x14, 0x1E, O::none);
  set(0x1F, 0x1F, O::int8);
  set(0x20, 0x20, O::int32);
  set(0x21, 0x21, O::int64);
  set(0x22, 0x22, O::int32);
  set(0x23, 0x23, O::int64);
  set(0x25, 0x26, O::none);
  set(0x27, 0x28, O::method);
  set(0x29, 0x29, O::signature);
  set(0x2A, 0x2A, O::none);
  set(0x2B, 0x37, O::branch8);
  set(0x38, 0x44, O::branch32);
  set(0x45, 0x45, O::switch_table);
  set(0x46, 0x6E, O::none);
  set(0x6F, 0x6F, O::method);
  set(0x70, 0x71, O::type);
  set(0x72, 0x72, O::string);
  set(0x73, 0x73, O::method);
  set(0x74, 0x75, O::type);
  set(0x76, 0x76, O::none);
  set(0x79, 0x79, O::type);
  set(0x7A, 0x7A, O::none);
  set(0x7B, 0x80, O::field);
  set(0x81, 0x81, O::type);
  set(0x82, 0x8B, O::none);
  set(0x8C, 0x8D, O::type);
  set(0x8E, 0x8E, O::none);
  set(0x8F, 0x8F, O::type);
  set(0x90, 0xA2, O::none);
  set(0xA3, 0xA5, O::type);
  set(0xB3, 0xBA, O::none);
  set(0xC2, 0xC2, O::type);
  set(0xC3, 0xC3, O::none);
  set(0xC6, 0xC6, O::type);
  set(0xD0, 0xD0, O::token);
  set(0xD1, 0xDC, O::none);
  set(0xDD, 0xDD, O::branch32);
  set(0xDE, 0xDE, O::branch8);
  set(0xDF, 0xE0, O::none);
  return t;
}

// Opcodes after the 0xFE prefix.
constexpr Table two_byte_opcodes() {
  // Indexed by the byte after the prefix alone, so 0xFE 0x06 reads entry 0x06 here and has nothing
  // to do with entry 0x06 of the one-byte table.
  Table t{};
  auto set = [&t](unsigned from, unsigned to, Operand op) {
    for (unsigned i = from; i <= to; ++i) t[i] = op;
  };
  using O = Operand;
  set(0x00, 0x05, O::none);
  set(0x06, 0x07, O::method);
  set(0x09, 0x0E, O::int16);
  set(0x0F, 0x0F, O::none);
  set(0x11, 0x11, O::none);
  set(0x12, 0x12, O::int8);
  set(0x13, 0x14, O::none);
  set(0x15, 0x16, O::type);
  set(0x17, 0x18, O::none);
  set(0x19, 0x19, O::int8);
  set(0x1A, 0x1A, O::none);
  set(0x1C, 0x1C, O::type);
  set(0x1D, 0x1E, O::none);
  return t;
}

constexpr Table one_byte = one_byte_opcodes();
constexpr Table two_byte = two_byte_opcodes();

// The top byte of a string token. It names no metadata table: the low 24 bits are an offset into
// the user-string heap, not a row number, so token_ok asks the heap and not the layout.
constexpr std::uint32_t user_string_table = 0x70;

// Splits a token into its table (top byte) and row (low 24 bits). Rows count from 1, so row 0 is
// refused and the last row is still good: 0x06000003 is row 3 of table 6 and needs at least three
// rows there.
bool token_in(const TableLayout& layout, std::uint32_t token,
              std::initializer_list<std::uint8_t> tables) {
  const std::uint32_t table = token >> 24;
  const std::uint32_t row = token & 0xFFFFFF;
  for (const std::uint8_t t : tables) {
    if (table == t) return row != 0 && row <= layout.rows(t);
  }
  return false;
}

// Maps the operand kind to the tables its opcode may refer to. A row that exists in some other
// table still fails, such as a Field token after a call.
bool token_ok(Operand kind, std::uint32_t token, const TableLayout& layout, const Heaps& heaps) {
  namespace t = table;
  switch (kind) {
    case Operand::method: return token_in(layout, token, {t::method_def, t::member_ref, t::method_spec});
    case Operand::field: return token_in(layout, token, {t::field, t::member_ref});
    case Operand::type: return token_in(layout, token, {t::type_def, t::type_ref, t::type_spec});
    case Operand::token:
      return token_in(layout, token, {t::type_def, t::type_ref, t::type_spec, t::method_def,
                                      t::member_ref, t::method_spec, t::field});
    case Operand::signature: return token_in(layout, token, {t::stand_alone_sig});
    case Operand::string:
      return (token >> 24) == user_string_table && heaps.user_string_ok(token & 0xFFFFFF);
    default: return true;
  }
}

}  // namespace

// On success `starts` holds size + 1 entries, with 1 at each offset where an instruction begins
// and at the end offset, and 0 inside instructions. It is reset on entry, so one vector can serve
// many bodies; after a failure it is only partly filled.
Status check_il(BoundedReader code, const TableLayout& layout, const Heaps& heaps,
                const std::string& where, std::vector<std::uint8_t>& starts) {
  const std::uint64_t size = code.size();
  starts.assign(size + 1, 0);
  // The end counts as a boundary in the map handed back, yet no branch may go there: the check
  // after the walk refuses a target equal to size.
  starts[size] = 1;
  std::vector<std::pair<std::uint64_t, std::int64_t>> branches;  // (instruction, target)
  while (code.remaining() > 0) {
    const std::uint64_t at = code.position();
    starts[at] = 1;
    TARN_TRY_ASSIGN(const auto first, code.u8());
    Operand operand = one_byte[first];
    if (first == 0xFE) {
      TARN_TRY_ASSIGN(const auto second, code.u8());
      operand = two_byte[second];
    }
    const auto failure = [&](const std::string& what) {
      return bad_section(code.base() + at,
                         where + ": " + what + " at IL offset " + hex(at));
    };
    if (operand == Operand::invalid) return failure("unknown opcode");
    std::uint64_t next = 0;
    switch (operand) {
      case Operand::invalid:
      case Operand::none: break;
      case Operand::int8:
        if (!code.skip(1)) return failure("an operand past the end of the code");
        break;
      case Operand::int16:
        if (!code.skip(2)) return failure("an operand past the end of the code");
        break;
      case Operand::int32:
        if (!code.skip(4)) return failure("an operand past the end of the code");
        break;
      case Operand::int64:
        if (!code.skip(8)) return failure("an operand past the end of the code");
        break;
      case Operand::branch8: {
        const auto delta = code.u8();
        if (!delta) return failure("a branch past the end of the code");
        // Deltas count from the end of the instruction and are signed. A short branch at offset 0
        // ends at 2, so the delta byte 0xFE, which is -2, gives target 0, the branch itself.
        next = code.position();
        branches.emplace_back(at, static_cast<std::int64_t>(next) +
                                      static_cast<std::int8_t>(delta.value()));
        break;
      }
      case Operand::branch32: {
        const auto delta = code.u32();
        if (!delta) return failure("a branch past the end of the code");
        next = code.position();
        branches.emplace_back(at, static_cast<std::int64_t>(next) +
                                      static_cast<std::int32_t>(delta.value()));
        break;
      }
      case Operand::switch_table: {
        const auto count = code.u32();
        // Multiplied in 64 bits: a count of 0x40000000 would wrap to 0 in 32 bits and pass. The
        // test also bounds the loop below by the bytes that are really there.
        if (!count || std::uint64_t{count.value()} * 4 > code.remaining()) {
          return failure("a switch table past the end of the code");
        }
        // All the deltas of a switch count from the end of the whole table, not from their own
        // place. With two targets and the opcode at offset 0 that is 1 + 4 + 8 = 13.
        next = code.position() + std::uint64_t{count.value()} * 4;
        for (std::uint32_t i = 0; i < count.value(); ++i) {
          TARN_TRY_ASSIGN(const auto delta, code.u32());
          branches.emplace_back(at, static_cast<std::int64_t>(next) +
                                        static_cast<std::int32_t>(delta));
        }
        break;
      }
      default: {
        const auto token = code.u32();
        if (!token) return failure("a token past the end of the code");
        if (!token_ok(operand, token.value(), layout, heaps)) {
          return bad_reference(code.base() + at, where + ": token " + hex(token.value()) +
                                                     " at IL offset " + hex(at) +
                                                     " names nothing its opcode can take");
        }
        break;
      }
    }
  }
  for (const auto& [at, target] : branches) {
    // The order matters: the sign is tested before the cast to unsigned, and the range before the
    // target is used as an index. A target inside an operand finds 0 in the map and is refused.
    if (target < 0 || static_cast<std::uint64_t>(target) >= size ||
        starts[static_cast<std::uint64_t>(target)] == 0) {
      return bad_section(code.base() + at, where + ": the branch at IL offset " + hex(at) +
                                               " does not land on an instruction");
    }
  }
  return {};
}

}  // namespace tarn::runtime::image
