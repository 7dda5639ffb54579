#include "marshal_rules.h"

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
    if (platform_calls_marshal_ && native == native_lpstruct && (parent & 1) != 0) {
      TARN_TRY_ASSIGN(const bool by_ref, param_is_by_ref(parent >> 1));
      if (by_ref) {
        return refuse(row, start,
                      "marshals Param row " + std::to_string(parent >> 1) +
                          ", passed by reference, as lpstruct");
      }
    }
    return {};
  }

  // Whether the parameter belongs to a platform call and its type in the method's signature is
  // a by-reference type. The method is the one whose ParamList run holds the row.
  Result<bool> param_is_by_ref(std::uint32_t param) const {
    const std::uint32_t methods = tables_.layout.rows(table::method_def);
    if (tables_.layout.rows(table::param_ptr) != 0 || methods == 0) return false;
    std::uint32_t low = 1, high = methods;  // the last method whose run starts at or before
    while (low < high) {
      const std::uint32_t mid = low + (high - low + 1) / 2;
      const auto first = cells_.get(table::method_def, mid, method_param_list);
      if (first <= param) {
        low = mid;
      } else {
        high = mid - 1;
      }
    }
    const auto first = cells_.get(table::method_def, low, method_param_list);
    if (first > param) return false;
    // Only a platform call is marshalled by the run time here; the class library's COM
    // interfaces marshal `ref Guid` so, and are called through COM only.
    const auto flags = cells_.get(table::method_def, low, method_flags);
    if ((flags & method_pinvoke) == 0) return false;
    const auto sequence = cells_.get(table::param, param, param_sequence);
    const auto signature = cells_.get(table::method_def, low, method_signature);
    TARN_TRY_ASSIGN(auto&& sig, heaps_.blob_at(signature));
    TARN_TRY_ASSIGN(const auto convention, sig.u8());
    if ((convention & 0x10) != 0) TARN_TRY(sig.compressed());
    TARN_TRY_ASSIGN(const auto count, sig.compressed());
    if (sequence > count) return false;
    // The return type is number 0, the parameters follow from 1.
    for (std::uint32_t i = 0; i < sequence; ++i) {
      if (!skip_type(sig)) return false;
    }
    for (;;) {
      TARN_TRY_ASSIGN(const auto element, sig.u8());
      if (element == 0x1F || element == 0x20) {
        TARN_TRY(sig.compressed());
        continue;
      }
      return element == 0x10;
    }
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
