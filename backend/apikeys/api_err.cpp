/*
 * Holds the helpers the spend tracker leans on: error codes as text, the current time, date
 * strings and the screening of names. safe_name and safe_alias share one path: filtered drops
 * control characters and cuts by character count, encode turns the result back into UTF-8, and
 * looks_secret decides whether a placeholder takes its place. The one piece of changeable shared
 * state is the replacement clock, guarded by clock_mu.
 */
#include "apikeys/api_err.h"

#include <array>
#include <cstdio>
#include <mutex>

#include "framework/civil_date.h"
#include "framework/clock.h"
#include "framework/text.h"

namespace api_cost {
namespace {

// Version segments of Anthropic's API keys and Admin API keys.
constexpr std::array<std::string_view, 2> kKeyVersionSegments = {"api03", "admin01"};
// Prefixes of a piece that mark it as a secret: OpenAI and Anthropic secret
// keys (with a hyphen or an underscore), GitHub classic and fine-grained
// personal access tokens, AWS long-term access key ids, a Base64url JSON Web
// Token header, and the bearer scheme word.
constexpr std::array<std::string_view, 7> kSecretMarkers = {"sk-",  "sk_", "ghp_",  "github_pat_",
                                                            "akia", "eyj", "bearer"};
// Besides white space, the characters that separate pieces.
constexpr std::u32string_view kPieceBreaks = U"([{\"'=:,";
constexpr size_t kSecretRun = 32;

std::mutex clock_mu;
std::function<uint64_t()>& clock_override() {
  static std::function<uint64_t()> f;
  return f;
}

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// The limit counts decoded characters, not bytes, so the cut cannot split a UTF-8 sequence.
// Dropped control characters do not use up the limit.
std::u32string filtered(std::string_view raw, size_t limit) {
  std::u32string kept;
  for (char32_t c : text::decode_lossy(raw)) {
    if (is_control(c)) continue;
    kept.push_back(c);
    if (kept.size() == limit) break;
  }
  return kept;
}

std::string encode(std::u32string_view chars) {
  std::string out;
  for (char32_t c : chars) text::append_utf8(out, c);
  return out;
}

bool ascii_alnum(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

}  // namespace

std::string ApiErr::code() const {
  switch (kind) {
    case Kind::NoKey: return "no_key";
    case Kind::Auth: return "auth";
    case Kind::RateLimit: return "rate_limit";
    case Kind::Http: return "http_" + std::to_string(status);
    case Kind::Network: return "network";
    case Kind::ResponseLarge: return "response_large";
    case Kind::ResponseInvalid: return "response_invalid";
    case Kind::Storage: return "storage";
    case Kind::Internal: return "internal";
  }
  // Reached only when kind holds a value outside the enum.
  return "internal";
}

uint64_t now_secs() {
  {
    // The lock stays held while a replacement clock runs, and std::mutex is not recursive, so a
    // replacement must not call now_secs or set_clock itself.
    std::lock_guard lk(clock_mu);
    if (clock_override()) return clock_override()();
  }
  return fw::unix_seconds();
}

#ifdef ZK_TEST_BUILD
namespace testing {
void set_clock(std::function<uint64_t()> clock) {
  std::lock_guard lk(clock_mu);
  clock_override() = std::move(clock);
}
}  // namespace testing
#endif

std::string month_str(int64_t year, unsigned month) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04lld-%02u", static_cast<long long>(year), month);
  return buf;
}

std::string day_str(int64_t days) {
  const auto c = fw::civil_from_days(days);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%s-%02u", month_str(c.year, c.month).c_str(), c.day);
  return buf;
}

std::string safe_name(std::string_view text) {
  std::string name = encode(filtered(text, 80));
  return looks_secret(name) ? kNameHidden : name;
}

std::string safe_alias(std::string_view text) {
  // Trimming comes after the cut, so 60 leading spaces followed by text leave nothing and give
  // kNameMissing.
  std::string alias = encode(text::trim_white_space(filtered(text, 60)));
  if (alias.empty()) return kNameMissing;
  return looks_secret(alias) ? kNameHidden : alias;
}

// Lower-cases ASCII letters first, because the markers are stored in lower case, then tries three
// tests: a version segment anywhere, a marker at the start of a piece, and a long alphanumeric
// run. "key=sk-1" matches since "=" starts a new piece, while "task-list" does not, its "sk-"
// lying inside one.
bool looks_secret(std::string_view raw) {
  std::string lower(raw);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (auto segment : kKeyVersionSegments)
    if (lower.find(segment) != std::string::npos) return true;

  const std::u32string chars = text::decode_lossy(lower);
  auto starts_marked = [&](size_t from, size_t to) {
    const std::string piece = encode(std::u32string_view(chars).substr(from, to - from));
    for (auto marker : kSecretMarkers)
      if (piece.compare(0, marker.size(), marker) == 0) return true;
    return false;
  };
  size_t start = 0;
  // The index goes one past the last character so that the end of the text closes the final piece.
  // The i > start test skips the empty pieces between adjacent breaks.
  for (size_t i = 0; i <= chars.size(); ++i) {
    if (i < chars.size() && !text::is_white_space(chars[i]) && kPieceBreaks.find(chars[i]) == std::u32string_view::npos)
      continue;
    if (i > start && starts_marked(start, i)) return true;
    start = i + 1;
  }

  size_t run = 0;
  // Any other byte resets the run, so a hyphenated UUID, whose longest group has 12 digits, does
  // not reach 32.
  for (char c : lower) {
    run = ascii_alnum(static_cast<unsigned char>(c)) ? run + 1 : 0;
    if (run >= kSecretRun) return true;
  }
  return false;
}

}  // namespace api_cost
