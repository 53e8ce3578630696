/*
 * Parses version text strictly and puts versions in a total order. parse moves a view over the
 * text from left to right: each helper removes what it accepted from the front, so the order of
 * the calls is the grammar. The first problem ends parsing with an error text. compare weighs the
 * three numbers first, then the pre-release list, then the build list.
 */
#include "platform/semver.h"

#include <algorithm>

namespace semver {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
bool all_digits(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), is_digit); }

// Takes the leading digits off `rest`; on an error `rest` stays as it was. A lone 0 is accepted,
// 01 is not.
fw::Result<uint64_t> number(std::string_view& rest, const char* what) {
  size_t n = 0;
  while (n < rest.size() && is_digit(rest[n])) ++n;
  if (n == 0) {
    if (rest.empty()) return fw::err(std::string("unexpected end of input while parsing ") + what);
    return fw::err(std::string("unexpected character '") + rest[0] + "' while parsing " + what);
  }
  if (n > 1 && rest[0] == '0') return fw::err(std::string("invalid leading zero in ") + what);
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) {
    uint64_t d = static_cast<uint64_t>(rest[i] - '0');
    // Checks before multiplying, so v never wraps. With v = 1844674407370955161 a next digit of 5
    // still fits, giving exactly UINT64_MAX, while 6 is refused.
    if (v > (UINT64_MAX - d) / 10) return fw::err(std::string("value of ") + what + " exceeds u64::MAX");
    v = v * 10 + d;
  }
  rest.remove_prefix(n);
  return v;
}

fw::Status dot(std::string_view& rest, const char* after) {
  if (rest.empty()) return fw::err(std::string("unexpected end of input after ") + after);
  if (rest[0] != '.') return fw::err(std::string("unexpected character '") + rest[0] + "' after " + after);
  rest.remove_prefix(1);
  return {};
}

// Dot-separated identifiers up to `stop` (or the end).
fw::Result<std::vector<std::string>> identifiers(std::string_view& rest, char stop, bool pre) {
  const char* what = pre ? "pre-release identifier" : "build metadata";
  std::vector<std::string> out;
  while (true) {
    size_t n = 0;
    while (n < rest.size() && rest[n] != '.' && rest[n] != stop) ++n;
    std::string_view id = rest.substr(0, n);
    if (id.empty()) return fw::err(std::string("empty identifier segment in ") + what);
    for (char c : id)
      if (!is_ident_char(c)) return fw::err(std::string("unexpected character '") + c + "' in " + what);
    // Numeric identifiers have one spelling only: "rc.0" and "rc.01a" pass, "rc.01" does not.
    // Build metadata may keep its zeros.
    if (pre && all_digits(id) && id.size() > 1 && id[0] == '0')
      return fw::err("invalid leading zero in pre-release identifier");
    out.emplace_back(id);
    rest.remove_prefix(n);
    if (rest.empty() || rest[0] == stop) return out;
    rest.remove_prefix(1);  // '.'
    if (rest.empty()) return fw::err(std::string("empty identifier segment in ") + what);
  }
}

// Compares the digits as text, since an identifier may be too long for any integer type: without
// leading zeros, the longer string is the larger number. Equal values are ordered by their zeros,
// so "1" comes before "01" and only identical strings give 0.
int compare_numeric_text(const std::string& a, const std::string& b) {
  // Both are digit strings; build metadata may carry leading zeros.
  auto strip = [](const std::string& s) {
    // Stops before the last digit, so "000" becomes "0" and not an empty string.
    size_t i = 0;
    while (i + 1 < s.size() && s[i] == '0') ++i;
    return std::string_view(s).substr(i);
  };
  auto x = strip(a), y = strip(b);
  if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
  int c = x.compare(y);
  if (c != 0) return c < 0 ? -1 : 1;
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// Identifier lists compared left to right; numeric before alphanumeric; a
// prefix first.
int compare_lists(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    bool an = all_digits(a[i]), bn = all_digits(b[i]);
    int c;
    // Numbers compare by value, so 9 comes before 10. Other identifiers compare by character code,
    // so "Beta" comes before "alpha".
    if (an && bn) c = compare_numeric_text(a[i], b[i]);
    else if (an != bn) c = an ? -1 : 1;
    else c = a[i] < b[i] ? -1 : (a[i] == b[i] ? 0 : 1);
    if (c != 0) return c;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

}  // namespace

// All three numbers are required: "1.2" fails at the second dot. "1.2.3-rc.1+b5" gives pre = rc, 1
// and build = b5.
fw::Result<Version> parse(std::string_view text) {
  if (text.empty()) return fw::err("empty string, expected a semver version");
  std::string_view rest = text;
  Version v;
  auto major = number(rest, "major version number");
  if (!major) return fw::err(major.error());
  v.major = *major;
  ZK_TRY(dot(rest, "major version number"));
  auto minor = number(rest, "minor version number");
  if (!minor) return fw::err(minor.error());
  v.minor = *minor;
  ZK_TRY(dot(rest, "minor version number"));
  auto patch = number(rest, "patch version number");
  if (!patch) return fw::err(patch.error());
  v.patch = *patch;
  if (!rest.empty() && rest[0] == '-') {
    rest.remove_prefix(1);
    // Stops in front of the '+' and leaves it in `rest`, where the build check below looks for it.
    auto pre = identifiers(rest, '+', true);
    if (!pre) return fw::err(pre.error());
    v.pre = std::move(*pre);
  }
  if (!rest.empty() && rest[0] == '+') {
    rest.remove_prefix(1);
    auto build = identifiers(rest, '\0', false);
    if (!build) return fw::err(build.error());
    v.build = std::move(*build);
  }
  if (!rest.empty()) return fw::err(std::string("unexpected character '") + rest[0] + "' after patch version number");
  return v;
}

// Returns 0 only when every part is identical, build metadata included: 1.0.0-rc.1 comes before
// 1.0.0, which comes before 1.0.0+5.
int compare(const Version& a, const Version& b) {
  if (a.major != b.major) return a.major < b.major ? -1 : 1;
  if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
  if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
  // Needed ahead of compare_lists, which would put the empty list first and so rank a release
  // below its own pre-releases.
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? 1 : -1;
  if (int c = compare_lists(a.pre, b.pre)) return c;
  return compare_lists(a.build, b.build);
}

}  // namespace semver
