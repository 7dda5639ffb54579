#include "metadata_names.h"

#include "image_error.h"
#include "signature_bytes.h"
#include "table_rows.h"

namespace tarn::image {

namespace {

namespace t = table;

// Columns of the schema (table_schema.cpp).
constexpr std::uint8_t type_ref_scope = 0, type_ref_name = 1, type_ref_namespace = 2;
constexpr std::uint8_t type_def_name = 1, type_def_namespace = 2;
constexpr std::uint8_t nested_class = 0, nested_enclosing = 1;
constexpr std::uint8_t assembly_ref_name = 6;

// Nesting deeper than this is refused (the C# compiler itself nests far less).
constexpr unsigned max_nesting = 64;
constexpr unsigned max_signature_depth = 64;

std::string joined(const std::string& name_space, const std::string& name) {
  return name_space.empty() ? name : name_space + "." + name;
}

// Splits a coded index into its table and row.
struct Coded {
  std::uint8_t table = no_table;
  std::uint32_t row = 0;
};
Coded decode(std::uint8_t kind, std::uint32_t value) {
  const CodedIndexKind& k = coded_kind(kind);
  const std::uint32_t tag = value & ((1u << k.tag_bits) - 1);
  if (tag >= k.tag_count) return {};
  return {k.target[tag], value >> k.tag_bits};
}

Result<std::string> string_cell(const Tables& tables, const Heaps& heaps, std::uint8_t table,
                                std::uint32_t row, std::uint8_t column) {
  TARN_TRY_ASSIGN(const auto index, read_cell(tables, table, row, column));
  return heaps.string_at(index);
}

}  // namespace

Result<MetadataNames> MetadataNames::read(const Tables& tables, const Heaps& heaps,
                                          std::string assembly) {
  MetadataNames names;
  names.assembly_ = std::move(assembly);

  // Type definitions: their own names, then the enclosing type's in front of nested ones.
  const std::uint32_t defs = tables.layout.rows(t::type_def);
  std::vector<std::string> simple(defs + 1);
  std::vector<std::uint32_t> enclosing(defs + 1, 0);
  for (std::uint32_t row = 1; row <= defs; ++row) {
    TARN_TRY_ASSIGN(const auto name, string_cell(tables, heaps, t::type_def, row, type_def_name));
    TARN_TRY_ASSIGN(const auto ns,
                    string_cell(tables, heaps, t::type_def, row, type_def_namespace));
    simple[row] = joined(ns, name);
  }
  for (std::uint32_t row = 1; row <= tables.layout.rows(t::nested_class); ++row) {
    TARN_TRY_ASSIGN(const auto nested, read_cell(tables, t::nested_class, row, nested_class));
    TARN_TRY_ASSIGN(const auto outer, read_cell(tables, t::nested_class, row, nested_enclosing));
    if (nested >= 1 && nested <= defs) enclosing[nested] = outer;
  }
  names.definitions_.resize(defs + 1);
  for (std::uint32_t row = 1; row <= defs; ++row) {
    std::string full = simple[row];
    std::uint32_t outer = enclosing[row];
    for (unsigned depth = 0; outer != 0; ++depth) {
      if (depth == max_nesting || outer > defs) {
        return bad_reference(
            tables.blocks[t::nested_class].base(),
            "TypeDef row " + std::to_string(row) + " is nested more than 64 deep, or in a loop");
      }
      full = simple[outer] + "/" + full;
      outer = enclosing[outer];
    }
    names.definitions_[row] = std::move(full);
  }

  // Type references: each resolves through an assembly reference, this module or another
  // module of its assembly, or (nested) through the reference to its enclosing type.
  const std::uint32_t refs = tables.layout.rows(t::type_ref);
  names.references_.resize(refs + 1);
  for (std::uint32_t row = 1; row <= refs; ++row) {
    std::string full;
    std::uint32_t current = row;
    for (unsigned depth = 0;; ++depth) {
      if (depth == max_nesting) {
        return bad_reference(
            tables.blocks[t::type_ref].base(),
            "TypeRef row " + std::to_string(row) + " is nested more than 64 deep, or in a loop");
      }
      TARN_TRY_ASSIGN(const auto name,
                      string_cell(tables, heaps, t::type_ref, current, type_ref_name));
      TARN_TRY_ASSIGN(const auto ns,
                      string_cell(tables, heaps, t::type_ref, current, type_ref_namespace));
      full = full.empty() ? joined(ns, name) : joined(ns, name) + "/" + full;
      TARN_TRY_ASSIGN(const auto scope_value,
                      read_cell(tables, t::type_ref, current, type_ref_scope));
      const Coded scope = decode(coded::resolution_scope, scope_value);
      if (scope_value != 0 && scope.table == t::type_ref) {
        current = scope.row;
        continue;
      }
      std::string target = names.assembly_;  // this module, another of its own, or exported
      if (scope_value != 0 && scope.table == t::assembly_ref) {
        TARN_TRY_ASSIGN(target,
                        string_cell(tables, heaps, t::assembly_ref, scope.row, assembly_ref_name));
      }
      names.references_[row] = {std::move(target), std::move(full)};
      break;
    }
  }
  return names;
}

bool MetadataNames::name_of(std::uint8_t table, std::uint32_t row, TypeName& out) const {
  if (table == t::type_def && row >= 1 && row < definitions_.size()) {
    out = {assembly_, definitions_[row]};
    return true;
  }
  if (table == t::type_ref && row >= 1 && row < references_.size()) {
    out = references_[row];
    return true;
  }
  return false;
}

namespace {

using namespace signature_bytes;

const char* primitive_name(std::uint8_t type) {
  switch (type) {
    case 0x01:
      return "void";
    case 0x02:
      return "bool";
    case 0x03:
      return "char";
    case 0x04:
      return "int8";
    case 0x05:
      return "uint8";
    case 0x06:
      return "int16";
    case 0x07:
      return "uint16";
    case 0x08:
      return "int32";
    case 0x09:
      return "uint32";
    case 0x0A:
      return "int64";
    case 0x0B:
      return "uint64";
    case 0x0C:
      return "float32";
    case 0x0D:
      return "float64";
    case 0x0E:
      return "string";
    case 0x16:
      return "typedref";
    case 0x18:
      return "native int";
    case 0x19:
      return "native uint";
    case 0x1C:
      return "object";
    default:
      return nullptr;
  }
}

class ShapeWriter {
 public:
  explicit ShapeWriter(const MetadataNames& names) : names_(names) {}

  Result<Signature> member(BoundedReader blob, bool call_site) {
    TARN_TRY_ASSIGN(const auto first, blob.u8());
    if (first == kind_field) {
      TARN_TRY(type(blob, 0));
    } else {
      TARN_TRY(method(blob, first, call_site, 0));
    }
    return std::move(out_);
  }

 private:
  ImageError bad(const BoundedReader& blob, const std::string& what) const {
    return bad_reference(blob.offset(), "signature at offset " + hex(blob.base()) + ": " + what);
  }

  Status method(BoundedReader& blob, std::uint8_t convention, bool call_site, unsigned depth) {
    std::string& s = out_.shape;
    if ((convention & flag_generic) != 0) {
      TARN_TRY_ASSIGN(const auto count, blob.compressed());
      s += "generic<" + std::to_string(count) + "> ";
    }
    if ((convention & flag_has_this) != 0) s += "instance ";
    if ((convention & flag_explicit_this) != 0) s += "explicit ";
    const std::uint8_t kind = convention & kind_mask;
    if (kind == kind_vararg) {
      s += "vararg ";
    } else if (kind != 0) {
      s += "unmanaged<" + std::to_string(kind) + "> ";
    }
    TARN_TRY_ASSIGN(const auto params, blob.compressed());
    TARN_TRY(type(blob, depth + 1));  // the return type
    s += "(";
    for (std::uint32_t i = 0; i < params; ++i) {
      TARN_TRY_ASSIGN(const auto next, peek(blob));
      if (next == element::sentinel) {
        // The caller's extra arguments are not part of the method it calls.
        if (call_site) break;
        TARN_TRY(blob.skip(1));
        s += "..., ";
      }
      if (i > 0 && s.back() != ' ') s += ", ";
      TARN_TRY(type(blob, depth + 1));
    }
    s += ")";
    return {};
  }

  static Result<std::uint8_t> peek(BoundedReader blob) { return blob.u8(); }

  Status type_token(BoundedReader& blob) {
    TARN_TRY_ASSIGN(const auto encoded, blob.compressed());
    const std::uint32_t row = encoded >> 2;
    switch (encoded & 3) {
      case 0:
      case 1: {
        TypeName name;
        if (!names_.name_of((encoded & 3) == 0 ? table::type_def : table::type_ref, row, name)) {
          return bad(blob, "a type index names no row");
        }
        out_.shape += "@";
        out_.types.push_back(std::move(name));
        return {};
      }
      default:
        // The image check allows no TypeSpec here (one could lead back to itself).
        return bad(blob, "a type index in a signature names a TypeSpec");
    }
  }

  Status type(BoundedReader& blob, unsigned depth) {
    if (depth > max_signature_depth) return bad(blob, "types nest more than 64 deep");
    std::string& s = out_.shape;
    TARN_TRY_ASSIGN(const auto element, blob.u8());
    if (const char* name = primitive_name(element)) {
      s += name;
      return {};
    }
    switch (element) {
      case element::ptr:
        TARN_TRY(type(blob, depth + 1));
        s += "*";
        return {};
      case element::byref:
        TARN_TRY(type(blob, depth + 1));
        s += "&";
        return {};
      case element::pinned:
        TARN_TRY(type(blob, depth + 1));
        s += " pinned";
        return {};
      case element::valuetype:
        s += "valuetype ";
        return type_token(blob);
      case element::class_type:
        s += "class ";
        return type_token(blob);
      case element::var:
      case element::mvar: {
        TARN_TRY_ASSIGN(const auto number, blob.compressed());
        s += (element == element::var ? "!" : "!!") + std::to_string(number);
        return {};
      }
      case element::szarray:
        TARN_TRY(type(blob, depth + 1));
        s += "[]";
        return {};
      case element::array: {
        TARN_TRY(type(blob, depth + 1));
        TARN_TRY_ASSIGN(const auto rank, blob.compressed());
        s += "[rank " + std::to_string(rank);
        for (const char* part : {" sizes", " bounds"}) {
          TARN_TRY_ASSIGN(const auto count, blob.compressed());
          if (count > blob.remaining()) return bad(blob, "an array shape runs past its blob");
          s += part;
          for (std::uint32_t i = 0; i < count; ++i) {
            TARN_TRY_ASSIGN(const auto value, blob.compressed());
            s += ' ';
            s += std::to_string(value);
          }
        }
        s += "]";
        return {};
      }
      case element::genericinst: {
        TARN_TRY(type(blob, depth + 1));  // class or valuetype, then the type
        TARN_TRY_ASSIGN(const auto count, blob.compressed());
        s += "<";
        for (std::uint32_t i = 0; i < count; ++i) {
          if (i > 0) s += ", ";
          TARN_TRY(type(blob, depth + 1));
        }
        s += ">";
        return {};
      }
      case element::fnptr: {
        TARN_TRY_ASSIGN(const auto convention, blob.u8());
        s += "method ";
        return method(blob, convention, false, depth + 1);
      }
      case element::cmod_reqd:
      case element::cmod_opt:
        s += element == element::cmod_reqd ? "modreq(" : "modopt(";
        TARN_TRY(type_token(blob));
        s += ") ";
        return type(blob, depth + 1);
      default:
        return bad(blob, "element type " + hex(element) + " is not one of a type");
    }
  }

  const MetadataNames& names_;
  Signature out_;
};

}  // namespace

Result<Signature> read_signature(BoundedReader blob, const Tables& /*tables*/,
                                 const Heaps& /*heaps*/, const MetadataNames& names,
                                 bool call_site) {
  return ShapeWriter(names).member(blob, call_site);
}

}  // namespace tarn::image
