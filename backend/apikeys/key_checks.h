// Checking one provider key against its provider: read the secret, make one
// or two read-only GET requests with it, and turn the answer into a verdict
// with whatever the provider tells of plan, quota, balance, owner and expiry.
// A check never changes anything at the provider, and the secret never
// leaves it.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "apikeys/api_err.h"
#include "framework/json.h"
#include "platform/http_client.h"

namespace api_keys {

using api_cost::ApiErr;
using api_cost::ApiResult;

struct Remaining {
  double used = 0;
  double limit = 0;
  double leftPct = 0;  // 0 to 100
  std::string unit;
  std::optional<uint64_t> resetsAt;
  bool operator==(const Remaining&) const = default;
};

struct Balance {
  double amount = 0;
  std::string unit;
  std::optional<uint64_t> resetsAt;
  bool operator==(const Balance&) const = default;
};

struct Outcome {
  std::string state;   // "ok", "warn", "error", "unknown"
  std::string detail;  // reason code
  std::optional<std::string> plan;
  std::optional<Remaining> remaining;
  std::optional<Balance> balance;
  std::optional<std::string> verifiedOwner;
  std::optional<uint64_t> expiresAt;

  // A state and a detail, everything else absent.
  static Outcome make(std::string state, std::string detail);
  // The detail is the error's code; the state follows from its kind.
  static Outcome from_err(const ApiErr& e);
};

enum class CheckKind {
  ElevenLabs,
  Gemini,
  AnthropicKey,
  AnthropicAdmin,
  OpenaiKey,
  OpenaiAdmin,
  Cloudflare,
  Meshy,
  MetaCapi,
  MetaAppId,
  MetaClientToken,
  Aws,
};
std::optional<CheckKind> check_kind(std::string_view service, std::string_view account);

// Reads the key and checks it. `now` is the view's start time.
ApiResult<Outcome> run_check(CheckKind kind, const std::string& service, const std::string& account, uint64_t now);

// ---- the pieces, for tests ----------------------------------------------

inline constexpr uint64_t kMaxCheckBody = 1'048'576;

// What every request of one check shares: 5 s to connect, 5 s in all, no
// proxy, no redirects.
struct Client {
  std::string protocols = "https";
  std::string ca_file;
};
ApiResult<Client> check_client();

using Headers = std::vector<platform::http::Header>;
// A response whose head arrived. The body was read up to the cap only for a
// 2xx status; a body that broke the cap or broke off is remembered, and
// read_limited reports it.
struct Reply {
  long status = 0;
  std::string body;
  std::optional<ApiErr> body_error;
};
// "no_key" when a header value is not a valid header value (a control
// character in a key), "network" when nothing came back.
ApiResult<Reply> send_get(const Client& c, const std::string& url, const Headers& headers);
// send_get, then the status: 2xx passes, 401/403 "auth", 429 "rate_limit",
// anything else "http_<status>".
ApiResult<Reply> get_ok(const Client& c, const std::string& url, const Headers& headers);
ApiResult<std::string> read_limited(const Reply& r);
ApiResult<fw::Json> read_json(const Reply& r);
ApiResult<fw::Json> get_json(const Client& c, const std::string& url, const Headers& headers);
// An error of the status alone (none for 2xx).
std::optional<ApiErr> status_error(long status);

// The object's text member "name", cleaned to 60 characters.
std::optional<std::string> json_name(const fw::Json& v);
// base + path, then the pairs form-encoded.
std::string fixed_url(std::string_view base, std::string_view path,
                      const std::vector<std::pair<std::string, std::string>>& query);
Headers anthropic_headers(const std::string& secret);
Headers bearer(const std::string& secret);

ApiResult<Outcome> parse_eleven(const fw::Json& v);
ApiResult<Outcome> parse_meshy(const fw::Json& v);
inline constexpr uint64_t kExpiringSecs = 1'209'600;  // 14 days
ApiResult<Outcome> parse_cloudflare_verify(const fw::Json& v, const std::string& detail, uint64_t now);
// Trimmed, exactly 32 digits or lower-case letters a to f.
std::optional<std::string> valid_cf_account_id(std::string_view text);

ApiResult<Outcome> cloudflare_outcome(const Client& c, const std::string& token, uint64_t now);
ApiResult<Outcome> meta_client_token_outcome(const Client& c, const std::string& account, const std::string& token);
ApiResult<Outcome> aws_outcome(const Client& c, const std::string& secret, uint64_t now);

// "YYYYMMDDThhmmssZ".
std::string amz_datetime(uint64_t unix_secs);
// AWS Signature Version 4 of a GET to "/" of STS in us-east-1 with the
// headers host and x-amz-date.
std::string sigv4_authorization(const std::string& access_key_id, const std::string& secret_access_key,
                                const std::string& canonical_query, const std::string& host,
                                const std::string& amz_date);
std::string hmac_sha256(std::string_view key, std::string_view message);
std::string sha256_hex(std::string_view data);
std::string hex(std::string_view bytes);

struct StsIdentity {
  std::string account;
  std::string arn;
};
std::optional<StsIdentity> parse_sts(std::string_view body);
std::optional<std::string> xml_tag(std::string_view text, std::string_view tag);
// "…1234 · name": the account's last four digits and the ARN's last segment.
std::optional<std::string> aws_owner_label(std::string_view account, std::string_view arn);
std::optional<uint64_t> parse_rfc3339(std::string_view text);

}  // namespace api_keys
