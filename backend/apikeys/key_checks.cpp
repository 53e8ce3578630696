/*
 * Tests a stored API key by sending a small GET request to its provider and turning the answer
 * into an Outcome: a state, a detail code and, where the answer gives them, an owner, plan, quota,
 * balance or expiry. A service and account name select a CheckKind, and run_check reads the key,
 * builds the client and dispatches on that kind. Requests pass through send_get, and the status is
 * judged before a body is read as JSON or XML. Failures travel as ApiErr, which from_err can fold
 * into an Outcome. No state is kept between calls, and the current time is passed in, so the
 * answer parsers can run without a network or a clock.
 */
#include "apikeys/key_checks.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>

#include <fmt/format.h>

#include "apikeys/key_inventory.h"
#include "apikeys/providers.h"
#include "framework/civil_date.h"
#include "framework/text.h"
#include "framework/url/url.h"
#include "monitor/health.h"
#include "platform/http_client.h"

namespace api_keys {
namespace {

using api_cost::providers::KeyApi;
using api_cost::providers::Provider;
using Kind = ApiErr::Kind;

// Used both for connecting and for the whole request, so a slow connection eats into the same five
// seconds.
constexpr std::chrono::milliseconds kRequestTimeout{5'000};
constexpr uint64_t kSecondsLimit = 100'000'000'000ULL;  // larger counts are milliseconds

ApiErr invalid() { return ApiErr{Kind::ResponseInvalid}; }

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// True for an empty string as well, so callers test for emptiness or ask for a fixed length
// themselves.
bool all_digits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// 1 to 20 ASCII digits once trimmed: an app id.
std::optional<std::string> app_id(std::string_view secret) {
  std::string t(secret);
  while (!t.empty() && std::isspace(static_cast<unsigned char>(t.back()))) t.pop_back();
  size_t i = 0;
  while (i < t.size() && std::isspace(static_cast<unsigned char>(t[i]))) ++i;
  t.erase(0, i);
  // The result becomes a path segment of a URL that is not escaped, so anything but digits has to
  // be refused here.
  if (t.empty() || t.size() > 20 || !all_digits(t)) return std::nullopt;
  return t;
}

// Keeps ASCII letters, digits, "-" and "_", at most 24 of them.
std::string plan_chars(std::string_view s) {
  std::string out;
  for (char c : s) {
    // Other characters are dropped rather than refused, so the cap counts kept characters, not
    // those read.
    if (out.size() == 24) break;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_')
      out += c;
  }
  return out;
}

// A missing member, a number written as a string and a value that is not finite all give nullopt,
// which lets callers compare and divide without further tests.
std::optional<double> finite_number(const fw::Json& v, const char* member) {
  auto it = v.find(member);
  if (it == v.end() || !it->is_number()) return std::nullopt;
  double d = it->get<double>();
  if (!std::isfinite(d)) return std::nullopt;
  return d;
}

// A non-negative integer member (unsigned or a non-negative signed one).
std::optional<uint64_t> whole_number(const fw::Json& v, const char* member) {
  auto it = v.find(member);
  if (it == v.end()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<uint64_t>();
  // The signed value is tested before the cast, since -1 would otherwise turn into a huge unsigned
  // count. A number with a fraction part matches neither branch and is refused.
  if (it->is_number_integer() && it->get<int64_t>() >= 0) return static_cast<uint64_t>(it->get<int64_t>());
  return std::nullopt;
}

std::string base(Provider p) { return api_cost::providers::base_url(p); }
std::string base(KeyApi a) { return api_cost::providers::base_url(a); }

// A status 400 that means a refused key for this provider.
ApiResult<Reply> get_ok_400_auth(const Client& c, const std::string& url, const Headers& headers) {
  auto r = send_get(c, url, headers);
  if (!r) return r;
  // Must come before status_error, which would report 400 as a plain HTTP failure instead of a
  // refused key.
  if (r->status == 400) return ApiErr{Kind::Auth};
  if (auto e = status_error(r->status)) return *e;
  return r;
}

ApiResult<Outcome> ok(const char* detail) { return Outcome::make("ok", detail); }

// Here the stored secret is the app id itself, so it goes into the path and no authorization
// header is sent. A readable name in the answer is what proves that the app exists.
ApiResult<Outcome> graph_app(const Client& c, const std::string& secret) {
  auto id = app_id(secret);
  if (!id) return invalid();
  auto v = get_json(c, fixed_url(base(KeyApi::MetaGraph), "/" + *id, {{"fields", "name"}}), {});
  if (!v) return v.error();
  // For an answer that is not an object the iterator is only a placeholder; the next condition
  // tests is_object first and returns before looking at it.
  auto it = v->is_object() ? v->find("name") : v->end();
  if (!v->is_object() || it == v->end() || !it->is_string()) return invalid();
  Outcome o = Outcome::make("ok", "app_found");
  o.verifiedOwner = json_name(*v);
  return o;
}

}  // namespace

Outcome Outcome::make(std::string state, std::string detail) {
  Outcome o;
  o.state = std::move(state);
  o.detail = std::move(detail);
  return o;
}

// Separates a verdict on the key from a failure to get one. Kinds without a case, such as Network,
// stay "unknown", because they say nothing about the key.
Outcome Outcome::from_err(const ApiErr& e) {
  const char* state = "unknown";
  switch (e.kind) {
    case Kind::Auth: state = "error"; break;
    // A 404 gives "error", while a 503 gives "unknown" because the provider itself failed.
    case Kind::Http: state = e.status < 500 ? "error" : "unknown"; break;
    case Kind::RateLimit: state = "warn"; break;
    default: break;
  }
  return make(state, e.code());
}

// Maps a keychain entry to its check, or to nullopt when there is none for it. Some services need
// the account too, because one service name holds several kinds of secret.
std::optional<CheckKind> check_kind(std::string_view service, std::string_view account) {
  if (service == "elevenlabs-api") return CheckKind::ElevenLabs;
  // A prefix match: the prefix is 14 characters long, so "gemini-api-key-2" is accepted too. A
  // shorter name simply compares unequal.
  if (service.substr(0, 14) == "gemini-api-key") return CheckKind::Gemini;
  if (service == "zeb-korvane" && account == "GEMINI_API_KEY") return CheckKind::Gemini;
  if (service == "anthropic-api") return CheckKind::AnthropicKey;
  if (service == "anthropic-admin") return CheckKind::AnthropicAdmin;
  if (service == "openai-api") return CheckKind::OpenaiKey;
  if (service == "openai-admin") return CheckKind::OpenaiAdmin;
  if (service == "cloudflare-api" && account == "token") return CheckKind::Cloudflare;
  if (service == "meshy-api") return CheckKind::Meshy;
  if (service == "meta-capi") return CheckKind::MetaCapi;
  if (service == "meta-app" && ends_with(account, "-app-id")) return CheckKind::MetaAppId;
  if (service == "meta-app" && ends_with(account, "-client-token")) return CheckKind::MetaClientToken;
  if (service == "zeb-media-s3") return CheckKind::Aws;
  return std::nullopt;
}

ApiResult<Client> check_client() {
  Client c;
#ifdef ZK_TEST_BUILD
  // Loopback stand-ins of the providers, over plain HTTP or HTTPS with a
  // certificate of a test authority.
  c.protocols = "http,https";
  // An unset or empty variable leaves the client's default certificate authorities in place.
  if (const char* ca = std::getenv("ZK_TEST_PROVIDER_CA"); ca && *ca) c.ca_file = ca;
#endif
  return c;
}

// Gives nullopt for success. Redirects are not followed, so a 302 arrives here as well and becomes
// an HTTP error like 404 or 500.
std::optional<ApiErr> status_error(long status) {
  if (status >= 200 && status <= 299) return std::nullopt;
  if (status == 401 || status == 403) return ApiErr{Kind::Auth};
  if (status == 429) return ApiErr{Kind::RateLimit};
  // The clamp keeps the narrowing cast from wrapping an odd status into a valid-looking one.
  return ApiErr::http(static_cast<uint16_t>(std::clamp<long>(status, 0, 65535)));
}

// Returns a Reply for any status once the response head has arrived; judging the status is left to
// the caller. A failure while reading the body is stored in the Reply instead of failing the call.
ApiResult<Reply> send_get(const Client& c, const std::string& url, const Headers& headers) {
  // A key with a line break or another control character cannot travel in
  // a header; it counts as unreadable rather than as a failed request.
  for (const auto& [name, value] : headers)
    if (!platform::http::header_value_ok(value)) return ApiErr{Kind::NoKey};
  platform::http::Request q;
  q.url = url;
  q.headers = headers;
  q.connect_timeout = kRequestTimeout;
  q.total_timeout = kRequestTimeout;
  q.max_body = kMaxCheckBody;
  q.skip_error_body = true;
  // The headers carry the key, so a redirect must not take them to another address.
  q.follow_redirects = false;
  q.protocols = c.protocols;
  q.ca_file = c.ca_file;
  auto r = platform::http::send(q);
  // Without a head there is no status to judge, so this is the one transport failure that ends the
  // call here.
  if (!r.head_received) return ApiErr{Kind::Network};
  Reply out;
  out.status = r.status;
  out.body = std::move(r.body);
  // Checks that need only the status never look at body_error, so a body that is too large or cut
  // off does not spoil their result. It surfaces in read_limited.
  if (r.error == platform::http::Error::TooLarge) out.body_error = ApiErr{Kind::ResponseLarge};
  else if (!r.ok()) out.body_error = ApiErr{Kind::Network};
  return out;
}

ApiResult<Reply> get_ok(const Client& c, const std::string& url, const Headers& headers) {
  auto r = send_get(c, url, headers);
  if (!r) return r;
  if (auto e = status_error(r->status)) return *e;
  return r;
}

// The gate to the body: an error stored by send_get comes out here, before partial text can be
// parsed. A body of exactly kMaxCheckBody bytes still passes.
ApiResult<std::string> read_limited(const Reply& r) {
  if (r.body_error) return *r.body_error;
  if (r.body.size() > kMaxCheckBody) return ApiErr{Kind::ResponseLarge};
  return r.body;
}

ApiResult<fw::Json> read_json(const Reply& r) {
  auto body = read_limited(r);
  if (!body) return body.error();
  // Parsing with exceptions turned off marks bad text as discarded, so malformed JSON becomes an
  // ordinary ResponseInvalid.
  auto v = fw::Json::parse(*body, nullptr, false);
  if (v.is_discarded()) return invalid();
  return v;
}

ApiResult<fw::Json> get_json(const Client& c, const std::string& url, const Headers& headers) {
  auto r = get_ok(c, url, headers);
  if (!r) return r.error();
  return read_json(*r);
}

std::optional<std::string> json_name(const fw::Json& v) {
  if (!v.is_object()) return std::nullopt;
  auto it = v.find("name");
  if (it == v.end() || !it->is_string()) return std::nullopt;
  // The name comes from the provider's answer, so it goes through safe_text with a limit of 60
  // before it is shown as an owner.
  return safe_text(it->get<std::string>(), 60);
}

// Only the query is encoded. The path is appended as it stands, so a variable part must be
// validated first, as app_id and valid_cf_account_id do. An empty query adds no "?".
std::string fixed_url(std::string_view base_url, std::string_view path,
                      const std::vector<std::pair<std::string, std::string>>& query) {
  std::string out(base_url);
  out += path;
  if (!query.empty()) out += "?" + url::form_encode(query);
  return out;
}

Headers anthropic_headers(const std::string& secret) {
  return {{"x-api-key", secret}, {"anthropic-version", api_cost::providers::kAnthropicVersion}};
}

Headers bearer(const std::string& secret) { return {{"authorization", "Bearer " + secret}}; }

// Reads a character quota. The limit and the used count are required; plan, status and reset time
// are optional and are left out when unusable.
ApiResult<Outcome> parse_eleven(const fw::Json& v) {
  if (!v.is_object()) return invalid();
  auto limit = finite_number(v, "character_limit");
  auto used = finite_number(v, "character_count");
  // A limit of zero has to be refused because the percentage below divides by it.
  if (!limit || *limit <= 0 || !used || *used < 0) return invalid();
  std::optional<std::string> plan;
  if (auto it = v.find("tier"); it != v.end() && it->is_string())
    if (auto p = plan_chars(it->get<std::string>()); !p.empty()) plan = p;
  std::optional<uint64_t> resets = whole_number(v, "next_character_count_reset_unix");
  // Zero stands for no reset time; kept as it is, it would read as the start of 1970.
  if (resets == 0u) resets.reset();
  std::string status;
  if (auto it = v.find("status"); it != v.end() && it->is_string()) status = plan_chars(it->get<std::string>());
  // With 8,500 of 10,000 used, 15 percent is left, which gives "low" below. With 12,000 used the
  // formula gives -20, and the clamp makes that 0.
  const double left = std::clamp((*limit - *used) / *limit * 100.0, 0.0, 100.0);
  Outcome o;
  // The order sets the priority: a used-up quota outranks a troubled subscription, which outranks
  // a low quota. A missing status is not held against the key. In each case the plan and the quota
  // figures are still attached.
  if (*limit <= *used) o = Outcome::make("error", "exhausted");
  else if (!status.empty() && status != "active" && status != "trialing" && status != "free")
    o = Outcome::make("warn", "sub_" + status);
  else if (left < 20) o = Outcome::make("warn", "low");
  else o = Outcome::make("ok", "ok");
  o.plan = plan;
  o.remaining = Remaining{*used, *limit, left, "credits", resets};
  return o;
}

// Only the balance is required. A reset time that is missing or cannot be read is left out without
// failing the check.
ApiResult<Outcome> parse_meshy(const fw::Json& v) {
  if (!v.is_object()) return invalid();
  auto balance = finite_number(v, "balance");
  if (!balance || *balance < 0) return invalid();
  std::optional<uint64_t> resets;
  if (auto it = v.find("monthly_resets_at"); it != v.end()) {
    if (it->is_string()) {
      // The reset time may be a date text or a count, and both end up as Unix seconds.
      resets = parse_rfc3339(it->get<std::string>());
    } else if (auto n = whole_number(v, "monthly_resets_at"); n && *n > 0) {
      // 1,780,000,000 is kept as seconds, while 1,780,000,000,000 is over the limit and is divided
      // down to the same value.
      resets = *n <= kSecondsLimit ? *n : *n / 1000;
    }
  }
  Outcome o = *balance == 0 ? Outcome::make("warn", "empty_balance") : Outcome::make("ok", "key_ok");
  o.balance = Balance{*balance, "credits", resets};
  return o;
}

// The caller supplies the detail for a good token, so one parser serves both user and account
// tokens. Only the listed status words are accepted; any other is an invalid answer rather than a
// guess about the key.
ApiResult<Outcome> parse_cloudflare_verify(const fw::Json& v, const std::string& detail, uint64_t now) {
  if (!v.is_object()) return invalid();
  auto result = v.find("result");
  if (result == v.end() || !result->is_object()) return invalid();
  auto status = result->find("status");
  if (status == result->end() || !status->is_string()) return invalid();
  const std::string s = status->get<std::string>();
  if (s == "expired" || s == "disabled") return Outcome::make("error", "auth");
  if (s != "active") return invalid();
  std::optional<uint64_t> expires;
  if (auto e = result->find("expires_on"); e != result->end() && e->is_string()) expires = parse_rfc3339(e->get<std::string>());
  if (!expires) return Outcome::make("ok", detail);
  uint64_t horizon = 0;
  // A sum past the range is pinned to the largest value; a wrapped, small horizon would hide
  // tokens that are about to expire.
  if (__builtin_add_overflow(now, kExpiringSecs, &horizon)) horizon = UINT64_MAX;
  // The comparison also holds for a date already past, so a token still reported as active then
  // gets "expiring" too.
  Outcome o = *expires <= horizon ? Outcome::make("warn", "expiring") : Outcome::make("ok", detail);
  o.expiresAt = expires;
  return o;
}

// Accepts exactly 32 lower-case hex digits after trimming. The id is put into a URL path without
// escaping, so upper-case letters, slashes and anything else are refused.
std::optional<std::string> valid_cf_account_id(std::string_view text) {
  std::string t = text::lossy_utf8(text);
  std::u32string chars = text::trim_white_space(text::decode_lossy(t));
  if (chars.size() != 32) return std::nullopt;
  std::string out;
  for (char32_t c : chars) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
    out += static_cast<char>(c);
  }
  return out;
}

// Tries the token as a user token first, then as a token of the account whose id is stored under
// "account-id".
ApiResult<Outcome> cloudflare_outcome(const Client& c, const std::string& token, uint64_t now) {
  const std::string cf = base(KeyApi::Cloudflare);
  auto first = get_json(c, fixed_url(cf, "/client/v4/user/tokens/verify", {}), bearer(token));
  if (first) return parse_cloudflare_verify(*first, "cf_user_token", now);
  // Only a refusal suggests another sort of token. A timeout or a server error says nothing about
  // that, so it is returned at once without a second request.
  if (first.error().kind != Kind::Auth) return first.error();
  // Not a user token: maybe a token of the account kept beside it.
  auto account = read_key("cloudflare-api", "account-id");
  // Without a usable account id the first refusal stands, so the caller sees the token's failure
  // and not a missing helper entry.
  if (!account) return ApiErr{Kind::Auth};
  auto id = valid_cf_account_id(account->text);
  if (!id) return ApiErr{Kind::Auth};
  auto second = get_json(c, fixed_url(cf, "/client/v4/accounts/" + *id + "/tokens/verify", {}), bearer(token));
  if (!second) return second.error();
  return parse_cloudflare_verify(*second, "cf_account_token", now);
}

// A client token can only be tested together with its app id, which is looked up under a matching
// account name. A missing or malformed partner is a warning, since the token itself was never
// tried.
ApiResult<Outcome> meta_client_token_outcome(const Client& c, const std::string& account, const std::string& token) {
  constexpr std::string_view suffix = "-client-token";
  if (!ends_with(account, suffix) || account.size() == suffix.size()) return Outcome::make("warn", "pair_missing");
  // "shop-client-token" leads to "shop-app-id". An account that is only the suffix has no name to
  // pair by and was turned away above.
  const std::string paired = account.substr(0, account.size() - suffix.size()) + "-app-id";
  auto pair = read_key("meta-app", paired);
  if (!pair) return Outcome::make("warn", "pair_missing");
  auto id = app_id(pair->text);
  if (!id) return Outcome::make("warn", "pair_missing");
  // The app id and the token joined by "|" form the credential. The answer's body is not read; a
  // success status is enough.
  auto r = get_ok_400_auth(c, fixed_url(base(KeyApi::MetaGraph), "/" + *id, {{"fields", "name"}}),
                           bearer(*id + "|" + token));
  if (!r) return r.error();
  return Outcome::make("ok", "key_ok");
}

std::string hex(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  // The unsigned loop variable keeps bytes from 0x80 up from becoming negative, and the zero
  // padding gives each byte two digits.
  for (unsigned char b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

std::string sha256_hex(std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
  return hex(std::string_view(reinterpret_cast<char*>(md), len));
}

// Returns the 32 raw bytes, not hex, because the signing steps feed one result in as the key of
// the next.
std::string hmac_sha256(std::string_view key, std::string_view message) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // HMAC hashes a key longer than the block itself.
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(message.data()),
       message.size(), md, &len);
  return std::string(reinterpret_cast<char*>(md), len);
}

// Writes the time in UTC. 1,780,000,000 is day 20,601 with 73,600 seconds left over, which gives
// 20260528T202640Z.
std::string amz_datetime(uint64_t unix_secs) {
  const int64_t days = static_cast<int64_t>(unix_secs / 86'400);
  const uint64_t rest = unix_secs % 86'400;
  const auto d = fw::civil_from_days(days);
  return fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}Z", d.year, d.month, d.day, rest / 3600, rest / 60 % 60,
                     rest % 60);
}

// Builds a Signature Version 4 header for a GET of "/" with an empty body. The query, host and
// date must match what is sent byte for byte, and the query must already be encoded and sorted by
// name, or the service computes another signature.
std::string sigv4_authorization(const std::string& access_key_id, const std::string& secret_access_key,
                                const std::string& canonical_query, const std::string& host,
                                const std::string& amz_date) {
  auto trim = [](std::string s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
    size_t i = 0;
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    return s.substr(i);
  };
  // The names must be in alphabetical order and list the same headers, in the same order, as
  // canonical_headers.
  const std::string signed_headers = "host;x-amz-date";
  const std::string canonical_headers = "host:" + trim(host) + "\nx-amz-date:" + trim(amz_date) + "\n";
  // The header block ends in its own line break, so the one added after it makes the blank line
  // the format requires. The last part is the hash of the empty body.
  const std::string canonical_request = "GET\n/\n" + canonical_query + "\n" + canonical_headers + "\n" +
                                        signed_headers + "\n" + sha256_hex("");
  // The day in the scope and in the key derivation is cut from amz_date, so the two cannot
  // disagree with the signed time.
  const std::string day = amz_date.substr(0, 8);
  const std::string scope = day + "/us-east-1/sts/aws4_request";
  const std::string to_sign = "AWS4-HMAC-SHA256\n" + amz_date + "\n" + scope + "\n" + sha256_hex(canonical_request);
  // The key is narrowed step by step: day, region, service, then the fixed ending. This order must
  // match the order of the parts in scope.
  std::string key = hmac_sha256("AWS4" + secret_access_key, day);
  for (const char* part : {"us-east-1", "sts", "aws4_request"}) key = hmac_sha256(key, part);
  return "AWS4-HMAC-SHA256 Credential=" + access_key_id + "/" + scope + ", SignedHeaders=" + signed_headers +
         ", Signature=" + hex(hmac_sha256(key, to_sign));
}

// Returns the trimmed text of the first element with this name. The opening tag must carry no
// attributes, and entities are not decoded.
std::optional<std::string> xml_tag(std::string_view text, std::string_view tag) {
  const std::string open = "<" + std::string(tag) + ">", close = "</" + std::string(tag) + ">";
  auto a = text.find(open);
  if (a == std::string_view::npos) return std::nullopt;
  a += open.size();
  auto b = text.find(close, a);
  if (b == std::string_view::npos) return std::nullopt;
  std::string out;
  for (char32_t c : text::trim_white_space(text::decode_lossy(text.substr(a, b - a)))) text::append_utf8(out, c);
  return out;
}

// Accepts the identity answer as JSON or XML. A body that parses as JSON is judged as JSON only:
// if the expected members are missing, XML is not tried.
std::optional<StsIdentity> parse_sts(std::string_view body) {
  auto v = fw::Json::parse(body, nullptr, false);
  if (!v.is_discarded()) {
    const fw::Json* r = nullptr;
    if (v.is_object()) {
      auto a = v.find("GetCallerIdentityResponse");
      if (a != v.end() && a->is_object()) {
        auto b = a->find("GetCallerIdentityResult");
        if (b != a->end() && b->is_object()) r = &*b;
      }
    }
    if (!r) return std::nullopt;
    auto acc = r->find("Account"), arn = r->find("Arn");
    if (acc == r->end() || !acc->is_string() || arn == r->end() || !arn->is_string()) return std::nullopt;
    return StsIdentity{acc->get<std::string>(), arn->get<std::string>()};
  }
  if (!text::is_utf8(body)) return std::nullopt;
  auto acc = xml_tag(body, "Account"), arn = xml_tag(body, "Arn");
  if (!acc || !arn) return std::nullopt;
  return StsIdentity{*acc, *arn};
}

// Shortens the identity to the last four account digits and the last part of the ARN. Account
// 123456789012 with an ARN ending in ":user/deploy" gives "…9012 · deploy". An ARN that ends in a
// separator has no last part and gives nullopt.
std::optional<std::string> aws_owner_label(std::string_view account, std::string_view arn) {
  if (account.size() != 12 || !all_digits(account)) return std::nullopt;
  auto cut = arn.find_last_of("/:");
  std::string_view last = cut == std::string_view::npos ? arn : arn.substr(cut + 1);
  if (last.empty()) return std::nullopt;
  return safe_text("\u2026" + std::string(account.substr(8)) + " \u00b7 " + std::string(last), 60);
}

// The stored secret is a JSON object holding both halves of the key pair. The check signs a
// request that asks whose keys they are, so success also yields the owner.
ApiResult<Outcome> aws_outcome(const Client& c, const std::string& secret, uint64_t now) {
  auto v = fw::Json::parse(secret, nullptr, false);
  if (v.is_discarded() || !v.is_object()) return invalid();
  auto id = v.find("accessKeyId"), key = v.find("secretAccessKey");
  if (id == v.end() || !id->is_string() || id->get<std::string>().empty() || key == v.end() || !key->is_string() ||
      key->get<std::string>().empty())
    return invalid();
  // Computed once, because the same text is both signed and sent as x-amz-date.
  const std::string date = amz_datetime(now);
  // This is the signed form of the query; the pairs passed to fixed_url below must encode to
  // exactly this text, in this order.
  const std::string query = "Action=GetCallerIdentity&Version=2011-06-15";
  const std::string sts = base(KeyApi::AwsSts);
  auto u = url::parse(sts);
  if (!u || !u->host) return ApiErr{Kind::Network};
  const std::string auth =
      sigv4_authorization(id->get<std::string>(), key->get<std::string>(), query, u->host_port(), date);
  auto r = get_ok(c, fixed_url(sts, "/", {{"Action", "GetCallerIdentity"}, {"Version", "2011-06-15"}}),
                  {{"authorization", auth}, {"x-amz-date", date}, {"accept", "application/json"}});
  if (!r) return r.error();
  auto body = read_limited(*r);
  if (!body) return body.error();
  auto who = parse_sts(*body);
  if (!who) return invalid();
  auto label = aws_owner_label(who->account, who->arn);
  if (!label) return invalid();
  Outcome o = Outcome::make("ok", "key_ok");
  o.verifiedOwner = label;
  return o;
}

// Reads a date with a time and zone into Unix seconds. The shortest accepted form, such as
// 2026-05-28T20:26:40Z, has 20 characters, which also makes the fixed positions below valid to
// index.
std::optional<uint64_t> parse_rfc3339(std::string_view t) {
  if (t.size() < 20) return std::nullopt;
  if (!std::all_of(t.begin(), t.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) return std::nullopt;
  auto num = [&](size_t at, size_t n) -> std::optional<int64_t> {
    // The bounds test comes first, so asking for digits past the end gives nullopt instead of
    // reading there.
    if (at + n > t.size() || !all_digits(t.substr(at, n))) return std::nullopt;
    int64_t v = 0;
    for (size_t i = 0; i < n; ++i) v = v * 10 + (t[at + i] - '0');
    return v;
  };
  auto year = num(0, 4), month = num(5, 2), day = num(8, 2), h = num(11, 2), mi = num(14, 2), s = num(17, 2);
  if (!year || !month || !day || !h || !mi || !s) return std::nullopt;
  if (t[4] != '-' || t[7] != '-' || (t[10] != 'T' && t[10] != 't' && t[10] != ' ') || t[13] != ':' || t[16] != ':')
    return std::nullopt;
  // Second 60 is let through for leap seconds and counts as the first second of the next minute.
  if (*month < 1 || *month > 12 || *day < 1 || *day > 31 || *h > 23 || *mi > 59 || *s > 60) return std::nullopt;
  size_t i = 19;
  // A fraction is skipped and not rounded, but a dot needs at least one digit after it.
  if (i < t.size() && t[i] == '.') {
    ++i;
    const size_t digits = i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
    if (i == digits) return std::nullopt;
  }
  if (i >= t.size()) return std::nullopt;
  int64_t offset = 0;
  if (t[i] == 'Z' || t[i] == 'z') {
    // Whatever follows the zone letter is not looked at.
  } else if (t[i] == '+' || t[i] == '-') {
    auto oh = num(i + 1, 2), om = num(i + 4, 2);
    // Both numbers are tested before the colon between them is read, since their presence proves
    // that the text reaches that far. An offset must also end the text.
    if (!oh || !om || t[i + 3] != ':' || i + 6 != t.size()) return std::nullopt;
    offset = (*oh * 3600 + *om * 60) * (t[i] == '+' ? 1 : -1);
  } else {
    return std::nullopt;
  }
  // Local time minus its offset is UTC: 22:26:40+02:00 becomes 20:26:40Z.
  const int64_t secs = fw::days_from_civil(*year, *month, *day) * 86'400 + *h * 3600 + *mi * 60 + *s - offset;
  // Times before 1970 cannot be held in the unsigned result.
  if (secs < 0) return std::nullopt;
  return static_cast<uint64_t>(secs);
}

// Reads the key before anything is sent, so a missing key fails without a request. Cloudflare and
// client token checks may read a second entry of their own.
ApiResult<Outcome> run_check(CheckKind kind, const std::string& service, const std::string& account, uint64_t now) {
  auto secret = read_key(service, account);
  if (!secret) return secret.error();
  auto client = check_client();
  if (!client) return ApiErr{Kind::Network};
  const Client& c = *client;
  const std::string& key = secret->text;
  switch (kind) {
    case CheckKind::ElevenLabs: {
      auto v = get_json(c, fixed_url(base(KeyApi::ElevenLabs), "/v1/user/subscription", {}), {{"xi-api-key", key}});
      if (!v) return v.error();
      return parse_eleven(*v);
    }
    case CheckKind::Gemini: {
      // Uses send_get rather than get_ok so that the 400 can be told apart before the general
      // status test.
      auto r = send_get(c, fixed_url(base(KeyApi::Gemini), "/v1beta/models", {{"pageSize", "1"}}),
                        {{"x-goog-api-key", key}});
      if (!r) return r.error();
      // This service answers a key it does not know with 400.
      if (r->status == 400) return Outcome::make("error", "auth");
      if (auto e = status_error(r->status)) return *e;
      // Unlike the checks that stop at the status, this one also requires a body that is valid
      // JSON.
      auto v = read_json(*r);
      if (!v) return v.error();
      return ok("list_ok");
    }
    case CheckKind::AnthropicKey: {
      auto r = get_ok(c, fixed_url(base(Provider::Anthropic), api_cost::providers::kAnthropicModels, {{"limit", "1"}}),
                      anthropic_headers(key));
      if (!r) return r.error();
      return ok("key_ok");
    }
    case CheckKind::AnthropicAdmin: {
      auto r = get_ok(c, fixed_url(base(Provider::Anthropic), api_cost::providers::kAnthropicMe, {}),
                      anthropic_headers(key));
      if (!r) return r.error();
      Outcome o = Outcome::make("ok", "key_ok");
      // The status has already proved the key, so an unreadable body only leaves the owner empty.
      if (auto v = read_json(*r)) o.verifiedOwner = json_name(*v);
      return o;
    }
    case CheckKind::OpenaiKey: {
      auto r = get_ok(c, fixed_url(base(Provider::OpenAI), api_cost::providers::kOpenAIModels, {}), bearer(key));
      if (!r) return r.error();
      return ok("key_ok");
    }
    case CheckKind::OpenaiAdmin: {
      auto r = get_ok(c, fixed_url(base(Provider::OpenAI), api_cost::providers::kOpenAIProjects, {{"limit", "1"}}),
                      bearer(key));
      if (!r) return r.error();
      return ok("key_ok");
    }
    case CheckKind::Meshy: {
      auto v = get_json(c, fixed_url(base(KeyApi::Meshy), "/openapi/v1/balance", {}), bearer(key));
      if (!v) return v.error();
      return parse_meshy(*v);
    }
    case CheckKind::MetaCapi: {
      auto r = get_ok_400_auth(c, fixed_url(base(KeyApi::MetaGraph), "/me", {}), bearer(key));
      if (!r) return r.error();
      return ok("key_ok");
    }
    case CheckKind::MetaAppId: return graph_app(c, key);
    case CheckKind::MetaClientToken: return meta_client_token_outcome(c, account, key);
    case CheckKind::Cloudflare: return cloudflare_outcome(c, key, now);
    case CheckKind::Aws: return aws_outcome(c, key, now);
  }
  // Reached only when kind holds a value that none of the cases names.
  return ApiErr{Kind::Internal};
}

}  // namespace api_keys
