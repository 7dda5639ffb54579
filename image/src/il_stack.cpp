/*
 * Checks one method body's IL by walking its instructions once in address order, keeping the kind
 * of each evaluation stack slot in place of its value. check() runs walk(), which turns signature
 * blobs into slots through read_type() and its callers, merges the stacks of code paths that meet,
 * and leaves the first proven breach in failure_. worded() then makes the message. Doubt becomes
 * Kind::unknown, which passes nearly every test. Caches and scratch vectors are members reused
 * from body to body, and const methods fill them too, so one object serves one walk at a time.
 */
#include "il_stack.h"

#include <algorithm>

#include "il_code.h"
#include "image_error.h"
#include "signature_bytes.h"

namespace tarn::image {

namespace {

using Kind = IlStack::Kind;
using Slot = IlStack::Slot;
using Rule = IlStack::Rule;
namespace element = signature_bytes::element;

// Column numbers of the schema that only this walk reads.
constexpr std::uint8_t stand_alone_sig_signature = 0;
constexpr std::uint8_t type_spec_signature = 0;
constexpr std::uint8_t method_spec_method = 0;
constexpr std::uint8_t generic_param_owner = 2;
constexpr std::uint8_t type_ref_scope = 0;

// The clause tests below compare flags as a whole with ==, so these are values to match and not
// bits to combine.
constexpr std::uint32_t clause_catch = 0;
// For a filter clause the token field holds the IL offset of the filter's first instruction, while
// for a catch it holds the type token; in_filter() and the clause loop in walk() rely on that.
constexpr std::uint32_t clause_filter = 1;
constexpr std::uint32_t clause_finally = 2;
constexpr std::uint32_t clause_fault = 4;

// Marks of an offset, besides the state saved there.
constexpr std::uint8_t has_state = 0x1;
// May stand on an offset without has_state: it asks for an empty stack there and says nothing
// about how control arrives.
constexpr std::uint8_t try_start = 0x2;
// Set on the first instruction of a handler or filter, whose saved stack comes from the exception
// and not from the code before it, so falling through into it is an error.
constexpr std::uint8_t handler_start = 0x4;
// The depth of an instruction skipped as dead code.
constexpr std::uint16_t not_walked = 0xFFFF;

constexpr Slot of(Kind kind) {
  return Slot{kind, false, 0};
}

// Int32 and native int mix freely in arithmetic, stores and conditions; int64 is left out because
// it needs an explicit conversion.
bool is_int(Kind k) {
  return k == Kind::i4 || k == Kind::native;
}

// Whether a slot of kind `from` may be stored where `to` is declared (a local, an argument, a
// field, a parameter, a return value). Unsafe code mixes native ints and pointers, and int32
// widens to native int.
bool assignable(Kind to, Kind from) {
  // The test is symmetric, so callers may pass the two kinds in either order. An unknown on either
  // side passes, which keeps types this walk cannot resolve from causing refusals.
  if (to == Kind::unknown || from == Kind::unknown || to == from) return true;
  if (is_int(to) && is_int(from)) return true;
  const auto pair = [&](Kind a, Kind b) {
    return (to == a && from == b) || (to == b && from == a);
  };
  return pair(Kind::native, Kind::pointer);
}

// What two stacks' slots make where they meet; Kind::none where they cannot meet.
Slot merged(const Slot& a, const Slot& b) {
  // Once a slot is unknown on one way in, it stays unknown after the meeting, and the facts about
  // its type and method are dropped with it.
  if (a.kind == Kind::unknown || b.kind == Kind::unknown) return of(Kind::unknown);
  if (a.kind == b.kind) {
    // A fact survives only where both ways agree. Two objects of TypeDef 7 stay TypeDef 7, while
    // TypeDef 7 met by TypeDef 9 gives type_def 0, which field_object() reads as no known class
    // and lets pass. The same holds for the method behind a function pointer.
    return Slot{a.kind, a.local_address && b.local_address,
                a.type_def == b.type_def ? a.type_def : 0, a.method == b.method ? a.method : 0};
  }
  // The pairs of different kinds that get here are int32 with native int and native int with
  // pointer, and native int stands for both. An int32 meeting a pointer is not assignable and
  // falls to Kind::none, which join() reports as join_kind.
  if (assignable(a.kind, b.kind)) return of(Kind::native);
  return of(Kind::none);
}

enum class Op : std::uint8_t { arithmetic, integer, compare };

// The kind an operation on two numbers makes (ECMA's tables of binary operations, with pointer
// arithmetic allowed as unsafe code uses it); Kind::none where the pair is not allowed.
Kind binary(Op op, Kind a, Kind b) {
  const auto any = [&](Kind k) { return a == k || b == k; };
  if (op == Op::compare) {
    // Tested before unknown, so a struct is refused even against a slot of unknown kind.
    if (any(Kind::value)) return Kind::none;
    if (any(Kind::unknown) || a == b) return Kind::i4;
    if (is_int(a) && is_int(b)) return Kind::i4;
    // The equal pairs are gone by now, so this admits a pointer against a native int. An int32
    // against a pointer falls through to none.
    if ((a == Kind::pointer || a == Kind::native) && (b == Kind::pointer || b == Kind::native)) {
      return Kind::i4;
    }
    return Kind::none;
  }
  if (any(Kind::object) || any(Kind::value)) return Kind::none;
  if (op == Op::integer && any(Kind::real)) return Kind::none;
  if (any(Kind::unknown)) return Kind::unknown;
  // Two managed pointers make a native int, as their difference is a distance and no longer an
  // address. Other equal kinds keep their kind.
  if (a == b) return a == Kind::pointer ? Kind::native : a;
  if (is_int(a) && is_int(b)) return Kind::native;
  // An offset added to a pointer keeps it a pointer: pointer and int32 give pointer. An int64 with
  // an int32 matches nothing here and ends as none, since IL has no implicit widening between
  // them.
  if ((a == Kind::pointer && is_int(b)) || (b == Kind::pointer && is_int(a))) return Kind::pointer;
  return Kind::none;
}

const char* kind_name(Kind k) {
  switch (k) {
    case Kind::i4:
      return "an int32";
    case Kind::i8:
      return "an int64";
    case Kind::native:
      return "a native int";
    case Kind::real:
      return "a float";
    case Kind::object:
      return "an object reference";
    case Kind::pointer:
      return "a managed pointer";
    case Kind::value:
      return "a value type";
    case Kind::none:
      return "nothing";
    // Kind::unknown lands here, so a message can still name a slot whose type was not resolved.
    default:
      return "a value";
  }
}

// Written as a subtraction so that from + length is never formed. The end is exclusive: with from
// 0x10 and length 0x20, offset 0x2F is inside and 0x30 is not.
bool inside(std::uint64_t at, std::uint64_t from, std::uint64_t length) {
  return at >= from && at - from < length;
}
// A filter has no length of its own; its code runs from the offset in token up to the handler that
// follows it.
bool in_filter(const ExceptionClause& c, std::uint64_t at) {
  return c.flags == clause_filter && at >= c.token && at < c.handler_offset;
}

// Whether control may pass from `from` to `to` by a branch (or, with `leave`, by leave).
bool may_branch(std::span<const ExceptionClause> clauses, std::uint64_t from, std::uint64_t to,
                bool leave) {
  // Each clause is judged alone and one refusal is enough, which covers nested blocks. For a try
  // at 0x10 of length 0x20, a branch from 0x05 may go to 0x10 but not 0x18, and a branch from 0x18
  // to 0x40 passes only as a leave.
  for (const ExceptionClause& c : clauses) {
    const bool from_try = inside(from, c.try_offset, c.try_length);
    const bool to_try = inside(to, c.try_offset, c.try_length);
    const bool from_handler = inside(from, c.handler_offset, c.handler_length);
    const bool to_handler = inside(to, c.handler_offset, c.handler_length);
    const bool from_filter = in_filter(c, from);
    const bool to_filter = in_filter(c, to);
    // A protected block is entered at its first instruction only; a handler or a filter only
    // by an exception; a filter is left only by endfilter.
    if (to_try && !from_try && to != c.try_offset) return false;
    if ((to_handler && !from_handler) || (to_filter && !from_filter)) return false;
    if (from_filter && !to_filter) return false;
    if (leave) {
      // A finally or fault handler is left only by endfinally.
      if (from_handler && !to_handler && (c.flags == clause_finally || c.flags == clause_fault)) {
        return false;
      }
    } else if ((from_try && !to_try) || (from_handler && !to_handler)) {
      return false;  // only leave leaves a block
    }
  }
  return true;
}

// Whether the instruction of these opcode bytes never falls through: ret, br, leave, throw,
// endfinally, jmp, rethrow, endfilter.
bool ends_flow(std::uint8_t first, std::uint8_t second) {
  // The dead-code skip in walk() uses this on raw bytes, since it does not run the opcode switch.
  // The list has to match the cases there that set `ends`, or a region of dead code would end in
  // the wrong place. The second byte counts only after 0xFE.
  switch (first) {
    case 0x27:
    case 0x2A:
    case 0x2B:
    case 0x38:
    case 0x7A:
    case 0xDC:
    case 0xDD:
    case 0xDE:
      return true;
    case 0xFE:
      return second == 0x1A || second == 0x11;
    default:
      return false;
  }
}

// ret, jmp and the tail. prefix use this: they give up the method's frame, which is not allowed
// from inside a protected block, handler or filter.
bool in_any_block(std::span<const ExceptionClause> clauses, std::uint64_t at) {
  for (const ExceptionClause& c : clauses) {
    if (inside(at, c.try_offset, c.try_length) || inside(at, c.handler_offset, c.handler_length) ||
        in_filter(c, at)) {
      return true;
    }
  }
  return false;
}

}  // namespace

// What type_kinds_ holds of a TypeDef once learnt: a class, a struct, an enum, or one of the
// run time's numbers (type_number with its Kind).
constexpr std::uint8_t type_class = 1, type_struct = 2, type_enum = 3, type_number = 0x10;

// A field slot not looked up yet.
constexpr Kind not_known = static_cast<Kind>(0xFF);

// The row caches, one set per walk (several walks run at once on parts of an image), hold at
// most this many rows a table: a larger table is looked up row by row, so that a crafted
// image of millions of rows costs time, not a walk's worth of memory on every thread.
constexpr std::uint32_t cached_rows = 1u << 18;
// Rows are numbered from 1, so 100 rows need 101 entries and entry 0 goes unused. At 262144 rows
// or more the size is 0, and the lookups' `row < size` tests then send every row to the uncached
// path.
std::size_t cache_size(std::uint32_t rows) {
  return rows < cached_rows ? std::size_t{rows} + 1 : 0;
}

// The caches start empty, with 0 or not_known meaning a row not read yet, and fill as bodies ask
// for rows. Their sizes come from cells_, so cells_ has to be initialised before them, which C++
// does by the order of declaration in the class.
IlStack::IlStack(const Tables& tables, const Heaps& heaps)
    : tables_(tables),
      heaps_(heaps),
      cells_(tables),
      type_kinds_(cache_size(cells_.rows(table::type_def)), 0),
      method_def_signatures_(cache_size(cells_.rows(table::method_def)), 0),
      member_ref_signatures_(cache_size(cells_.rows(table::member_ref)), 0),
      field_slots_(cache_size(cells_.rows(table::field)), Slot{not_known, false, 0}),
      member_ref_field_slots_(cache_size(cells_.rows(table::member_ref)),
                              Slot{not_known, false, 0}) {}

Status IlStack::check(const BoundedReader& code, const BodyHeader& header,
                      std::span<const ExceptionClause> clauses, const IlWalk& instructions) {
  if (walk(code, header, clauses, instructions)) [[likely]] {
    return {};
  }
  // worded() reads the failure_ that walk() has just left, so it has to run before another walk.
  // Building the text here keeps string work off the path of a body that passes.
  return worded(code, header);
}

// --- Signatures --------------------------------------------------------------------------

Slot IlStack::slot_of_type_def(std::uint32_t row) const {
  if (row == 0 || row > cells_.rows(table::type_def)) return of(Kind::unknown);
  // Stands in for the cache entry when the row is past the cache, so the code below is the same
  // for both and the answer is simply learnt again next time.
  std::uint8_t learnt = 0;
  std::uint8_t& kind = row < type_kinds_.size() ? type_kinds_[row] : learnt;
  // 0 means not learnt; the codes learn_type_kind() returns are all nonzero, so a row inside the
  // cache is learnt once.
  if (kind == 0) kind = learn_type_kind(row);
  switch (kind) {
    case type_class:
      return Slot{Kind::object, false, row};
    case type_struct:
      return Slot{Kind::value, false, row};
    case type_enum:
      // An enum's slot is its underlying number, which the image does not say here.
      return of(Kind::unknown);
    default:
      return of(static_cast<Kind>(kind & 0x0F));  // the run time's own numbers
  }
}

std::uint8_t IlStack::learn_type_kind(std::uint32_t row) const {
  // A class is settled first, because only value types need the enum and number tests that follow.
  if (!is_value_type(cells_, heaps_, row)) return type_class;
  const std::uint32_t extends = cells_.get(table::type_def, row, column::type_def_extends);
  if (names_system_type(cells_, heaps_, extends, "Enum")) return type_enum;
  // The class library defines its numbers as structs; on the stack they are numbers.
  if (string_is(heaps_, cells_.get(table::type_def, row, column::type_def_namespace), "System")) {
    static constexpr std::pair<const char*, Kind> numbers[] = {
        {"Boolean", Kind::i4},    {"Char", Kind::i4},       {"SByte", Kind::i4},
        {"Byte", Kind::i4},       {"Int16", Kind::i4},      {"UInt16", Kind::i4},
        {"Int32", Kind::i4},      {"UInt32", Kind::i4},     {"Int64", Kind::i8},
        {"UInt64", Kind::i8},     {"Single", Kind::real},   {"Double", Kind::real},
        {"IntPtr", Kind::native}, {"UIntPtr", Kind::native}};
    const std::uint32_t name = cells_.get(table::type_def, row, column::type_def_name);
    // A number carries its Kind in the low four bits beside type_number, so Int64 is stored as
    // 0x10 | Kind::i8 and slot_of_type_def() gets the Kind back with & 0x0F. The Kinds in this
    // list have to stay below 16 for that to work.
    for (const auto& [text, number] : numbers) {
      if (string_is(heaps_, name, text)) {
        return static_cast<std::uint8_t>(type_number | static_cast<std::uint8_t>(number));
      }
    }
  }
  // A struct in the System namespace that is not in the list ends here too, as does a struct of
  // any other namespace.
  return type_struct;
}

Slot IlStack::read_type(BoundedReader& blob, unsigned depth) const {
  // A value that cannot be read counts as 0. As a coded type that is TypeDef row 0, which
  // slot_of_type_def() answers with unknown, so a cut-off blob leads to doubt and not to a
  // refusal.
  const auto compressed = [&blob]() -> std::uint32_t {
    auto value = blob.compressed();
    return value ? value.value() : 0;
  };
  // Depth bounds the recursion into nested types. Modifiers and the pinned mark loop without
  // adding depth, and as each takes at least a byte the loop ends with the blob.
  while (depth < signature_bytes::max_depth) {
    auto next = blob.u8();
    if (!next) return of(Kind::unknown);
    const std::uint8_t e = next.value();
    switch (e) {
      case element::cmod_reqd:
      case element::cmod_opt:
        compressed();
        continue;
      case element::pinned:
        continue;
      case element::void_type:
        return of(Kind::none);
      case element::ptr:
        // The pointed-to type does not matter to the slot, but it has to be read so that the blob
        // stands at the next parameter. The other calls here whose result is dropped serve the
        // same end.
        read_type(blob, depth + 1);
        return of(Kind::native);
      case element::byref:
        read_type(blob, depth + 1);
        return of(Kind::pointer);
      case element::valuetype: {
        // A value type of this image; another module's may be an enum.
        const std::uint32_t coded = compressed();
        // The low two bits are the tag and the rest is the row: 0x14 is TypeDef 5, while 0x15 is
        // TypeRef 5, whose kind this image cannot tell.
        if ((coded & 3) != 0) return of(Kind::unknown);
        const Slot slot = slot_of_type_def(coded >> 2);
        // The signature says value type but the definition is a class; the two disagree, so the
        // slot is left unknown.
        return slot.kind == Kind::object ? of(Kind::unknown) : slot;
      }
      case element::var:
      case element::mvar:
        compressed();
        return of(Kind::unknown);
      case element::class_type: {
        const std::uint32_t coded = compressed();
        // A class from another module is still an object reference, just one without a TypeDef
        // row, so field checks on it are skipped.
        return (coded & 3) == 0 ? slot_of_type_def(coded >> 2) : of(Kind::object);
      }
      case element::array: {
        read_type(blob, depth + 1);
        const std::uint32_t rank = compressed();
        // The sizes, then the lower bounds: a count and as many values.
        for (int bounds = 0; bounds < 2; ++bounds) {
          const std::uint32_t count = compressed();
          // An array cannot have more sizes or lower bounds than dimensions. The test also keeps
          // the loop below from running longer than the rank.
          if (count > rank) return of(Kind::unknown);
          for (std::uint32_t i = 0; i < count; ++i) compressed();
        }
        return of(Kind::object);
      }
      case element::genericinst: {
        auto what = blob.u8();
        const std::uint32_t coded = compressed();
        const std::uint32_t count = compressed();
        // The count comes from the blob and may be far larger than what follows, so the loop also
        // stops when the bytes run out.
        for (std::uint32_t i = 0; i < count && blob.remaining() > 0; ++i)
          read_type(blob, depth + 1);
        // Only a definition known to be a struct makes a value slot. An enum nested in a generic
        // type is encoded like this too; its slot is unknown, so it falls to the test below and
        // stays unknown.
        if (what && what.value() == element::valuetype && (coded & 3) == 0 &&
            slot_of_type_def(coded >> 2).kind == Kind::value) {
          return Slot{Kind::value, false, coded >> 2};
        }
        if (!what || what.value() != element::class_type) return of(Kind::unknown);
        return (coded & 3) == 0 ? Slot{Kind::object, false, coded >> 2} : of(Kind::object);
      }
      case element::typedbyref:
        return of(Kind::value);
      case element::native_int:
      case element::native_uint:
        return of(Kind::native);
      case element::fnptr:
        skip_method_signature(blob, depth + 1);
        return of(Kind::native);
      case element::string:
      case element::object:
        return of(Kind::object);
      case element::szarray:
        read_type(blob, depth + 1);
        return of(Kind::object);
      default:
        // Bool, char and the integers of up to 32 bits share one kind, because the evaluation
        // stack widens them to int32.
        if (e >= element::boolean && e <= 0x09) return of(Kind::i4);  // bool, char, i1-u4
        if (e == 0x0A || e == 0x0B) return of(Kind::i8);
        if (e == 0x0C || e == element::r8) return of(Kind::real);
        return of(Kind::unknown);
    }
  }
  return of(Kind::unknown);
}

// Steps over a function pointer's signature in its stored order: convention, generic count if
// flagged, parameter count, return type, parameters. The slots are dropped, since the pointer
// itself is a native int whatever it points to.
bool IlStack::skip_method_signature(BoundedReader& blob, unsigned depth) const {
  auto convention = blob.u8();
  if (!convention) return false;
  if ((convention.value() & signature_bytes::flag_generic) != 0 && !blob.compressed()) return false;
  auto count = blob.compressed();
  if (!count) return false;
  read_type(blob, depth);
  for (std::uint32_t i = 0; i < count.value() && blob.remaining() > 0; ++i) {
    // The sentinel marks where the extra arguments of a vararg call begin. It is no type of its
    // own and must not use up a parameter.
    if (blob.peek_u8() == element::sentinel) (void)blob.skip(1);
    read_type(blob, depth);
  }
  return true;
}

IlStack::Signature IlStack::method_signature(std::uint32_t index, std::vector<Slot>& out) const {
  Signature sig;
  // Cleared before the first return, so that a failed read does not leave the parameters of an
  // earlier signature. `ok` is set on the last step, and callers have to test it before they use
  // `out`, which may be partly filled on failure.
  out.clear();
  auto found = heaps_.blob_at(index);
  if (!found) return sig;
  BoundedReader blob = found.value();
  auto convention = blob.u8();
  if (!convention) return sig;
  sig.kind = convention.value() & signature_bytes::kind_mask;
  // Kinds above vararg belong to fields, locals and other blobs that are no method signature. `ok`
  // is still false, so the caller sees the signature as unusable.
  if (sig.kind > signature_bytes::kind_vararg) return sig;
  sig.has_this = (convention.value() & signature_bytes::flag_has_this) != 0;
  sig.explicit_this = (convention.value() & signature_bytes::flag_explicit_this) != 0;
  if ((convention.value() & signature_bytes::flag_generic) != 0 && !blob.compressed()) return sig;
  auto count = blob.compressed();
  // A type takes at least one byte, so a count larger than the bytes left cannot be true. Refusing
  // it here stops a made-up count before the loop grows `out`.
  if (!count || count.value() > blob.remaining()) return sig;
  sig.ret = read_type(blob, 0);
  for (std::uint32_t i = 0; i < count.value(); ++i) {
    if (blob.remaining() == 0) return sig;
    if (blob.peek_u8() == element::sentinel) (void)blob.skip(1);
    out.push_back(read_type(blob, 0));
  }
  sig.params = count.value();
  sig.ok = true;
  return sig;
}

// Splits a token into its table (top byte) and row (low 24 bits), goes through a MethodSpec to the
// method it instantiates, and serves the signature from the cache when it has been read before.
IlStack::Signature IlStack::member_signature(std::uint32_t token, std::vector<Slot>& out) const {
  std::uint32_t table = token >> 24;
  std::uint32_t row = token & 0xFFFFFF;
  if (table == table::method_spec) {
    // MethodDefOrRef: one tag bit, 0 MethodDef, 1 MemberRef.
    const std::uint32_t method = cells_.get(table::method_spec, row, method_spec_method);
    // A coded value of 13 has tag bit 1 and row 6, so it names MemberRef 6; 12 would name
    // MethodDef 6.
    table = (method & 1) == 0 ? table::method_def : table::member_ref;
    row = method >> 1;
  }
  out.clear();
  if ((table != table::method_def && table != table::member_ref) || row == 0 ||
      row > cells_.rows(static_cast<std::uint8_t>(table))) {
    return {};
  }
  std::vector<std::uint32_t>& cache =
      table == table::method_def ? method_def_signatures_ : member_ref_signatures_;
  // The table is larger than the cache limit, so its cache is empty and the blob is parsed on each
  // call.
  if (row >= cache.size()) {
    return table == table::method_def
               ? method_signature(cells_.get(table::method_def, row, column::method_signature), out)
               : method_signature(cells_.get(table::member_ref, row, column::member_ref_signature),
                                  out);
  }
  std::uint32_t& index = cache[row];
  // The cache holds an index into signatures_ plus one, which leaves 0 to mean not read. The first
  // signature read goes to signatures_[0] and is stored as 1.
  if (index == 0) {
    const Signature read =
        table == table::method_def
            ? method_signature(cells_.get(table::method_def, row, column::method_signature), out)
            : method_signature(cells_.get(table::member_ref, row, column::member_ref_signature),
                               out);
    // The start index is taken before the slots are appended, so it points at the first of them. A
    // signature that failed to parse is stored as well and is not parsed again.
    signatures_.push_back(Cached{read, static_cast<std::uint32_t>(cached_slots_.size())});
    cached_slots_.insert(cached_slots_.end(), out.begin(), out.end());
    index = static_cast<std::uint32_t>(signatures_.size());
    return read;
  }
  const Cached& cached = signatures_[index - 1];
  // Copies as many slots as the signature has parameters. A failed signature has its count left
  // unset, so callers must go by `ok` here too.
  out.assign(cached_slots_.begin() + cached.first,
             cached_slots_.begin() + cached.first + cached.signature.params);
  return cached.signature;
}

Slot IlStack::field_slot(std::uint32_t token) const {
  const std::uint32_t row = token & 0xFFFFFF;
  std::vector<Slot>* cache = (token >> 24) == table::field        ? &field_slots_
                             : (token >> 24) == table::member_ref ? &member_ref_field_slots_
                                                                  : nullptr;
  // Covers tokens of other tables and tables past the cache limit; read_field_slot() answers
  // unknown for the former.
  if (cache == nullptr || row >= cache->size()) return read_field_slot(token);
  Slot& slot = (*cache)[row];
  // unknown is a proper answer for a field, so a separate mark tells a row not read yet from one
  // that was read and could not be resolved.
  if (slot.kind == not_known) slot = read_field_slot(token);
  return slot;
}

Slot IlStack::read_field_slot(std::uint32_t token) const {
  const std::uint32_t row = token & 0xFFFFFF;
  std::uint32_t index = 0;
  if ((token >> 24) == table::field) {
    index = cells_.get(table::field, row, column::field_signature);
  } else if ((token >> 24) == table::member_ref) {
    index = cells_.get(table::member_ref, row, column::member_ref_signature);
  } else {
    return of(Kind::unknown);
  }
  auto found = heaps_.blob_at(index);
  if (!found) return of(Kind::unknown);
  BoundedReader blob = found.value();
  auto convention = blob.u8();
  // A MemberRef names either a method or a field. The whole byte must be the field kind, or the
  // bytes after it would be read as something they are not.
  if (!convention || convention.value() != signature_bytes::kind_field) return of(Kind::unknown);
  return read_type(blob, 0);
}

Slot IlStack::slot_of_type_token(std::uint32_t token) const {
  const std::uint32_t row = token & 0xFFFFFF;
  switch (token >> 24) {
    case table::type_def:
      return slot_of_type_def(row);
    case table::type_spec: {
      auto found = heaps_.blob_at(cells_.get(table::type_spec, row, type_spec_signature));
      if (!found) return of(Kind::unknown);
      BoundedReader blob = found.value();
      return read_type(blob, 0);
    }
    // A TypeRef names a type defined elsewhere, and nothing in its row says whether it is a class,
    // a struct or an enum.
    default:
      return of(Kind::unknown);
  }
}

// --- Owners and bases ----------------------------------------------------------------------

void IlStack::find_owners() const {
  // Set before the early returns, so the attempt is made once even when it leaves the owner lists
  // empty.
  owners_found_ = true;
  // Past the cache's limit owner_of searches instead.
  if (cells_.rows(table::method_def) >= cached_rows || cells_.rows(table::field) >= cached_rows) {
    return;
  }
  // Sized by rows plus one and filled with 0, so a member that no type lists has owner 0, which
  // callers take as not known. A filled list is never empty, and owner_of() uses that to tell it
  // from a skipped one.
  method_owners_.assign(std::size_t{cells_.rows(table::method_def)} + 1, 0);
  field_owners_.assign(std::size_t{cells_.rows(table::field)} + 1, 0);
  // With the indirection tables the lists name their rows, not the members: left alone.
  if (cells_.rows(table::field_ptr) != 0 || cells_.rows(table::method_ptr) != 0) return;
  for (std::uint32_t type = 1; type <= cells_.rows(table::type_def); ++type) {
    const RowRun methods =
        owned_rows(cells_, type, column::type_def_method_list, table::method_def);
    // The run comes from the image, so the second bound keeps a list that reaches past the table
    // from writing beyond the vector.
    for (std::uint32_t row = methods.first; row < methods.end && row < method_owners_.size();
         ++row) {
      method_owners_[row] = type;
    }
    const RowRun fields = owned_rows(cells_, type, column::type_def_field_list, table::field);
    for (std::uint32_t row = fields.first; row < fields.end && row < field_owners_.size(); ++row) {
      field_owners_[row] = type;
    }
  }
}

std::uint32_t IlStack::owner_of(std::uint32_t row, std::uint8_t list_column) const {
  if (!owners_found_) find_owners();
  const std::vector<std::uint32_t>& owners =
      list_column == column::type_def_field_list ? field_owners_ : method_owners_;
  // A list that was built gives the whole answer, including 0 when the indirection tables kept it
  // from being filled. Only empty lists, those of tables past the cache limit, lead to the search
  // below.
  if (!owners.empty()) return row < owners.size() ? owners[row] : 0;
  const std::uint8_t target =
      list_column == column::type_def_field_list ? table::field : table::method_def;
  if (cells_.rows(table::field_ptr) != 0 || cells_.rows(table::method_ptr) != 0 || row == 0 ||
      row > cells_.rows(target)) {
    return 0;
  }
  // The last type whose list starts at or before the row owns it (lists never decrease).
  std::uint32_t low = 1, high = cells_.rows(table::type_def), owner = 0;
  // With list starts 1, 4, 4, 9 and row 5, the search tries type 2 (4 is low enough), type 3
  // (also) and type 4 (9 is too high), and returns 3. Type 2 has an empty list, so the later of
  // two equal starts has to win.
  while (low <= high) {
    const std::uint32_t middle = low + (high - low) / 2;
    if (cells_.get(table::type_def, middle, list_column) <= row) {
      owner = middle;
      low = middle + 1;
    } else {
      high = middle - 1;
    }
  }
  return owner;
}

// The TypeDef a TypeSpec instantiates (GENERICINST of a TypeDef), else 0.
std::uint32_t IlStack::type_spec_definition(std::uint32_t row) const {
  auto found = heaps_.blob_at(cells_.get(table::type_spec, row, type_spec_signature));
  if (!found) return 0;
  BoundedReader blob = found.value();
  auto first = blob.u8();
  if (!first || first.value() != element::genericinst) return 0;
  // The byte after GENERICINST says class or value type. It is stepped over, as the caller wants
  // only the row.
  if (!blob.u8()) return 0;
  auto coded = blob.compressed();
  if (!coded || (coded.value() & 3) != 0) return 0;
  return coded.value() >> 2;
}

std::uint32_t IlStack::field_owner(std::uint32_t token) const {
  const std::uint32_t row = token & 0xFFFFFF;
  if ((token >> 24) == table::field) return owner_of(row, column::type_def_field_list);
  if ((token >> 24) != table::member_ref) return 0;
  // MemberRefParent: three tag bits, 0 TypeDef, 4 TypeSpec.
  const std::uint32_t parent = cells_.get(table::member_ref, row, column::member_ref_class);
  // A parent of 0x1C has tag 4 and row 3, so it means TypeSpec 3, whose instantiated definition is
  // the owner. The other parents give 0, which makes field_object() skip the check.
  if ((parent & 7) == 0) return parent >> 3;
  if ((parent & 7) == 4) return type_spec_definition(parent >> 3);
  return 0;
}

// Follows the bases of type_def in search of owner and answers false only when the chain provably
// ends without it: at a type with no base, or at a base from the System namespace. Each doubtful
// step answers true, so that field_object() refuses nothing it cannot prove.
bool IlStack::may_derive(std::uint32_t type_def, std::uint32_t owner) const {
  const std::uint32_t types = cells_.rows(table::type_def);
  std::uint32_t current = type_def;
  // A chain longer than the table loops; the type-cycle check refuses that.
  for (std::uint32_t step = 0; step <= types; ++step) {
    if (current == owner) return true;
    // Row 0 or a row past the table cannot be followed, and counts as doubt.
    if (current == 0 || current > types) return true;
    const std::uint32_t extends = cells_.get(table::type_def, current, column::type_def_extends);
    const std::uint32_t row = extends >> 2;
    switch (extends & 3) {
      case 0:
        if (row == 0) return false;  // the chain ends here, without the owner
        current = row;
        break;
      case 2:
        current = type_spec_definition(row);
        // The base is not an instance of a TypeDef in this image, so its own bases cannot be seen
        // from here.
        if (current == 0) return true;
        break;
      default: {
        // A TypeRef. A base of the run time's own namespace (System.Object and its kin) never
        // leads back into this module; anything else may, through a module that references
        // this one, and is left to the load. So is a TypeRef to this very module.
        const std::uint32_t scope = cells_.get(table::type_ref, row, type_ref_scope);
        if ((scope & 3) == 0) return true;  // ResolutionScope: tag 0 is the Module
        return !string_is(heaps_, cells_.get(table::type_ref, row, column::type_ref_namespace),
                          "System");
      }
    }
  }
  return true;
}

bool IlStack::generic_definition(std::uint32_t type_def) const {
  // GenericParam rows are sorted by owner (TypeOrMethodDef: one tag bit, 0 TypeDef).
  const std::uint32_t wanted = type_def << 1;
  std::uint32_t low = 1, high = cells_.rows(table::generic_param);
  while (low <= high) {
    const std::uint32_t middle = low + (high - low) / 2;
    const std::uint32_t owner = cells_.get(table::generic_param, middle, generic_param_owner);
    if (owner == wanted) return true;
    if (owner < wanted) {
      low = middle + 1;
    } else {
      high = middle - 1;
    }
  }
  return false;
}

bool IlStack::delegate_fits(std::uint32_t type_def, std::uint32_t method) const {
  // Compares the function in `method` (a token taken from ldftn or ldvirtftn) with the delegate's
  // Invoke. Types that are no delegate, a missing Invoke and unreadable signatures all pass, since
  // they give nothing to compare.
  const std::uint32_t extends = cells_.get(table::type_def, type_def, column::type_def_extends);
  if (extends == 0 || !names_system_type(cells_, heaps_, extends, "MulticastDelegate")) {
    return true;
  }
  const RowRun methods =
      owned_rows(cells_, type_def, column::type_def_method_list, table::method_def);
  std::uint32_t invoke = 0;
  for (std::uint32_t row = methods.first; row < methods.end; ++row) {
    if (string_is(heaps_, cells_.get(table::method_def, row, column::method_name), "Invoke")) {
      invoke = row;
      break;
    }
  }
  if (invoke == 0) return true;
  // The two signatures go into scratch vectors of their own, because the second read clears its
  // `out` and both lists are needed side by side below.
  const Signature wanted =
      member_signature(std::uint32_t{table::method_def} << 24 | invoke, invoke_params_);
  const Signature given = member_signature(method, target_params_);
  if (!wanted.ok || !given.ok) return true;
  // Void needs a test of its own: assignable() lets void pass against an unknown kind, though one
  // leaves a value on the stack and the other does not.
  if ((wanted.ret.kind == Kind::none) != (given.ret.kind == Kind::none) ||
      !assignable(wanted.ret.kind, given.ret.kind)) {
    return false;
  }
  const std::size_t n = invoke_params_.size();
  const std::size_t m = target_params_.size();
  // Closed over its first argument (a static method) or open over `this` (an instance one),
  // the method takes one parameter more or one fewer than Invoke.
  // The method's parameters from `skip_given` on line up with Invoke's from `skip_wanted` on.
  const auto line_up = [&](std::size_t skip_wanted, std::size_t skip_given) {
    for (std::size_t i = 0; i + skip_wanted < n && i + skip_given < m; ++i) {
      if (!assignable(invoke_params_[i + skip_wanted].kind, target_params_[i + skip_given].kind)) {
        return false;
      }
    }
    return true;
  };
  // Equal counts mean a static method called with Invoke's arguments, or an instance method whose
  // object was given when the delegate was made.
  if (m == n) return line_up(0, 0);
  if (!given.has_this && m == n + 1) {
    // The target object is the first argument.
    const Kind first = target_params_[0].kind;
    // A static method closed over its first argument: for Invoke(int) and a method (object, int),
    // n is 1, m is 2, and the method's parameter 1 lines up with Invoke's 0. The bound argument
    // arrives as the delegate's target object, so it has to be a reference.
    return (first == Kind::unknown || first == Kind::object) && line_up(0, 1);
  }
  // An instance method left open: Invoke's first parameter is the object, so Invoke(T, int) lines
  // up with an instance method (int) from its parameter 1 on.
  if (given.has_this && m + 1 == n) return line_up(1, 0);
  return false;
}

// --- The walk ------------------------------------------------------------------------------

bool IlStack::walk(const BoundedReader& code_block, const BodyHeader& header,
                   std::span<const ExceptionClause> clauses, const IlWalk& instructions) {
  const std::uint64_t size = code_block.size();
  BoundedReader code = code_block;
  (void)code.seek(0);
  if (size >= 0xFFFFFFFF) return true;  // IlWalk refuses such code
  // The per-offset arrays grow to the largest body seen and are kept. The extra entry lets the
  // offset just past the code be marked.
  if (marks_.size() < size + 1) {
    marks_.resize(size + 1);
    index_.resize(size + 1);
    depths_.resize(size + 1);
  }
  at_.clear();
  // A new round number makes the marks of earlier bodies stale without touching them. When the
  // counter wraps to 0 the marks have to be wiped and 0 skipped, because fresh entries hold 0 and
  // would otherwise look marked.
  if (++round_ == 0) {
    std::fill(marks_.begin(), marks_.end(), 0);
    round_ = 1;
  }
  const std::uint32_t round = round_;
  saved_slots_.clear();
  stack_.clear();
  // An offset's Saved counts only when its mark is this round's: nothing is cleared between
  // bodies.
  const auto mark = [&](std::uint64_t offset) -> Saved& {
    // The first mark of an offset in this round gives it a new record at the end of at_. That may
    // move the others, so a reference from an earlier mark() must not be used after a call that
    // marks a new offset.
    if (marks_[offset] != round) {
      marks_[offset] = round;
      index_[offset] = static_cast<std::uint32_t>(at_.size());
      at_.emplace_back();
    }
    return at_[index_[offset]];
  };
  const auto marked = [&](std::uint64_t offset) { return marks_[offset] == round; };

  // The method's own signature: its arguments, and what ret returns.
  const std::uint32_t method = header.method;
  const Signature own =
      method_signature(cells_.get(table::method_def, method, column::method_signature), params_);
  if (!own.ok) return true;  // the signature check words what is wrong with it
  args_.clear();
  if (own.has_this && !own.explicit_this) {
    const std::uint32_t owner = owner_of(method, column::type_def_method_list);
    Slot self = of(Kind::unknown);
    if (owner != 0) {
      self = slot_of_type_def(owner);  // learns the type's kind
      // For a struct, an enum or a number, `this` is a managed pointer to the value and not the
      // value itself.
      if (self.kind != Kind::object) self = of(Kind::pointer);
    }
    args_.push_back(self);
  }
  // The parameters are copied into args_ because calls in the body reuse params_ for the
  // signatures of their targets.
  args_.insert(args_.end(), params_.begin(), params_.end());
  const Slot returns = own.ret;

  // The locals, read when an instruction first names one; where their signature is not a
  // locals signature, left unknown.
  bool locals_known = header.locals_token == 0;
  // With no locals token the empty list is already the full truth, so any local index fails. With
  // a token the list is read on first use, and a body that never names a local does not pay for
  // it.
  bool locals_read = header.locals_token == 0;
  locals_.clear();
  const auto read_locals = [&]() {
    locals_read = true;
    auto found = heaps_.blob_at(cells_.get(table::stand_alone_sig, header.locals_token & 0xFFFFFF,
                                           stand_alone_sig_signature));
    if (found) {
      BoundedReader blob = found.value();
      auto kind = blob.u8();
      auto count = blob.compressed();
      if (kind && kind.value() == signature_bytes::kind_local && count &&
          count.value() <= blob.remaining()) {
        for (std::uint32_t i = 0; i < count.value() && blob.remaining() > 0; ++i) {
          locals_.push_back(read_type(blob, 0));
        }
        // True only if as many types were read as the signature declares. Otherwise an index past
        // the list may be a real local, and load_local() gives it an unknown slot instead of
        // failing.
        locals_known = locals_.size() == count.value();
      }
    }
  };

  // Depths stay below not_walked.
  const std::uint32_t max_stack = std::min<std::uint32_t>(header.max_stack, not_walked - 1);
  // Code presumed to start empty (see below) is numbered by its place in regions_; a state
  // saved from it names its region + 1 in `origin`.
  regions_.clear();
  deferred_.clear();
  bool presumed = false;
  bool dead = false;
  const auto region = [&]() { return static_cast<std::uint32_t>(regions_.size() - 1); };
  const auto save = [&](Saved& saved, std::uint8_t flags) {
    saved.flags |= has_state | flags;
    // 0 stands for a state from code known to be reached, hence region + 1: a state saved from
    // region 0 gets origin 1.
    saved.origin = presumed ? region() + 1 : 0;
    saved.first = static_cast<std::uint32_t>(saved_slots_.size());
    saved.depth = static_cast<std::uint32_t>(stack_.size());
    saved_slots_.insert(saved_slots_.end(), stack_.begin(), stack_.end());
  };
  for (const ExceptionClause& c : clauses) {
    // stack_ serves as scratch in this loop: the stack a handler starts with is built in it and
    // saved, and it is cleared again before the walk begins.
    mark(c.try_offset).flags |= try_start;
    // A handler starts with the exception on the stack (none for finally and fault).
    stack_.clear();
    if (c.flags == clause_catch || c.flags == clause_filter) {
      Slot thrown = c.flags == clause_catch ? slot_of_type_token(c.token) : of(Kind::object);
      // An exception caught by a type from another module, or one that resolves to a value or an
      // unknown, is still an object reference on the stack.
      if (thrown.kind != Kind::object) thrown = of(Kind::object);
      stack_.push_back(thrown);
    }
    Saved& handler = mark(c.handler_offset);
    // Clauses may share a handler offset, and the first state saved there stands. It is saved
    // before the filter's offset is marked, because that mark may move `handler`.
    if ((handler.flags & has_state) == 0) save(handler, handler_start);
    if (c.flags == clause_filter) {
      // A filter starts with the exception on the stack just as its handler does, so the same
      // stack is saved for both.
      Saved& filter = mark(c.token);
      if ((filter.flags & has_state) == 0) save(filter, handler_start);
    }
  }
  stack_.clear();

  // Control reaching `target` from the instruction at `from` with the current stack.
  // `branch`: by a branch; else by falling through into the target.
  const auto join = [&](std::uint64_t target, std::uint64_t from, bool branch) {
    // An instruction branching to itself counts as backward as well: its depth was recorded before
    // it ran, so the comparison below still uses the stack on entry.
    if (branch && target <= from) {
      // A backward branch: the code there is reached, and the stack the walk met there has
      // this depth.
      for (const Deferred& held : deferred_) {
        if (target >= regions_[held.region].first && target < regions_[held.region].second) {
          // The target lies in a region whose failure was held back, and this branch shows the
          // region is reached. If the branch itself is in presumed code, the caller holds the
          // failure back again, now for the branch's region.
          failure_ = held.failure;
          return false;
        }
      }
      // The target's kinds are no longer at hand, so only the depth is compared. Code presumed to
      // start empty recorded its depths on that footing, so a backward branch carrying extra
      // values into it fails here.
      return depths_[target] == stack_.size() || fail(Rule::join_depth, from);
    }
    Saved& saved = mark(target);
    // The first way in fixes the depth; later ways have to agree with it.
    if ((saved.flags & has_state) == 0) {
      save(saved, 0);
      return true;
    }
    Rule conflict = saved.depth != stack_.size() ? Rule::join_depth : Rule::none;
    for (std::uint32_t i = 0; conflict == Rule::none && i < saved.depth; ++i) {
      if (merged(saved_slots_[saved.first + i], stack_[i]).kind == Kind::none) {
        conflict = Rule::join_kind;
      }
    }
    if (conflict != Rule::none) {
      // Known code on both sides is a real breach. Where the current code is the presumed one, the
      // failure is its own, and the caller holds it back.
      if (saved.origin == 0 || presumed) return fail(conflict, from);
      // The state came from code presumed to start empty, which this known one overrules:
      // the failure is that code's, held back with it.
      deferred_.push_back(
          Deferred{saved.origin - 1, Failure{conflict, static_cast<std::uint32_t>(target)}});
      // The presumed state is dropped and the current stack saved in its place. The old slots stay
      // in saved_slots_ unused until the next body clears it.
      saved.flags &= static_cast<std::uint8_t>(~has_state);
      save(saved, 0);
      return true;
    }
    for (std::uint32_t i = 0; i < saved.depth; ++i) {
      Slot& there = saved_slots_[saved.first + i];
      there = merged(there, stack_[i]);
    }
    // Known code has now arrived with a fitting stack, so a later conflict here can no longer be
    // blamed on a presumed region.
    if (!presumed) saved.origin = 0;
    return true;
  };

  // Code after an unconditional transfer that no earlier branch reaches is presumed to start
  // with an empty stack. It may be dead (a compiler leaves a branch after a throw): a failure
  // there is held back, and raised only when a backward branch shows the code is reached.
  // Held-back code is skipped up to the next instruction whose stack is known.
  const auto hold_back = [&]() {
    // After this the caller leaves `pos` as it is, so the next turn of the loop finds the same
    // instruction with `dead` set, marks it not walked and steps over it.
    deferred_.push_back(Deferred{region(), failure_});
    dead = true;
  };
  bool reachable = true;
  std::uint64_t tail_at = 0;
  bool tail = false;
  std::uint64_t pos = 0;
  std::uint64_t at = 0;      // the instruction being walked
  std::uint64_t length = 1;  // of its opcode
  // Operands, read only where IlWalk has proved them inside the code.
  const auto operand32 = [&]() -> std::uint32_t {
    // Offsets count from the current instruction, where `code` stands, so `length` skips the
    // opcode: 1 byte, or 2 after the 0xFE prefix.
    return code.has(length + 4) ? code.peek_index(length, 4) : 0;
  };
  const auto operand8 = [&]() -> std::uint32_t {
    return code.has(length + 1) ? code.peek_u8(length) : 0;
  };
  const auto operand16 = [&]() -> std::uint32_t {
    return code.has(length + 2) ? code.peek_index(length, 2) : 0;
  };

  // Stack moves.
  const auto need = [&](std::size_t count) {
    return stack_.size() >= count || fail(Rule::underflow, at);
  };
  const auto push = [&](Slot slot) {
    // Pushes that may deepen the stack go through this. Code that has just dropped as many slots
    // as it adds writes to stack_ directly, as the depth cannot pass the limit there.
    if (stack_.size() >= max_stack) return fail(Rule::overflow, at);
    stack_.push_back(slot);
    return true;
  };
  // Counts from the top, so top(0) is the last value pushed. There is no bounds test: need() has
  // to succeed first.
  const auto top = [&](std::size_t from_top) -> Slot& {
    return stack_[stack_.size() - 1 - from_top];
  };
  const auto drop = [&](std::size_t count) { stack_.resize(stack_.size() - count); };
  // Keeps the top two kinds for the message, so it has to be called before the operands are
  // dropped.
  const auto wrong = [&]() {
    fail(Rule::operand_kind, at);
    failure_.found = stack_.empty() ? Kind::none : top(0).kind;
    failure_.below = stack_.size() < 2 ? Kind::none : top(1).kind;
    return false;
  };
  // A value stored where `declared` is declared (a local, an argument, a field, a
  // parameter, parameter 0 being a return value).
  const auto mismatch = [&](Rule rule, Kind given, Kind declared, std::uint32_t parameter) {
    fail(rule, at);
    failure_.found = given;
    failure_.wanted = declared;
    failure_.parameter = parameter;
    return false;
  };
  // A slot that must not be a number: an object, a pointer (or a native int in unsafe code).
  const auto numeric = [](Kind k) { return k == Kind::i4 || k == Kind::i8 || k == Kind::real; };

  const auto load_arg = [&](std::uint32_t index) {
    if (index >= args_.size()) return fail(Rule::argument_index, at);
    return push(args_[index]);
  };
  const auto store_arg = [&](std::uint32_t index) {
    if (index >= args_.size()) return fail(Rule::argument_index, at);
    if (!need(1)) return false;
    if (!assignable(args_[index].kind, top(0).kind)) {
      return mismatch(Rule::store_kind, top(0).kind, args_[index].kind, 0);
    }
    drop(1);
    return true;
  };
  const auto load_local = [&](std::uint32_t index) {
    if (!locals_read) read_locals();
    if (locals_known && index >= locals_.size()) return fail(Rule::local_index, at);
    // Where the signature could not be read in full, an index past the known locals gives an
    // unknown slot, and the walk goes on without judging it.
    return push(index < locals_.size() ? locals_[index] : of(Kind::unknown));
  };
  const auto store_local = [&](std::uint32_t index) {
    if (!locals_read) read_locals();
    if (locals_known && index >= locals_.size()) return fail(Rule::local_index, at);
    if (!need(1)) return false;
    if (index < locals_.size() && !assignable(locals_[index].kind, top(0).kind)) {
      return mismatch(Rule::store_kind, top(0).kind, locals_[index].kind, 0);
    }
    drop(1);
    return true;
  };
  const auto address = [&](bool argument, std::uint32_t index) {
    if (!argument && !locals_read) read_locals();
    if (argument ? index >= args_.size() : (locals_known && index >= locals_.size())) {
      return fail(argument ? Rule::argument_index : Rule::local_index, at);
    }
    // The flag records that the pointer leads into this method's frame, and call() uses it to
    // refuse such a pointer in a tail call, where the frame is gone before the callee runs.
    return push(Slot{Kind::pointer, true, 0});
  };
  const auto branch_to = [&](std::uint64_t target, bool leave) {
    // Blocks are checked before stacks, so a branch that breaks both rules is reported for the
    // block it crosses.
    if (!clauses.empty() && !may_branch(clauses, at, target, leave)) {
      return fail(leave ? Rule::leave_region : Rule::branch_region, at);
    }
    return join(target, at, true);
  };
  const auto conditional = [&](std::size_t pops, std::uint64_t target) {
    if (!need(pops)) return false;
    // One operand is brtrue, brfalse: a number, pointer or reference is tested against zero or
    // null, which a struct cannot be and a float may not. Two operands follow the rules of a
    // comparison.
    if (pops == 1) {
      const Kind k = top(0).kind;
      if (k == Kind::real || k == Kind::value) return wrong();
    } else if (binary(Op::compare, top(1).kind, top(0).kind) == Kind::none) {
      return wrong();
    }
    drop(pops);
    return branch_to(target, false);
  };
  const auto arith = [&](Op op) {
    if (!need(2)) return false;
    const Kind k = binary(op, top(1).kind, top(0).kind);
    if (k == Kind::none) return wrong();
    drop(2);
    // Two slots are gone and one comes back, so max stack needs no test. The result is a fresh
    // slot without a type, a method or the local address mark.
    stack_.push_back(of(k));
    return true;
  };
  const auto convert = [&](Kind to) {
    if (!need(1)) return false;
    Slot& value = top(0);
    // An object reference converts only to a native int (conv.i, conv.u: pinned strings and
    // arrays in unsafe code), a managed pointer to no float.
    if (value.kind == Kind::value || (value.kind == Kind::object && to != Kind::native) ||
        (to == Kind::real && value.kind == Kind::pointer)) {
      return wrong();
    }
    // The local address mark survives a conversion to native int, so ldloca followed by conv.u is
    // still caught when passed to a tail call. Other conversions lose it.
    value = Slot{to, to == Kind::native && value.local_address, 0};
    return true;
  };
  // ldind and ldelem, stind and stelem: the address or the array and index first.
  const auto load_indirect = [&](Kind to) {
    if (!need(1)) return false;
    const Kind k = top(0).kind;
    // numeric() leaves out native int, so a native int, a managed pointer or an unknown may serve
    // as the address, while an int32 is refused.
    if (numeric(k) || k == Kind::object || k == Kind::value) return wrong();
    top(0) = of(to);
    return true;
  };
  const auto store_indirect = [&](Kind value) {
    if (!need(2)) return false;
    const Kind k = top(1).kind;
    if (numeric(k) || k == Kind::object || k == Kind::value) return wrong();
    if (!assignable(value, top(0).kind)) return wrong();
    drop(2);
    return true;
  };
  const auto array_and_index = [&](std::size_t below) {
    // `below` is how many slots lie above the index: 0 for a load, 1 for a store, whose value is
    // on top.
    const Kind array = top(below + 1).kind;
    const Kind index = top(below).kind;
    return !(numeric(array) || array == Kind::pointer || array == Kind::value) &&
           (index == Kind::unknown || is_int(index));
  };
  const auto load_element = [&](Slot to) {
    if (!need(2)) return false;
    if (!array_and_index(0)) return wrong();
    drop(2);
    stack_.push_back(to);
    return true;
  };
  const auto store_element = [&](Kind value) {
    if (!need(3)) return false;
    if (!array_and_index(1) || !assignable(value, top(0).kind)) return wrong();
    drop(3);
    return true;
  };
  // The object (or value, or pointer) a field is taken from.
  const auto field_object = [&](std::size_t from_top, std::uint32_t token) {
    const Slot& object = top(from_top);
    if (numeric(object.kind)) return wrong();
    // Only an object with a known TypeDef can be checked against the field's owner. A pointer, a
    // struct or an object from elsewhere passes.
    if (object.kind == Kind::object && object.type_def != 0) {
      const std::uint32_t owner = field_owner(token);
      if (owner != 0 && !may_derive(object.type_def, owner)) {
        return fail(Rule::field_owner, at);
      }
    }
    return true;
  };
  const auto call = [&](std::uint32_t token, bool is_newobj, bool is_calli) {
    Signature sig;
    if (is_calli) {
      // The signature replaces what params_ held, and the pointer is popped first because it lies
      // above the arguments.
      sig = method_signature(
          cells_.get(table::stand_alone_sig, token & 0xFFFFFF, stand_alone_sig_signature), params_);
      if (!sig.ok) return fail(Rule::calli_signature, at);
      if (!need(1)) return false;
      const Kind pointer = top(0).kind;
      if (numeric(pointer) || pointer == Kind::object || pointer == Kind::value) return wrong();
      drop(1);
    } else {
      sig = member_signature(token, params_);
      if (!sig.ok) return true;  // the signature check words it
    }
    // newobj runs an instance constructor, but the object is made by the instruction and is not on
    // the stack. An explicit `this` is already among the parameters.
    const bool takes_this = sig.has_this && !sig.explicit_this && !is_newobj;
    if (!need(params_.size() + (takes_this ? 1 : 0))) return false;
    // Read before the arguments are dropped. It is the method token ldftn or ldvirtftn left on the
    // slot, or 0 for any other value.
    const std::uint32_t function_given = params_.empty() ? 0 : top(0).method;
    for (std::size_t i = 0; i < params_.size(); ++i) {
      // The first parameter lies deepest: with three parameters, parameter 0 is top(2) and
      // parameter 2 is top(0). Messages count them from 1.
      const Slot& given = top(params_.size() - 1 - i);
      if (!assignable(params_[i].kind, given.kind)) {
        return mismatch(Rule::argument_kind, given.kind, params_[i].kind,
                        static_cast<std::uint32_t>(i + 1));
      }
      // Reported at the offset of the tail. prefix, as it is the prefix that makes the argument
      // wrong.
      if (tail && given.local_address) return fail(Rule::tail_call_local, tail_at);
    }
    drop(params_.size());
    if (takes_this) {
      if (numeric(top(0).kind)) return wrong();
      if (tail && top(0).local_address) return fail(Rule::tail_call_local, tail_at);
      drop(1);
    }
    if (is_newobj) {
      // A delegate's constructor takes the target and the function pointer last.
      const std::uint32_t function = params_.size() == 2 ? function_given : 0;
      Slot made = of(Kind::unknown);
      const std::uint32_t row = token & 0xFFFFFF;
      if ((token >> 24) == table::method_def) {
        made = slot_of_type_def(owner_of(row, column::type_def_method_list));
      } else if ((token >> 24) == table::member_ref) {
        const std::uint32_t parent = cells_.get(table::member_ref, row, column::member_ref_class);
        // The same three tag bits as in field_owner(). A constructor of a type from another module
        // leaves `made` unknown, though the new object still takes its slot.
        if ((parent & 7) == 0) made = slot_of_type_def(parent >> 3);
        if ((parent & 7) == 4) made = slot_of_type_token(table::type_spec << 24 | parent >> 3);
      }
      // Checked only when the class is defined in this image and the second constructor argument
      // carries a method token. A function pointer that went through a local or was merged with
      // another has lost it.
      if (function != 0 && made.kind == Kind::object && made.type_def != 0 &&
          !delegate_fits(made.type_def, function)) {
        return fail(Rule::delegate_signature, at);
      }
      return push(made);
    }
    if (sig.ret.kind != Kind::none) return push(sig.ret);
    return true;
  };

  while (pos < size) {
    at = pos;
    // Valid until the next offset is marked (a branch below): used before that.
    Saved* here = marked(at) ? &at_[index_[at]] : nullptr;
    if (here != nullptr && (here->flags & has_state) != 0) {
      // The code before this instruction runs on into it, so its stack has to fit the saved one.
      // After an unconditional transfer, or from skipped code, there is nothing to join.
      if (reachable && !dead) {
        const bool joined = (here->flags & handler_start) != 0 ? fail(Rule::falls_into_handler, at)
                                                               : join(at, at, false);
        if (!joined) {
          if (!presumed) return false;
          hold_back();
        }
      }
      // Ends the region here; its range is what join() searches when a backward branch arrives.
      if (presumed || dead) regions_.back().second = at;
      presumed = false;
      dead = false;
      // The saved stack is taken even after a fall-through, because join() has merged the current
      // stack into it and may have weakened some kinds.
      stack_.assign(saved_slots_.begin() + here->first,
                    saved_slots_.begin() + here->first + here->depth);
    } else if (dead) {
      // Stops a depth left by an earlier body, or by the failed attempt at this same instruction,
      // from being taken for a real one.
      depths_[at] = not_walked;
      // Skipped to the next instruction; after an unconditional transfer a new region starts.
      (void)code.seek(at);
      const std::uint8_t first = code.peek_u8();
      const std::uint8_t second = code.has(2) ? code.peek_u8(1) : 0;
      pos = at + 1;
      while (pos < size && !instructions.starts_instruction(pos)) ++pos;
      // The code after the transfer is a new stretch, which gets its own region and a fresh start
      // with an empty stack.
      if (ends_flow(first, second)) {
        dead = false;
        reachable = false;
      }
      continue;
    } else if (!reachable) {
      // Each stretch after an unconditional transfer is a region of its own: a backward
      // branch into one shows only that one reached.
      if (presumed) regions_.back().second = at;
      presumed = true;
      // The end is set to the end of the code until the region is closed, so a backward branch
      // from inside it already finds it.
      regions_.emplace_back(at, size);
      stack_.clear();
    }
    // A protected block has to be entered with an empty stack, since leaving it by an exception or
    // by leave throws the values away.
    if (here != nullptr && (here->flags & try_start) != 0 && !stack_.empty()) {
      fail(Rule::stack_at_try, at);
      if (!presumed) return false;
      hold_back();
      continue;
    }
    // max stack is 16 bits: every depth that gets here fits below not_walked.
    depths_[at] = static_cast<std::uint16_t>(stack_.size());
    reachable = true;

    (void)code.seek(pos);
    if (!code.has(1)) return true;
    std::uint32_t opcode = code.peek_u8();
    length = 1;
    // Two-byte opcodes become 0xFE00 plus the second byte, so one switch serves both forms.
    if (opcode == 0xFE) {
      if (!code.has(2)) return true;
      opcode = 0xFE00 | code.peek_u8(1);
      length = 2;
    }
    bool ok = true;
    bool ends = false;  // an unconditional transfer: no fall-through
    // The cases below add their operand size to this before they compute a branch target, because
    // IL counts displacements from the end of the instruction.
    std::uint64_t next = pos + length;
    // Taken before the switch, so that the tail. instruction does not clear the flag it sets and
    // the call after it does.
    const bool was_tail = tail;
    switch (opcode) {
      case 0x00:  // nop
      case 0x01:  // break
        break;
      case 0x02:
      case 0x03:
      case 0x04:
      case 0x05:
        ok = load_arg(opcode - 0x02);
        break;
      case 0x06:
      case 0x07:
      case 0x08:
      case 0x09:
        ok = load_local(opcode - 0x06);
        break;
      case 0x0A:
      case 0x0B:
      case 0x0C:
      case 0x0D:
        ok = store_local(opcode - 0x0A);
        break;
      case 0x0E:
        ok = load_arg(operand8());
        next += 1;
        break;
      case 0x0F:
        ok = address(true, operand8());
        next += 1;
        break;
      case 0x10:
        ok = store_arg(operand8());
        next += 1;
        break;
      case 0x11:
        ok = load_local(operand8());
        next += 1;
        break;
      case 0x12:
        ok = address(false, operand8());
        next += 1;
        break;
      case 0x13:
        ok = store_local(operand8());
        next += 1;
        break;
      case 0x14:  // ldnull
        ok = push(of(Kind::object));
        break;
      case 0x1F:  // ldc.i4.s
        ok = push(of(Kind::i4));
        next += 1;
        break;
      case 0x20:  // ldc.i4
        ok = push(of(Kind::i4));
        next += 4;
        break;
      case 0x21:  // ldc.i8
        ok = push(of(Kind::i8));
        next += 8;
        break;
      case 0x22:  // ldc.r4
        ok = push(of(Kind::real));
        next += 4;
        break;
      case 0x23:  // ldc.r8
        ok = push(of(Kind::real));
        next += 8;
        break;
      case 0x25:  // dup
        // The slot is copied whole, so the duplicate keeps its type, method and local address
        // mark.
        ok = need(1) && push(top(0));
        break;
      case 0x26:  // pop
        ok = need(1);
        if (ok) drop(1);
        break;
      case 0x27: {  // jmp
        next += 4;
        if (!stack_.empty() || in_any_block(clauses, at)) {
          ok = fail(Rule::jmp_place, at);
          break;
        }
        const Signature target = member_signature(operand32(), params_);
        if (target.ok) {
          // An implicit `this` sits in args_[0] but not in the target's parameters, so the
          // comparison is shifted by one for instance methods.
          const std::size_t own_this = own.has_this && !own.explicit_this ? 1 : 0;
          bool same = target.has_this == own.has_this && target.kind == own.kind &&
                      params_.size() + own_this == args_.size() &&
                      assignable(target.ret.kind, returns.kind) &&
                      (target.ret.kind == Kind::none) == (returns.kind == Kind::none);
          for (std::size_t i = 0; same && i < params_.size(); ++i) {
            same = assignable(params_[i].kind, args_[i + own_this].kind);
          }
          if (!same) ok = fail(Rule::jmp_signature, at);
        }
        ends = true;
        break;
      }
      case 0x28:  // call
      case 0x6F:  // callvirt
        ok = call(operand32(), false, false);
        next += 4;
        break;
      case 0x29:  // calli
        ok = call(operand32(), false, true);
        next += 4;
        break;
      case 0x2A:  // ret
        if (in_any_block(clauses, at)) {
          ok = fail(Rule::ret_place, at);
        } else if (returns.kind == Kind::none
                       ? !stack_.empty()
                       : stack_.size() != 1 || !assignable(returns.kind, top(0).kind)) {
          ok = fail(Rule::ret_stack, at);
        }
        ends = true;
        break;
      case 0x2B:  // br.s
        next += 1;
        // The displacement is signed: br.s at 0x10 with operand 0xFD ends at 0x12 and goes to
        // 0x0F. The long forms do the same with four bytes.
        ok = branch_to(next + static_cast<std::int8_t>(operand8()), false);
        ends = true;
        break;
      case 0x2C:  // brfalse.s
      case 0x2D:  // brtrue.s
        next += 1;
        ok = conditional(1, next + static_cast<std::int8_t>(operand8()));
        break;
      case 0x38:  // br
        next += 4;
        ok = branch_to(next + static_cast<std::int32_t>(operand32()), false);
        ends = true;
        break;
      case 0x39:  // brfalse
      case 0x3A:  // brtrue
        next += 4;
        ok = conditional(1, next + static_cast<std::int32_t>(operand32()));
        break;
      case 0x45: {  // switch
        const std::uint32_t count = operand32();
        // For three targets at offset 0 the table ends at 1 + 4 + 12 = 17, and the displacements
        // count from there. The product is taken in 64 bits because the count is an unchecked
        // 32-bit number.
        next += 4 + std::uint64_t{count} * 4;
        if (!need(1)) {
          ok = false;
          break;
        }
        const Kind k = top(0).kind;
        if (!(k == Kind::unknown || is_int(k))) {
          ok = wrong();
          break;
        }
        drop(1);
        // Every target receives the same stack, with the selector already popped. `ends` stays
        // false, as a selector out of range falls through.
        for (std::uint32_t i = 0; ok && i < count; ++i) {
          const std::uint64_t entry = length + 4 + std::uint64_t{i} * 4;
          const auto delta =
              static_cast<std::int32_t>(code.has(entry + 4) ? code.peek_index(entry, 4) : 0);
          ok = branch_to(next + delta, false);
        }
        break;
      }
      case 0x46:
      case 0x47:
      case 0x48:
      case 0x49:
      case 0x4A:
      case 0x4B:
        // ldind.i1 to ldind.u4: narrow loads arrive on the stack as int32.
        ok = load_indirect(Kind::i4);
        break;
      case 0x4C:
        ok = load_indirect(Kind::i8);
        break;
      case 0x4D:
        ok = load_indirect(Kind::native);
        break;
      case 0x4E:
      case 0x4F:
        // ldind.r4 and ldind.r8 share one kind, as the stack does not tell float sizes apart.
        ok = load_indirect(Kind::real);
        break;
      case 0x50:
        ok = load_indirect(Kind::object);
        break;
      case 0x51:
        ok = store_indirect(Kind::object);
        break;
      case 0x52:
      case 0x53:
      case 0x54:
        ok = store_indirect(Kind::i4);
        break;
      case 0x55:
        ok = store_indirect(Kind::i8);
        break;
      case 0x56:
      case 0x57:
        ok = store_indirect(Kind::real);
        break;
      case 0xDF:
        ok = store_indirect(Kind::native);
        break;
      case 0x58:  // add
      case 0x59:  // sub
      case 0x5A:  // mul
      case 0x5B:  // div
      case 0x5D:  // rem
        ok = arith(Op::arithmetic);
        break;
      case 0xD6:  // add.ovf: overflow arithmetic is on integers (and pointers) only
      case 0xD7:
      case 0xD8:  // mul.ovf
      case 0xD9:
      case 0xDA:  // sub.ovf
      case 0xDB:
        ok = arith(Op::integer);
        break;
      case 0x5C:  // div.un
      case 0x5E:  // rem.un
      case 0x5F:  // and
      case 0x60:  // or
      case 0x61:  // xor
        ok = arith(Op::integer);
        break;
      case 0x62:    // shl
      case 0x63:    // shr
      case 0x64: {  // shr.un
        ok = need(2);
        if (!ok) break;
        // The shift amount is on top and may be an int32 or native int. It does not widen the
        // result: an int64 shifted by an int32 stays an int64.
        const Kind value = top(1).kind;
        const Kind amount = top(0).kind;
        if (!(value == Kind::unknown || value == Kind::i8 || is_int(value)) ||
            !(amount == Kind::unknown || is_int(amount))) {
          ok = wrong();
          break;
        }
        drop(1);
        top(0) = of(value);
        break;
      }
      case 0x65:    // neg
      case 0x66: {  // not
        ok = need(1);
        if (!ok) break;
        const Kind k = top(0).kind;
        if (!(k == Kind::unknown || k == Kind::i8 || is_int(k) ||
              (opcode == 0x65 && k == Kind::real))) {
          ok = wrong();
          break;
        }
        top(0) = of(k);
        break;
      }
      case 0x67:
      case 0x68:
      case 0x69:
      case 0x6D:
      case 0x82:
      case 0x83:
      case 0x84:
      case 0x86:
      case 0x87:
      case 0x88:
      case 0xB3:
      case 0xB4:
      case 0xB5:
      case 0xB6:
      case 0xB7:
      case 0xB8:
      case 0xD1:
      case 0xD2:
        // The conversions to 8, 16 and 32 bits, checked or not, all leave an int32 on the stack.
        ok = convert(Kind::i4);
        break;
      case 0x6A:
      case 0x6E:
      case 0x85:
      case 0x89:
      case 0xB9:
      case 0xBA:
        ok = convert(Kind::i8);
        break;
      case 0x6B:
      case 0x6C:
      case 0x76:
        ok = convert(Kind::real);
        break;
      case 0x8A:
      case 0x8B:
      case 0xD3:
      case 0xD4:
      case 0xD5:
      case 0xE0:
        ok = convert(Kind::native);
        break;
      case 0x70:  // cpobj
        next += 4;
        ok = need(2);
        if (ok) drop(2);
        break;
      case 0x71: {  // ldobj
        next += 4;
        ok = need(1);
        // The address is replaced by a slot of the named type, so the depth stays the same. For a
        // type from another module the slot is unknown.
        if (ok) top(0) = slot_of_type_token(operand32());
        break;
      }
      case 0x72:  // ldstr
        next += 4;
        ok = push(of(Kind::object));
        break;
      case 0x73:  // newobj
        ok = call(operand32(), true, false);
        next += 4;
        break;
      case 0x74:    // castclass
      case 0x75: {  // isinst
        next += 4;
        ok = need(1);
        if (!ok) break;
        if (numeric(top(0).kind) || top(0).kind == Kind::pointer) {
          ok = wrong();
          break;
        }
        const Slot to = slot_of_type_token(operand32());
        // A class of this image keeps its TypeDef, which allows field checks after the cast. For
        // other types the result is still a reference, but without a known class.
        top(0) = to.kind == Kind::object ? to : of(Kind::object);
        break;
      }
      case 0x79:  // unbox
        next += 4;
        ok = need(1);
        if (ok) top(0) = of(Kind::pointer);
        break;
      case 0x7A:  // throw
        ok = need(1);
        if (ok && numeric(top(0).kind)) ok = wrong();
        ends = true;
        break;
      case 0x7B:  // ldfld
      case 0x7C:  // ldflda
        next += 4;
        ok = need(1) && field_object(0, operand32());
        // ldfld leaves the field's value and ldflda its address, in the slot the object occupied.
        if (ok) top(0) = opcode == 0x7B ? field_slot(operand32()) : of(Kind::pointer);
        break;
      case 0x7D:  // stfld
        next += 4;
        // The value is on top and the object below it, hence position 1.
        ok = need(2) && field_object(1, operand32());
        if (ok && !assignable(field_slot(operand32()).kind, top(0).kind)) {
          ok = mismatch(Rule::store_kind, top(0).kind, field_slot(operand32()).kind, 0);
        }
        if (ok) drop(2);
        break;
      case 0x7E:  // ldsfld
        next += 4;
        ok = push(field_slot(operand32()));
        break;
      case 0x7F:  // ldsflda
        next += 4;
        ok = push(of(Kind::pointer));
        break;
      case 0x80:  // stsfld
        next += 4;
        ok = need(1);
        if (ok && !assignable(field_slot(operand32()).kind, top(0).kind)) {
          ok = mismatch(Rule::store_kind, top(0).kind, field_slot(operand32()).kind, 0);
        }
        if (ok) drop(1);
        break;
      case 0x81:  // stobj
        next += 4;
        ok = need(2);
        if (ok) drop(2);
        break;
      case 0x8C:  // box
        next += 4;
        ok = need(1);
        if (ok) top(0) = of(Kind::object);
        break;
      case 0x8D: {  // newarr
        next += 4;
        const std::uint32_t token = operand32();
        // A TypeDef token names the bare definition. An array of a generic type has to name an
        // instantiation through a TypeSpec, which carries the arguments.
        if ((token >> 24) == table::type_def && generic_definition(token & 0xFFFFFF)) {
          ok = fail(Rule::open_generic_array, at);
          break;
        }
        ok = need(1);
        if (ok && !(top(0).kind == Kind::unknown || is_int(top(0).kind))) ok = wrong();
        if (ok) top(0) = of(Kind::object);
        break;
      }
      case 0x8E:  // ldlen
        ok = need(1);
        if (ok && (numeric(top(0).kind) || top(0).kind == Kind::pointer)) ok = wrong();
        if (ok) top(0) = of(Kind::native);
        break;
      case 0x8F:  // ldelema
        next += 4;
        ok = load_element(of(Kind::pointer));
        break;
      case 0x90:
      case 0x91:
      case 0x92:
      case 0x93:
      case 0x94:
      case 0x95:
        ok = load_element(of(Kind::i4));
        break;
      case 0x96:
        ok = load_element(of(Kind::i8));
        break;
      case 0x97:
        ok = load_element(of(Kind::native));
        break;
      case 0x98:
      case 0x99:
        ok = load_element(of(Kind::real));
        break;
      case 0x9A:
        ok = load_element(of(Kind::object));
        break;
      case 0xA3:  // ldelem
        next += 4;
        // The element kind comes from the token, while the short forms above have it fixed by the
        // opcode.
        ok = load_element(slot_of_type_token(operand32()));
        break;
      case 0x9B:
        ok = store_element(Kind::native);
        break;
      case 0x9C:
      case 0x9D:
      case 0x9E:
        ok = store_element(Kind::i4);
        break;
      case 0x9F:
        ok = store_element(Kind::i8);
        break;
      case 0xA0:
      case 0xA1:
        ok = store_element(Kind::real);
        break;
      case 0xA2:
        ok = store_element(Kind::object);
        break;
      case 0xA4:  // stelem
        next += 4;
        ok = store_element(slot_of_type_token(operand32()).kind);
        break;
      case 0xA5:  // unbox.any
        next += 4;
        ok = need(1);
        if (ok) top(0) = slot_of_type_token(operand32());
        break;
      case 0xC2:  // refanyval
        next += 4;
        ok = need(1);
        if (ok) top(0) = of(Kind::pointer);
        break;
      case 0xC3:  // ckfinite
        ok = need(1);
        break;
      case 0xC6:  // mkrefany
        next += 4;
        ok = need(1);
        if (ok) top(0) = of(Kind::value);
        break;
      case 0xD0:  // ldtoken
        next += 4;
        ok = push(of(Kind::unknown));
        break;
      case 0xDC: {  // endfinally
        bool in_place = false;
        for (const ExceptionClause& c : clauses) {
          in_place |= (c.flags == clause_finally || c.flags == clause_fault) &&
                      inside(at, c.handler_offset, c.handler_length);
        }
        if (!in_place) ok = fail(Rule::endfinally_place, at);
        ends = true;
        break;
      }
      case 0xDD:    // leave
      case 0xDE: {  // leave.s
        const bool short_form = opcode == 0xDE;
        next += short_form ? 1 : 4;
        const std::int64_t delta = short_form ? static_cast<std::int8_t>(operand8())
                                              : static_cast<std::int32_t>(operand32());
        // leave empties the stack before it transfers, so the target sees depth 0 however many
        // values were there. Clearing after the join would save the wrong stack.
        stack_.clear();
        // leave.s at 0x20 with operand 5 ends at 0x22 and goes to 0x27. The sum is signed so that
        // a negative displacement works.
        ok = branch_to(static_cast<std::uint64_t>(static_cast<std::int64_t>(next) + delta), true);
        ends = true;
        break;
      }
      case 0xFE00: {  // arglist
        if (own.kind != signature_bytes::kind_vararg) {
          ok = fail(Rule::arglist_place, at);
          break;
        }
        ok = push(of(Kind::unknown));
        break;
      }
      case 0xFE01:  // ceq
      case 0xFE02:  // cgt
      case 0xFE03:  // cgt.un
      case 0xFE04:  // clt
      case 0xFE05:  // clt.un
        ok = arith(Op::compare);
        break;
      case 0xFE06:  // ldftn
        next += 4;
        // Keeps the method's token on the slot, from where newobj can compare the method with a
        // delegate's Invoke.
        ok = push(Slot{Kind::native, false, 0, operand32()});
        break;
      case 0xFE07:  // ldvirtftn
        next += 4;
        ok = need(1);
        if (ok && numeric(top(0).kind)) ok = wrong();
        if (ok) top(0) = Slot{Kind::native, false, 0, operand32()};
        break;
      case 0xFE09:
        next += 2;
        // The long forms for arguments and locals differ from the short ones only in their 16-bit
        // index.
        ok = load_arg(operand16());
        break;
      case 0xFE0A:
        next += 2;
        ok = address(true, operand16());
        break;
      case 0xFE0B:
        next += 2;
        ok = store_arg(operand16());
        break;
      case 0xFE0C:
        next += 2;
        ok = load_local(operand16());
        break;
      case 0xFE0D:
        next += 2;
        ok = address(false, operand16());
        break;
      case 0xFE0E:
        next += 2;
        ok = store_local(operand16());
        break;
      case 0xFE0F:  // localloc
        ok = need(1);
        if (ok && !(top(0).kind == Kind::unknown || is_int(top(0).kind))) ok = wrong();
        if (ok) top(0) = of(Kind::native);
        break;
      case 0xFE11: {  // endfilter
        bool in_place = false;
        for (const ExceptionClause& c : clauses) in_place |= in_filter(c, at);
        if (!in_place) {
          // A filter answers with one integer that says whether its handler takes the exception,
          // so nothing else may be left on the stack.
          ok = fail(Rule::endfilter_place, at);
        } else if (stack_.size() != 1 || !(top(0).kind == Kind::unknown || is_int(top(0).kind))) {
          ok = fail(Rule::endfilter_stack, at);
        }
        ends = true;
        break;
      }
      case 0xFE12:  // unaligned.
      case 0xFE19:  // no.
        next += 1;
        break;
      case 0xFE13:  // volatile.
      case 0xFE1E:  // readonly.
        break;
      case 0xFE14: {  // tail.
        // What follows must be a call and ret, outside every protected block.
        BoundedReader after = code;
        const std::uint8_t called = after.has(3) ? after.peek_u8(2) : 0;
        // A call takes five bytes: with tail. at 0x10 the call starts at 0x12 and ret has to be at
        // 0x17. If no call follows, ret_at stays equal to next and the test below fails.
        const std::uint64_t ret_at =
            next + (called == 0x28 || called == 0x6F || called == 0x29 ? 5 : 0);
        BoundedReader then = code_block;
        const bool ret_follows =
            ret_at > next && then.seek(ret_at) && then.has(1) && then.peek_u8() == 0x2A;
        if (!ret_follows || in_any_block(clauses, at)) {
          ok = fail(Rule::tail_call_shape, at);
          break;
        }
        tail = true;
        tail_at = at;
        break;
      }
      case 0xFE15:  // initobj
        next += 4;
        ok = need(1);
        if (ok) drop(1);
        break;
      case 0xFE16:  // constrained.
        next += 4;
        break;
      case 0xFE17:  // cpblk
      case 0xFE18:  // initblk
        ok = need(3);
        if (ok) drop(3);
        break;
      case 0xFE1A: {  // rethrow
        bool in_place = false;
        for (const ExceptionClause& c : clauses) {
          in_place |= (c.flags == clause_catch || c.flags == clause_filter) &&
                      inside(at, c.handler_offset, c.handler_length);
        }
        if (!in_place) ok = fail(Rule::rethrow_place, at);
        ends = true;
        break;
      }
      case 0xFE1C:  // sizeof
        next += 4;
        ok = push(of(Kind::i4));
        break;
      case 0xFE1D:  // refanytype
        ok = need(1);
        if (ok) top(0) = of(Kind::unknown);
        break;
      default:
        // These opcodes come in unbroken runs that are handled alike, so ranges take the place of
        // long lists of cases.
        if (opcode >= 0x15 && opcode <= 0x1E) {  // ldc.i4.m1 to ldc.i4.8
          ok = push(of(Kind::i4));
        } else if (opcode >= 0x2E && opcode <= 0x37) {  // beq.s to blt.un.s
          next += 1;
          ok = conditional(2, next + static_cast<std::int8_t>(operand8()));
        } else if (opcode >= 0x3B && opcode <= 0x44) {  // beq to blt.un
          next += 4;
          ok = conditional(2, next + static_cast<std::int32_t>(operand32()));
        } else {
          return true;  // IlWalk knows every opcode; nothing more to learn here
        }
        break;
    }
    if (!ok) {
      // In code known to be reached the first failure ends the walk. In presumed code it is held
      // back, and the walk goes on past it.
      if (!presumed) return false;
      hold_back();
      tail = false;
      continue;
    }
    if (was_tail) tail = false;
    // Tells the next turn whether this instruction runs on into it or a new region may have to
    // start there.
    reachable = !ends;
    pos = next;
  }
  if (reachable && !dead) {
    fail(Rule::falls_off_end, size);
    // In presumed code the method passes, because nothing has shown that the end is reached;
    // `presumed` itself is the answer.
    return presumed;
  }
  // Failures still held back are dropped here, as no backward branch reached their regions.
  return true;
}

// --- Messages --------------------------------------------------------------------------------

ImageError IlStack::worded(const BoundedReader& code, const BodyHeader& header) const {
  // Each text completes a sentence that begins with the instruction or the end of the code, so it
  // has to start with a verb.
  std::string what = "breaks a rule of the stack";
  switch (failure_.rule) {
    case Rule::underflow:
      what = "takes more values than the stack holds";
      break;
    case Rule::overflow:
      what = "grows the stack past the body's max stack";
      break;
    case Rule::operand_kind:
      // The second kind is added only if there was a slot below, so an instruction with one value
      // on the stack gets no empty mention.
      what = std::string("takes values of kinds it cannot use (") + kind_name(failure_.found) +
             " on top of the stack" +
             (failure_.below == Kind::none
                  ? std::string()
                  : std::string(", ") + kind_name(failure_.below) + " below it") +
             ")";
      break;
    case Rule::argument_kind:
      what = std::string("passes ") + kind_name(failure_.found) + " as parameter " +
             std::to_string(failure_.parameter) + ", which takes " + kind_name(failure_.wanted);
      break;
    case Rule::store_kind:
      what = std::string("stores ") + kind_name(failure_.found) + " where " +
             kind_name(failure_.wanted) + " is declared";
      break;
    // The offset is that of the branch for a direct conflict, but that of the meeting point for
    // one held back from presumed code.
    case Rule::join_depth:
      what = "reaches an instruction with a stack of another depth than its other way in";
      break;
    case Rule::join_kind:
      what = "reaches an instruction with a stack of other kinds than its other way in";
      break;
    case Rule::argument_index:
      what = "names an argument the method does not have";
      break;
    case Rule::local_index:
      what = "names a local the body does not have";
      break;
    case Rule::field_owner:
      what = "takes a field from an object of a class that does not have it";
      break;
    // The offset reported is the handler's first instruction and not the one before it, which the
    // wording allows for.
    case Rule::falls_into_handler:
      what = "is an exception handler's start that the code before it runs into";
      break;
    case Rule::falls_off_end:
      what = "is reached: the last instruction runs on past the code";
      break;
    case Rule::stack_at_try:
      what = "starts a protected block with values on the stack";
      break;
    case Rule::branch_region:
      what = "branches into or out of a protected block or handler (only leave leaves one)";
      break;
    case Rule::leave_region:
      what = "leaves to a place inside another block, or out of a filter or finally handler";
      break;
    case Rule::endfinally_place:
      what = "is endfinally outside a finally or fault handler";
      break;
    case Rule::endfilter_place:
      what = "is endfilter outside a filter";
      break;
    case Rule::endfilter_stack:
      what = "is endfilter with a stack other than one int32";
      break;
    case Rule::rethrow_place:
      what = "is rethrow outside a catch handler";
      break;
    case Rule::arglist_place:
      what = "is arglist in a method that takes no variable arguments";
      break;
    case Rule::jmp_signature:
      what = "is jmp to a method whose signature is not this method's";
      break;
    case Rule::jmp_place:
      what = "is jmp with values on the stack or inside a protected block";
      break;
    case Rule::calli_signature:
      what = "is calli with a signature that is not a method's";
      break;
    case Rule::tail_call_shape:
      what = "is tail. not followed by a call and ret, or inside a protected block";
      break;
    case Rule::tail_call_local:
      what = "is a tail call that passes a pointer to a local or an argument";
      break;
    case Rule::ret_place:
      what = "is ret inside a protected block or handler";
      break;
    case Rule::ret_stack:
      what = "is ret with a stack that does not hold exactly the return value";
      break;
    case Rule::open_generic_array:
      what = "is newarr of a generic type without its arguments";
      break;
    case Rule::delegate_signature:
      what = "makes a delegate over a method whose parameters do not fit its Invoke";
      break;
    case Rule::none:
      break;
  }
  const std::string where = failure_.rule == Rule::falls_off_end
                                ? "the end of the code (IL offset " + hex(failure_.at) + ")"
                                : "the instruction at IL offset " + hex(failure_.at);
  // The method by name as well: a row number alone is hard to find in a disassembly.
  std::string name =
      heaps_.string_at(cells_.get(table::method_def, header.method, column::method_name));
  const std::uint32_t owner = owner_of(header.method, column::type_def_method_list);
  // With an owner the name reads Namespace.Type::Method, and an empty namespace leaves out its
  // dot. Without one the bare method name has to do.
  if (owner != 0) {
    const std::string space =
        heaps_.string_at(cells_.get(table::type_def, owner, column::type_def_namespace));
    name = (space.empty() ? "" : space + ".") +
           heaps_.string_at(cells_.get(table::type_def, owner, column::type_def_name)) +
           "::" + name;
  }
  // failure_.at counts from the start of the code, so the base is added to give the place in the
  // image, while the text keeps the IL offset.
  return bad_section(code.base() + failure_.at,
                     IlWalk::body_name(header.method) + " (" + name + "): " + where + " " + what);
}

}  // namespace tarn::image
