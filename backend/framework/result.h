// One small result type for the whole back end: a value, or a failure made of
// a kind (for callers to branch on) and a text (for people to read). Nobody
// parses the text; the command edge answers the text alone.
#pragma once
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace fw {

enum class ErrorKind {
  Other,
  NotFound,         // the file, entry or object does not exist
  InvalidArgument,  // the input is malformed or out of range
  Io,               // the operating system refused or failed
  Refused,          // a check said no (origin, capability, pairing)
  Busy,             // another holder has it (a poisoned lock, a running job)
};

struct Err {
  std::string message;
  ErrorKind kind = ErrorKind::Other;
  explicit Err(std::string m, ErrorKind k = ErrorKind::Other) : message(std::move(m)), kind(k) {}
};

inline Err err(std::string m) { return Err(std::move(m)); }
inline Err err(ErrorKind kind, std::string m) { return Err(std::move(m), kind); }

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Err e) : v_(std::in_place_index<1>, std::move(e)) {}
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
  const std::string& error() const { return std::get<1>(v_).message; }
  ErrorKind kind() const { return ok() ? ErrorKind::Other : std::get<1>(v_).kind; }
  // The failure as it was made, to pass on unchanged.
  Err failure() const { return std::get<1>(v_); }
  T value_or(T fallback) const { return ok() ? value() : std::move(fallback); }

 private:
  std::variant<T, Err> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Err e) : failed_(true), error_(std::move(e.message)), kind_(e.kind) {}
  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { return error_; }
  ErrorKind kind() const { return kind_; }
  Err failure() const { return Err(error_, kind_); }

 private:
  bool failed_ = false;
  std::string error_;
  ErrorKind kind_ = ErrorKind::Other;
};

using Status = Result<void>;

}  // namespace fw

// Early return of a failure, kind and text unchanged: ZK_TRY(status_expression);
#define ZK_TRY(expr)                                      \
  do {                                                    \
    auto&& zk_try_r_ = (expr);                            \
    if (!zk_try_r_.ok()) return zk_try_r_.failure();      \
  } while (0)
