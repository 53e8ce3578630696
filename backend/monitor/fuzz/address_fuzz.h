// One fuzz input for the monitor's address guard, shared by the libFuzzer
// target and the corpus test of the normal build. The input is read as a
// host, as an address, as a URL, and (cut at its first line feed) as the URL
// of a response and the Location of its redirect. Returns "" when every
// property held, otherwise what broke.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "framework/url/url.h"
#include "monitor/address_guard.h"

namespace monitor::fuzz {

inline bool same_class(const HostClass& a, const HostClass& b) {
  return a.kind == b.kind && (a.kind != HostClass::Kind::Ip || a.ip == b.ip) && a.name == b.name;
}

inline bool all_label_chars(std::string_view s) {
  for (char c : s)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_'))
      return false;
  return true;
}

inline std::string check_host(std::string_view host) {
  const HostClass c = classify_host(host);
  const bool ok = public_host_ok(host);
  switch (c.kind) {
    case HostClass::Kind::Invalid:
      if (ok) return "an invalid host passed";
      break;
    case HostClass::Kind::Ip: {
      if (ok == private_ip(c.ip)) return "an address passed that is private, or the other way round";
      const auto again = parse_ip(ip_text(c.ip));
      if (!again || !(*again == c.ip)) return "an address does not read back from its text";
      if (const auto* v6 = std::get_if<Ipv6>(&c.ip))
        if (auto v4 = embedded_v4(*v6); v4 && private_ip(c.ip) != v4_blocked(*v4))
          return "an IPv6 address judged apart from the IPv4 address it carries";
      break;
    }
    case HostClass::Kind::Name: {
      for (char ch : c.name)
        if (ch >= 'A' && ch <= 'Z') return "a name kept an upper-case letter";
      // (A "]" may stay: only the ones at the very end are removed, before
      // the final dots.)
      if (c.name.empty() || c.name.back() == '.' || c.name.front() == '[') return "a name kept its decorations";
      if (all_label_chars(c.name) && !same_class(classify_host(c.name), c))
        return "a classified name classifies otherwise";
      if (ok && local_name(c.name)) return "a local name passed";
      break;
    }
  }
  // Letter case never changes the verdict, nor does a final dot on a name.
  std::string upper(host);
  for (char& ch : upper)
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  if (public_host_ok(upper) != ok) return "letter case changed the verdict";
  // (Names of other characters never get this far: the configuration and
  // the URL parser refuse them first.)
  const bool plain_name = c.kind == HostClass::Kind::Name && all_label_chars(host);
  if (plain_name && public_host_ok(std::string(host) + ".") != ok) return "a final dot changed the verdict on a name";
  return "";
}

inline std::string check_url(std::string_view text) {
  auto u = url::parse(text);
  if (!u || !url_target_ok(*u)) return "";
  if (u->scheme != "https" || !u->host || !public_host_ok(*u->host)) return "a URL passed that is not a public https target";
  auto again = url::parse(u->href());
  if (!again || !url_target_ok(*again) || again->href() != u->href()) return "a passed URL does not read back the same";
  return "";
}

inline std::string check_redirect(std::string_view current, std::string_view location) {
  auto next = redirect_target(current, location);
  if (!next) return "";
  auto u = url::parse(*next);
  if (!u || !url_target_ok(*u)) return "a redirect leads to a URL that is not a public https target";
  if (u->href() != *next) return "a redirect target does not read back the same";
  // Where the redirect leads does not depend on the page it came from once
  // the Location is absolute.
  if (redirect_target("https://example.com/", *next) != next) return "an absolute redirect depends on its base";
  return "";
}

inline std::string fuzz_one(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto broke = check_host(text); !broke.empty()) return broke;
  if (auto broke = check_url(text); !broke.empty()) return broke;
  const size_t nl = text.find('\n');
  if (nl != std::string_view::npos) return check_redirect(text.substr(0, nl), text.substr(nl + 1));
  return "";
}

}  // namespace monitor::fuzz
