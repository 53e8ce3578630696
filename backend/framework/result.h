// One small result type for the whole back end: a value or one failure text.
#pragma once
#include <string>
#include <utility>
#include <variant>
#include <type_traits>

namespace fw {

struct Err {
  std::string message;
  explicit Err(std::string m) : message(std::move(m)) {}
};

inline Err err(std::string m) { return Err(std::move(m)); }

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Err e) : v_(std::in_place_index<1>, std::move(e.message)) {}
  template <class U, class = std::enable_if_t<std::is_constructible_v<T, U&&> &&
                                              !std::is_same_v<std::decay_t<U>, Err> &&
                                              !std::is_same_v<std::decay_t<U>, Result>>>
  Result(U&& u) : v_(std::in_place_index<0>, T(std::forward<U>(u))) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &std::get<0>(v_); }
  const T* operator->() const { return &std::get<0>(v_); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  const std::string& error() const { return std::get<1>(v_); }
  T value_or(T fallback) const { return ok() ? value() : std::move(fallback); }

 private:
  std::variant<T, std::string> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Err e) : failed_(true), error_(std::move(e.message)) {}
  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { return error_; }

 private:
  bool failed_ = false;
  std::string error_;
};

using Status = Result<void>;

}  // namespace fw

// Early return of a failure: ZK_TRY(status_expression);
#define ZK_TRY(expr)                                   \
  do {                                                 \
    auto&& zk_try_r_ = (expr);                         \
    if (!zk_try_r_.ok()) return ::fw::Err(zk_try_r_.error()); \
  } while (0)
