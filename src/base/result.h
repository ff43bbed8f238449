/*
 * Carries either a value or an error text back to the caller. Errors made by fail or with_label
 * convert implicitly into a Result, so a function can return them directly. Callers test ok()
 * before reading either side.
 */
#pragma once
// Errors are values carrying German text ("Kamera: {}"); no exceptions cross module boundaries.
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace wl {

struct Error {
  std::string text;
};

inline Error fail(std::string text) { return Error{std::move(text)}; }

// Prefixes an error with a label: "Kamera: " + cause.
inline Error with_label(std::string_view label, const Error& cause) {
  return Error{std::string(label) + ": " + cause.text};
}

template <class T>
class [[nodiscard]] Result {
 public:
  // Implicit, so a function can return a plain value; the alternative is chosen by index rather
  // than by type conversion.
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // On a failed result std::get throws std::bad_variant_access.
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  // Moves the value out, which lets a move-only T leave a temporary Result.
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const Error& error() const { return std::get<1>(v_); }
  const std::string& error_text() const { return error().text; }

  template <class U>
  T value_or(U&& fallback) const& { return ok() ? value() : T(std::forward<U>(fallback)); }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  // Holding no error means success, so "return {};" reports it.
  Result() = default;
  Result(Error error) : error_(std::move(error)) {}

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  // Only valid after a failure: dereferencing the empty optional is undefined and does not throw.
  const Error& error() const { return *error_; }
  const std::string& error_text() const { return error_->text; }

 private:
  std::optional<Error> error_;
};

using Status = Result<void>;

}  // namespace wl
