// What every part of the spend tracker shares: its error value, its clock,
// the UTC calendar of its dates and months, and the rules that keep key-like
// text out of the names it stores.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>

namespace api_cost {

struct ApiErr {
  enum class Kind { NoKey, Auth, RateLimit, Http, Network, ResponseLarge, ResponseInvalid, Storage, Internal };
  Kind kind = Kind::Internal;
  uint16_t status = 0;  // for Http

  static ApiErr http(uint16_t status) { return {Kind::Http, status}; }
  // "no_key", "auth", "rate_limit", "http_<status>", "network",
  // "response_large", "response_invalid", "storage", "internal": what
  // commands answer and what the cache stores.
  std::string code() const;
  bool operator==(const ApiErr&) const = default;
};

inline constexpr ApiErr kStorage{ApiErr::Kind::Storage};
inline constexpr ApiErr kInternal{ApiErr::Kind::Internal};

// A value or an ApiErr.
template <class T>
class [[nodiscard]] ApiResult {
 public:
  ApiResult(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  ApiResult(ApiErr e) : v_(std::in_place_index<1>, e) {}
  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  const ApiErr& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, ApiErr> v_;
};
// Nothing, or the failure.
using ApiStatus = std::optional<ApiErr>;

// The spend tracker's clock: whole Unix seconds, 0 when the system clock
// reads earlier than 1970. Every time the tracker stores or compares is read
// here, so tests can hold it still.
uint64_t now_secs();
#ifdef ZK_TEST_BUILD
namespace testing {
// Replaces the clock until reset with an empty function.
void set_clock(std::function<uint64_t()> clock);
}  // namespace testing
#endif

// "YYYY-MM-DD" (the year padded to at least four digits).
std::string day_str(int64_t days);
// "YYYY-MM".
std::string month_str(int64_t year, unsigned month);
// Whole days since 1970-01-01 of Unix seconds.
inline int64_t day_of(uint64_t unix_secs) { return static_cast<int64_t>(unix_secs / 86'400); }

// Workspace and project names: control characters dropped, at most 80
// characters, "(이름 숨김)" when what is left looks like a key.
std::string safe_name(std::string_view text);
// Key aliases: the same filter cut at 60 characters, trimmed; "(이름 없음)"
// when empty, "(이름 숨김)" when it looks like a key.
std::string safe_alias(std::string_view text);
// Whether a text holds something that looks like a secret key or token.
bool looks_secret(std::string_view text);

inline constexpr const char* kNameHidden = "(이름 숨김)";
inline constexpr const char* kNameMissing = "(이름 없음)";

}  // namespace api_cost
