#include "definition_rules.h"

#include <optional>
#include <vector>

#include "byte_cursor.h"
#include "image_error.h"
#include "metadata_queries.h"
#include "seen_indexes.h"
#include "seen_set.h"
#include "table_rows.h"

namespace tarn::image {

namespace {

constexpr std::uint8_t generic_param_number = 0, generic_param_owner = 2;
constexpr std::uint32_t type_interface = 0x20;
constexpr std::uint8_t element_valuetype = 0x11, element_class = 0x12;

// A set of the blobs that `rows` rows name.
SeenIndexes blobs_walked_by(const Heaps& heaps, std::uint64_t rows) {
  return SeenIndexes(heaps.blob_heap_size(), SeenIndexes::room_of_set(rows), rows);
}
// The same for the member signatures, which only the signature rules use: an empty set (one
// word) where they are not checked.
SeenIndexes blobs_walked_by(const Heaps& heaps, std::uint64_t rows, bool signatures_hold) {
  return signatures_hold ? SeenIndexes(0, 1, 0) : blobs_walked_by(heaps, rows);
}

ImageError refuse(const Tables& tables, std::uint8_t table, std::uint32_t row, std::uint8_t column,
                  const std::string& why) {
  const TableSchema& schema = table_schema(table);
  return bad_reference(cell_offset(tables, table, row, column),
                       std::string(schema.name) + " row " + std::to_string(row) + " column " +
                           schema.columns[column].name + ": " + why);
}

class DefinitionCheck {
 public:
  DefinitionCheck(const Tables& tables, const Heaps& heaps, bool signatures_hold)
      : tables_(tables),
        heaps_(heaps),
        cells_(tables),
        types_(tables.layout.rows(table::type_def)),
        facts_(tables, cells_, heaps),
        signatures_hold_(signatures_hold),
        walked_fields_(blobs_walked_by(heaps, tables.layout.rows(table::field), signatures_hold)),
        walked_methods_(
            blobs_walked_by(heaps, tables.layout.rows(table::method_def), signatures_hold)) {}

  Status run() {
    if (signatures_hold_) return bases();
    TARN_TRY(generic_arity());
    TARN_TRY(bases());
    return signatures();
  }

 private:
  Status generic_arity() {
    const std::uint32_t methods = tables_.layout.rows(table::method_def);
    const MethodParameterCounts parameters(tables_, cells_);
    for (std::uint32_t row = 1; row <= methods; ++row) {
      const auto signature = cells_.get(table::method_def, row, column::method_signature);
      TARN_TRY_ASSIGN(auto&& sig, heaps_.blob_at(signature));
      TARN_TRY_ASSIGN(const auto convention, sig.u8());
      std::uint32_t declared = 0;
      if ((convention & 0x10) != 0) {
        TARN_TRY_ASSIGN(const auto n, sig.compressed());
        declared = n;
      }
      const std::uint32_t owned = parameters.owned(row);
      if (declared != owned) {
        return refuse(tables_, table::method_def, row, column::method_signature,
                      "the signature declares " + std::to_string(declared) +
                          " generic parameters but " + std::to_string(owned) +
                          " GenericParam rows belong to the method");
      }
      if (!parameters.numbered_in_order(row, owned)) {
        return refuse(
            tables_, table::method_def, row, column::method_signature,
            "the method's generic parameters are not numbered 0 to " + std::to_string(owned - 1));
      }
    }
    return {};
  }

  Status bases() {
    for (std::uint32_t row = 1; row <= types_; ++row) {
      const auto extends = cells_.get(table::type_def, row, column::type_def_extends);
      if ((extends & 3) != 0 || extends == 0) continue;
      const std::uint32_t base = extends >> 2;
      if (base == 1) {
        return refuse(tables_, table::type_def, row, column::type_def_extends,
                      "the type extends the module's own type <Module>");
      }
      const auto flags = cells_.get(table::type_def, base, column::type_def_flags);
      if ((flags & type_interface) != 0) {
        return refuse(tables_, table::type_def, row, column::type_def_extends,
                      "the type extends an interface (TypeDef row " + std::to_string(base) + ")");
      }
      if (facts_.arity(base) != 0) {
        return refuse(tables_, table::type_def, row, column::type_def_extends,
                      "the type extends the generic TypeDef row " + std::to_string(base) +
                          " without its arguments");
      }
    }
    return {};
  }

  // Walks one type of a signature; false at the first disagreement. A malformed byte ends the
  // walk with true: the signature check decides those.
  bool walk(ByteCursor& sig, unsigned depth = 0) {
    if (depth > 64) return true;  // deeper than the signature check allows: not decided here
    std::uint8_t element = 0;
    std::uint32_t value = 0;
    if (!sig.u8(element)) return true;
    switch (element) {
      case 0x0F:
      case 0x10:
      case 0x1D:
      case 0x45:
        return walk(sig, depth + 1);
      case element_valuetype:
      case element_class: {
        std::uint32_t coded = 0;
        if (!sig.compressed(coded)) return true;
        // A generic type of this image named without its arguments (outside an instantiation,
        // where it comes with them).
        if ((coded & 3) == 0 && (coded >> 2) != 0 && (coded >> 2) <= types_ &&
            facts_.arity(coded >> 2) != 0) {
          why_ = "the signature names a generic type of this image without its arguments";
          return false;
        }
        return facts_.kind_agrees(element, coded);
      }
      case 0x13:
      case 0x1E: {
        // A type parameter of the type (VAR) or of the method (MVAR) must exist.
        std::uint32_t number = 0;
        if (!sig.compressed(number)) return true;
        const bool of_type = element == 0x13;
        if (number < (of_type ? type_arity_ : method_arity_)) return true;
        why_ = of_type ? "the signature names a type parameter its type does not have"
                       : "the signature names a type parameter its method does not have";
        return false;
      }
      case 0x1F:
      case 0x20:
        return !sig.compressed(value) || walk(sig, depth + 1);
      case 0x14: {
        if (!walk(sig, depth + 1)) return false;
        if (!sig.compressed(value)) return true;
        for (int list = 0; list < 2; ++list) {
          std::uint32_t count = 0;
          if (!sig.compressed(count)) return true;
          for (std::uint32_t i = 0; i < count; ++i)
            if (!sig.compressed(value)) return true;
        }
        return true;
      }
      case 0x15: {
        std::uint8_t kind = 0;
        std::uint32_t token = 0, count = 0;
        const bool has_kind = sig.u8(kind);
        const bool has_token = sig.compressed(token);
        if (!has_kind || !has_token) return true;
        if (!facts_.kind_agrees(kind, token)) return false;
        if (!sig.compressed(count)) return true;
        return types_agree(sig, count, depth + 1);
      }
      case 0x1B:
        return method(sig, depth + 1);
      default:
        return true;
    }
  }

  bool method(ByteCursor& sig, unsigned depth = 0) {
    std::uint8_t convention = 0;
    std::uint32_t value = 0, count = 0;
    if (!sig.u8(convention)) return true;
    if ((convention & 0x10) != 0 && !sig.compressed(value)) return true;
    if (!sig.compressed(count)) return true;
    return types_agree(sig, std::uint64_t{count} + 1, depth);  // the return type, then each
  }

  // Walks `count` types in a row. A walk that reads no byte (the blob has ended, or it is
  // past the depth bound) agrees and leaves the cursor where it was, so every further one
  // would too: the loop stops there, or a count of 2^29 declared with nothing behind it would
  // hold the check for a second per blob.
  bool types_agree(ByteCursor& sig, std::uint64_t count, unsigned depth) {
    for (std::uint64_t i = 0; i < count; ++i) {
      const std::size_t before = sig.remaining();
      if (!walk(sig, depth)) return false;
      if (sig.remaining() == before) break;
    }
    return true;
  }

  Status signature_of(std::uint8_t table, std::uint8_t column, bool is_method) {
    const std::uint32_t rows = tables_.layout.rows(table);
    // Rows share blobs, and a walk's outcome is a function of the blob alone here: each blob
    // is walked once. The walk stops at the first refusal, so only passes are remembered.
    SeenIndexes walked = blobs_walked_by(heaps_, rows);
    for (std::uint32_t row = 1; row <= rows; ++row) {
      const auto index = cells_.get(table, row, column);
      if (!walked.insert(index)) continue;
      std::span<const std::byte> bytes;
      if (!heaps_.blob_bytes(index, bytes) || bytes.empty()) continue;
      ByteCursor sig(bytes);
      why_ = kind_disagrees;
      bool agrees = true;
      std::uint8_t first = 0;
      if (!sig.u8(first)) continue;
      if (!is_method) {
        // A field (0x06) or a TypeSpec's type: the first byte is part of the type.
        if (first != 0x06) sig = ByteCursor(bytes);
        agrees = walk(sig);
      } else if ((first & 0x0F) == 0x06) {  // a MemberRef to a field
        agrees = walk(sig);
      } else if ((first & 0x0F) == 0x07) {  // local variables
        std::uint32_t count = 0;
        const bool has_count = sig.compressed(count);
        for (std::uint32_t i = 0; has_count && i < count && agrees && sig.remaining(); ++i)
          agrees = walk(sig);
      } else {
        sig = ByteCursor(bytes);
        agrees = method(sig);
      }
      if (!agrees) return refuse(tables_, table, row, column, why_);
    }
    return {};
  }

  // The signature of one field or method, with the type parameters its context has.
  Status member_signature(std::uint8_t table, std::uint32_t row, std::uint8_t column,
                          bool is_method) {
    const auto index = cells_.get(table, row, column);
    // The outcome is a function of the blob, how it is read and the type's parameter count:
    // a blob is walked once per count it is read with.
    if (type_arity_ == 0) {
      if (!(is_method ? walked_methods_ : walked_fields_).insert(index)) return {};
    } else {
      auto& walked = is_method ? walked_generic_methods_ : walked_generic_fields_;
      if (!walked) walked.emplace(tables_.layout.rows(table));
      if (!walked->insert(std::uint64_t{type_arity_} << 32 | index)) return {};
    }
    std::span<const std::byte> bytes;
    if (!heaps_.blob_bytes(index, bytes) || bytes.empty()) return {};
    ByteCursor sig(bytes);
    method_arity_ = 0;
    if (is_method) {
      std::uint8_t convention = 0;
      std::uint32_t count = 0;
      if (sig.u8(convention) && (convention & 0x10) != 0 && sig.compressed(count)) {
        method_arity_ = count;
      }
      sig = ByteCursor(bytes);
    } else if (!sig.skip()) {
      return {};
    }
    why_ = kind_disagrees;
    const bool agrees = is_method ? method(sig) : walk(sig);
    if (!agrees) return refuse(tables_, table, row, column, why_);
    return {};
  }

  Status signatures() {
    // Fields and methods type by type, each with its type's parameters.
    const bool pointer_tables =
        tables_.layout.rows(table::field_ptr) != 0 || tables_.layout.rows(table::method_ptr) != 0;
    if (!pointer_tables) {
      for (std::uint32_t type = 1; type <= types_; ++type) {
        const std::uint32_t arity = facts_.arity(type);
        const auto fields = (owned_rows(cells_, type, column::type_def_field_list, table::field));
        const auto methods =
            (owned_rows(cells_, type, column::type_def_method_list, table::method_def));
        type_arity_ = arity;
        for (std::uint32_t f = fields.first; f < fields.end; ++f) {
          TARN_TRY(member_signature(table::field, f, column::field_signature, false));
        }
        for (std::uint32_t m = methods.first; m < methods.end; ++m) {
          TARN_TRY(member_signature(table::method_def, m, column::method_signature, true));
        }
      }
    }
    // Elsewhere the context is not known here: only the kinds are checked.
    type_arity_ = method_arity_ = unlimited;
    if (pointer_tables) {
      TARN_TRY(signature_of(table::field, column::field_signature, false));
      TARN_TRY(signature_of(table::method_def, column::method_signature, true));
    }
    TARN_TRY(signature_of(table::type_spec, 0, false));
    TARN_TRY(signature_of(table::member_ref, column::member_ref_signature, true));
    return signature_of(table::stand_alone_sig, 0, true);
  }

  static constexpr const char* kind_disagrees =
      "the signature names a type of this image as a value type that is a class, or as a "
      "class that is a value type";
  static constexpr std::uint32_t unlimited = 0xFFFFFFFF;
  std::uint32_t type_arity_ = unlimited;
  std::uint32_t method_arity_ = unlimited;
  const char* why_ = kind_disagrees;

  const Tables& tables_;
  const Heaps& heaps_;
  const MetadataCells cells_;
  const std::uint32_t types_;
  TypeDefFacts facts_;
  const bool signatures_hold_;  // only bases() is checked
  // The blobs of the fields and methods walked: of types without parameters, and, made on
  // first need, (type parameter count, blob) of the others.
  SeenIndexes walked_fields_;
  SeenIndexes walked_methods_;
  std::optional<SeenSet> walked_generic_fields_;
  std::optional<SeenSet> walked_generic_methods_;
};

}  // namespace

Status check_definitions(const Tables& tables, const Heaps& heaps, bool signatures_hold) {
  return DefinitionCheck(tables, heaps, signatures_hold).run();
}

MethodParameterCounts::MethodParameterCounts(const Tables& tables, const MetadataCells& cells) {
  const std::uint32_t methods = tables.layout.rows(table::method_def);
  const std::uint32_t params = tables.layout.rows(table::generic_param);
  if (params == 0) return;
  count_.assign(methods + 1, 0);
  number_sum_.assign(methods + 1, 0);
  for (std::uint32_t row = 1; row <= params; ++row) {
    const auto owner = cells.get(table::generic_param, row, generic_param_owner);
    if ((owner & 1) == 0) continue;
    const auto number = cells.get(table::generic_param, row, generic_param_number);
    if (number >= 0x10000 || (owner >> 1) > methods) continue;
    ++count_[owner >> 1];
    number_sum_[owner >> 1] += number;
  }
}

void TypeDefFacts::count_parameters() {
  arity_of_.assign(types_ + 1, 0);
  for (std::uint32_t row = 1; row <= params_; ++row) {
    const auto owner = cells_.get(table::generic_param, row, generic_param_owner);
    if ((owner & 1) == 0 && (owner >> 1) <= types_) ++arity_of_[owner >> 1];
  }
}

std::uint8_t TypeDefFacts::learn_kinds(std::uint32_t row) {
  if (traits_.empty()) traits_.assign(types_ + 1, 0);
  std::uint8_t kinds = known;
  if (is_value_type(cells_, heaps_, row)) {
    kinds |= named_as_value_type;
  } else {
    kinds |= named_as_class;
    const auto flags = cells_.get(table::type_def, row, column::type_def_flags);
    const auto extends = cells_.get(table::type_def, row, column::type_def_extends);
    if ((flags & type_interface) == 0 && extends == 0) kinds |= named_as_value_type;
  }
  if (arity(row) != 0) kinds |= generic;
  traits_[row] = kinds;
  return kinds;
}

}  // namespace tarn::image
