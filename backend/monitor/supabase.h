// The hosted database widget: each configured project's status and the age
// of its newest backup, asked of the platform's management API with the
// access token its own command-line tool keeps in the keychain.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "framework/json.h"
#include "monitor/config.h"
#include "monitor/records.h"

namespace monitor {

// The token held in a keychain password: plain, or "go-keyring-base64:"
// followed by its Base64 form; nothing when it is not a valid token.
std::optional<std::string> supabase_token_from_secret(std::string_view secret);

// A parsed JSON body, or the failed request's HTTP status (0: no usable answer).
// The hosted-database CLI's login token, read from the user's keychain (item
// "Supabase CLI" / "supabase"): nothing when there is no such item, its
// password is not a token, or the keychain does not answer in time.
// Blocking: run it on the pool for blocking work.
std::optional<std::string> read_supabase_token_blocking();

using SupaReply = std::variant<fw::Json, long>;
// Fetches an API path ("/v1/projects/<ref>") with the token.
using SupaGet = std::function<SupaReply(const std::string& path)>;

inline constexpr const char* kSupabaseApiBase = "https://api.supabase.com";

struct HttpClient;
// GET base + path with the token as a Bearer header, through the monitor's
// guarded client; the body is read up to 512 KiB.
SupaReply supa_get(const HttpClient& client, const std::string& base, const std::string& token,
                   const std::string& path);

Level project_status_level(std::string_view status);

struct SupabaseOut {
  WidgetOut widget;
  bool auth_failed = false;
};

// Projects one after another, one item each.
SupabaseOut collect_supabase_with(const SupaGet& get, const std::vector<SupabaseTarget>& targets,
                                  const std::optional<std::string>& token, uint32_t backup_hours, uint64_t now);

SupabaseOut collect_supabase(const std::vector<SupabaseTarget>& targets, const std::optional<std::string>& token,
                             uint32_t backup_hours, uint64_t now);

}  // namespace monitor
