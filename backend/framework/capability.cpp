/*
 * Decides whether a page may call a command from a given window and origin.
 * build_command_authority expands a capability into an allowed and a denied table, each mapping a
 * command to its grants. authorize classifies the page through call_origin, lets local application
 * commands pass, then looks in the denied table before the allowed one. Both lookups end in
 * grant_admits, which tests origin, URL pattern and labels in turn. Parsing a page URL or pattern
 * fails towards refusal.
 */
#include "framework/capability.h"

#include <algorithm>
#include <cctype>
#include <set>

#include "framework/panic.h"
#include "framework/url/url.h"

namespace config {
namespace {

// Folds byte by byte. The cast to unsigned char is needed because std::tolower is undefined for
// negative char values.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& ch : out) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return out;
}

// Iterative wildcard match with backtracking to the last '*': linear in
// practice and free of recursion depth limits for long URLs.
bool wildcard(std::string_view p, std::string_view t, bool single_char_wildcard) {
  // star is the position of the last '*' and mark the text index where its run currently ends. For
  // "a*c" against "abcc", the star first takes nothing, then grows over "b" and the first "c",
  // until the final "c" ends both strings.
  size_t pi = 0, ti = 0, star = std::string_view::npos, mark = 0;
  while (ti < t.size()) {
    if (pi < p.size() && (p[pi] == t[ti] || (single_char_wildcard && p[pi] == '?'))) {
      ++pi;
      ++ti;
    } else if (pi < p.size() && p[pi] == '*') {
      star = pi++;
      mark = ti;
    } else if (star != std::string_view::npos) {
      // On a mismatch the last star takes one more character and matching restarts just behind it.
      pi = star + 1;
      ti = ++mark;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  // Pattern left over after the text fails unless it was only stars: "ab*" matches "ab", "abc"
  // does not.
  return pi == p.size();
}

bool is_name_start(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == '$'; }

fw::Err bad_pattern(std::string_view text, std::string_view why) {
  return fw::err("invalid URL pattern \"" + std::string(text) + "\": " + std::string(why));
}

// substr clips to the length of a shorter command, so no size check is needed.
bool is_plugin_command(std::string_view command) { return command.substr(0, 7) == "plugin:"; }

std::string refusal(std::string_view command) {
  return "Command " + std::string(command) + " not allowed by ACL";
}

// A matching window label or a matching web-view label is enough. A grant with both lists empty
// admits nothing. The caller parses the page URL once and passes it in for all grants of a key.
bool grant_admits(const CommandGrant& g, std::string_view window_label, std::string_view webview_label,
                  const CallOrigin& origin, const std::optional<url::Url>& parsed) {
  if (g.allowed_origin.kind != origin.kind) return false;
  if (origin.kind == OriginKind::Remote) {
    // A remote page whose URL does not parse meets no denied grant here, but no allowed grant
    // either, so authorize still refuses it.
    if (!parsed || !g.allowed_origin.pattern || !g.allowed_origin.pattern->matches(*parsed)) return false;
  }
  for (const auto& w : g.window_patterns)
    if (glob_match(w, window_label)) return true;
  for (const auto& w : g.webview_patterns)
    if (glob_match(w, webview_label)) return true;
  return false;
}

}  // namespace

// Labels treat '?' as one character; URL components pass false, so there it stands for itself.
bool glob_match(std::string_view pattern, std::string_view text) { return wildcard(pattern, text, true); }

fw::Result<UrlPattern> UrlPattern::compile(std::string_view text) {
  for (char c : text)
    if (c == '(' || c == ')' || c == '{' || c == '}' || c == '\\')
      return bad_pattern(text, "groups and escapes are not supported");

  UrlPattern p;
  p.text_ = std::string(text);
  size_t sep = text.find("://");
  if (sep == std::string_view::npos || sep == 0) return bad_pattern(text, "no protocol");
  p.protocol_ = lower(text.substr(0, sep));
  for (char c : p.protocol_)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.' && c != '*')
      return bad_pattern(text, "bad protocol");

  // The parts are cut off one by one: "u:p@h:81/a?q#f" gives the authority "u:p@h:81" and leaves
  // "/a?q#f" for the path, search and hash.
  std::string_view rest = text.substr(sep + 3);
  size_t auth_end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, auth_end);
  // substr throws when started at npos, so a pattern ending with its host needs its own case.
  rest = auth_end == std::string_view::npos ? std::string_view{} : rest.substr(auth_end);

  // The last '@' ends the user info and the first ':' in it starts the password, so a password may
  // itself contain either character.
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
    std::string_view info = authority.substr(0, at);
    size_t colon = info.find(':');
    p.username_ = std::string(info.substr(0, colon));
    if (colon != std::string_view::npos) p.password_ = std::string(info.substr(colon + 1));
    authority = authority.substr(at + 1);
  }
  size_t port_colon = authority.rfind(':');
  // A ']' after the last colon means the colon belongs to a bracketed IPv6 host: "[::1]" has no
  // port, "[::1]:81" has port 81.
  if (port_colon != std::string_view::npos && authority.find(']', port_colon) == std::string_view::npos) {
    p.port_ = std::string(authority.substr(port_colon + 1));
    authority = authority.substr(0, port_colon);
    for (char c : p.port_)
      if (!std::isdigit(static_cast<unsigned char>(c)) && c != '*') return bad_pattern(text, "bad port");
  }
  p.hostname_ = lower(authority);
  if (p.hostname_.empty()) return bad_pattern(text, "no host");
  // The port is already gone, so a colon still here is legal only inside brackets: "a:b:81" leaves
  // "a:b" and is refused.
  if (p.hostname_.find(':') != std::string::npos && p.hostname_.front() != '[')
    return bad_pattern(text, "named groups are not supported");
  // A default port is the same as no port, as in a parsed URL.
  if (!p.port_.empty() && p.protocol_.find('*') == std::string::npos) {
    if (auto d = url::default_port(p.protocol_); d && std::to_string(*d) == p.port_) p.port_.clear();
  }

  // The hash must go before the search, since a '?' behind '#' belongs to the hash: "/a#b?c" has
  // the hash "b?c" and no search.
  size_t hash_at = rest.find('#');
  if (hash_at != std::string_view::npos) {
    p.hash_ = std::string(rest.substr(hash_at + 1));
    rest = rest.substr(0, hash_at);
  }
  size_t query_at = rest.find('?');
  if (query_at != std::string_view::npos) {
    p.search_ = std::string(rest.substr(query_at + 1));
    rest = rest.substr(0, query_at);
  }
  p.pathname_ = std::string(rest);
  // Only a colon before a letter, '_' or '$' is refused: "/a:1" compiles, "/a:id" does not.
  for (size_t i = 0; i + 1 < p.pathname_.size(); ++i)
    if (p.pathname_[i] == ':' && is_name_start(p.pathname_[i + 1]))
      return bad_pattern(text, "named groups are not supported");

  // Missing parts admit anything; a bare "/" path is read as "any path".
  if (p.search_.empty()) p.search_ = "*";
  if (p.hash_.empty()) p.hash_ = "*";
  if (p.pathname_.empty() || p.pathname_ == "/") p.pathname_ = "*";
  if (p.username_.empty()) p.username_ = "*";
  if (p.password_.empty()) p.password_ = "*";
  if (p.port_.empty()) p.port_ = "*";
  return p;
}

bool UrlPattern::matches(const url::Url& u) const {
  // Every component must match. An absent query or fragment is compared as empty text, which "*"
  // admits and "x=1" does not.
  return wildcard(protocol_, u.scheme, false) && wildcard(username_, u.username, false) &&
         wildcard(password_, u.password, false) && wildcard(hostname_, u.hostname(), false) &&
         wildcard(port_, u.port_text(), false) && wildcard(pathname_, u.path, false) &&
         wildcard(search_, u.query.value_or(""), false) && wildcard(hash_, u.fragment.value_or(""), false);
}

bool UrlPattern::matches(std::string_view url_text) const {
  auto u = url::parse(url_text);
  return u && matches(*u);
}

// The returned pointers lead into allowed_commands, so they hold only while this object lives and
// that table is unchanged.
std::vector<const CommandGrant*> CommandAuthority::grants_for(std::string_view key, std::string_view window_label,
                                                              std::string_view webview_label,
                                                              const CallOrigin& origin) const {
  std::vector<const CommandGrant*> out;
  auto it = allowed_commands.find(std::string(key));
  if (it == allowed_commands.end()) return out;
  std::optional<url::Url> parsed;
  if (origin.kind == OriginKind::Remote) parsed = url::parse(origin.url);
  for (const CommandGrant& g : it->second)
    if (grant_admits(g, window_label, webview_label, origin, parsed)) out.push_back(&g);
  return out;
}

fw::Result<CommandAuthority> build_command_authority(const Capability& cap, const PluginManifests& registry) {
  // Sets merge keys named by several permissions, so each key is stored once per table.
  std::set<std::string> allowed, denied;
  for (const auto& ref : cap.permissions) {
    auto e = expand_reference(registry, ref);
    if (!e) return fw::err(e.error());
    // Nothing in the application is scoped; a scoped grant would need scope
    // ids the checks below never consult, so refuse rather than drop it.
    if (!e->allow_scope.empty() || !e->deny_scope.empty())
      return fw::err("scoped permissions are not supported in a capability: " + ref);
    allowed.insert(e->allowed.begin(), e->allowed.end());
    denied.insert(e->denied.begin(), e->denied.end());
  }

  // With local off and no remote URLs this stays empty; the keys are then stored without grants
  // and admit nobody.
  std::vector<GrantOrigin> origins;
  if (cap.local) origins.push_back(GrantOrigin{OriginKind::Local, std::nullopt});
  for (const auto& text : cap.remote_urls) {
    auto pat = UrlPattern::compile(text);
    if (!pat) return fw::err(pat.error());
    origins.push_back(GrantOrigin{OriginKind::Remote, std::move(*pat)});
  }
  // Each key gets its own copy of the grants: local plus two remote URLs makes three. Denied keys
  // use the same list, so a denial reaches only this capability's origins, windows and web views.
  auto grants = [&] {
    std::vector<CommandGrant> gs;
    for (const auto& o : origins) gs.push_back(CommandGrant{o, cap.windows, cap.webviews, std::nullopt});
    return gs;
  };

  CommandAuthority a;
  a.plugin_manifests = registry;
  for (const auto& k : allowed) a.allowed_commands.emplace(k, grants());
  for (const auto& k : denied) a.denied_commands.emplace(k, grants());
  return a;
}

CallOrigin call_origin(std::string_view page_url, std::span<const std::string> registered_schemes) {
  auto u = url::parse(page_url);
  if (!u) return CallOrigin::remote(std::string(page_url));
  // The content scheme on another host is not local by this test, though it still is if the scheme
  // is registered.
  if (u->scheme == kAppContentScheme && u->host == kAppContentHost) return CallOrigin::local();
  for (const auto& s : registered_schemes)
    if (lower(s) == u->scheme) return CallOrigin::local();
  return CallOrigin::remote(std::string(page_url));
}

fw::Status authorize(const CommandAuthority& authority, std::string_view window_label, std::string_view page_url,
                     std::string_view command, std::span<const std::string> registered_schemes,
                     std::optional<std::string_view> webview_label) {
  CallOrigin origin = call_origin(page_url, registered_schemes);
  if (!is_plugin_command(command) && origin.kind == OriginKind::Local) return {};
  std::string_view view = webview_label.value_or(window_label);

  // Denials come first, so a command found in both tables is refused wherever a denied grant
  // applies.
  if (auto d = authority.denied_commands.find(std::string(command)); d != authority.denied_commands.end()) {
    std::optional<url::Url> parsed;
    if (origin.kind == OriginKind::Remote) parsed = url::parse(origin.url);
    for (const auto& g : d->second)
      if (grant_admits(g, window_label, view, origin, parsed)) return fw::err(fw::ErrorKind::Refused, refusal(command));
  }
  // An unknown command and one without a fitting grant look the same here and get the same refusal
  // text.
  if (authority.grants_for(command, window_label, view, origin).empty()) return fw::err(fw::ErrorKind::Refused, refusal(command));
  return {};
}

}  // namespace config
