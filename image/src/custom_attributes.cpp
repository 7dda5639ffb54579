#include "custom_attributes.h"

#include <array>
#include <cstring>
#include <string_view>

#include "image_error.h"
#include "metadata_queries.h"
#include "table_rows.h"

namespace tarn::image {

namespace {

constexpr std::uint8_t attribute_type = 1, attribute_value = 2;
constexpr std::uint8_t method_signature = 4;
constexpr std::uint8_t member_ref_signature = 2;
constexpr std::uint8_t type_def_extends = 3, type_def_field_list = 4;
constexpr std::uint8_t field_flags = 0, field_signature = 2;

// What a fixed argument or a named argument holds.
enum class Value : std::uint8_t {
  invalid,
  fixed,     // `size` bytes
  enum_any,  // an enum of unknown size: 1, 2, 4 or 8 bytes
  string,    // SerString
  type,      // SerString naming a type
  boxed,     // a type tag, then a value of that type
};

struct Arg {
  Value value = Value::invalid;
  std::uint8_t size = 0;
  bool array = false;  // a count, then that many elements
  Value element = Value::invalid;
  std::uint8_t element_size = 0;
};

constexpr std::uint8_t primitive_size(std::uint8_t element) {
  switch (element) {
    case 0x02:  // bool
    case 0x04:  // i1
    case 0x05:  // u1
      return 1;
    case 0x03:  // char
    case 0x06:  // i2
    case 0x07:  // u2
      return 2;
    case 0x08:  // i4
    case 0x09:  // u4
    case 0x0C:  // r4
      return 4;
    case 0x0A:  // i8
    case 0x0B:  // u8
    case 0x0D:  // r8
      return 8;
    default:
      return 0;
  }
}

// The sizes an enum may have, the likeliest first.
constexpr std::uint8_t enum_sizes[] = {4, 1, 2, 8};

constexpr std::size_t max_parameters = 32;
// Enum sizes are guessed with backtracking; past this many steps the blob is let through
// undecided rather than spend more time on it.
constexpr unsigned max_steps = 512;

class AttributeCheck {
 public:
  AttributeCheck(const Tables& tables, const Heaps& heaps)
      : tables_(tables), heaps_(heaps), cells_(tables) {}

  // `remember`: skip a row whose pair passed before.
  Status run(bool remember) {
    const std::uint32_t rows = tables_.layout.rows(table::custom_attribute);
    for (std::uint32_t row = 1; row <= rows; ++row) {
      if (!remember) {
        TARN_TRY(check(row));
        continue;
      }
      // The check of a row depends on its constructor and its value alone (the row number
      // only goes into messages): a pair that passed passes again. Most rows repeat a few
      // attributes, so a small table of pairs that passed skips most of them.
      const std::uint64_t pair =
          std::uint64_t{cells_.get(table::custom_attribute, row, attribute_type)} << 32 |
          cells_.get(table::custom_attribute, row, attribute_value);
      std::uint64_t& slot = passed_[(pair * 0x9E3779B97F4A7C15u) >> (64 - passed_bits)];
      if (pair != 0 && slot == pair) continue;
      TARN_TRY(check(row));
      slot = pair;
    }
    return {};
  }

 private:
  bool names_system(std::uint32_t coded, std::string_view name) const {
    return names_system_type(cells_, heaps_, coded, name);
  }

  // The size of an enum defined here (its instance field's), 0 for a value type here that is
  // not an enum, or -1 when the type is defined elsewhere.
  int enum_size(std::uint32_t coded) const {
    if ((coded & 3) != 0) return (coded & 3) == 1 ? -1 : 0;
    const std::uint32_t row = coded >> 2;
    const auto extends = cells_.get(table::type_def, row, type_def_extends);
    if (!extends || !names_system(extends, "Enum")) return 0;
    const std::uint32_t types = tables_.layout.rows(table::type_def);
    const std::uint32_t fields = tables_.layout.rows(table::field);
    const auto begin = cells_.get(table::type_def, row, type_def_field_list);
    if (!begin) return 0;
    std::uint32_t end = fields + 1;
    if (row < types) {
      const auto next = cells_.get(table::type_def, row + 1, type_def_field_list);
      if (!next) return 0;
      end = next;
    }
    for (std::uint32_t f = begin; f < end && f <= fields; ++f) {
      const auto flags = cells_.get(table::field, f, field_flags);
      if ((flags & 0x10) != 0) continue;
      const auto signature = cells_.get(table::field, f, field_signature);
      if (!signature) return 0;
      auto blob = heaps_.blob_at(signature);
      if (!blob) return 0;
      const auto kind = blob.value().u8();
      const auto element = blob.value().u8();
      if (!kind || !element) return 0;
      return primitive_size(element.value());
    }
    return 0;
  }

  // One parameter type of the constructor's signature, as an attribute argument.
  Arg parameter(BoundedReader& sig, bool in_array = false) const {
    auto element = sig.u8();
    while (element && (element.value() == 0x1F || element.value() == 0x20)) {
      if (!sig.compressed()) return {};
      element = sig.u8();
    }
    if (!element) return {};
    const std::uint8_t e = element.value();
    if (const std::uint8_t size = primitive_size(e); size != 0) return {Value::fixed, size};
    switch (e) {
      case 0x0E:
        return {Value::string};
      case 0x1C:
        return {Value::boxed};
      case 0x12: {
        const auto token = sig.compressed();
        if (!token) return {};
        if (names_system(token.value(), "Type")) return {Value::type};
        if (names_system(token.value(), "Object")) return {Value::boxed};
        if (names_system(token.value(), "String")) return {Value::string};
        return {};
      }
      case 0x11: {
        const auto token = sig.compressed();
        if (!token) return {};
        const int size = enum_size(token.value());
        if (size < 0) return {Value::enum_any};
        if (size == 0) return {};
        return {Value::fixed, static_cast<std::uint8_t>(size)};
      }
      case 0x1D: {
        if (in_array) return {};
        const Arg inner = parameter(sig, true);
        if (inner.value == Value::invalid) return {};
        Arg arg{inner.value, inner.size, true, inner.value, inner.size};
        return arg;
      }
      default:
        return {};
    }
  }

  // A SerString at `at`: 0xFF (null), or a length and that many bytes.
  bool ser_string(std::uint64_t& at, bool may_be_null = true) {
    if (at >= blob_.size()) return fail(at, "a string is cut off");
    if (byte(at) == 0xFF) {
      ++at;
      return may_be_null || fail(at - 1, "a name is null");
    }
    std::uint64_t length = 0;
    if (!compressed(at, length)) return fail(at, "a string's length is not a compressed integer");
    if (length > blob_.size() - at) {
      return fail_with(at, [&] {
        return "a string of " + std::to_string(length) + " bytes runs past the blob";
      });
    }
    at += length;
    return true;
  }

  bool compressed(std::uint64_t& at, std::uint64_t& value) const {
    if (at >= blob_.size()) return false;
    const unsigned b0 = byte(at);
    if ((b0 & 0x80) == 0) {
      value = b0, at += 1;
    } else if ((b0 & 0xC0) == 0x80) {
      if (blob_.size() - at < 2) return false;
      value = (b0 & 0x3Fu) << 8 | byte(at + 1), at += 2;
    } else if ((b0 & 0xE0) == 0xC0) {
      if (blob_.size() - at < 4) return false;
      value = (b0 & 0x1Fu) << 24 | byte(at + 1) << 16 | byte(at + 2) << 8 | byte(at + 3), at += 4;
    } else {
      return false;
    }
    return true;
  }

  unsigned byte(std::uint64_t at) const { return std::to_integer<unsigned>(bytes_[at]); }

  // Records the first reason a decoding failed. Guessing an enum's size fails often on the way
  // to a blob that fits: the reason is made only when it is the first.
  bool fail(std::uint64_t at, const char* why) {
    return fail_with(at, [why] { return std::string(why); });
  }
  template <class Why>
  bool fail_with(std::uint64_t at, Why why) {
    if (why_.empty()) {
      why_ = why();
      where_ = at;
    }
    return false;
  }

  bool fixed(std::uint64_t& at, std::uint64_t size) {
    if (size > blob_.size() - at) return fail(at, "an argument runs past the blob");
    at += size;
    return true;
  }

  // A type tag of a named or boxed argument, read into `arg`.
  bool tag(std::uint64_t& at, Arg& arg, bool in_array = false) {
    if (at >= blob_.size()) return fail(at, "a type tag is cut off");
    const std::uint8_t t = static_cast<std::uint8_t>(byte(at++));
    if (const std::uint8_t size = primitive_size(t); size != 0) {
      arg = {Value::fixed, size};
      return true;
    }
    switch (t) {
      case 0x0E:
        arg = {Value::string};
        return true;
      case 0x50:
        arg = {Value::type};
        return true;
      case 0x51:
        arg = {Value::boxed};
        return true;
      case 0x55:
        // The enum's type name, then its value.
        if (!ser_string(at, false)) return false;
        arg = {Value::enum_any};
        return true;
      case 0x1D: {
        if (in_array) return fail(at - 1, "an array of arrays");
        Arg inner;
        if (!tag(at, inner, true)) return false;
        arg = {inner.value, inner.size, true, inner.value, inner.size};
        return true;
      }
      default:
        return fail_with(at - 1, [&] { return "unknown type tag " + hex(t); });
    }
  }

  // One value of `kind` at `at`, then the rest (`next`), trying each size of an enum.
  template <class Next>
  bool value(std::uint64_t at, Value kind, std::uint8_t size, Next next) {
    if (++steps_ > max_steps) return undecided_ = true;
    switch (kind) {
      case Value::invalid:
        return fail(at, "an argument of a type no custom attribute can hold");
      case Value::fixed:
        return fixed(at, size) && next(at);
      case Value::string:
      case Value::type:
        return ser_string(at) && next(at);
      case Value::boxed: {
        Arg inner;
        if (!tag(at, inner)) return false;
        if (inner.array) return array(at, inner, next);
        return value(at, inner.value, inner.size, next);
      }
      case Value::enum_any:
        for (const std::uint8_t guess : enum_sizes) {
          std::uint64_t after = at;
          if (guess <= blob_.size() - at && fixed(after, guess) && next(after)) return true;
          if (undecided_) return true;
        }
        // What went wrong with one guess says nothing about the others.
        why_ = "no size an enum may have (1, 2, 4 or 8 bytes) lets the rest of the blob fit";
        where_ = at;
        return false;
    }
    return false;
  }

  template <class Next>
  bool array(std::uint64_t at, const Arg& arg, Next next) {
    if (blob_.size() - at < 4) return fail(at, "an array's count is cut off");
    const std::uint32_t count = byte(at) | byte(at + 1) << 8 | byte(at + 2) << 16 |
                                static_cast<std::uint32_t>(byte(at + 3)) << 24;
    at += 4;
    if (count == 0xFFFFFFFF) return next(at);
    // Every element takes a byte at least.
    if (count > blob_.size() - at)
      return fail_with(at, [&] {
        return "an array of " + std::to_string(count) + " elements runs past the blob";
      });
    if (arg.element == Value::fixed) {
      return fixed(at, std::uint64_t{count} * arg.element_size) && next(at);
    }
    if (arg.element == Value::enum_any) {
      for (const std::uint8_t guess : enum_sizes) {
        std::uint64_t after = at;
        if (std::uint64_t{count} * guess <= blob_.size() - at &&
            fixed(after, std::uint64_t{count} * guess) && next(after)) {
          return true;
        }
      }
      return false;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
      if (arg.element == Value::string || arg.element == Value::type) {
        if (!ser_string(at)) return false;
      } else {
        // Boxed elements: each has its own tag; enums among them are decided one at a time.
        Arg inner;
        if (!tag(at, inner, true)) return false;
        if (inner.value == Value::enum_any || inner.value == Value::boxed) {
          undecided_ = true;  // a mixed array of guesses: not worth the search
          return true;
        }
        if (inner.value == Value::fixed ? !fixed(at, inner.size) : !ser_string(at)) return false;
      }
    }
    return next(at);
  }

  template <class Next>
  bool argument(std::uint64_t at, const Arg& arg, Next next) {
    return arg.array ? array(at, arg, next) : value(at, arg.value, arg.size, next);
  }

  bool fixed_arguments(std::uint64_t at, std::size_t i) {
    if (i == count_) return named_arguments(at);
    return argument(at, parameters_[i],
                    [&](std::uint64_t after) { return fixed_arguments(after, i + 1); });
  }

  bool named_arguments(std::uint64_t at) {
    if (blob_.size() - at < 2) return fail(at, "the count of named arguments is cut off");
    const std::uint32_t named = byte(at) | byte(at + 1) << 8;
    return named_argument(at + 2, named);
  }

  bool named_argument(std::uint64_t at, std::uint32_t left) {
    if (left == 0) {
      return at == blob_.size() || fail_with(at, [&] {
               return std::to_string(blob_.size() - at) + " bytes follow the last argument";
             });
    }
    if (at >= blob_.size()) return fail(at, "a named argument is cut off");
    const unsigned kind = byte(at++);
    if (kind != 0x53 && kind != 0x54) {
      return fail_with(at - 1, [&] {
        return "a named argument is neither a field nor a property (" + hex(kind) + ")";
      });
    }
    Arg arg;
    if (!tag(at, arg) || !ser_string(at, false)) return false;
    return argument(at, arg, [&](std::uint64_t after) { return named_argument(after, left - 1); });
  }

  Status check(std::uint32_t row) {
    const auto type = cells_.get(table::custom_attribute, row, attribute_type);
    const auto value = cells_.get(table::custom_attribute, row, attribute_value);
    const std::uint32_t tag = type & 7;
    std::uint32_t signature = 0;
    std::uint32_t name = 0;
    // The constructor's type as a TypeDefOrRef-style index; 0 when it is no type.
    std::uint32_t owner = 0;
    if (tag == 2) {
      const auto s = cells_.get(table::method_def, type >> 3, method_signature);
      const auto n = cells_.get(table::method_def, type >> 3, column::method_name);
      TARN_TRY_ASSIGN(const auto t, declaring_type(type >> 3));
      signature = s, name = n, owner = t << 2;
    } else {
      const auto s = cells_.get(table::member_ref, type >> 3, member_ref_signature);
      const auto n = cells_.get(table::member_ref, type >> 3, column::member_ref_name);
      const auto c = cells_.get(table::member_ref, type >> 3, column::member_ref_class);
      signature = s, name = n;
      // MemberRefParent tag 1 is a TypeRef. A constructor of a type of this image is named
      // by its MethodDef: the run time asserts on a reference to one, and on a module, a
      // method or an instantiation as the attribute's type.
      if ((c & 7) == 1) owner = (c >> 3) << 2 | 1;
    }
    const std::uint64_t type_cell =
        cell_offset(tables_, table::custom_attribute, row, attribute_type);
    const auto refuse_type = [&](const std::string& why) {
      return bad_reference(type_cell,
                           "CustomAttribute row " + std::to_string(row) + " column Type: " + why);
    };
    if (!string_is(heaps_, name, ".ctor")) return refuse_type("the method is not a constructor");
    if ((owner >> 2) == 0)
      return refuse_type("the constructor is referenced with a parent that is not a TypeRef");
    if ((owner & 3) == 0 && is_value_type(cells_, heaps_, owner >> 2)) {
      return refuse_type("the constructor is a value type's");
    }
    const auto refuse = [&](std::uint64_t offset, const std::string& why) {
      return bad_reference(offset, "CustomAttribute row " + std::to_string(row) +
                                       " column Value: the blob at offset " + hex(offset) +
                                       " does not fit its constructor: " + why);
    };
    // The constructor's parameters.
    TARN_TRY_ASSIGN(auto&& sig, heaps_.blob_at(signature));
    TARN_TRY_ASSIGN(const auto convention, sig.u8());
    if ((convention & 0x10) != 0) return refuse(sig.offset(), "its constructor is generic");
    TARN_TRY_ASSIGN(const auto count, sig.compressed());
    if (count > max_parameters) return {};  // not decided here
    TARN_TRY_ASSIGN(const auto returns, sig.u8());
    if (returns != 0x01) return refuse(sig.offset(), "its constructor returns a value");
    count_ = count;
    for (std::uint32_t i = 0; i < count; ++i) {
      parameters_[i] = parameter(sig);
      if (parameters_[i].value == Value::invalid) {
        return refuse(sig.offset(), "parameter " + std::to_string(i + 1) +
                                        " of its constructor has a type no custom attribute "
                                        "can hold");
      }
    }
    // The value: an empty blob is none at all, which the run time reads as no arguments.
    if (value == 0) return {};
    TARN_TRY_ASSIGN(blob_, heaps_.blob_at(value));
    if (blob_.size() == 0) return {};
    BoundedReader all = blob_;
    TARN_TRY_ASSIGN(const auto taken, all.take(all.size()));
    bytes_ = taken.data();
    why_.clear();
    steps_ = 0;
    undecided_ = false;
    if (blob_.size() < 2 || byte(0) != 0x01 || byte(1) != 0x00) {
      return refuse(blob_.base(), "it does not start with the prolog 01 00");
    }
    if (fixed_arguments(2, 0) || undecided_) return {};
    return refuse(blob_.base() + where_, why_);
  }

  // The TypeDef whose MethodList run holds the method (0 for none).
  Result<std::uint32_t> declaring_type(std::uint32_t method) const {
    std::uint32_t low = 1, high = tables_.layout.rows(table::type_def);
    if (high == 0) return 0u;
    while (low < high) {
      const std::uint32_t mid = low + (high - low + 1) / 2;
      const auto first = cells_.get(table::type_def, mid, column::type_def_method_list);
      if (first <= method) {
        low = mid;
      } else {
        high = mid - 1;
      }
    }
    const auto first = cells_.get(table::type_def, low, column::type_def_method_list);
    return first <= method ? low : 0u;
  }

  const Tables& tables_;
  const Heaps& heaps_;
  const MetadataCells cells_;
  std::array<Arg, max_parameters> parameters_{};
  std::size_t count_ = 0;
  BoundedReader blob_;
  const std::byte* bytes_ = nullptr;
  std::string why_;
  std::uint64_t where_ = 0;
  unsigned steps_ = 0;
  bool undecided_ = false;
  // (constructor << 32 | value) pairs that passed, by a hash of the pair; 0 for none (no
  // row has constructor 0 once the row walk passed).
  static constexpr unsigned passed_bits = 9;
  std::array<std::uint64_t, std::size_t{1} << passed_bits> passed_{};
};

}  // namespace

Status check_custom_attributes(const Tables& tables, const Heaps& heaps) {
  return AttributeCheck(tables, heaps).run(true);
}

Status check_custom_attributes_row_by_row(const Tables& tables, const Heaps& heaps) {
  return AttributeCheck(tables, heaps).run(false);
}

}  // namespace tarn::image
