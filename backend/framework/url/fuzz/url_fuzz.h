// One fuzz input for the URL parser, shared by the libFuzzer target and the
// corpus test that runs under the normal build. Returns "" when every
// property held, otherwise what broke.
//
// Input layout: the text before the first '\n' is parsed on its own; the text
// after it, if any, is parsed against the first as base. (A newline can never
// be part of a URL: the parser drops it.)
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "framework/url/url.h"

namespace url {

inline std::string check_serialisation(const Url& u, std::string_view what) {
  const std::string href = u.href();
  // Spaces survive only inside opaque paths ("data:a b"); nothing else
  // outside printable ASCII may come out.
  for (unsigned char c : href)
    if (c < 0x20 || c >= 0x7F || (c == ' ' && !u.opaque_path))
      return std::string(what) + ": href is not printable ASCII: " + href;
  auto again = parse(href);
  if (!again) return std::string(what) + ": href does not parse again: " + href;
  if (again->href() != href) return std::string(what) + ": href changes on reparse: " + href + " -> " + again->href();
  if (u.port && default_port(u.scheme) == u.port) return std::string(what) + ": default port kept: " + href;
  if (u.is_special() && u.scheme != "file" && (!u.host || u.host->empty()))
    return std::string(what) + ": special URL without host: " + href;
  return "";
}

inline std::string fuzz_one(const uint8_t* data, size_t size) {
  const std::string_view all(reinterpret_cast<const char*>(data), size);
  const size_t nl = all.find('\n');
  const std::string_view first = all.substr(0, nl);

  auto u = parse(first);
  if (u) {
    if (auto problem = check_serialisation(*u, "input"); !problem.empty()) return problem;
    if (nl != std::string_view::npos) {
      if (auto r = parse(all.substr(nl + 1), &*u)) {
        if (auto problem = check_serialisation(*r, "relative"); !problem.empty()) return problem;
      }
    }
  }

  // Form bodies: encoding what was decoded and decoding it again is lossless.
  const auto pairs = form_decode(all);
  const std::string encoded = form_encode(pairs);
  if (form_decode(encoded) != pairs) return "form round trip changes pairs for: " + encoded;
  if (form_encode(form_decode(encoded)) != encoded) return "form encoding is not stable: " + encoded;
  (void)percent_decode(all);
  return "";
}

}  // namespace url
