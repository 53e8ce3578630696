// Switching an Anthropic key on or off (from the spend panel, or by the
// refresh when a service is over budget), the append-only audit log of every
// attempt, and the summary of the two admin keys for the keys view.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apikeys/api_states.h"
#include "apikeys/spend_fetch.h"
#include "apikeys/spend_view.h"

namespace api_cost {

inline constexpr const char* kAuditFile = "api-cost-audit.log";

struct FoundKey {
  KeyInfo key;
  std::string slug;
  double monthUsd = 0;
};
// The first key of that id in a service's Anthropic cell, in view order.
std::optional<FoundKey> find_key(const View& view, std::string_view key_id);

// POST {"status": "active"|"inactive"}; the answer must echo the status.
ApiStatus anthropic_set_status(const Client& c, std::string_view admin_key, std::string_view key_id, bool active);

// Every key of that id in every scope gets the status.
void set_cached_status(std::vector<Scope>& scopes, std::string_view key_id, const std::string& status);

// "YYYY-MM-DDThh:mm:ssZ\twho\talias\taction\n", the fields cleaned.
std::string audit_line(uint64_t now, std::string_view who, std::string_view alias, std::string_view action);
// Appends to api-cost-audit.log (mode 0600); failures are swallowed.
void append_audit(const std::filesystem::path& dir, const std::string& line);

struct AdminStatus {
  std::string provider;  // "anthropic", "openai"
  std::string state;     // "ok", "failed", "notConnected"
  std::optional<std::string> error;
  std::optional<uint64_t> lastSuccess;
  double monthUsd = 0;
};
// Anthropic, then OpenAI; empty when the view cannot be built.
std::vector<AdminStatus> admin_status(ApiCostState& state);

// The body of api_cost_key_set_status after the origin check: the view, or
// an ApiErr code, "openai_no_disable", "not_confirmed" or "unknown_key".
fw::Result<View> key_set_status(ApiCostState& state, const std::string& provider, const std::string& key_id,
                                bool active, bool confirmed);

}  // namespace api_cost
