// One fuzz input for the push text sanitiser, shared by the libFuzzer target
// and the corpus test of the normal build. The first byte picks the limit
// (the callers' 40, 80, 120 and 300, or the byte itself); the rest is the
// text. Returns "" when every property held, otherwise what broke.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "framework/text.h"
#include "remote/sanitize.h"

namespace phone_push::fuzz {

inline std::string fuzz_one(const uint8_t* data, size_t size) {
  if (size == 0) return "";
  static constexpr size_t kLimits[] = {40, 80, 120, 300};
  const size_t limit = data[0] < 4 ? kLimits[data[0]] : data[0];
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);

  const std::string out = sanitize(text, limit);
  (void)english_line(text);
  if (!::text::is_utf8(out)) return "output is not UTF-8";
  const std::u32string chars = ::text::decode_lossy(out);
  if (chars.size() > limit) return "output longer than its limit";
  for (char32_t c : chars)
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return "output holds a control character";
  if (out.find('=') != std::string::npos) return "output holds an assignment";

  // Nothing that the line or word tests refuse may come out, whatever was
  // between its letters on the way in.
  std::string lower = out;
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  static constexpr std::array<std::string_view, 20> kMarkers = {
      "bearer", "password", "secret", "api_key", "api-key", "token", "authorization", "비밀번호", "비밀키", "토큰",
      "sk-", "ghp_", "github_pat_", "gho_", "ghs_", "glpat-", "akia", "eyj", "exponentpushtoken", "expopushtoken"};
  for (auto m : kMarkers)
    if (lower.find(m) != std::string::npos) return "output holds the marker " + std::string(m);

  // What came out whole is already clean.
  if (chars.size() < limit && sanitize(out, limit) != out) return "sanitising the output again changed it";
  return "";
}

}  // namespace phone_push::fuzz
