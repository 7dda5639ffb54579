#pragma once

#include <memory>
#include <new>
#include <type_traits>
#include <utility>

#include "tarn/image/image.h"

namespace tarn::image {

// A value or the ImageError that stopped the validator: the layers below validate_image never
// throw, every routine hands its failure up as one of these. The error lives on the heap and
// is only ever made on failure, so a success is the value and one null pointer: nothing is
// allocated, built or destroyed on the path every good image takes.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) noexcept(std::is_nothrow_move_constructible_v<T>) : value_(std::move(value)) {}
  Result(ImageError error) : error_(std::make_unique<ImageError>(std::move(error))) {}
  Result(Result&& other) noexcept(std::is_nothrow_move_constructible_v<T>)
      : error_(std::move(other.error_)) {
    if (!error_) new (&value_) T(std::move(other.value_));
  }
  Result(const Result&) = delete;
  Result& operator=(const Result&) = delete;
  Result& operator=(Result&& other) noexcept(std::is_nothrow_move_constructible_v<T>) {
    if (this != &other) {
      this->~Result();
      new (this) Result(std::move(other));
    }
    return *this;
  }
  ~Result() {
    if (!error_) value_.~T();
  }

  bool ok() const noexcept { return error_ == nullptr; }
  explicit operator bool() const noexcept { return ok(); }
  T& value() & noexcept { return value_; }
  const T& value() const& noexcept { return value_; }
  T&& value() && noexcept { return std::move(value_); }
  const ImageError& error() const& noexcept { return *error_; }
  ImageError&& error() && noexcept { return std::move(*error_); }

 private:
  // A union member, not raw storage: the value lives only when there is no error, and the
  // compiler can still keep a small value (a reader, an integer) in registers.
  union {
    T value_;
  };
  std::unique_ptr<ImageError> error_;
};

// Success, or the ImageError of a check that failed: one pointer, null on success.
class [[nodiscard]] Status {
 public:
  Status() noexcept = default;
  Status(ImageError error) : error_(std::make_unique<ImageError>(std::move(error))) {}

  bool ok() const noexcept { return error_ == nullptr; }
  explicit operator bool() const noexcept { return ok(); }
  const ImageError& error() const& noexcept { return *error_; }
  ImageError&& error() && noexcept { return std::move(*error_); }

 private:
  std::unique_ptr<ImageError> error_;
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
  if (!tmp) [[unlikely]]                      \
    return std::move(tmp).error();            \
  lhs = std::move(tmp).value()

// `TARN_TRY(check());` returns the error of a failed Status or Result.
#define TARN_TRY(expr)                                                \
  do {                                                                \
    if (auto tarn_try_status = (expr); !tarn_try_status) [[unlikely]] \
      return std::move(tarn_try_status).error();                      \
  } while (false)
