// ICU does the mapping, normalisation, punycode and validity checks. Plain
// ASCII names without "xn--" labels skip it: for them the whole processing
// comes down to lower-casing, and nearly every host is one of those.

#include "framework/url/idna.h"

#include <unicode/uidna.h>

#include <algorithm>
#include <vector>

#include "framework/url/chars.h"

namespace url::detail {
namespace {

// The processor is immutable once opened, so one instance serves every
// thread. It is never closed: it lives as long as the process.
const UIDNA* processor() {
  static const UIDNA* const instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    const UIDNA* idna = uidna_openUTS46(
        UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
            UIDNA_NONTRANSITIONAL_TO_UNICODE,
        &status);
    return U_SUCCESS(status) ? idna : nullptr;
  }();
  return instance;
}

// Browsers check neither DNS lengths nor where hyphens stand; every other
// error ICU reports refuses the name.
constexpr uint32_t kToleratedErrors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                      UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
                                      UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN |
                                      UIDNA_ERROR_HYPHEN_3_4;

// Punycode work grows with the square of a label's length and DNS labels
// are at most 63 bytes, so a label far beyond that is refused unencoded.
constexpr size_t kMaxLabel = 1024;

bool is_label_separator(char32_t c) { return c == '.' || c == 0x3002 || c == 0xFF0E || c == 0xFF61; }

bool starts_with_xn(std::u32string_view label) {
  return label.size() >= 4 && ascii_lower(label[0]) == 'x' && ascii_lower(label[1]) == 'n' &&
         label[2] == '-' && label[3] == '-';
}

bool is_ascii(std::u32string_view s) {
  return std::all_of(s.begin(), s.end(), [](char32_t c) { return c < 0x80; });
}

// True when lower-casing is all the processing would do.
bool plain_ascii(std::u32string_view domain) {
  if (!is_ascii(domain)) return false;
  for (const auto& label : split(domain, '.'))
    if (starts_with_xn(label)) return false;
  return true;
}

bool has_overlong_label(std::u32string_view domain) {
  size_t run = 0;
  for (char32_t c : domain) {
    run = is_label_separator(c) ? 0 : run + 1;
    if (run > kMaxLabel) return true;
  }
  return false;
}

std::optional<std::string> uts46_to_ascii(std::u32string_view domain) {
  const UIDNA* idna = processor();
  if (!idna) return std::nullopt;
  const std::string input = utf8_encode(domain);
  std::vector<char> out(input.size() * 4 + 64);
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t length =
        uidna_nameToASCII_UTF8(idna, input.data(), static_cast<int32_t>(input.size()), out.data(),
                               static_cast<int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.resize(static_cast<size_t>(length) + 1);
      continue;
    }
    if (U_FAILURE(status) || (info.errors & ~kToleratedErrors) != 0) return std::nullopt;
    return std::string(out.data(), static_cast<size_t>(length));
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> domain_to_ascii(std::u32string_view domain) {
  std::optional<std::string> ascii;
  if (plain_ascii(domain)) {
    ascii.emplace();
    ascii->reserve(domain.size());
    for (char32_t c : domain) ascii->push_back(static_cast<char>(ascii_lower(c)));
  } else {
    if (has_overlong_label(domain)) return std::nullopt;
    ascii = uts46_to_ascii(domain);
  }
  if (!ascii || ascii->empty()) return std::nullopt;
  for (unsigned char c : *ascii)
    if (c >= 0x80 || is_forbidden_domain_char(c)) return std::nullopt;
  return ascii;
}

}  // namespace url::detail
