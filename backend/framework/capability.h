// The capability check of the command edge: which commands a page may call,
// from which window and from which origin. It is checked before dispatch for every
// plugin command ("plugin:<plugin>|<command>") and for every command of a
// page that is not the application's own; the application's own commands
// from its own content pass through to the dispatcher and its local-origin
// guard.
//
// The edge (framework/edge.h) runs it for every host before dispatch; the
// application's own tables (config/capability.h) come in through the
// context. The names keep the namespace of the tables they check.
//
// Built once from compiled-in data and never changed, so every function here
// may be called from any thread without a lock.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/permissions.h"
#include "framework/json.h"
#include "framework/result.h"

namespace url {
struct Url;
}

namespace config {

enum class OriginKind { Local, Remote };

// Where a call comes from: the application's own content, or any other page
// (with that page's URL as text).
struct CallOrigin {
  OriginKind kind = OriginKind::Remote;
  std::string url;  // the page's URL; used for Remote
  static CallOrigin local() { return {OriginKind::Local, {}}; }
  static CallOrigin remote(std::string u) { return {OriginKind::Remote, std::move(u)}; }
};

// A URL pattern in the constructor-string form "proto://host[:port][/path][?search][#hash]"
// where '*' in a component matches any run of characters. A missing or
// empty search or hash, and a missing, empty or "/" path, match anything;
// so do a missing port, user name and password. Named groups, regular
// expressions and escapes are refused when compiling.
class UrlPattern {
 public:
  static fw::Result<UrlPattern> compile(std::string_view text);
  const std::string& text() const { return text_; }
  bool matches(const url::Url& u) const;
  bool matches(std::string_view url_text) const;  // false for text that is not a URL

 private:
  std::string text_;
  std::string protocol_, username_, password_, hostname_, port_, pathname_, search_, hash_;
};

// Glob over labels: '*' any run, '?' one character; everything else literal.
bool glob_match(std::string_view pattern, std::string_view text);

// The origin a grant admits: Local, or Remote with a compiled pattern.
struct GrantOrigin {
  OriginKind kind = OriginKind::Local;
  std::optional<UrlPattern> pattern;  // set for Remote
};

struct CommandGrant {
  GrantOrigin allowed_origin;
  std::vector<std::string> window_patterns;
  std::vector<std::string> webview_patterns;
  std::optional<uint64_t> scope_id;
};

struct CommandAuthority {
  PluginManifests plugin_manifests;
  // Command key → grants, ordered by byte order of the key.
  std::map<std::string, std::vector<CommandGrant>> allowed_commands;
  std::map<std::string, std::vector<CommandGrant>> denied_commands;
  std::map<uint64_t, std::vector<fw::Json>> command_scopes;
  std::map<std::string, std::vector<fw::Json>> global_scopes;

  // The grants of `key` that admit this origin and whose window patterns
  // match `window_label` or whose web-view patterns match `webview_label`,
  // in stored order; empty when the key is absent or nothing matches.
  std::vector<const CommandGrant*> grants_for(std::string_view key, std::string_view window_label,
                                              std::string_view webview_label, const CallOrigin& origin) const;
};

// A capability: the windows and origins it opens, and the permissions it
// grants by reference.
struct Capability {
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
  bool local = true;
  std::vector<std::string> remote_urls;
  std::vector<std::string> permissions;
};

// Expands the capability through the registry: for each allowed key one grant
// for Local (when admitted), then one per remote pattern, in that order.
// Fails on an unknown reference or a pattern that does not compile.
fw::Result<CommandAuthority> build_command_authority(const Capability& cap, const PluginManifests& registry);

inline constexpr std::string_view kAppContentScheme = "zk";
inline constexpr std::string_view kAppContentHost = "localhost";

// The origin of a call from a page showing `page_url`. Local: the content
// scheme on its host (zk://localhost/...), or any URL whose scheme is in
// `registered_schemes` (the URI schemes the application registered with the
// framework, such as "zebview"). Everything else, text that is not a URL and
// http(s) pages on localhost included, is Remote.
CallOrigin call_origin(std::string_view page_url, std::span<const std::string> registered_schemes = {});

// Checks a call before dispatch. Plugin commands, and every command from a
// Remote page, need a grant; an application command from local content is
// not checked here (the dispatcher's origin guard takes it). Refusal:
// "Command <command> not allowed by ACL". The web-view label defaults to
// the window label (one web view per window).
fw::Status authorize(const CommandAuthority& authority, std::string_view window_label, std::string_view page_url,
                     std::string_view command, std::span<const std::string> registered_schemes = {},
                     std::optional<std::string_view> webview_label = std::nullopt);
}  // namespace config
