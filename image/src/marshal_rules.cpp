#include "marshal_rules.h"

#include <initializer_list>
#include <string>

#include "image_error.h"
#include "metadata_queries.h"
#include "table_rows.h"

namespace tarn::image {

namespace {

constexpr std::uint8_t marshal_parent = 0, marshal_native_type = 1;
constexpr std::uint8_t method_flags = 2, method_signature = 4, method_param_list = 5;
constexpr std::uint32_t method_pinvoke = 0x2000;
constexpr std::uint8_t param_sequence = 1;

// Native types with operands.
constexpr std::uint8_t native_fixed_string = 0x17;
constexpr std::uint8_t native_safe_array = 0x1D;
constexpr std::uint8_t native_fixed_array = 0x1E;
constexpr std::uint8_t native_array = 0x2A;
constexpr std::uint8_t native_lpstruct = 0x2B;
constexpr std::uint8_t native_custom_marshaler = 0x2C;

// Skips one type of a signature (which the signature check has already found well formed).
bool skip_type(BoundedReader& sig, unsigned depth = 0) {
  if (depth > 64) return false;
  const auto element = sig.u8();
  if (!element) return false;
  switch (element.value()) {
    case 0x0F:  // PTR, BYREF, SZARRAY, PINNED: a type follows
    case 0x10:
    case 0x1D:
    case 0x45:
      return skip_type(sig, depth + 1);
    case 0x11:  // VALUETYPE, CLASS: a type index; VAR, MVAR: a number
    case 0x12:
    case 0x13:
    case 0x1E:
      return sig.compressed().ok();
    case 0x1F:  // custom modifiers: a type index, then the type
    case 0x20:
      return sig.compressed().ok() && skip_type(sig, depth + 1);
    case 0x14: {  // ARRAY: type, rank, sizes, lower bounds
      if (!skip_type(sig, depth + 1) || !sig.compressed()) return false;
      for (int list = 0; list < 2; ++list) {
        const auto count = sig.compressed();
        if (!count) return false;
        for (std::uint32_t i = 0; i < count.value(); ++i)
          if (!sig.compressed()) return false;
      }
      return true;
    }
    case 0x15: {  // GENERICINST: the definition, then its arguments
      if (!sig.u8() || !sig.compressed()) return false;
      const auto count = sig.compressed();
      if (!count) return false;
      for (std::uint32_t i = 0; i < count.value(); ++i)
        if (!skip_type(sig, depth + 1)) return false;
      return true;
    }
    case 0x1B: {  // FNPTR: a method signature
      const auto convention = sig.u8();
      if (!convention) return false;
      if ((convention.value() & 0x10) != 0 && !sig.compressed()) return false;
      const auto count = sig.compressed();
      if (!count) return false;
      for (std::uint32_t i = 0; i <= count.value(); ++i) {
        if (!skip_type(sig, depth + 1)) return false;
      }
      return true;
    }
    default:
      return true;  // a type of one byte
  }
}

// What a managed type is to the marshaller, for the table below.
enum class Managed : std::uint8_t {
  other,  // numbers, value types, generic instances: every native type passes
  boolean,
  character,
  string,
  object,
  array,  // a one-dimensional array
  a_class,
  string_builder,
};

constexpr std::uint64_t natives(std::initializer_list<std::uint8_t> list) {
  std::uint64_t bits = 0;
  for (const std::uint8_t n : list) bits |= std::uint64_t{1} << n;
  return bits;
}

// The native types the run time marshals each kind of managed type as, found by marshalling
// every pairing of native types 0x01 to 0x2D: a struct field through Marshal.SizeOf, a
// platform call's by-value parameter through the call. Every other pairing in that range ends
// the process in Mono's marshaller; types past it were not tried and pass.
constexpr std::uint8_t last_tried_native = 0x2D;
constexpr std::uint8_t native_as_any = 0x28;
constexpr std::uint64_t field_natives(Managed managed) {
  switch (managed) {
    case Managed::boolean:
      return natives({0x02, 0x03, 0x04, 0x25});  // bool, i1, u1, variant bool
    case Managed::character:
      return natives({0x04, 0x06});  // u1, u2
    case Managed::string:
      return natives({0x13, 0x14, 0x15, 0x16, 0x17, 0x23, 0x24});  // the string kinds
    case Managed::object:
      return natives({0x19, 0x1A, 0x1B, 0x1C, 0x2C});  // interfaces, struct, custom
    case Managed::array:
      return natives({0x1D, 0x1E, 0x2A, 0x2C});  // safe array, fixed array, array, custom
    case Managed::a_class:
    case Managed::string_builder:
      // A class of another module may be a delegate, which also takes a function pointer.
      return natives({0x19, 0x1A, 0x1B, 0x1C, 0x26, 0x2C});
    case Managed::other:
      break;
  }
  return ~std::uint64_t{0};
}
constexpr std::uint64_t parameter_natives(Managed managed) {
  const std::uint64_t any_but_as_any = ~natives({native_as_any});
  switch (managed) {
    case Managed::object:
      return ~std::uint64_t{0};
    case Managed::string_builder:
      // lpstr, lpwstr, lptstr, the interfaces, struct, array; custom (decided below)
      return natives({0x14, 0x15, 0x16, 0x19, 0x1A, 0x1B, 0x1C, 0x2A, 0x2C});
    default:
      return any_but_as_any;
  }
}

const char* managed_name(Managed managed) {
  switch (managed) {
    case Managed::boolean:
      return "bool";
    case Managed::character:
      return "char";
    case Managed::string:
      return "string";
    case Managed::object:
      return "object";
    case Managed::array:
      return "an array";
    case Managed::a_class:
      return "a class";
    case Managed::string_builder:
      return "StringBuilder";
    case Managed::other:
      break;
  }
  return "a type other than object";
}

// "0x7 (i4)": a native type as the descriptor holds it, with ilasm's name where it has one.
std::string native_name(std::uint8_t native) {
  const char* name = nullptr;
  switch (native) {
    case 0x02:
      name = "bool";
      break;
    case 0x03:
      name = "i1";
      break;
    case 0x04:
      name = "u1";
      break;
    case 0x05:
      name = "i2";
      break;
    case 0x06:
      name = "u2";
      break;
    case 0x07:
      name = "i4";
      break;
    case 0x08:
      name = "u4";
      break;
    case 0x09:
      name = "i8";
      break;
    case 0x0A:
      name = "u8";
      break;
    case 0x0B:
      name = "r4";
      break;
    case 0x0C:
      name = "r8";
      break;
    case 0x0F:
      name = "currency";
      break;
    case 0x13:
      name = "bstr";
      break;
    case 0x14:
      name = "lpstr";
      break;
    case 0x15:
      name = "lpwstr";
      break;
    case 0x16:
      name = "lptstr";
      break;
    case 0x17:
      name = "fixed sysstring";
      break;
    case 0x19:
      name = "iunknown";
      break;
    case 0x1A:
      name = "idispatch";
      break;
    case 0x1B:
      name = "struct";
      break;
    case 0x1C:
      name = "interface";
      break;
    case 0x1D:
      name = "safearray";
      break;
    case 0x1E:
      name = "fixed array";
      break;
    case 0x1F:
      name = "int";
      break;
    case 0x20:
      name = "uint";
      break;
    case 0x22:
      name = "byvalstr";
      break;
    case 0x23:
      name = "ansi bstr";
      break;
    case 0x24:
      name = "tbstr";
      break;
    case 0x25:
      name = "variant bool";
      break;
    case 0x26:
      name = "method";
      break;
    case 0x28:
      name = "as any";
      break;
    case 0x2A:
      name = "array";
      break;
    case 0x2B:
      name = "lpstruct";
      break;
    case 0x2C:
      name = "custom";
      break;
    case 0x2D:
      name = "error";
      break;
    default:
      break;
  }
  return name == nullptr ? hex(native) : hex(native) + " (" + name + ")";
}

class MarshalCheck {
 public:
  MarshalCheck(const Tables& tables, const Heaps& heaps, bool platform_calls_marshal)
      : tables_(tables),
        heaps_(heaps),
        cells_(tables),
        platform_calls_marshal_(platform_calls_marshal) {}

  Status run() {
    const std::uint32_t rows = tables_.layout.rows(table::field_marshal);
    for (std::uint32_t row = 1; row <= rows; ++row) TARN_TRY(check(row));
    return {};
  }

 private:
  ImageError refuse(std::uint32_t row, std::uint64_t offset, const std::string& why) const {
    return bad_reference(offset, "FieldMarshal row " + std::to_string(row) +
                                     " column NativeType: the descriptor at offset " + hex(offset) +
                                     " " + why);
  }

  Status check(std::uint32_t row) {
    const auto parent = cells_.get(table::field_marshal, row, marshal_parent);
    const auto index = cells_.get(table::field_marshal, row, marshal_native_type);
    TARN_TRY_ASSIGN(auto&& blob, heaps_.blob_at(index));
    const std::uint64_t start = blob.base();
    if (blob.size() == 0) return refuse(row, start, "is empty");
    TARN_TRY_ASSIGN(const auto native, blob.u8());
    const auto operands = [&]() -> bool {
      switch (native) {
        case native_fixed_string:
          return blob.compressed().ok();
        case native_fixed_array:
          // The count, then optionally the element's native type.
          return blob.compressed().ok() && (blob.remaining() == 0 || blob.u8().ok());
        case native_safe_array:
          return blob.remaining() == 0 || blob.compressed().ok();
        case native_array:
          // The element type, then optionally the size parameter, the size and flags.
          if (!blob.u8()) return false;
          for (int optional = 0; optional < 3 && blob.remaining() != 0; ++optional) {
            if (!blob.compressed()) return false;
          }
          return true;
        case native_custom_marshaler:
          // GUID, native type name, marshaler type name, cookie: each a length and its bytes.
          for (int part = 0; part < 4; ++part) {
            const auto length = blob.compressed();
            if (!length || !blob.skip(length.value())) return false;
          }
          return true;
        default:
          return true;
      }
    };
    if (!operands()) {
      return refuse(row, start, "has an operand that is cut off or runs past its blob");
    }
    // HasFieldMarshal: one tag bit, 0 Field, 1 Param.
    if (native != 0 && native <= last_tried_native) {
      if ((parent & 1) == 0) {
        const Managed managed = field_type(parent >> 1);
        if ((field_natives(managed) & (std::uint64_t{1} << native)) == 0) {
          return refuse(row, start,
                        "marshals Field row " + std::to_string(parent >> 1) + ", of type " +
                            managed_name(managed) + ", as native type " + native_name(native) +
                            ", which the run time cannot marshal it as");
        }
      } else if (platform_calls_marshal_) {
        TARN_TRY_ASSIGN(const auto param, platform_parameter(parent >> 1));
        if (param.platform && param.sequence != 0 && !param.by_ref) {
          const bool nameless_marshaler =
              native == native_custom_marshaler && !names_marshaler(index);
          if ((parameter_natives(param.managed) & (std::uint64_t{1} << native)) == 0 ||
              nameless_marshaler) {
            return refuse(row, start,
                          "marshals Param row " + std::to_string(parent >> 1) + ", of type " +
                              managed_name(param.managed) + ", of a platform call as native type " +
                              native_name(native) +
                              (nameless_marshaler ? " without a marshaler type"
                                                  : ", which the run time cannot marshal it as"));
          }
        }
      }
    }
    if (platform_calls_marshal_ && native == native_lpstruct && (parent & 1) != 0) {
      TARN_TRY_ASSIGN(const auto param, platform_parameter(parent >> 1));
      if (param.platform && param.by_ref) {
        return refuse(row, start,
                      "marshals Param row " + std::to_string(parent >> 1) +
                          ", passed by reference, as lpstruct");
      }
    }
    return {};
  }

  // What the marshaller takes a type as, from the signature `sig` at its start.
  Managed managed_of(BoundedReader& sig) const {
    for (;;) {
      const auto element = sig.u8();
      if (!element) return Managed::other;
      switch (element.value()) {
        case 0x1F:  // custom modifiers
        case 0x20:
          if (!sig.compressed()) return Managed::other;
          continue;
        case 0x02:
          return Managed::boolean;
        case 0x03:
          return Managed::character;
        case 0x0E:
          return Managed::string;
        case 0x1C:
          return Managed::object;
        case 0x1D:
          return Managed::array;
        case 0x12: {
          const auto coded = sig.compressed();
          if (!coded) return Managed::other;
          // TypeDefOrRef: two tag bits, 0 TypeDef, 1 TypeRef.
          const std::uint32_t row = coded.value() >> 2;
          const std::uint32_t tag = coded.value() & 3;
          if (tag > 1) return Managed::a_class;
          const std::uint8_t table = tag == 0 ? table::type_def : table::type_ref;
          const std::uint8_t name = tag == 0 ? column::type_def_name : column::type_ref_name;
          const std::uint8_t space =
              tag == 0 ? column::type_def_namespace : column::type_ref_namespace;
          if (string_is(heaps_, cells_.get(table, row, name), "StringBuilder") &&
              string_is(heaps_, cells_.get(table, row, space), "System.Text")) {
            return Managed::string_builder;
          }
          return Managed::a_class;
        }
        default:
          return Managed::other;
      }
    }
  }

  Managed field_type(std::uint32_t field) const {
    auto sig = heaps_.blob_at(cells_.get(table::field, field, column::field_signature));
    if (!sig) return Managed::other;
    BoundedReader blob = sig.value();
    const auto convention = blob.u8();
    if (!convention || convention.value() != 0x06) return Managed::other;
    return managed_of(blob);
  }

  // Whether a custom marshaler's descriptor names a marshaler type: GUID, native type name,
  // then the marshaler's, each a length and its bytes (check() has found them inside).
  bool names_marshaler(std::uint32_t index) const {
    auto found = heaps_.blob_at(index);
    if (!found) return true;
    BoundedReader blob = found.value();
    if (!blob.skip(1)) return true;
    for (int part = 0; part < 2; ++part) {
      const auto length = blob.compressed();
      if (!length || !blob.skip(length.value())) return true;
    }
    const auto length = blob.compressed();
    return !length || length.value() != 0;
  }

  // A Param row as the marshaller takes it: whether it belongs to a platform call (and is
  // in its signature), whether its type there is a by-reference type, and what that type is.
  // The return value is sequence 0.
  struct Parameter {
    bool platform = false;
    bool by_ref = false;
    std::uint32_t sequence = 0;
    Managed managed = Managed::other;
  };
  // The method is the one whose ParamList run holds the row. Only a platform call is
  // marshalled by the run time here; the class library's COM interfaces marshal `ref Guid` as
  // lpstruct, and are called through COM only.
  Result<Parameter> platform_parameter(std::uint32_t param) const {
    const std::uint32_t methods = tables_.layout.rows(table::method_def);
    if (tables_.layout.rows(table::param_ptr) != 0 || methods == 0) return Parameter{};
    std::uint32_t low = 1, high = methods;  // the last method whose run starts at or before
    while (low < high) {
      const std::uint32_t mid = low + (high - low + 1) / 2;
      if (cells_.get(table::method_def, mid, method_param_list) <= param) {
        low = mid;
      } else {
        high = mid - 1;
      }
    }
    if (cells_.get(table::method_def, low, method_param_list) > param) return Parameter{};
    if ((cells_.get(table::method_def, low, method_flags) & method_pinvoke) == 0) {
      return Parameter{};
    }
    Parameter out;
    out.sequence = cells_.get(table::param, param, param_sequence);
    TARN_TRY_ASSIGN(auto&& sig,
                    heaps_.blob_at(cells_.get(table::method_def, low, method_signature)));
    TARN_TRY_ASSIGN(const auto convention, sig.u8());
    if ((convention & 0x10) != 0) TARN_TRY(sig.compressed());
    TARN_TRY_ASSIGN(const auto count, sig.compressed());
    if (out.sequence > count) return Parameter{};
    // The return type is number 0, the parameters follow from 1.
    for (std::uint32_t i = 0; i < out.sequence; ++i) {
      if (!skip_type(sig)) return Parameter{};
    }
    out.platform = true;
    BoundedReader type = sig;
    for (;;) {
      TARN_TRY_ASSIGN(const auto element, sig.u8());
      if (element == 0x1F || element == 0x20) {
        TARN_TRY(sig.compressed());
        continue;
      }
      out.by_ref = element == 0x10;
      break;
    }
    out.managed = managed_of(type);
    return out;
  }

  const Tables& tables_;
  const Heaps& heaps_;
  const MetadataCells cells_;
  const bool platform_calls_marshal_;
};

}  // namespace

Status check_marshalling(const Tables& tables, const Heaps& heaps, bool platform_calls_marshal) {
  return MarshalCheck(tables, heaps, platform_calls_marshal).run();
}

}  // namespace tarn::image
