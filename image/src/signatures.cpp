/*
 * Decides whether the signature blobs that the table columns in signature_columns point to are
 * well formed. For each column, walk_column takes every row's blob index, passes over indexes
 * already met in that column, and gives the bytes to QuickSignature, a recursive descent parse
 * that answers yes or no. Where it says no, SignatureParser reads the same bytes afresh, and its
 * verdict stands, along with its offset and wording. Both classes spell out one grammar, so a
 * change to a rule in one belongs in the other too. A running count of parsed bytes bounds the
 * work.
 */
#include "signatures.h"

#include <span>

#include "byte_cursor.h"
#include "image_error.h"
#include "seen_indexes.h"
#include "signature_bytes.h"
#include "table_rows.h"

namespace tarn::image {

namespace {

using namespace signature_bytes;

using Kind = SignatureKind;

// One signature blob, parsed with a cursor confined to it.
class SignatureParser {
 public:
  // Reads `blob` in place, moving its cursor.
  SignatureParser(BoundedReader& blob, const TableLayout& layout) : blob_(blob), layout_(layout) {}

  // Success means that one whole signature was read from the front of the blob; bytes left after
  // it are not looked at.
  Status parse(Kind kind) {
    switch (kind) {
      case Kind::field:
        return field();
      case Kind::method_def:
        return method(false, false);
      case Kind::member_ref: {
        // A MemberRef may name a field or a method, and only the first byte tells which. It is
        // peeked, not read, because field() and method() each consume and check it themselves.
        TARN_TRY_ASSIGN(const auto first, peek());
        return first == kind_field ? field() : method(true, false);
      }
      case Kind::stand_alone: {
        TARN_TRY_ASSIGN(const auto first, peek());
        return first == kind_local ? locals() : method(true, true);
      }
      case Kind::property:
        return property();
      case Kind::type_spec:
        return type(0);
      case Kind::method_spec:
        return instantiation();
    }
    return {};
  }

 private:
  // Looks at the next byte without consuming it, so the rule that owns the byte can still read it.
  // At the end of the blob it fails, so no caller ever sees a made-up value.
  Result<std::uint8_t> peek() {
    if (!blob_.has(1)) [[unlikely]]
      return blob_.u8();  // fails: its truncation error
    return blob_.peek_u8();
  }

  // The position is where the cursor stands now, which is past any byte the caller has just read;
  // the text also gives the start of the blob.
  ImageError bad(std::string what) const {
    return bad_reference(blob_.offset(),
                         "signature at offset " + hex(blob_.base()) + ": " + std::move(what));
  }

  Status field() {
    TARN_TRY_ASSIGN(const auto first, blob_.u8());
    if (first != kind_field) return bad("a field signature starts with " + hex(first));
    TARN_TRY(custom_mods());
    return type(0);
  }

  // A method signature. `ref`: a call site's, which may mark its vararg part with a sentinel;
  // `stand_alone`: an indirect call's, which may also use the unmanaged conventions.
  Status method(bool ref, bool stand_alone, unsigned depth = 0) {
    // The low bits of this byte hold the calling kind and the high bits are flags, so the two are
    // tested apart.
    TARN_TRY_ASSIGN(const auto convention, blob_.u8());
    const std::uint8_t kind = convention & kind_mask;
    // Kind 0 is the managed default and the unmanaged conventions lie between it and vararg. Kind
    // 1 (C) thus passes for an indirect call but is refused for a MethodDef or MemberRef.
    const bool known = stand_alone ? kind <= kind_vararg : (kind == 0 || kind == kind_vararg);
    // An explicit this needs the has-this flag as well: 0x60 passes and 0x40 alone does not. Bit
    // 0x80 has no meaning here and must be clear.
    if (!known || (convention & 0x80) != 0 ||
        ((convention & flag_explicit_this) != 0 && (convention & flag_has_this) == 0)) {
      return bad("calling convention " + hex(convention) + " is not one of a method");
    }
    // The generic count stands between the convention byte and the parameter count, so it must be
    // read even though only zero is refused.
    if ((convention & flag_generic) != 0) {
      TARN_TRY_ASSIGN(const auto generic_count, blob_.compressed());
      if (generic_count == 0) return bad("a generic method signature has no type parameters");
    }
    // The count comes straight from the blob and nothing is allocated for it. Each parameter takes
    // at least one byte, so a count far too large ends in a truncation error once the blob runs
    // out.
    TARN_TRY_ASSIGN(const auto count, blob_.compressed());
    TARN_TRY(return_type(depth));
    bool seen_sentinel = false;
    for (std::uint32_t i = 0; i < count; ++i) {
      TARN_TRY_ASSIGN(const auto next, peek());
      // A sentinel is not counted as a parameter: it is skipped, and the same turn goes on to the
      // parameter behind it. With a count of 2, the bytes int, sentinel, string take two turns.
      if (next == element::sentinel) {
        if (!ref || kind != kind_vararg || seen_sentinel) {
          return bad("a sentinel outside the variable part of a vararg call");
        }
        seen_sentinel = true;
        TARN_TRY(blob_.skip(1));
      }
      TARN_TRY(parameter(depth));
    }
    return {};
  }

  Status property() {
    TARN_TRY_ASSIGN(const auto first, blob_.u8());
    // Has-this is the one flag allowed beside the property marker, so 0x08 and 0x28 both pass.
    if ((first & ~flag_has_this) != kind_property) {
      return bad("a property signature starts with " + hex(first));
    }
    // The count covers the index parameters but not the property's own type, which comes first. An
    // indexer with one parameter has a count of 1 and two types to read.
    TARN_TRY_ASSIGN(const auto count, blob_.compressed());
    TARN_TRY(parameter(0));  // the property's type: a ref-returning property's is byref
    for (std::uint32_t i = 0; i < count; ++i) TARN_TRY(parameter(0));
    return {};
  }

  // Called once parse() has peeked the locals marker, so the first skip drops a byte already
  // known.
  Status locals() {
    TARN_TRY(blob_.skip(1));
    TARN_TRY_ASSIGN(const auto count, blob_.compressed());
    for (std::uint32_t i = 0; i < count; ++i) {
      // Pinned marks and custom modifiers may be mixed in any order before a local's type, so both
      // are taken in one loop until some other byte turns up.
      for (;;) {
        TARN_TRY_ASSIGN(const auto next, peek());
        if (next == element::pinned) {
          TARN_TRY(blob_.skip(1));
        } else if (next == element::cmod_reqd || next == element::cmod_opt) {
          TARN_TRY(custom_mod());
        } else {
          break;
        }
      }
      // The loop has already consumed the modifiers, so this goes to parameter_type and not to
      // parameter.
      TARN_TRY(parameter_type(0));
    }
    return {};
  }

  // Type arguments are read with type(), without the byref and typedbyref step that parameters
  // get.
  Status instantiation() {
    TARN_TRY_ASSIGN(const auto first, blob_.u8());
    if (first != kind_instantiation) {
      return bad("a method instantiation starts with " + hex(first));
    }
    TARN_TRY_ASSIGN(const auto count, blob_.compressed());
    if (count == 0) return bad("a method instantiation has no type arguments");
    for (std::uint32_t i = 0; i < count; ++i) TARN_TRY(type(0));
    return {};
  }

  Status return_type(unsigned depth) {
    // Modifiers come before the test for void because a void return can carry them, as the setter
    // of an init-only property does.
    TARN_TRY(custom_mods());
    TARN_TRY_ASSIGN(const auto next, peek());
    if (next == element::void_type) return blob_.skip(1);
    return parameter_type(depth);
  }

  Status parameter(unsigned depth) {
    TARN_TRY(custom_mods());
    return parameter_type(depth);
  }

  // What a parameter, return value or local may be beyond a plain type.
  Status parameter_type(unsigned depth) {
    TARN_TRY_ASSIGN(const auto next, peek());
    // A typedbyref is complete in itself, while byref is a prefix that needs a type behind it.
    // This step is taken once per parameter; nested types go through type() alone.
    if (next == element::typedbyref) return blob_.skip(1);
    if (next == element::byref) TARN_TRY(blob_.skip(1));
    return type(depth);
  }

  // Stops in front of the first byte that is not a modifier and leaves it unread. A blob that ends
  // here fails, which is right for each caller, since a type must follow.
  Status custom_mods() {
    for (;;) {
      TARN_TRY_ASSIGN(const auto next, peek());
      if (next != element::cmod_reqd && next != element::cmod_opt) return {};
      TARN_TRY(custom_mod());
    }
  }

  // The caller has peeked a required or optional modifier byte; both have the same layout, so the
  // byte is dropped without asking which it was.
  Status custom_mod() {
    TARN_TRY(blob_.skip(1));
    return type_reference();
  }

  // A TypeDefOrRefOrSpecEncoded value. It must name a TypeDef or TypeRef row: compilers write
  // instantiations inline, and a TypeSpec named here could lead back to itself, which the run
  // time would follow without end.
  Status type_reference() {
    // Taken before the read, so that errors point at the reference itself and not at the byte
    // after it.
    const std::uint64_t at = blob_.offset();
    TARN_TRY_ASSIGN(const auto coded, blob_.compressed());
    // The low two bits choose the table and the rest is the row: 0x49 gives tag 1 and row 18, so
    // TypeRef row 18.
    const std::uint32_t tag = coded & 0x3;
    const std::uint32_t row = coded >> 2;
    if (tag > 1) {
      return bad_reference(at, "signature at offset " + hex(blob_.base()) + ": type reference " +
                                   hex(coded) + " does not name a TypeDef or TypeRef row");
    }
    const std::uint8_t target = tag == 0 ? table::type_def : table::type_ref;
    // Rows count from 1, so 0 names nothing and the last valid row equals the table's row count.
    if (row == 0 || row > layout_.rows(target)) {
      return bad_reference(at, "signature at offset " + hex(blob_.base()) + ": " +
                                   table_schema(target).name + " row " + std::to_string(row) +
                                   " is out of range (the table has " +
                                   std::to_string(layout_.rows(target)) + " rows)");
    }
    return {};
  }

  Status type(unsigned depth) {
    // Bounds the native stack, as each nested type is a further recursive call. A depth equal to
    // max_depth is still read; the test comes before any byte is consumed.
    if (depth > max_depth) return bad("types nest deeper than " + std::to_string(max_depth));
    TARN_TRY_ASSIGN(const auto e, blob_.u8());
    if (is_simple_element(e)) return {};
    switch (e) {
      case element::valuetype:
      case element::class_type:
        return type_reference();
      // Only the encoding of the parameter number is checked here, not whether the type or method
      // has that many parameters.
      case element::var:
      case element::mvar:
        return blob_.compressed().ok() ? Status{} : bad("bad generic parameter");
      // Void is accepted directly behind a pointer, where it ends the type; otherwise the target
      // is an ordinary type one level deeper.
      case element::ptr: {
        TARN_TRY(custom_mods());
        TARN_TRY_ASSIGN(const auto next, peek());
        if (next == element::void_type) return blob_.skip(1);
        return type(depth + 1);
      }
      case element::szarray:
        TARN_TRY(custom_mods());
        return type(depth + 1);
      case element::array:
        return array(depth);
      // The order is class or valuetype, the generic type, the argument count, then the arguments.
      // A list of int reads as 0x15, 0x12, the coded reference, 0x01, 0x08. Each argument is one
      // level deeper, however many there are.
      case element::genericinst: {
        TARN_TRY_ASSIGN(const auto generic, blob_.u8());
        if (generic != element::class_type && generic != element::valuetype) {
          return bad("an instantiation of element type " + hex(generic));
        }
        TARN_TRY(type_reference());
        TARN_TRY_ASSIGN(const auto count, blob_.compressed());
        if (count == 0) return bad("an instantiation has no type arguments");
        for (std::uint32_t i = 0; i < count; ++i) TARN_TRY(type(depth + 1));
        return {};
      }
      case element::fnptr:
        // The depth is handed on because method() would otherwise start again at 0, and function
        // pointers nested in one another would escape the bound.
        return method(true, true, depth + 1);
      default:
        return bad("element type " + hex(e) + " cannot stand here");
    }
  }

  // The element type comes first, then the rank, then two counted lists. A plain two-dimensional
  // array ends in 2, 0, 0: rank 2, no sizes, no lower bounds.
  Status array(unsigned depth) {
    TARN_TRY(type(depth + 1));
    TARN_TRY_ASSIGN(const auto rank, blob_.compressed());
    if (rank == 0 || rank > max_array_rank) {
      return bad("array rank " + std::to_string(rank) + " is not 1 to 32");
    }
    // Either list may be shorter than the rank but not longer. The numbers are read only to step
    // over them; lower bounds are signed, but their encoded length follows the same rule, so the
    // unsigned read moves the cursor correctly.
    for (int bounds = 0; bounds < 2; ++bounds) {  // sizes, then lower bounds
      TARN_TRY_ASSIGN(const auto count, blob_.compressed());
      if (count > rank)
        return bad("an array of rank " + std::to_string(rank) + " has " + std::to_string(count) +
                   " bounds");
      for (std::uint32_t i = 0; i < count; ++i) TARN_TRY(blob_.compressed());
    }
    return {};
  }

  // Both are borrowed: the reader and the layout must outlive the parser, and the caller's cursor
  // stays where the parse stopped.
  BoundedReader& blob_;
  const TableLayout& layout_;
};

// The parse of SignatureParser as a yes or no, step for step the same, over the blob's bytes
// with no messages and no Status to hand back: what nearly every blob of a sound image takes.
// It never passes a blob that SignatureParser refuses; on anything else the caller runs
// SignatureParser, which decides and words the failure.
class QuickSignature {
 public:
  QuickSignature(std::span<const std::byte> blob, const TableLayout& layout)
      : blob_(blob), layout_(layout) {}

  bool passes(Kind kind) {
    std::uint8_t first = 0;
    switch (kind) {
      case Kind::field:
        return field();
      case Kind::method_def:
        return method(false, false);
      case Kind::member_ref:
        // An empty blob fails the peek and so does not pass.
        return blob_.peek(first) && (first == kind_field ? field() : method(true, false));
      case Kind::stand_alone:
        return blob_.peek(first) && (first == kind_local ? locals() : method(true, true));
      case Kind::property:
        return property();
      case Kind::type_spec:
        return type(0);
      case Kind::method_spec:
        return instantiation();
    }
    return false;
  }

 private:
  bool u8(std::uint8_t& out) { return blob_.u8(out); }
  bool peek(std::uint8_t& out) const { return blob_.peek(out); }
  bool skip() { return blob_.skip(); }
  bool compressed(std::uint32_t& out) { return blob_.compressed(out); }

  bool field() {
    std::uint8_t first = 0;
    return u8(first) && first == kind_field && custom_mods() && type(0);
  }

  bool method(bool ref, bool stand_alone, unsigned depth = 0) {
    std::uint8_t kind = 0;
    std::uint32_t count = 0;
    // Covers the convention byte, the generic count and the parameter count in one step, and hands
    // back the kind for the sentinel test below.
    if (!read_method_head(blob_, stand_alone, kind, count)) return false;
    if (!return_type(depth)) return false;
    bool seen_sentinel = false;
    for (std::uint32_t i = 0; i < count; ++i) {
      std::uint8_t next = 0;
      if (!peek(next)) return false;
      if (next == element::sentinel) {
        if (!ref || kind != kind_vararg || seen_sentinel) return false;
        seen_sentinel = true;
        // The result can be ignored, since the peek has just shown that a byte is there.
        skip();
      }
      if (!parameter(depth)) return false;
    }
    return true;
  }

  bool property() {
    std::uint8_t first = 0;
    std::uint32_t count = 0;
    if (!u8(first) || (first & ~flag_has_this) != kind_property || !compressed(count)) {
      return false;
    }
    if (!parameter(0)) return false;
    for (std::uint32_t i = 0; i < count; ++i) {
      if (!parameter(0)) return false;
    }
    return true;
  }

  bool locals() {
    std::uint32_t count = 0;
    if (!skip() || !compressed(count)) return false;
    for (std::uint32_t i = 0; i < count; ++i) {
      for (;;) {
        std::uint8_t next = 0;
        if (!peek(next)) return false;
        if (next == element::pinned) {
          skip();
        } else if (next == element::cmod_reqd || next == element::cmod_opt) {
          if (!custom_mod()) return false;
        } else {
          break;
        }
      }
      if (!parameter_type(0)) return false;
    }
    return true;
  }

  bool instantiation() {
    std::uint8_t first = 0;
    std::uint32_t count = 0;
    if (!u8(first) || first != kind_instantiation || !compressed(count) || count == 0) {
      return false;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
      if (!type(0)) return false;
    }
    return true;
  }

  bool return_type(unsigned depth) {
    std::uint8_t next = 0;
    if (!custom_mods() || !peek(next)) return false;
    if (next == element::void_type) return skip();
    return parameter_type(depth);
  }

  bool parameter(unsigned depth) { return custom_mods() && parameter_type(depth); }

  bool parameter_type(unsigned depth) {
    std::uint8_t next = 0;
    if (!peek(next)) return false;
    if (next == element::typedbyref) return skip();
    if (next == element::byref) skip();
    return type(depth);
  }

  bool custom_mods() {
    for (;;) {
      std::uint8_t next = 0;
      if (!peek(next)) return false;
      if (next != element::cmod_reqd && next != element::cmod_opt) return true;
      if (!custom_mod()) return false;
    }
  }

  bool custom_mod() { return skip() && type_reference(); }

  bool type_reference() {
    std::uint32_t coded = 0;
    return read_type_def_or_ref(blob_, layout_, coded);
  }

  bool type(unsigned depth) {
    std::uint8_t e = 0;
    // The depth is tested first here too, so both parsers give up at the same level of nesting.
    if (depth > max_depth || !u8(e)) return false;
    if (is_simple_element(e)) return true;
    switch (e) {
      case element::valuetype:
      case element::class_type:
        return type_reference();
      case element::var:
      // The number is read to move past it and then dropped.
      case element::mvar: {
        std::uint32_t number = 0;
        return compressed(number);
      }
      case element::ptr: {
        std::uint8_t next = 0;
        if (!custom_mods() || !peek(next)) return false;
        if (next == element::void_type) return skip();
        return type(depth + 1);
      }
      case element::szarray:
        return custom_mods() && type(depth + 1);
      case element::array:
        return array(depth);
      case element::genericinst: {
        std::uint8_t generic = 0;
        std::uint32_t count = 0;
        if (!u8(generic) || (generic != element::class_type && generic != element::valuetype)) {
          return false;
        }
        if (!type_reference() || !compressed(count) || count == 0) return false;
        for (std::uint32_t i = 0; i < count; ++i) {
          if (!type(depth + 1)) return false;
        }
        return true;
      }
      case element::fnptr:
        return method(true, true, depth + 1);
      default:
        return false;
    }
  }

  bool array(unsigned depth) {
    std::uint32_t rank = 0;
    if (!type(depth + 1) || !compressed(rank) || rank == 0 || rank > max_array_rank) {
      return false;
    }
    // Steps over both lists, the sizes and the lower bounds, holding each to the rank.
    return skip_array_bounds(blob_, rank);
  }

  // The quick parse has a cursor of its own, so giving up halfway leaves nothing to rewind before
  // SignatureParser starts.
  ByteCursor blob_;
  const TableLayout& layout_;
};

// Where a signature index is stored, with columns counted from 0, and the grammar its blob must
// follow.
struct SignatureColumn {
  std::uint8_t table;
  std::uint8_t column;
  Kind kind;
};

// The position in this array is the column number that check_signature_column takes, so reordering
// changes what its callers ask for. Too few entries would still compile and leave zeroed ones at
// the end.
constexpr SignatureColumn signature_columns[signature_column_count] = {
    {table::field, 2, Kind::field},
    {table::method_def, 4, Kind::method_def},
    {table::member_ref, 2, Kind::member_ref},
    {table::stand_alone_sig, 0, Kind::stand_alone},
    {table::property, 2, Kind::property},
    {table::type_spec, 0, Kind::type_spec},
    {table::method_spec, 1, Kind::method_spec},
};

}  // namespace

namespace {

constexpr std::uint8_t method_flags_column = 2;

// Notes what MethodDef or MemberRef `row` is, from the first byte of its signature blob at
// `index` (and a MethodDef's flags): the blob is in the cache now, and the IL walk would
// otherwise fetch it again at the row's first call. A row whose blob cannot be read is left
// unknown, for the IL walk's own lookup to refuse.
void learn_member_kind(const Tables& tables, const Heaps& heaps, const SignatureColumn& sc,
                       std::uint32_t row, std::uint32_t index, MemberKinds& kinds) {
  std::span<const std::byte> blob;
  if (!heaps.blob_bytes(index, blob) || blob.empty()) return;
  const auto convention = std::to_integer<std::uint8_t>(blob[0]);
  std::uint8_t kind = 0;
  if (sc.table == table::method_def) {
    const auto flags = read_cell(tables, table::method_def, row, method_flags_column);
    if (!flags) return;
    kind = MemberKinds::of_method_def(flags.value(), convention);
  } else {
    kind = MemberKinds::of_member_ref(convention);
  }
  // Slots are indexed by the row number itself, counted from 1. The relaxed store makes the single
  // write atomic but orders nothing else, so a reader on another thread needs its own
  // synchronisation.
  kinds.of(sc.table)[row].store(kind, std::memory_order_relaxed);
}

// One column's rows: `parsed` counts on from where it stands, against `budget`.
Status walk_column(const Tables& tables, const Heaps& heaps, const SignatureColumn& sc,
                   SeenIndexes& checked, MemberKinds& kinds, std::uint64_t budget,
                   std::uint64_t& parsed) {
  const std::uint32_t rows = tables.layout.rows(sc.table);
  const bool members = sc.table == table::method_def || sc.table == table::member_ref;
  for (std::uint32_t row = 1; row <= rows; ++row) {
    TARN_TRY_ASSIGN(const auto index, read_cell(tables, sc.table, row, sc.column));
    // Must come before the duplicate test: rows that share a blob each need their own note, and a
    // MethodDef's also depends on that row's flags.
    if (members) learn_member_kind(tables, heaps, sc, row, index, kinds);
    // An index seen before has already passed in this column, since a failure would have ended the
    // walk.
    if (!checked.insert(index)) continue;
    std::span<const std::byte> bytes;
    if (!heaps.blob_bytes(index, bytes)) {
      TARN_TRY_ASSIGN(auto&& blob, heaps.blob_at(index));  // fails with its message
      bytes = blob.bytes();
    }
    // The whole blob is charged before it is parsed, so the blob that breaks the budget is never
    // read.
    parsed += bytes.size();
    if (parsed > budget) {
      return bad_reference(cell_offset(tables, sc.table, row, sc.column),
                           "signature blobs overlap: more bytes parsed than the heap holds");
    }
    if (QuickSignature(bytes, tables.layout).passes(sc.kind)) continue;
    // Only where the quick parse does not pass: the reader, for where the messages point.
    TARN_TRY_ASSIGN(auto&& blob, heaps.blob_at(index));
    // If this parse succeeds, the row is accepted and the walk goes on; the quick answer carries
    // no weight of its own.
    auto status = SignatureParser(blob, tables.layout).parse(sc.kind);
    if (!status) {
      // The error keeps its kind and position; only the text gains a prefix that names the table,
      // row and column.
      ImageError error = std::move(status).error();
      error.message = std::string(table_schema(sc.table).name) + " row " + std::to_string(row) +
                      " column " + table_schema(sc.table).columns[sc.column].name + ": " +
                      error.message;
      return error;
    }
  }
  return {};
}

}  // namespace

// Repeats within a column are skipped, so blobs that do not overlap cost at most one heap per
// column, seven in all, which is under the factor of 8. A heap of 1000 bytes gets 12096.
std::uint64_t signature_budget(const Heaps& heaps) noexcept {
  // Blobs of an honest heap do not overlap, so the bytes parsed stay within a few times the
  // heap; a heap made of overlapping blobs to make the walk quadratic runs out of this budget.
  return 8 * heaps.blob_heap_size() + 4096;
}

Status check_signatures(const Tables& tables, const Heaps& heaps, MemberKinds& kinds) {
  // Rows of a column that share a blob share its check; each column reads its blobs as a
  // signature of its own kind, so columns never share.
  std::uint64_t signature_rows = 0;
  for (const auto& sc : signature_columns) signature_rows += tables.layout.rows(sc.table);
  // One set serves all the columns in turn, so it is sized from the sum of their rows, which no
  // single column can exceed.
  SeenIndexes checked(heaps.blob_heap_size(), SeenIndexes::room_of_set(signature_rows),
                      signature_rows);
  std::uint64_t parsed = 0;
  for (const auto& sc : signature_columns) {
    // Without this, an index that passed as a field signature would be skipped when a method
    // column names it.
    checked.forget_all();
    // The count is not reset between columns, so all of them draw on one budget. The first failure
    // ends the check.
    TARN_TRY(walk_column(tables, heaps, sc, checked, kinds, signature_budget(heaps), parsed));
  }
  return {};
}

// Checks one column with a set of its own, sharing no parse state with the other columns. The
// budget here covers this column alone; the bytes counted are left in `parsed`, on failure too, so
// a caller can add them up. `column` must be below signature_column_count, as it is used
// unchecked.
Status check_signature_column(const Tables& tables, const Heaps& heaps, std::size_t column,
                              MemberKinds& kinds, std::uint64_t& parsed) {
  const SignatureColumn& sc = signature_columns[column];
  const std::uint32_t rows = tables.layout.rows(sc.table);
  SeenIndexes checked(heaps.blob_heap_size(), SeenIndexes::room_of_set(rows), rows);
  parsed = 0;
  return walk_column(tables, heaps, sc, checked, kinds, signature_budget(heaps), parsed);
}

// False means only that the quick parse did not pass; parse_signature gives the deciding answer
// and its message.
bool quick_signature_passes(std::span<const std::byte> blob, const TableLayout& layout,
                            SignatureKind kind) {
  return QuickSignature(blob, layout).passes(kind);
}

// `base` is the offset at which the blob starts. It serves to place errors and has no part in
// whether the bytes pass.
Status parse_signature(std::span<const std::byte> blob, std::uint64_t base,
                       const TableLayout& layout, SignatureKind kind) {
  BoundedReader reader(blob, base, "blob");
  return SignatureParser(reader, layout).parse(kind);
}

}  // namespace tarn::image
