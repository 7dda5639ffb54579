#include "signature_rules_walk.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <optional>
#include <span>
#include <vector>

#include "byte_cursor.h"
#include "definition_rules.h"
#include "metadata_queries.h"
#include "seen_indexes.h"
#include "signature_bytes.h"
#include "signatures.h"

namespace tarn::image {

namespace {

using namespace signature_bytes;

// The definition walk's bound on nesting (the signature check's is max_depth): that walk counts
// a level for every modifier, byref and pinned prefix as well, and past its bound it stops
// reading where it stands, so a blob that comes near it is left to the two checks.
constexpr unsigned definition_depth = 64;
constexpr std::uint32_t unlimited = 0xFFFFFFFF;

// One blob, walked as the quick signature parse walks it (step for step the same reads and
// refusals) and, at each type it names, held to the definition check's rules, reading the
// blob at the same places as the definition check's walk. `depth` is the signature check's
// nesting, `at` the definition walk's at the same byte. A sentinel ends the walk with a
// refusal: the definition walk reads it as a type of the list, so the two part ways there.
class BlobWalk {
 public:
  BlobWalk(std::span<const std::byte> blob, const TableLayout& layout, TypeDefFacts& facts,
           std::uint32_t type_arity, std::uint32_t method_arity)
      : blob_(blob),
        layout_(layout),
        facts_(facts),
        type_arity_(type_arity),
        method_arity_(method_arity) {}

  bool field() {
    std::uint8_t first = 0;
    unsigned at = 0;
    return u8(first) && first == kind_field && custom_mods(at) && type(0, at);
  }
  bool method(bool stand_alone) { return method(stand_alone, 0, 0); }
  bool locals() {
    std::uint32_t count = 0;
    if (!skip() || !compressed(count)) return false;
    for (std::uint32_t i = 0; i < count; ++i) {
      unsigned at = 0;
      for (;;) {
        std::uint8_t next = 0;
        if (!peek(next)) return false;
        if (next == element::pinned) {
          if (at > definition_depth) return false;
          skip();
        } else if (next == element::cmod_reqd || next == element::cmod_opt) {
          if (at > definition_depth || !custom_mod()) return false;
        } else {
          break;
        }
        ++at;
      }
      if (!parameter_type(0, at)) return false;
    }
    return true;
  }
  bool type() { return type(0, 0); }
  // A MethodSpec's arguments, each a type as the definition walk reads it from depth 0.
  bool instantiation() {
    std::uint32_t count = 0;
    if (!skip() || !compressed(count)) return false;
    for (std::uint32_t i = 0; i < count; ++i) {
      if (!type(0, 0)) return false;
    }
    return true;
  }

  // Whether a VAR was read: the blob's verdict then depends on its type's parameter count.
  bool read_var() const noexcept { return read_var_; }

 private:
  bool u8(std::uint8_t& out) { return blob_.u8(out); }
  bool peek(std::uint8_t& out) const { return blob_.peek(out); }
  bool skip() { return blob_.skip(); }
  bool compressed(std::uint32_t& out) { return blob_.compressed(out); }

  bool method(bool stand_alone, unsigned depth, unsigned at) {
    std::uint8_t kind = 0;
    std::uint32_t count = 0;
    if (!read_method_head(blob_, stand_alone, kind, count)) return false;
    if (!return_type(depth, at)) return false;
    for (std::uint32_t i = 0; i < count; ++i) {
      std::uint8_t next = 0;
      if (!peek(next) || next == element::sentinel) return false;
      if (!parameter(depth, at)) return false;
    }
    return true;
  }

  bool return_type(unsigned depth, unsigned at) {
    std::uint8_t next = 0;
    if (!custom_mods(at) || !peek(next)) return false;
    if (next == element::void_type) return at <= definition_depth && skip();
    return parameter_type(depth, at);
  }

  bool parameter(unsigned depth, unsigned at) {
    return custom_mods(at) && parameter_type(depth, at);
  }

  bool parameter_type(unsigned depth, unsigned at) {
    std::uint8_t next = 0;
    if (!peek(next)) return false;
    if (next == element::typedbyref) return at <= definition_depth && skip();
    if (next == element::byref) {
      if (at > definition_depth) return false;
      skip();
      return type(depth, at + 1);
    }
    return type(depth, at);
  }

  // Modifiers, each a level deeper for the definition walk: `at` comes back past them.
  bool custom_mods(unsigned& at) {
    for (;;) {
      std::uint8_t next = 0;
      if (!peek(next)) return false;
      if (next != element::cmod_reqd && next != element::cmod_opt) return true;
      if (at > definition_depth || !custom_mod()) return false;
      ++at;
    }
  }

  bool custom_mod() {
    std::uint32_t coded = 0;
    return skip() && type_reference(coded);
  }

  bool type_reference(std::uint32_t& coded) { return read_type_def_or_ref(blob_, layout_, coded); }

  // A type named by VALUETYPE or CLASS outside an instantiation: not a generic type of this
  // image (it would come without its arguments), and of the kind it is named as.
  bool named_type_agrees(std::uint8_t e, std::uint32_t coded) {
    const std::uint32_t row = coded >> 2;
    if ((coded & 3) == 0 && row != 0 && row <= facts_.types() && facts_.arity(row) != 0) {
      return false;
    }
    return facts_.kind_agrees(e, coded);
  }

  bool type(unsigned depth, unsigned at) {
    std::uint8_t e = 0;
    if (depth > max_depth || at > definition_depth || !u8(e)) return false;
    if (is_simple_element(e)) return true;
    switch (e) {
      case element::valuetype:
      case element::class_type: {
        std::uint32_t coded = 0;
        return type_reference(coded) && named_type_agrees(e, coded);
      }
      case element::var: {
        std::uint32_t number = 0;
        read_var_ = true;
        return compressed(number) && number < type_arity_;
      }
      case element::mvar: {
        std::uint32_t number = 0;
        return compressed(number) && number < method_arity_;
      }
      case element::ptr: {
        std::uint8_t next = 0;
        unsigned inner = at + 1;
        if (!custom_mods(inner) || !peek(next)) return false;
        if (next == element::void_type) return inner <= definition_depth && skip();
        return type(depth + 1, inner);
      }
      case element::szarray: {
        unsigned inner = at + 1;
        return custom_mods(inner) && type(depth + 1, inner);
      }
      case element::array:
        return array(depth, at);
      case element::genericinst: {
        std::uint8_t generic = 0;
        std::uint32_t coded = 0, count = 0;
        if (!u8(generic) || (generic != element::class_type && generic != element::valuetype)) {
          return false;
        }
        if (!type_reference(coded) || !facts_.kind_agrees(generic, coded)) return false;
        if (!compressed(count) || count == 0 || !facts_.instantiation_agrees(coded, count)) {
          return false;
        }
        for (std::uint32_t i = 0; i < count; ++i) {
          if (!type(depth + 1, at + 1)) return false;
        }
        return true;
      }
      case element::fnptr:
        return method(true, depth + 1, at + 1);
      default:
        return false;
    }
  }

  bool array(unsigned depth, unsigned at) {
    std::uint32_t rank = 0;
    if (!type(depth + 1, at + 1) || !compressed(rank) || rank == 0 || rank > max_array_rank) {
      return false;
    }
    return skip_array_bounds(blob_, rank);
  }

  ByteCursor blob_;
  const TableLayout& layout_;
  TypeDefFacts& facts_;
  const std::uint32_t type_arity_;
  const std::uint32_t method_arity_;
  bool read_var_ = false;
};

// What one byte of a type is to ShortWalk: the shapes it reads itself. Everything else (modifiers,
// pointers, arrays, function pointers, sentinels, bytes no type starts with) is `other`.
namespace shape {  // one bit each, tested as bits (see ShortWalk::type)
constexpr std::uint8_t other = 0, simple = 1, named = 2, var = 4, mvar = 8, szarray = 16,
                       generic = 32;
}  // namespace shape
constexpr std::array<std::uint8_t, 256> shape_of = [] {
  std::array<std::uint8_t, 256> shapes{};
  for (unsigned e = 0; e < 256; ++e) {
    if (is_simple_element(static_cast<std::uint8_t>(e))) shapes[e] = shape::simple;
  }
  shapes[element::valuetype] = shapes[element::class_type] = shape::named;
  shapes[element::var] = shape::var;
  shapes[element::mvar] = shape::mvar;
  shapes[element::szarray] = shape::szarray;
  shapes[element::genericinst] = shape::generic;
  return shapes;
}();

// The blobs most signatures are: fields, methods and locals whose types are simple elements,
// types named by VALUETYPE or CLASS, type parameters, single-dimension arrays and
// instantiations of those. ShortWalk reads them as BlobWalk does, with the same reads and the
// same rules at each type, but a type as a flat run of bytes (an instantiation's arguments are
// counted, not recursed into) and with no nesting bounds to keep: it gives up before its
// nesting could come near them. True only where BlobWalk passes; false where it meets anything
// else or anything BlobWalk would refuse, and BlobWalk then reads the blob from its start.
class ShortWalk {
 public:
  ShortWalk(const TableLayout& layout, TypeDefFacts& facts, std::uint32_t type_arity,
            std::uint32_t method_arity)
      : layout_(layout), facts_(facts), type_arity_(type_arity), method_arity_(method_arity) {}

  // Each reads its blob with a cursor of its own, in line, so that the cursor stays in registers.
  [[gnu::always_inline]] bool field(std::span<const std::byte> bytes) {
    ByteCursor blob(bytes);
    std::uint8_t first = 0;
    return blob.u8(first) && first == kind_field && type(blob);
  }
  [[gnu::always_inline]] bool method(std::span<const std::byte> bytes, bool stand_alone) {
    ByteCursor blob(bytes);
    std::uint8_t kind = 0;
    std::uint32_t count = 0;
    if (!read_method_head(blob, stand_alone, kind, count)) return false;
    std::uint8_t next = 0;
    if (!blob.peek(next)) return false;
    if (next == element::void_type) {
      blob.skip();
    } else if (!parameter_type(blob)) {
      return false;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
      if (!parameter_type(blob)) return false;
    }
    return true;
  }
  [[gnu::always_inline]] bool locals(std::span<const std::byte> bytes) {
    ByteCursor blob(bytes);
    std::uint32_t count = 0;
    if (!blob.skip() || !blob.compressed(count)) return false;
    for (std::uint32_t i = 0; i < count; ++i) {
      std::uint8_t next = 0;
      if (!blob.peek(next)) return false;
      if (next == element::pinned) blob.skip();  // one level for the definition walk
      if (!parameter_type(blob)) return false;
    }
    return true;
  }
  [[gnu::always_inline]] bool type(std::span<const std::byte> bytes) {
    ByteCursor blob(bytes);
    return type(blob);
  }

  bool read_var() const noexcept { return read_var_; }

 private:
  // Well inside both walks' bounds on nesting (64), with the byref and pinned before a type.
  static constexpr unsigned max_levels = 32;

  // A return, parameter or local type past its modifiers (a modifier here is `other`): a
  // typed reference (a simple element to type()), a byref to a type, or a type.
  [[gnu::always_inline]] bool parameter_type(ByteCursor& blob) {
    std::uint8_t next = 0;
    if (!blob.peek(next)) return false;
    if (next == element::byref) blob.skip();
    return type(blob);
  }

  // One type, as BlobWalk::type reads it at depth 0 (or 1 or 2, past a byref or a pinned).
  [[gnu::always_inline]] bool type(ByteCursor& blob) {
    std::uint32_t pending = 1;  // types still to read: an instantiation adds its arguments
    unsigned levels = 0;        // arrays and instantiations entered, a bound on the nesting
    for (;;) {
      std::uint8_t e = 0;
      if (!blob.u8(e)) return false;
      const std::uint8_t s = shape_of[e];
      if (s == shape::simple) {
        if (--pending == 0) return true;
        continue;
      }
      // Bit tests in order of how often each shape comes, not a switch (nor tests the compiler
      // makes one of): its one indirect jump per type was mispredicted most of the time.
      if ((s & shape::named) != 0) {
        std::uint32_t coded = 0;
        if (!read_type_def_or_ref(blob, layout_, coded)) return false;
        // A TypeDef (its row is in the table): not generic, and of the kind it is named as.
        if ((coded & 3) == 0 && !facts_.plainly_named_as(e, coded >> 2)) return false;
      } else if ((s & shape::generic) != 0) {
        std::uint8_t generic = 0;
        std::uint32_t coded = 0, count = 0;
        if (++levels > max_levels || !blob.u8(generic) ||
            (generic != element::class_type && generic != element::valuetype) ||
            !read_type_def_or_ref(blob, layout_, coded) || !facts_.kind_agrees(generic, coded) ||
            !blob.compressed(count) || count == 0 || !facts_.instantiation_agrees(coded, count) ||
            std::uint64_t{pending} - 1 + count > blob.remaining()) {
          return false;  // (each type still to read takes a byte at least)
        }
        pending += count - 1;
        continue;
      } else if ((s & shape::szarray) != 0) {
        // Its element follows (a modifier there is `other`).
        if (++levels > max_levels) return false;
        continue;
      } else if ((s & shape::var) != 0) {
        std::uint32_t number = 0;
        read_var_ = true;
        if (!blob.compressed(number) || number >= type_arity_) return false;
      } else if ((s & shape::mvar) != 0) {
        std::uint32_t number = 0;
        if (!blob.compressed(number) || number >= method_arity_) return false;
      } else {
        return false;
      }
      if (--pending == 0) return true;
    }
  }

  const TableLayout& layout_;
  TypeDefFacts& facts_;
  const std::uint32_t type_arity_;
  const std::uint32_t method_arity_;
  bool read_var_ = false;
};

// A bit per #Blob index, for the blobs a column has walked and those whose walk read a VAR.
class BlobMarks {
 public:
  explicit BlobMarks(std::uint64_t heap_size) : bits_(heap_size / 64 + 1, 0) {}
  bool has(std::uint32_t index) const noexcept {
    return (bits_[index / 64] >> (index % 64) & 1) != 0;
  }
  void set(std::uint32_t index) noexcept { bits_[index / 64] |= std::uint64_t{1} << (index % 64); }
  void clear() noexcept { std::fill(bits_.begin(), bits_.end(), 0); }

 private:
  std::vector<std::uint64_t> bits_;
};

// One column of a table, read from the start of a row in its block: the walk runs only where
// every table it reads has all its rows there (see passes()).
class ColumnAt {
 public:
  ColumnAt(const TableLayout::Table& layout, std::uint8_t column) noexcept
      : offset_(layout.offset[column]), width_(layout.width[column]) {}

  std::uint32_t of(const std::byte* row) const noexcept {
    return cell_value(row + offset_, width_);
  }

 private:
  const unsigned offset_;
  const unsigned width_;
};

// The rows of a member table (fields or methods) each with the TypeDef whose run holds it,
// where the runs cover the table in order from row 1, as the definition check reads them.
class Owners {
 public:
  Owners(const MetadataCells& cells, std::uint8_t list_column, std::uint8_t table)
      : cells_(cells), list_column_(list_column), types_(cells.rows(table::type_def)) {
    const std::uint32_t rows = cells.rows(table);
    if (types_ == 0) {
      covered_ = rows == 0;
      return;
    }
    covered_ = cells.get(table::type_def, 1, list_column) == 1;
    std::uint32_t previous = 1;
    for (std::uint32_t t = 2; covered_ && t <= types_; ++t) {
      const auto first = cells.get(table::type_def, t, list_column);
      covered_ = first >= previous && first <= std::uint64_t{rows} + 1;
      previous = first;
    }
    next_first_ = types_ > 1 ? cells.get(table::type_def, 2, list_column) : 0;
  }

  bool covered() const noexcept { return covered_; }

  // The owner of `row`, for rows asked in ascending order.
  std::uint32_t of(std::uint32_t row) noexcept {
    while (owner_ < types_ && next_first_ <= row) {
      ++owner_;
      next_first_ = owner_ < types_ ? cells_.get(table::type_def, owner_ + 1, list_column_) : 0;
    }
    return owner_;
  }

 private:
  const MetadataCells& cells_;
  const std::uint8_t list_column_;
  const std::uint32_t types_;
  bool covered_ = false;
  std::uint32_t owner_ = 1;
  std::uint32_t next_first_ = 0;
};

class SignatureRulesWalk {
 public:
  SignatureRulesWalk(const Tables& tables, const Heaps& heaps, MemberKinds& kinds)
      : tables_(tables),
        heaps_(heaps),
        kinds_(kinds),
        cells_(tables),
        facts_(tables, cells_, heaps),
        budget_(signature_budget(heaps)) {}

  bool passes() {
    const TableLayout& layout = tables_.layout;
    if (layout.rows(table::field_ptr) != 0 || layout.rows(table::method_ptr) != 0) return false;
    // Cells are read directly, as the definition check reads them (the row walk has passed);
    // where a table would read as empty the reads might differ.
    for (const std::uint8_t t :
         {table::type_def, table::field, table::method_def, table::member_ref,
          table::stand_alone_sig, table::property, table::type_spec, table::method_spec}) {
      if (cells_.rows(t) != layout.rows(t)) return false;
    }
    // The marks take what check_signatures' set of walked blobs would at most, or the walk
    // is left to the checks.
    std::uint64_t signature_rows = 0;
    for (const std::uint8_t t :
         {table::field, table::method_def, table::member_ref, table::stand_alone_sig,
          table::property, table::type_spec, table::method_spec}) {
      signature_rows += layout.rows(t);
    }
    if (heaps_.blob_heap_size() / 64 + 1 > SeenIndexes::room_of_set(signature_rows)) return false;
    walked_.emplace(heaps_.blob_heap_size());
    with_var_.emplace(heaps_.blob_heap_size());
    return members(table::field, column::field_signature, column::type_def_field_list) &&
           members(table::method_def, column::method_signature, column::type_def_method_list) &&
           column(table::member_ref, column::member_ref_signature, SignatureKind::member_ref) &&
           column(table::stand_alone_sig, 0, SignatureKind::stand_alone) &&
           column(table::property, 2, SignatureKind::property) &&
           column(table::type_spec, 0, SignatureKind::type_spec) &&
           column(table::method_spec, 1, SignatureKind::method_spec);
  }

 private:
  // Fields or methods, each blob with the parameters of the type whose run holds its row: a
  // blob is walked once, and again for each further row where its first walk read a VAR. Each
  // method's generic parameter count agrees with the GenericParam rows it owns, as the
  // definition check's first rule asks.
  bool members(std::uint8_t table, std::uint8_t signature_column, std::uint8_t list_column) {
    Owners owners(cells_, list_column, table);
    if (!owners.covered()) return false;
    walked_->clear();
    with_var_->clear();
    const bool methods = table == table::method_def;
    std::optional<MethodParameterCounts> parameters;
    if (methods) parameters.emplace(tables_, cells_);
    std::atomic<std::uint8_t>* const kinds = kinds_.of(table);
    const TableLayout::Table& layout = tables_.layout.tables[table];
    const ColumnAt signature(layout, signature_column);
    // The flags are a two-byte column in every layout: read without asking the width.
    if (methods && layout.width[column::method_flags] != 2) return false;
    const unsigned flags_at = layout.offset[column::method_flags];
    const std::byte* at = tables_.blocks[table].bytes().data();  // each row in turn
    const std::uint64_t heap = heaps_.blob_heap_size();
    for (std::uint32_t row = 1; row <= layout.rows; ++row, at += layout.row_size) {
      const std::uint32_t index = signature.of(at);
      // A field whose blob was walked, with no VAR read, has nothing left to check: its
      // blob's bytes were found then.
      if (!methods && index < heap && walked_->has(index) && !with_var_->has(index)) continue;
      std::span<const std::byte> bytes;
      if (index >= heap || !heaps_.blob_bytes(index, bytes) || bytes.empty()) return false;
      std::uint32_t method_arity = 0;
      if (methods) {
        const auto convention = std::to_integer<std::uint8_t>(bytes[0]);
        const std::uint32_t flags = std::to_integer<std::uint32_t>(at[flags_at]) |
                                    std::to_integer<std::uint32_t>(at[flags_at + 1]) << 8;
        kinds[row].store(MemberKinds::of_method_def(flags, convention), std::memory_order_relaxed);
        if ((convention & flag_generic) != 0 &&
            !ByteCursor(bytes.subspan(1)).compressed(method_arity)) {
          return false;
        }
        const std::uint32_t owned = parameters->owned(row);
        if (method_arity != owned || !parameters->numbered_in_order(row, owned)) return false;
        if (walked_->has(index) && !with_var_->has(index)) continue;
      }
      walked_->set(index);
      parsed_ += bytes.size();
      if (parsed_ > budget_) return false;
      const std::uint32_t type_arity = facts_.arity(owners.of(row));
      ShortWalk quick(tables_.layout, facts_, type_arity, method_arity);
      bool read_var = false;
      if (methods ? quick.method(bytes, false) : quick.field(bytes)) {
        read_var = quick.read_var();
      } else {
        BlobWalk walk(bytes, tables_.layout, facts_, type_arity, method_arity);
        if (!(methods ? walk.method(false) : walk.field())) return false;
        read_var = walk.read_var();
      }
      if (read_var) with_var_->set(index);
    }
    return true;
  }

  // One of the other signature columns, each blob once; the definition check reads TypeSpec,
  // MemberRef and StandAloneSig blobs with every type parameter allowed.
  bool column(std::uint8_t table, std::uint8_t signature_column, SignatureKind kind) {
    walked_->clear();
    const bool member_refs = table == table::member_ref;
    std::atomic<std::uint8_t>* const kinds = member_refs ? kinds_.of(table) : nullptr;
    const TableLayout::Table& layout = tables_.layout.tables[table];
    const ColumnAt signature(layout, signature_column);
    const std::byte* at = tables_.blocks[table].bytes().data();  // each row in turn
    const std::uint64_t heap = heaps_.blob_heap_size();
    for (std::uint32_t row = 1; row <= layout.rows; ++row, at += layout.row_size) {
      const std::uint32_t index = signature.of(at);
      // A blob walked before has nothing left to check, but a MemberRef's kind.
      if (!member_refs && index < heap && walked_->has(index)) continue;
      std::span<const std::byte> bytes;
      if (index >= heap || !heaps_.blob_bytes(index, bytes) || bytes.empty()) return false;
      if (member_refs) {
        kinds[row].store(MemberKinds::of_member_ref(std::to_integer<std::uint8_t>(bytes[0])),
                         std::memory_order_relaxed);
        if (walked_->has(index)) continue;
      }
      walked_->set(index);
      parsed_ += bytes.size();
      if (parsed_ > budget_ || !blob_passes(bytes, kind)) return false;
    }
    return true;
  }

  bool blob_passes(std::span<const std::byte> bytes, SignatureKind kind) {
    // Property blobs, which the definition check does not read, and MethodSpec blobs, whose
    // arguments it reads as types.
    if (kind == SignatureKind::property) return quick_signature_passes(bytes, tables_.layout, kind);
    if (kind == SignatureKind::method_spec) {
      return quick_signature_passes(bytes, tables_.layout, kind) &&
             BlobWalk(bytes, tables_.layout, facts_, unlimited, unlimited).instantiation();
    }
    // The short walk first, the full one where it does not pass.
    const auto first = std::to_integer<std::uint8_t>(bytes[0]);
    ShortWalk quick(tables_.layout, facts_, unlimited, unlimited);
    BlobWalk walk(bytes, tables_.layout, facts_, unlimited, unlimited);
    switch (kind) {
      case SignatureKind::member_ref:
        return first == kind_field ? quick.field(bytes) || walk.field()
                                   : quick.method(bytes, false) || walk.method(false);
      case SignatureKind::stand_alone:
        return first == kind_local ? quick.locals(bytes) || walk.locals()
                                   : quick.method(bytes, true) || walk.method(true);
      case SignatureKind::type_spec:
        // The definition walk reads a TypeSpec that starts as a field signature does from
        // its second byte.
        return first != kind_field && (quick.type(bytes) || walk.type());
      default:
        return false;
    }
  }

  const Tables& tables_;
  const Heaps& heaps_;
  MemberKinds& kinds_;
  const MetadataCells cells_;
  TypeDefFacts facts_;
  const std::uint64_t budget_;
  std::uint64_t parsed_ = 0;
  std::optional<BlobMarks> walked_;
  std::optional<BlobMarks> with_var_;
};

}  // namespace

bool signature_rules_walk_passes(const Tables& tables, const Heaps& heaps, MemberKinds& kinds) {
  try {
    return SignatureRulesWalk(tables, heaps, kinds).passes();
  } catch (...) {
    return false;  // out of memory for the marks: the two checks decide
  }
}

BlobWalkVerdict walk_one_blob(const Tables& tables, const Heaps& heaps,
                              std::span<const std::byte> blob, SignatureKind kind,
                              std::uint32_t type_arity, std::uint32_t method_arity,
                              bool short_walk) {
  if (blob.empty() || kind == SignatureKind::property || kind == SignatureKind::method_spec) {
    return {};
  }
  const auto first = std::to_integer<std::uint8_t>(blob[0]);
  if (kind == SignatureKind::type_spec && first == kind_field) return {};
  // Entered as members() and blob_passes() enter each kind.
  const bool field =
      kind == SignatureKind::field || (kind == SignatureKind::member_ref && first == kind_field);
  const bool locals = kind == SignatureKind::stand_alone && first == kind_local;
  const bool type = kind == SignatureKind::type_spec;
  const bool stand_alone = kind == SignatureKind::stand_alone;
  const MetadataCells cells(tables);
  TypeDefFacts facts(tables, cells, heaps);
  if (short_walk) {
    ShortWalk walk(tables.layout, facts, type_arity, method_arity);
    const bool passes = field    ? walk.field(blob)
                        : locals ? walk.locals(blob)
                        : type   ? walk.type(blob)
                                 : walk.method(blob, stand_alone);
    return {passes, walk.read_var()};
  }
  BlobWalk walk(blob, tables.layout, facts, type_arity, method_arity);
  const bool passes = field    ? walk.field()
                      : locals ? walk.locals()
                      : type   ? walk.type()
                               : walk.method(stand_alone);
  return {passes, walk.read_var()};
}

}  // namespace tarn::image
