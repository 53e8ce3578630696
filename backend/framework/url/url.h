// URL parsing and serialisation the way web browsers do it (the WHATWG URL
// rules), so that what the back end decides about a URL (is it local, is it on
// an allow-list, which origin is it) matches what the web view will load.
//
// Input is UTF-8; invalid sequences are read as U+FFFD, as a browser reading
// the same bytes would. Non-ASCII host names are mapped and converted to
// their ASCII ("xn--") form by the same IDNA rules browsers use.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace url {

struct Url {
  std::string scheme;  // lower case, without ':'
  std::string username, password;
  std::optional<std::string> host;  // domain lower-case ASCII, IPv4 dotted, IPv6 "[...]"
  std::optional<uint16_t> port;     // none when default for the scheme
  std::string path;                 // serialised path ("/a/b", or opaque path)
  std::optional<std::string> query;     // without '?'
  std::optional<std::string> fragment;  // without '#'
  bool opaque_path = false;

  std::string href() const;       // full serialisation
  std::string origin() const;     // "scheme://host[:port]" for http/https/ws/wss/ftp, else "null"
  std::string host_port() const;  // host plus ":port" when there is one
  bool is_special() const;

  // The same pieces as a browser's URL object shows them.
  std::string protocol() const { return scheme + ":"; }
  std::string hostname() const { return host.value_or(""); }
  std::string port_text() const { return port ? std::to_string(*port) : ""; }
  std::string search() const;  // "" or "?query"
  std::string hash() const;    // "" or "#fragment"

  bool operator==(const Url&) const = default;
};

// Parses `input`, resolving it against `base` when it is relative.
// No value when the text is not a URL (or names a host we refuse).
std::optional<Url> parse(std::string_view input, const Url* base = nullptr);

// 80 for http and ws, 443 for https and wss, 21 for ftp; none otherwise.
std::optional<uint16_t> default_port(std::string_view scheme);

// application/x-www-form-urlencoded, as used in query strings and form bodies.
// `query` is without the leading '?'. Names and values come back as UTF-8.
std::vector<std::pair<std::string, std::string>> form_decode(std::string_view query);
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& pairs);

// Decodes %XX escapes byte by byte; a '%' not followed by two hex digits stays.
std::string percent_decode(std::string_view);

}  // namespace url
