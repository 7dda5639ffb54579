#include "il_code.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "image_error.h"
#include "table_rows.h"

namespace tarn::image {

namespace {

enum class Operand : std::uint8_t {
  invalid,  // no such opcode
  none,
  int8,      // ShortInlineI, ShortInlineVar
  int16,     // InlineVar
  int32,     // InlineI, ShortInlineR
  int64,     // InlineI8, InlineR
  branch8,   // ShortInlineBrTarget
  branch32,  // InlineBrTarget
  switch_table,
  method,     // InlineMethod: MethodDef, MemberRef, MethodSpec
  field,      // InlineField: Field, MemberRef
  type,       // InlineType: TypeDef, TypeRef, TypeSpec
  token,      // InlineTok: a type, a method or a field
  signature,  // InlineSig: StandAloneSig
  string,     // InlineString: #US
};

using Table = std::array<Operand, 256>;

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

constexpr std::uint32_t user_string_table = 0x70;

// The tables whose rows a token operand may name, one bit per table id.
constexpr std::uint64_t bit(std::uint8_t table) {
  return std::uint64_t{1} << table;
}
constexpr std::uint64_t tables_of(Operand kind) {
  namespace t = table;
  switch (kind) {
    case Operand::method:
      return bit(t::method_def) | bit(t::member_ref) | bit(t::method_spec);
    case Operand::field:
      return bit(t::field) | bit(t::member_ref);
    case Operand::type:
      return bit(t::type_def) | bit(t::type_ref) | bit(t::type_spec);
    case Operand::token:
      return bit(t::type_def) | bit(t::type_ref) | bit(t::type_spec) | bit(t::method_def) |
             bit(t::member_ref) | bit(t::method_spec) | bit(t::field);
    case Operand::signature:
      return bit(t::stand_alone_sig);
    default:
      return 0;
  }
}

bool token_ok(Operand kind, std::uint32_t token, const TableLayout& layout, const Heaps& heaps) {
  const std::uint32_t table = token >> 24;
  const std::uint32_t row = token & 0xFFFFFF;
  if (kind == Operand::string) return table == user_string_table && heaps.user_string_ok(row);
  if (table >= table::count || (tables_of(kind) & bit(static_cast<std::uint8_t>(table))) == 0) {
    return false;
  }
  return row != 0 && row <= layout.rows(static_cast<std::uint8_t>(table));
}

// Columns of the schema and bits of the rows and signatures a member token leads to.
constexpr std::uint8_t method_flags_column = 2;
constexpr std::uint8_t method_signature_column = 4;
constexpr std::uint8_t member_ref_signature_column = 2;
constexpr std::uint8_t method_spec_method_column = 0;
constexpr std::uint32_t method_static = 0x0010;
constexpr std::uint8_t convention_kind_mask = 0x0F;
constexpr std::uint8_t convention_field = 0x06;
constexpr std::uint8_t convention_has_this = 0x20;

constexpr std::uint8_t op_callvirt = 0x6F;
constexpr std::uint8_t op_newobj = 0x73;
constexpr std::uint8_t op_ldstr = 0x72;

// The name of an opcode that takes a method or a field.
const char* member_opcode_name(std::uint8_t first, std::uint8_t second) {
  switch (first) {
    case 0x27:
      return "jmp";
    case 0x28:
      return "call";
    case 0x6F:
      return "callvirt";
    case 0x73:
      return "newobj";
    case 0x7B:
      return "ldfld";
    case 0x7C:
      return "ldflda";
    case 0x7D:
      return "stfld";
    case 0x7E:
      return "ldsfld";
    case 0x7F:
      return "ldsflda";
    case 0x80:
      return "stsfld";
    case 0xFE:
      return second == 0x06 ? "ldftn" : "ldvirtftn";
    default:
      return "an opcode";
  }
}

// What a method or field token names, as the run time's compiler will take it.
struct Member {
  bool method = false;
  bool instance = false;  // a method with `this`
  std::string what;       // for messages: "a MemberRef of a field"
};

// The first byte of a row's signature blob: its calling convention.
Result<std::uint8_t> convention(const Tables& tables, const Heaps& heaps, std::uint8_t table,
                                std::uint32_t row, std::uint8_t column) {
  TARN_TRY_ASSIGN(const auto index, read_cell(tables, table, row, column));
  TARN_TRY_ASSIGN(auto blob, heaps.blob_at(index));
  return blob.u8();
}

Result<Member> method_def_member(const Tables& tables, const Heaps& heaps, std::uint32_t row) {
  TARN_TRY_ASSIGN(const auto flags, read_cell(tables, table::method_def, row, method_flags_column));
  TARN_TRY_ASSIGN(const auto first,
                  convention(tables, heaps, table::method_def, row, method_signature_column));
  Member m{true, false, "MethodDef row " + std::to_string(row)};
  if ((flags & method_static) != 0) {
    m.what += ", a static method";
  } else if ((first & convention_has_this) == 0) {
    m.what += ", a method whose signature has no this";
  } else {
    m.instance = true;
  }
  return m;
}

// A MemberRef is a field's or a method's by its signature; check_signatures has made sure
// it is one of the two.
Result<Member> member_ref_member(const Tables& tables, const Heaps& heaps, std::uint32_t row) {
  TARN_TRY_ASSIGN(const auto first,
                  convention(tables, heaps, table::member_ref, row, member_ref_signature_column));
  Member m;
  m.method = (first & convention_kind_mask) != convention_field;
  m.instance = m.method && (first & convention_has_this) != 0;
  m.what = "MemberRef row " + std::to_string(row) +
           (m.method ? (m.instance ? ", a method" : ", a method whose signature has no this")
                     : ", a field");
  return m;
}

// `token` is of one of the tables its opcode takes, and its row exists (token_ok).
Result<Member> member_of(const Tables& tables, const Heaps& heaps, std::uint32_t token) {
  const std::uint32_t row = token & 0xFFFFFF;
  switch (token >> 24) {
    case table::field:
      return Member{false, false, "Field row " + std::to_string(row)};
    case table::method_def:
      return method_def_member(tables, heaps, row);
    case table::member_ref:
      return member_ref_member(tables, heaps, row);
    case table::method_spec: {
      // MethodDefOrRef: one tag bit, 0 MethodDef, 1 MemberRef; check_rows has made sure the
      // row exists.
      TARN_TRY_ASSIGN(const auto method,
                      read_cell(tables, table::method_spec, row, method_spec_method_column));
      auto inner = (method & 1) == 0 ? method_def_member(tables, heaps, method >> 1)
                                     : member_ref_member(tables, heaps, method >> 1);
      if (!inner) return std::move(inner).error();
      Member m = std::move(inner).value();
      m.what = "MethodSpec row " + std::to_string(row) + " of " + m.what;
      return m;
    }
    default:
      return Member{false, false, "no member"};
  }
}

// What the member checks need of a member token, without its description: whether it names a
// method, and one with `this`.
Result<std::uint8_t> method_def_kind(const Tables& tables, const Heaps& heaps, std::uint32_t row) {
  TARN_TRY_ASSIGN(const auto flags, read_cell(tables, table::method_def, row, method_flags_column));
  TARN_TRY_ASSIGN(const auto first,
                  convention(tables, heaps, table::method_def, row, method_signature_column));
  return MemberKinds::of_method_def(flags, first);
}

Result<std::uint8_t> member_ref_kind(const Tables& tables, const Heaps& heaps, std::uint32_t row) {
  TARN_TRY_ASSIGN(const auto first,
                  convention(tables, heaps, table::member_ref, row, member_ref_signature_column));
  return MemberKinds::of_member_ref(first);
}

constexpr std::uint8_t kind_known = MemberKinds::known;
constexpr std::uint8_t kind_method = MemberKinds::method;
constexpr std::uint8_t kind_instance = MemberKinds::instance;

// What a member kind byte lets a token of a member table pass, as check_token decides it: one
// bit per group of opcodes (passes_*), for each value the byte may hold. 0 (not known yet)
// passes nothing: check_token looks it up.
constexpr std::uint8_t passes_method = 0x1;
constexpr std::uint8_t passes_instance_method = 0x2;
constexpr std::uint8_t passes_field = 0x4;
constexpr std::uint8_t passes_any = 0x8;  // a kind known: ldtoken and the tables without kinds

constexpr std::array<std::uint8_t, 256> kind_passes_of() {
  std::array<std::uint8_t, 256> passes{};
  for (unsigned kind = 1; kind < 256; ++kind) {
    const bool is_method = (kind & kind_method) != 0;
    const bool is_instance = (kind & kind_instance) != 0;
    passes[kind] =
        static_cast<std::uint8_t>(passes_any | (is_method ? passes_method : passes_field) |
                                  (is_method && is_instance ? passes_instance_method : 0));
  }
  return passes;
}
constexpr std::array<std::uint8_t, 256> kind_passes = kind_passes_of();

// The one byte of the quick token test's tables whose rows all pass (those the test does not
// ask a member kind of): a field's kind, which passes every group.
const std::atomic<std::uint8_t> any_row{kind_known};

// The one-byte opcodes grouped by what their token may name, for the quick token test; one
// group per 256 entries of IlWalk::token_facts_. ldstr and the opcodes without a token are in
// the group that passes nothing.
enum TokenGroup : std::uint8_t {
  takes_nothing,
  takes_method,
  takes_instance_method,  // callvirt, newobj
  takes_field,
  takes_type,
  takes_anything,  // ldtoken
  takes_signature,
  token_groups,
};

constexpr std::array<std::uint8_t, 256> one_byte_token_groups() {
  std::array<std::uint8_t, 256> groups{};
  for (unsigned i = 0; i < 256; ++i) {
    switch (one_byte[i]) {
      case Operand::method:
        groups[i] = i == op_callvirt || i == op_newobj ? takes_instance_method : takes_method;
        break;
      case Operand::field:
        groups[i] = takes_field;
        break;
      case Operand::type:
        groups[i] = takes_type;
        break;
      case Operand::token:
        groups[i] = takes_anything;
        break;
      case Operand::signature:
        groups[i] = takes_signature;
        break;
      default:
        groups[i] = takes_nothing;
        break;
    }
  }
  return groups;
}

}  // namespace

IlWalk::IlWalk(const Tables& tables, const Heaps& heaps, MemberKinds& kinds)
    : tables_(tables),
      heaps_(heaps),
      kinds_(kinds),
      token_facts_(std::size_t{token_groups} * 256, TokenFacts{&any_row, 0, 0, passes_any}),
      method_specs_(tables, table::method_spec) {
  // Each group takes what token_ok lets its opcodes take, and a member where check_token
  // finds the kind its opcodes need; a MethodSpec's method is not asked here, so the method
  // groups take none (whole_token_test decides those).
  const auto take = [&](TokenGroup group, std::uint8_t table) {
    token_facts_[std::size_t{group} * 256 + table].rows = tables.layout.rows(table);
  };
  const auto take_member = [&](TokenGroup group, std::uint8_t table, std::uint8_t need) {
    TokenFacts& facts = token_facts_[std::size_t{group} * 256 + table];
    facts.kinds = kinds.of(table);
    facts.rows = std::min(tables.layout.rows(table), kinds.rows(table));
    facts.by_row = 1;
    facts.need = need;
  };
  for (const TokenGroup group : {takes_method, takes_instance_method}) {
    const std::uint8_t need = group == takes_method ? passes_method : passes_instance_method;
    take_member(group, table::method_def, need);
    take_member(group, table::member_ref, need);
  }
  take(takes_field, table::field);
  take_member(takes_field, table::member_ref, passes_field);
  for (const TokenGroup group : {takes_type, takes_anything}) {
    take(group, table::type_def);
    take(group, table::type_ref);
    take(group, table::type_spec);
  }
  for (const std::uint8_t table :
       {table::method_def, table::member_ref, table::method_spec, table::field}) {
    take(takes_anything, table);
  }
  take(takes_signature, table::stand_alone_sig);
  constexpr std::array<std::uint8_t, 256> groups = one_byte_token_groups();
  for (unsigned i = 0; i < 256; ++i) {
    facts_of_opcode_[i] = &token_facts_[std::size_t{groups[i]} * 256];
  }
  // The block exists from the start: code of no bytes has its end marked too.
  make_room(0);
}

Result<std::uint8_t> IlWalk::cached_kind(std::uint8_t table, std::uint32_t row) {
  // A row out of range is left to the lookup, whose read_cell refuses it.
  if (row != 0 && row <= tables_.layout.rows(table)) [[likely]] {
    // Relaxed is enough: a row's kind is a function of the bytes, so every walk that finds
    // it stores the same value, and a walk that sees 0 only looks it up once more.
    const std::uint8_t kind = kinds_.of(table)[row].load(std::memory_order_relaxed);
    if (kind != 0) return kind;
  }
  return look_up_kind(table, row);
}

Result<std::uint8_t> IlWalk::look_up_kind(std::uint8_t table, std::uint32_t row) {
  TARN_TRY_ASSIGN(const auto kind, table == table::method_def
                                       ? method_def_kind(tables_, heaps_, row)
                                       : member_ref_kind(tables_, heaps_, row));
  // The lookup refuses a row out of range, so this row is inside the table.
  kinds_.of(table)[row].store(kind, std::memory_order_relaxed);
  return kind;
}

// `token` is of one of the tables its opcode takes, and its row exists (token_ok).
Result<std::uint8_t> IlWalk::member_kind(std::uint32_t token) {
  const std::uint32_t row = token & 0xFFFFFF;
  switch (token >> 24) {
    case table::field:
      return kind_known;
    case table::method_def:
      return cached_kind(table::method_def, row);
    case table::member_ref:
      return cached_kind(table::member_ref, row);
    case table::method_spec: {
      // MethodDefOrRef: one tag bit, 0 MethodDef, 1 MemberRef; check_rows has made sure the
      // row exists.
      TARN_TRY_ASSIGN(const auto method,
                      read_cell(tables_, table::method_spec, row, method_spec_method_column));
      return (method & 1) == 0 ? cached_kind(table::method_def, method >> 1)
                               : cached_kind(table::member_ref, method >> 1);
    }
    default:
      return kind_known;
  }
}

std::string IlWalk::body_name(std::uint32_t method) {
  return "the body of MethodDef row " + std::to_string(method);
}

// A walk that stops at IL offset `at`: made out of line, only on failure.
[[gnu::cold, gnu::noinline]] static ImageError walk_failure(std::uint64_t base, std::uint64_t at,
                                                            std::uint32_t method,
                                                            const char* what) {
  return bad_section(base + at,
                     IlWalk::body_name(method) + ": " + what + " at IL offset " + hex(at));
}

[[gnu::cold, gnu::noinline]] static ImageError walk_failure_branch(std::uint64_t base,
                                                                   std::uint64_t at,
                                                                   std::uint32_t method) {
  return bad_section(base + at, IlWalk::body_name(method) + ": the branch at IL offset " + hex(at) +
                                    " does not land on an instruction");
}

// Little-endian integers of the code, at offsets the walk has checked.
std::uint32_t le32(const std::uint8_t* p) noexcept {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}

// The bytes an operand takes after its opcode; switch tables are sized apart.
constexpr std::uint8_t operand_size(Operand operand) {
  switch (operand) {
    case Operand::int8:
    case Operand::branch8:
      return 1;
    case Operand::int16:
      return 2;
    case Operand::int64:
      return 8;
    case Operand::invalid:
    case Operand::none:
      return 0;
    default:
      return 4;
  }
}

// The whole check of one token operand, with its message on failure: what the walks fall back
// on whenever the quick test of a token (token_passes) does not pass outright.
Status IlWalk::check_token(std::uint8_t first, std::uint8_t second, std::uint8_t operand_byte,
                           std::uint32_t token, std::uint64_t offset, std::uint64_t at,
                           std::uint32_t method) {
  const auto operand = static_cast<Operand>(operand_byte);
  if (!token_ok(operand, token, tables_.layout, heaps_)) [[unlikely]] {
    return bad_reference(offset, body_name(method) + ": token " + hex(token) + " at IL offset " +
                                     hex(at) + " names nothing its opcode can take");
  }
  if (operand != Operand::method && operand != Operand::field) return {};
  TARN_TRY_ASSIGN(const auto kind, member_kind(token));
  const bool is_method = (kind & kind_method) != 0;
  const bool is_instance = (kind & kind_instance) != 0;
  const char* wrong = nullptr;
  if (operand == Operand::method && !is_method) {
    wrong = "not a method";
  } else if (operand == Operand::field && is_method) {
    wrong = "not a field";
  } else if ((first == op_callvirt || first == op_newobj) && !is_instance) {
    wrong = "not an instance method";
  }
  if (wrong != nullptr) [[unlikely]] {
    TARN_TRY_ASSIGN(const auto member, member_of(tables_, heaps_, token));
    return bad_reference(offset, body_name(method) + ": " + member_opcode_name(first, second) +
                                     " at IL offset " + hex(at) + " takes token " + hex(token) +
                                     ", " + member.what + ", " + wrong);
  }
  return {};
}

// Whether a token passes check_token, told from what is at hand: the row in range and, for a
// member, its kind already learnt and the one its opcode takes. False means "not known to
// pass", never "fails": check_token then decides, and words the failure.
inline bool IlWalk::token_passes(std::uint8_t operand_byte, std::uint8_t first,
                                 std::uint32_t token) const {
  const auto operand = static_cast<Operand>(operand_byte);
  const std::uint32_t table = token >> 24;
  const std::uint32_t row = token & 0xFFFFFF;
  if (operand != Operand::method && operand != Operand::field) {
    return token_ok(operand, token, tables_.layout, heaps_);
  }
  if (table == table::field) {
    return operand == Operand::field && row != 0 && row <= tables_.layout.rows(table::field);
  }
  if (table != table::method_def && table != table::member_ref) return false;
  if (row == 0 || row > tables_.layout.rows(static_cast<std::uint8_t>(table))) return false;
  const std::uint8_t kind =
      kinds_.of(static_cast<std::uint8_t>(table))[row].load(std::memory_order_relaxed);
  if (kind == 0) return false;
  const bool is_method = (kind & kind_method) != 0;
  if (operand == Operand::field) return !is_method;
  if (!is_method) return false;
  return (first != op_callvirt && first != op_newobj) || (kind & kind_instance) != 0;
}

// What walk_passes needs of a one-byte opcode, as three tables side by side (so that one base
// register reaches all three): the length of the whole instruction (0 when it needs more than
// its length: the 0xFE prefix, switch, an unknown opcode), and the bytes its instruction adds
// to the list of tokens and to the list of branches (4 when it takes one, else 0). Every
// instruction writes its offset to the end of both lists and moves each end on by these
// bytes: no branch on the kind of instruction, and one add each.
struct WalkSteps {
  std::array<std::uint64_t, 256> length;
  std::array<std::uint64_t, 256> token_bytes;
  std::array<std::uint64_t, 256> branch_bytes;
};

constexpr WalkSteps walk_steps() {
  WalkSteps steps{};
  for (unsigned i = 0; i < 256; ++i) {
    const Operand operand = one_byte[i];
    steps.length[i] = 1 + operand_size(operand);
    switch (operand) {
      case Operand::invalid:
      case Operand::switch_table:
        steps.length[i] = 0;
        break;
      case Operand::branch8:
      case Operand::branch32:
        steps.branch_bytes[i] = sizeof(std::uint32_t);
        break;
      case Operand::method:
      case Operand::field:
      case Operand::type:
      case Operand::token:
      case Operand::signature:
      case Operand::string:
        steps.token_bytes[i] = sizeof(std::uint32_t);
        break;
      default:
        break;
    }
    if (i == 0xFE) steps.length[i] = 0;
  }
  return steps;
}
constexpr WalkSteps one_byte_steps = walk_steps();

// Whether the token of the one-byte opcode at `at` is known to pass check_token, from a few
// loads: its row in range of a table its opcode takes, and the member kind its opcode needs
// already learnt. False means "not known to pass": token_at_passes then decides.
inline bool IlWalk::token_known_good(const std::uint8_t* data, std::uint32_t at) const {
  const std::uint32_t token = le32(data + at + 1);
  const TokenFacts& facts = facts_of_opcode_[data[at]][token >> 24];
  const std::uint32_t row = token & 0xFFFFFF;
  // Row 0 wraps round to the largest value: out of range.
  return row - 1 < facts.rows &&
         (kind_passes[facts.kinds[row * facts.by_row].load(std::memory_order_relaxed)] &
          facts.need) != 0;
}

// Whether the token of the instruction at `at` (after a 0xFE prefix when `prefix`) passes the
// whole check_token.
inline bool IlWalk::token_at_passes(const std::uint8_t* data, std::uint32_t at,
                                    std::uint8_t prefix) {
  const std::uint8_t first = data[at];
  const std::uint8_t second = prefix != 0 ? data[at + 1] : 0;
  const Operand operand = prefix != 0 ? two_byte[second] : one_byte[first];
  const std::uint32_t token = le32(data + at + 1 + prefix);
  if (token_passes(static_cast<std::uint8_t>(operand), first, token)) return true;
  // The lookup of a member seen for the first time; its message, if any, is thrown away:
  // check_in_order makes the one reported.
  return static_cast<bool>(
      check_token(first, second, static_cast<std::uint8_t>(operand), token, 0, at, 0));
}

bool IlWalk::quick_token_test(const std::uint8_t* instruction) const {
  return token_known_good(instruction, 0);
}

bool IlWalk::token_check_test(const std::uint8_t* instruction) {
  return token_at_passes(instruction, 0, 0);
}

bool IlWalk::whole_token_test(const std::uint8_t* instruction) {
  // ldstr, the one token the quick test leaves to this: token_ok's answer, asked at once.
  if (instruction[0] == op_ldstr) {
    const std::uint32_t token = le32(instruction + 1);
    return (token >> 24) == user_string_table && heaps_.user_string_ok(token & 0xFFFFFF);
  }
  // A MethodSpec named by a call-type opcode: passes when the method it instantiates has a
  // kind learnt that its opcode takes (what check_token finds through member_kind).
  const std::uint32_t token = le32(instruction + 1);
  const std::uint32_t row = token & 0xFFFFFF;
  if ((token >> 24) == table::method_spec && one_byte[instruction[0]] == Operand::method &&
      row - 1 < method_specs_.rows()) {
    const std::uint32_t method = method_specs_.get(row, method_spec_method_column);
    // MethodDefOrRef: one tag bit, 0 MethodDef, 1 MemberRef.
    const std::uint8_t table = (method & 1) == 0 ? table::method_def : table::member_ref;
    const std::uint32_t target = method >> 1;
    const bool instance = instruction[0] == op_callvirt || instruction[0] == op_newobj;
    if (target - 1 < std::min(tables_.layout.rows(table), kinds_.rows(table)) &&
        (kind_passes[kinds_.of(table)[target].load(std::memory_order_relaxed)] &
         (instance ? passes_instance_method : passes_method)) != 0) {
      return true;
    }
  }
  return token_at_passes(instruction, 0, 0);
}

// Makes the block hold code of `size` bytes (or more: it grows by at least half).
void IlWalk::make_room(std::uint64_t size) {
  const std::uint64_t room = std::max(size, room_ + room_ / 2);
  // Zeros: no mark of any round.
  block_ = std::make_unique<std::uint32_t[]>(3 * room + 1);
  room_ = room;
  starts_ = block_.get();
  token_at_ = starts_ + room + 1;
  branch_at_ = token_at_ + room;
}

// Starts a round of starts_ for code of `size` bytes, its end marked, and returns the marks.
inline std::uint32_t* IlWalk::new_round(std::uint64_t size) {
  if (size > room_) [[unlikely]] {
    make_room(size);
  }
  if (++round_ == guess_bit) {
    // After 2^31 - 1 bodies the rounds start over: no mark may be taken for a new one.
    std::fill(starts_, starts_ + room_ + 1, 0);
    round_ = 1;
  }
  code_size_ = size;
  starts_[size] = round_;
  return starts_;
}

// The instruction at `at` whose step is special (the 0xFE prefix, switch, an unknown opcode):
// the offset just past it, with a switch's targets added to branches_ and a prefixed opcode's
// token checked; 0 when it does not pass.
std::uint64_t IlWalk::special_end(const std::uint8_t* data, std::uint64_t size, std::uint64_t at) {
  const std::uint8_t first = data[at];
  std::uint64_t pos = at + 1;
  if (first == 0x45) {  // switch
    if (4 > size - pos) return 0;
    const std::uint32_t count = le32(data + pos);
    pos += 4;
    if (std::uint64_t{count} * 4 > size - pos) return 0;
    const std::uint64_t next = pos + std::uint64_t{count} * 4;
    for (std::uint32_t i = 0; i < count; ++i) {
      const auto delta = static_cast<std::int32_t>(le32(data + pos));
      pos += 4;
      branches_.emplace_back(at, static_cast<std::int64_t>(next) + delta);
    }
    return pos;
  }
  if (first != 0xFE || pos >= size) return 0;
  const Operand operand = two_byte[data[pos++]];
  const std::uint8_t need = operand_size(operand);
  if (operand == Operand::invalid || need > size - pos) return 0;
  if (operand != Operand::none && operand != Operand::int8 && operand != Operand::int16 &&
      !token_at_passes(data, static_cast<std::uint32_t>(at), 1)) {
    return 0;
  }
  return pos + need;
}

// The walk of check_in_order as a yes or no, arranged for speed. The loops over instructions
// only note where the tokens and branches are, without a branch of their own for them, and
// they are checked after the loops. Any failure is left to check_in_order, which finds the
// first in instruction order and words it. On a pass starts_ holds what check_in_order marks.
//
// Each step of a walk waits for the one before (an instruction's length is known only from its
// opcode), so a long body is walked by two cursors at once: the walk from the start through
// the first half, and a guess that an instruction starts in the middle, which marks its starts
// with the round's guess mark. When the walk lands on a guess mark, the guess from there on is
// the walk (the same bytes give the same steps) and its marks count as the walk's; the guess's
// marks before that point are cleared, and so are all of them when the walk never lands on
// one. Both note into the same lists; a noted offset is kept only if it is marked at the end.
template <bool two_cursors>
bool IlWalk::walk_passes_by(std::span<const std::byte> bytes) {
  const std::uint64_t size = bytes.size();
  if (size >= 0xFFFFFFFF) return false;
  std::uint32_t* const starts = new_round(size);
  const std::uint32_t round = round_;
  const std::uint32_t guess_mark = round | guess_bit;
  branches_.clear();
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const WalkSteps& steps = one_byte_steps;
  auto* const tokens = reinterpret_cast<std::byte*>(token_at_);
  auto* const branches = reinterpret_cast<std::byte*>(branch_at_);
  std::byte* tokens_end = tokens;
  std::byte* branches_end = branches;
  // Written always, kept only when counted: no branch on the kind of instruction.
  const auto note = [&](std::uint64_t at, std::uint8_t opcode) {
    const auto offset = static_cast<std::uint32_t>(at);
    std::memcpy(tokens_end, &offset, sizeof offset);
    tokens_end += steps.token_bytes[opcode];
    std::memcpy(branches_end, &offset, sizeof offset);
    branches_end += steps.branch_bytes[opcode];
  };
  std::uint64_t pos = 0;
  if constexpr (two_cursors) {
    const std::uint64_t middle = size / 2;
    std::uint64_t guess = middle;
    // In step: the walk through the first half, the guess until its first special opcode.
    while (pos < middle && guess < size) {
      const std::uint8_t opcode = data[pos];
      const std::uint8_t guess_opcode = data[guess];
      const std::uint64_t length = steps.length[opcode];
      const std::uint64_t guess_length = steps.length[guess_opcode];
      if (guess_length == 0) break;
      starts[pos] = round;
      if (length == 0) [[unlikely]] {
        pos = special_end(data, size, pos);
        if (pos == 0) return false;
        continue;
      }
      starts[guess] = guess_mark;
      note(pos, opcode);
      note(guess, guess_opcode);
      pos += length;
      guess += guess_length;
    }
    // The walk alone, until it lands on a guess mark.
    bool met = false;
    while (pos < size) {
      if (starts[pos] == guess_mark) {
        met = true;
        break;
      }
      starts[pos] = round;
      const std::uint8_t opcode = data[pos];
      const std::uint64_t length = steps.length[opcode];
      if (length == 0) [[unlikely]] {
        pos = special_end(data, size, pos);
        if (pos == 0) return false;
        continue;
      }
      note(pos, opcode);
      pos += length;
    }
    const std::uint64_t forget_to = met ? pos : std::min(guess, size);
    for (std::uint64_t i = middle; i < forget_to; ++i) {
      if (starts[i] == guess_mark) starts[i] = 0;
    }
    if (met) pos = guess;  // the walk goes on where the guess stopped
  }
  while (pos < size) {
    starts[pos] = round;
    const std::uint8_t opcode = data[pos];
    const std::uint64_t length = steps.length[opcode];
    if (length == 0) [[unlikely]] {
      pos = special_end(data, size, pos);
      if (pos == 0) return false;
      continue;
    }
    note(pos, opcode);
    pos += length;
  }
  const std::uint64_t token_count =
      static_cast<std::uint64_t>(tokens_end - tokens) / sizeof(std::uint32_t);
  const std::uint64_t branch_count =
      static_cast<std::uint64_t>(branches_end - branches) / sizeof(std::uint32_t);
  const std::uint32_t* const token_list = token_at_;
  const std::uint32_t* const branch_list = branch_at_;
  // Only the last instruction can reach past the code (the loops stop at its end), so its
  // operand is checked once here, not each instruction's in the loops: the operands of the
  // tokens and branches kept all lie inside.
  if (pos != size) return false;
  const auto marked = [&](std::uint64_t at) { return (starts[at] | guess_bit) == guess_mark; };
  const auto lands = [&](std::int64_t target) {
    return target >= 0 && static_cast<std::uint64_t>(target) < size &&
           marked(static_cast<std::uint64_t>(target));
  };
  // `kept(at)`: whether the instruction noted at `at` is one of the walk's.
  const auto check_noted = [&](auto kept) {
    for (std::uint64_t i = 0; i < token_count; ++i) {
      const std::uint32_t at = token_list[i];
      if (kept(at) && !token_known_good(data, at) && !whole_token_test(data + at)) return false;
    }
    for (std::uint64_t i = 0; i < branch_count; ++i) {
      const std::uint32_t at = branch_list[i];
      if (!kept(at)) continue;
      const bool short_form = one_byte[data[at]] == Operand::branch8;
      const std::int64_t delta = short_form ? static_cast<std::int8_t>(data[at + 1])
                                            : static_cast<std::int32_t>(le32(data + at + 1));
      if (!lands(static_cast<std::int64_t>(at) + (short_form ? 2 : 5) + delta)) return false;
    }
    return true;
  };
  // Without a guess every instruction noted is the walk's.
  if constexpr (two_cursors) {
    if (!check_noted(marked)) return false;
  } else {
    if (!check_noted([](std::uint64_t) { return true; })) return false;
  }
  for (const auto& [at, target] : branches_) {
    if (!lands(target)) return false;
  }
  return true;
}

template bool IlWalk::walk_passes_by<false>(std::span<const std::byte> bytes);
template bool IlWalk::walk_passes_by<true>(std::span<const std::byte> bytes);

Status IlWalk::check_in_order(BoundedReader code, std::uint32_t method) {
  const std::uint64_t size = code.size();
  std::uint32_t* const starts = new_round(size);
  const std::uint32_t round = round_;
  branches_.clear();
  // The walk keeps its cursor in a local: every read below is guarded by a comparison with
  // `size`, the code block's own length. Failures are worded out of line, so that the loop
  // keeps its state in registers.
  TARN_TRY_ASSIGN(const auto bytes, code.take(size));
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const std::uint64_t base = code.base();
  std::uint64_t pos = 0;
  while (pos < size) {
    const std::uint64_t at = pos;
    starts[at] = round;
    const std::uint8_t first = data[pos++];
    Operand operand = one_byte[first];
    // Most instructions take no operand.
    if (operand == Operand::none) continue;
    std::uint8_t second = 0;
    if (first == 0xFE) {
      if (pos >= size) [[unlikely]] {
        BoundedReader rest(bytes, base, code.what());
        TARN_TRY(rest.seek(pos));
        return std::move(rest.u8()).error();
      }
      second = data[pos++];
      operand = two_byte[second];
    }
    const std::uint8_t need = operand_size(operand);
    switch (operand) {
      case Operand::invalid:
        return walk_failure(base, at, method, "unknown opcode");
      case Operand::none:
        break;
      case Operand::int8:
      case Operand::int16:
      case Operand::int32:
      case Operand::int64:
        if (need > size - pos) [[unlikely]]
          return walk_failure(base, at, method, "an operand past the end of the code");
        pos += need;
        break;
      case Operand::branch8: {
        if (need > size - pos) [[unlikely]]
          return walk_failure(base, at, method, "a branch past the end of the code");
        const auto delta = static_cast<std::int8_t>(data[pos]);
        pos += 1;
        branches_.emplace_back(at, static_cast<std::int64_t>(pos) + delta);
        break;
      }
      case Operand::branch32: {
        if (need > size - pos) [[unlikely]]
          return walk_failure(base, at, method, "a branch past the end of the code");
        const auto delta = static_cast<std::int32_t>(le32(data + pos));
        pos += 4;
        branches_.emplace_back(at, static_cast<std::int64_t>(pos) + delta);
        break;
      }
      case Operand::switch_table: {
        if (4 > size - pos) [[unlikely]]
          return walk_failure(base, at, method, "a switch table past the end of the code");
        const std::uint32_t count = le32(data + pos);
        pos += 4;
        if (std::uint64_t{count} * 4 > size - pos) [[unlikely]] {
          return walk_failure(base, at, method, "a switch table past the end of the code");
        }
        const std::uint64_t next = pos + std::uint64_t{count} * 4;
        for (std::uint32_t i = 0; i < count; ++i) {
          const auto delta = static_cast<std::int32_t>(le32(data + pos));
          pos += 4;
          branches_.emplace_back(at, static_cast<std::int64_t>(next) + delta);
        }
        break;
      }
      default: {
        if (4 > size - pos) [[unlikely]]
          return walk_failure(base, at, method, "a token past the end of the code");
        const std::uint32_t token = le32(data + pos);
        pos += 4;
        if (!token_passes(static_cast<std::uint8_t>(operand), first, token)) {
          TARN_TRY(check_token(first, second, static_cast<std::uint8_t>(operand), token, base + at,
                               at, method));
        }
        break;
      }
    }
  }
  for (const auto& [at, target] : branches_) {
    if (target < 0 || static_cast<std::uint64_t>(target) >= size ||
        starts[static_cast<std::uint64_t>(target)] != round) [[unlikely]] {
      return walk_failure_branch(base, at, method);
    }
  }
  return {};
}

}  // namespace tarn::image
