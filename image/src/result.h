#pragma once

#include <optional>
#include <utility>
#include <variant>

#include "tarn/image/image.h"

namespace tarn::image {

// A value or the ImageError that stopped the validator: the layers below validate_image never
// throw, every routine hands its failure up as one of these.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(ImageError error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const noexcept { return state_.index() == 0; }
  explicit operator bool() const noexcept { return ok(); }
  T& value() & noexcept { return *std::get_if<0>(&state_); }
  const T& value() const& noexcept { return *std::get_if<0>(&state_); }
  T&& value() && noexcept { return std::move(*std::get_if<0>(&state_)); }
  const ImageError& error() const& noexcept { return *std::get_if<1>(&state_); }
  ImageError&& error() && noexcept { return std::move(*std::get_if<1>(&state_)); }

 private:
  std::variant<T, ImageError> state_;
};

// Success, or the ImageError of a check that failed.
class [[nodiscard]] Status {
 public:
  Status() noexcept = default;
  Status(ImageError error) : error_(std::move(error)) {}

  bool ok() const noexcept { return !error_.has_value(); }
  explicit operator bool() const noexcept { return ok(); }
  const ImageError& error() const& noexcept { return *error_; }
  ImageError&& error() && noexcept { return std::move(*error_); }

 private:
  std::optional<ImageError> error_;
};

}  // namespace tarn::image

#define TARN_IMAGE_CONCAT_INNER(a, b) a##b
#define TARN_IMAGE_CONCAT(a, b) TARN_IMAGE_CONCAT_INNER(a, b)

// `TARN_TRY_ASSIGN(const auto x, reader.u32());` declares x from a Result, or returns the
// Result's error from the enclosing function. At most one per line.
#define TARN_TRY_ASSIGN(lhs, expr) \
  TARN_TRY_ASSIGN_INNER(TARN_IMAGE_CONCAT(tarn_try_result_, __LINE__), lhs, expr)
#define TARN_TRY_ASSIGN_INNER(tmp, lhs, expr) \
  auto tmp = (expr);                          \
  if (!tmp) return std::move(tmp).error();    \
  lhs = std::move(tmp).value()

// `TARN_TRY(check());` returns the error of a failed Status or Result.
#define TARN_TRY(expr)                                   \
  do {                                                   \
    if (auto tarn_try_status = (expr); !tarn_try_status) \
      return std::move(tarn_try_status).error();         \
  } while (false)
