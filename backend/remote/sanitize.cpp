#include "remote/sanitize.h"

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <array>
#include <vector>

#include "framework/text.h"

namespace phone_push {
namespace {

// A first line longer than this is not worth showing, and is rejected before
// any copy is made.
constexpr size_t kMaxLineBytes = 16384;

// Lines that mention any of these (after ASCII lower-casing) are dropped whole.
constexpr std::array<std::string_view, 11> kLineMarkers = {
    "bearer", "password", "secret", "api_key", "api-key", "private key",
    "token", "authorization", "비밀번호", "비밀키", "토큰"};

// Prefixes of credentials as their issuers print them, lower-cased: OpenAI and
// Anthropic secret keys, GitHub classic, fine-grained, OAuth and server
// tokens, GitLab personal tokens, AWS long-term access key ids, the start of a
// base64url JSON Web Token header, and the two forms of Expo push tokens.
constexpr std::array<std::string_view, 10> kTokenMarkers = {
    "sk-", "ghp_", "github_pat_", "gho_", "ghs_", "glpat-", "akia", "eyj", "exponentpushtoken", "expopushtoken"};

constexpr std::array<std::string_view, 5> kEnvNames = {"HOME", "PATH", "SHELL", "TOKEN", "AWS_ACCESS_KEY_ID"};

// ---- character classes -----------------------------------------------------

bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Numbers of the "other" kind (superscripts, fractions, circled and
// parenthesised numbers), which the C library files under neither letters nor
// digits.
bool is_other_number(char32_t c) {
  static constexpr std::pair<char32_t, char32_t> ranges[] = {
      {0xB2, 0xB3},     {0xB9, 0xB9},     {0xBC, 0xBE},     {0x2070, 0x2070}, {0x2074, 0x2079},
      {0x2080, 0x2089}, {0x2150, 0x215F}, {0x2189, 0x2189}, {0x2460, 0x249B}, {0x24EA, 0x24FF},
      {0x2776, 0x2793}, {0x3192, 0x3195}, {0x3220, 0x3229}, {0x3248, 0x324F}, {0x3251, 0x325F},
      {0x3280, 0x3289}, {0x32B1, 0x32BF}};
  for (auto [lo, hi] : ranges)
    if (c >= lo && c <= hi) return true;
  return false;
}

// Letters and digits of every script. The C library's UTF-8 character classes
// follow the Unicode letter and digit properties; without that locale, every
// non-ASCII character counts, which only keeps more of a word for the tests
// below.
bool is_alnum(char32_t c) {
  if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  if (!utf8) return true;
  return iswalnum_l(static_cast<wint_t>(c), utf8) || is_other_number(c);
}

bool is_key_char(char32_t c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '-';
}

// ---- the word test ----------------------------------------------------------

using Chars = std::u32string;

bool contains(const Chars& s, char32_t c) { return s.find(c) != Chars::npos; }

std::string ascii_lower(const Chars& s) {
  std::string out;
  for (char32_t c : s) {
    if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
    text::append_utf8(out, c);
  }
  return out;
}

bool keep_word(const Chars& w) {
  auto kept_edge = [](char32_t c) { return is_alnum(c) || Chars(U"/~._-$").find(c) != Chars::npos; };
  size_t b = 0, e = w.size();
  while (b < e && !kept_edge(w[b])) ++b;
  while (e > b && !kept_edge(w[e - 1])) --e;
  Chars core = w.substr(b, e - b);
  // A sentence's closing punctuation is not part of the word for the tests.
  while (!core.empty() && Chars(U".,;!?").find(core.back()) != Chars::npos) core.pop_back();
  const std::string lower = ascii_lower(core);

  if (contains(w, U'/') || contains(w, U'\\')) return false;
  if (contains(core, U'$') || contains(core, U'~')) return false;
  if (core.find(U"://") != Chars::npos) return false;
  if (contains(core, U'@') || contains(core, U'.')) return false;
  std::string plain;
  for (char32_t c : core) text::append_utf8(plain, c);
  if (std::find(kEnvNames.begin(), kEnvNames.end(), plain) != kEnvNames.end()) return false;
  for (auto m : kTokenMarkers)
    if (lower.find(m) != std::string::npos) return false;
  bool env_like = contains(core, U'_') && std::all_of(core.begin(), core.end(), [](char32_t c) {
                    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
                  });
  if (env_like) return false;
  size_t run = 0;
  for (char32_t c : core) {
    run = is_key_char(c) ? run + 1 : 0;
    if (run >= 24) return false;
  }
  return true;
}

}  // namespace

std::string sanitize(std::string_view text, size_t limit) {
  std::string_view line = text;
  if (auto nl = text.find('\n'); nl != std::string_view::npos) {
    line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  }
  if (line.empty() || line.size() > kMaxLineBytes) return {};
  // Controls and format characters go before any test: hidden between the
  // letters of a marker or a key they would hide it from the tests and then
  // vanish from the result. White space still separates the words.
  std::u32string chars = ::text::decode_lossy(line);
  std::erase_if(chars, [](char32_t c) { return !is_space(c) && ::text::is_control_or_format(c); });
  std::string lowered;
  for (char32_t c : chars) ::text::append_utf8(lowered, c);
  if (lowered.find('=') != std::string::npos) return {};
  for (char& c : lowered)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  for (auto m : kLineMarkers)
    if (lowered.find(m) != std::string::npos) return {};

  Chars joined;
  Chars word;
  auto flush = [&] {
    if (word.empty()) return;
    if (keep_word(word)) {
      if (!joined.empty()) joined += U' ';
      joined += word;
    }
    word.clear();
  };
  for (char32_t c : chars) {
    if (is_space(c)) flush();
    else word += c;
  }
  flush();

  std::string out;
  size_t n = 0;
  for (char32_t c : joined) {
    if (n >= limit) break;
    if (::text::is_control(c)) continue;
    ::text::append_utf8(out, c);
    ++n;
  }
  return out;
}

bool english_line(std::string_view text) {
  size_t hangul = 0, latin = 0;
  for (char32_t c : ::text::decode_lossy(text)) {
    if (c >= 0xAC00 && c <= 0xD7A3) ++hangul;
    else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) ++latin;
  }
  return latin >= 20 && hangul * 4 < hangul + latin;
}

}  // namespace phone_push
