// Provider key checks against loopback stand-ins of every provider, and the
// pieces they are made of (dates, request signing, answers).
#include <gtest/gtest.h>

#include <functional>

#include "apikeys/key_checks.h"
#include "apikeys/tests/key_fakes.h"

namespace {

using api_keys::CheckKind;
using api_keys::Outcome;
using nlohmann::json;
using Recorded = http_fake::Recorded;

// The checks receive this time as an argument instead of reading the clock, so the 14-day expiry
// edge and the signing date stay the same on every run.
constexpr uint64_t kNow = 1'797'120'000;  // 2026-12-13T00:00:00Z
// The blanks inside Arn are there to be trimmed: the parsing test below expects the value without
// them.
const std::string kStsAnswerXml =
    "<GetCallerIdentityResponse xmlns=\"https://sts.amazonaws.com/doc/2011-06-15/\"><GetCallerIdentityResult>"
    "<Arn> arn:aws:iam::123456789012:user/deploy </Arn><UserId>AIDA</UserId><Account>123456789012</Account>"
    "</GetCallerIdentityResult></GetCallerIdentityResponse>";

// Reads two digits per byte, so "0b" becomes the single byte 11. An odd last digit is ignored, and
// std::stoi throws if a pair does not start with a hex digit.
std::string unhex(std::string_view h) {
  std::string out;
  for (size_t i = 0; i + 1 < h.size(); i += 2) out += static_cast<char>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16));
  return out;
}

struct Case {
  const char* name;
  std::string service, account;
  // May be empty, to test a missing secret, or hold a second item that the check looks up by
  // itself, such as the Cloudflare account id or the Meta app id.
  std::vector<std::tuple<std::string, std::string, std::string>> keys;  // service, account, secret
  std::string fake;
  // Replies in the order they are handed out. Where a row scripts two but expects one request, the
  // spare reply shows that no redirect or fallback was followed.
  json answers;
  std::string state, detail;
  // An exact count. Zero means the stored value was turned down before anything was sent, as with
  // the secret that has a line feed in its middle.
  size_t requests;
  // Checked on every request the stand-in received.
  std::vector<std::pair<std::string, std::string>> headers = {};
  // Extra checks on the outcome and the recorded requests. They index the requests directly, so
  // the loop runs them only once enough have arrived.
  std::function<void(const Outcome&, const std::vector<Recorded>&)> more = nullptr;
};

// The body travels as text, hence the dump; without an argument it is "{}". Rows that need a body
// that is not JSON build the object by hand.
json answer(int status, json body = json::object()) { return json{{"status", status}, {"body", body.dump()}}; }

TEST(KeyChecks, EveryProviderAgainstItsStandIn) {
  key_fakes::fakes();
  // A well-formed id of 32 lower-case hex digits. One row cuts it to 31 and another wraps it in
  // white space, to tell a refused id from a trimmed one.
  const std::string cf_id = "0123456789abcdef0123456789abcdef";
  std::vector<Case> cases = {
      {"OpenAI key accepted", "openai-api", "w", {{"openai-api", "w", " sk-good \n"}}, "openai",
       json::array({answer(200, {{"data", json::array()}})}), "ok", "key_ok", 1,
       {{"authorization", "Bearer sk-good"}},
       [](const Outcome&, const std::vector<Recorded>& r) { EXPECT_EQ(r[0].path, "/v1/models"); }},
      {"OpenAI secret holding a line feed", "openai-api", "w", {{"openai-api", "w", "sk-a\nb"}}, "openai",
       json::array({answer(200)}), "unknown", "no_key", 0},
      {"no secret stored", "openai-api", "w", {}, "openai", json::array({answer(200)}), "unknown", "no_key", 0},
      {"a redirect is not followed", "openai-api", "w", {{"openai-api", "w", "sk-good"}}, "openai",
       json::array({json{{"status", 302}, {"headers", {{"Location", "/v1/models"}}}}, answer(200)}), "error",
       "http_302", 1},
      {"OpenAI admin key", "openai-admin", "o", {{"openai-admin", "o", "adm"}}, "openai",
       json::array({answer(200)}), "ok", "key_ok", 1, {{"authorization", "Bearer adm"}},
       [](const Outcome&, const std::vector<Recorded>& r) { EXPECT_EQ(r[0].path, "/v1/organization/projects?limit=1"); }},
      {"Anthropic key slowed down", "anthropic-api", "a", {{"anthropic-api", "a", "ak"}}, "anthropic",
       json::array({answer(429)}), "warn", "rate_limit", 1, {{"x-api-key", "ak"}, {"anthropic-version", "2023-06-01"}},
       [](const Outcome&, const std::vector<Recorded>& r) {
         EXPECT_EQ(r[0].path, "/v1/models?limit=1");
         // The key goes in x-api-key alone; it must not be sent a second time as a bearer token.
         EXPECT_FALSE(r[0].header("authorization"));
       }},
      {"Anthropic admin names its organisation", "anthropic-admin", "a", {{"anthropic-admin", "a", "adm"}},
       "anthropic", json::array({answer(200, {{"name", " Zeb Works "}})}), "ok", "key_ok", 1,
       {{"x-api-key", "adm"}},
       [](const Outcome& o, const std::vector<Recorded>& r) {
         EXPECT_EQ(r[0].path, "/v1/organizations/me");
         // The answer holds " Zeb Works ", so the name is trimmed. In the next row the body cannot
         // be read, and the key still counts as accepted, only without an owner.
         EXPECT_EQ(o.verifiedOwner, "Zeb Works");
       }},
      {"Anthropic admin with an unreadable body stays ok", "anthropic-admin", "a", {{"anthropic-admin", "a", "adm"}},
       "anthropic", json::array({json{{"status", 200}, {"body", "not json"}}}), "ok", "key_ok", 1, {},
       [](const Outcome& o, const std::vector<Recorded>&) { EXPECT_EQ(o.verifiedOwner, std::nullopt); }},
      {"Gemini 400", "gemini-api-key", "", {{"gemini-api-key", "", "g"}}, "gemini", json::array({answer(400)}),
       "error", "auth", 1, {{"x-goog-api-key", "g"}},
       [](const Outcome&, const std::vector<Recorded>& r) { EXPECT_EQ(r[0].path, "/v1beta/models?pageSize=1"); }},
      {"Gemini 403", "gemini-api-key-work", "x", {{"gemini-api-key-work", "x", "g"}}, "gemini",
       json::array({answer(403)}), "error", "auth", 1},
      {"Gemini 503", "zeb-korvane", "GEMINI_API_KEY", {{"zeb-korvane", "GEMINI_API_KEY", "g"}}, "gemini",
       json::array({answer(503)}), "unknown", "http_503", 1},
      {"Gemini list read", "gemini-api-key", "", {{"gemini-api-key", "", "g"}}, "gemini",
       json::array({answer(200, {{"models", json::array()}})}), "ok", "list_ok", 1},
      {"Gemini list not JSON", "gemini-api-key", "", {{"gemini-api-key", "", "g"}}, "gemini",
       json::array({json{{"status", 200}, {"body", "<html>"}}}), "unknown", "response_invalid", 1},
      {"ElevenLabs used up", "elevenlabs-api", "e", {{"elevenlabs-api", "e", "xi"}}, "elevenlabs",
       json::array({answer(200, {{"character_count", 1000}, {"character_limit", 1000}, {"tier", "creator!"}}) }),
       "error", "exhausted", 1, {{"xi-api-key", "xi"}},
       [](const Outcome& o, const std::vector<Recorded>& r) {
         EXPECT_EQ(r[0].path, "/v1/user/subscription");
         // A failing ASSERT leaves just this lambda, so the remaining rows still run.
         ASSERT_TRUE(o.remaining);
         // 1,000 of 1,000 characters are used, which leaves 0 percent and turns an accepted key
         // into an error.
         EXPECT_EQ(o.remaining->leftPct, 0);
         EXPECT_EQ(o.remaining->unit, "credits");
         EXPECT_EQ(o.plan, "creator");
       }},
      {"ElevenLabs limit 0", "elevenlabs-api", "e", {{"elevenlabs-api", "e", "xi"}}, "elevenlabs",
       json::array({answer(200, {{"character_count", 0}, {"character_limit", 0}})}), "unknown", "response_invalid", 1},
      {"ElevenLabs past due", "elevenlabs-api", "e", {{"elevenlabs-api", "e", "xi"}}, "elevenlabs",
       json::array({answer(200, {{"character_count", 10}, {"character_limit", 1000}, {"status", "past_due"},
                                  {"next_character_count_reset_unix", 1800000000}})}),
       "warn", "sub_past_due", 1, {},
       [](const Outcome& o, const std::vector<Recorded>&) {
         ASSERT_TRUE(o.remaining);
         // 10 of 1,000 used leaves 99 percent. The row still expects a warning, so an overdue
         // subscription outweighs a nearly full allowance; in the next row 850.5 used leaves 14.95
         // percent, which warns as low.
         EXPECT_EQ(o.remaining->leftPct, 99);
         EXPECT_EQ(o.remaining->resetsAt, 1800000000u);
       }},
      {"ElevenLabs low", "elevenlabs-api", "e", {{"elevenlabs-api", "e", "xi"}}, "elevenlabs",
       json::array({answer(200, {{"character_count", 850.5}, {"character_limit", 1000}, {"status", "active"}})}),
       "warn", "low", 1},
      {"Meshy empty", "meshy-api", "m", {{"meshy-api", "m", "msy"}}, "meshy", json::array({answer(200, {{"balance", 0}})}),
       "warn", "empty_balance", 1, {{"authorization", "Bearer msy"}},
       [](const Outcome& o, const std::vector<Recorded>& r) {
         EXPECT_EQ(r[0].path, "/openapi/v1/balance");
         ASSERT_TRUE(o.balance);
         // Zero is a valid balance that only warns, whereas the -1 of the next row makes the whole
         // answer invalid.
         EXPECT_EQ(o.balance->amount, 0);
       }},
      {"Meshy negative", "meshy-api", "m", {{"meshy-api", "m", "msy"}}, "meshy",
       json::array({answer(200, {{"balance", -1}})}), "unknown", "response_invalid", 1},
      {"Meshy resets in milliseconds", "meshy-api", "m", {{"meshy-api", "m", "msy"}}, "meshy",
       json::array({answer(200, {{"balance", 12.5}, {"monthly_resets_at", 1700000000000}})}), "ok", "key_ok", 1, {},
       [](const Outcome& o, const std::vector<Recorded>&) {
         ASSERT_TRUE(o.balance);
         EXPECT_EQ(o.balance->amount, 12.5);
         EXPECT_EQ(o.balance->resetsAt, 1700000000u);
       }},
      {"announced 2,000,000 bytes", "meshy-api", "m", {{"meshy-api", "m", "msy"}}, "meshy",
       json::array({json{{"status", 200}, {"body", "{}"}, {"length", 2000000}}}), "unknown", "response_large", 1},
      {"Cloudflare expiring in exactly 14 days", "cloudflare-api", "token", {{"cloudflare-api", "token", "cft"}},
       "cloudflare",
       json::array({answer(200, {{"result", {{"status", "active"}, {"expires_on", "2026-12-27T00:00:00Z"}}}})}),
       "warn", "expiring", 1, {{"authorization", "Bearer cft"}},
       [](const Outcome& o, const std::vector<Recorded>& r) {
         EXPECT_EQ(r[0].path, "/client/v4/user/tokens/verify");
         // 14 days of 86,400 seconds are 1,209,600. An expiry exactly that far away still warns,
         // and the next row, one second later, is ok.
         EXPECT_EQ(o.expiresAt, kNow + 1'209'600);
       }},
      {"Cloudflare one second later", "cloudflare-api", "token", {{"cloudflare-api", "token", "cft"}}, "cloudflare",
       json::array({answer(200, {{"result", {{"status", "active"}, {"expires_on", "2026-12-27T00:00:01Z"}}}})}), "ok",
       "cf_user_token", 1, {},
       [](const Outcome& o, const std::vector<Recorded>&) { EXPECT_EQ(o.expiresAt, kNow + 1'209'601); }},
      {"Cloudflare 401 with a 31-character account id", "cloudflare-api", "token",
       {{"cloudflare-api", "token", "cft"}, {"cloudflare-api", "account-id", cf_id.substr(1)}}, "cloudflare",
       json::array({answer(401), answer(200, {{"result", {{"status", "active"}}}})}), "error", "auth", 1},
      {"Cloudflare account token", "cloudflare-api", "token",
       {{"cloudflare-api", "token", "cft"}, {"cloudflare-api", "account-id", " " + cf_id + "\n"}}, "cloudflare",
       json::array({answer(401), answer(200, {{"result", {{"status", "active"}}}})}), "ok", "cf_account_token", 2,
       {{"authorization", "Bearer cft"}},
       [cf_id](const Outcome& o, const std::vector<Recorded>& r) {
         // The first reply was 401, so the check asked again on the account path, using the stored
         // id without its surrounding white space. With the 31-character id of the row before, it
         // stopped after one request.
         EXPECT_EQ(r[1].path, "/client/v4/accounts/" + cf_id + "/tokens/verify");
         // The answer has no expires_on, which must leave the expiry empty, not zero.
         EXPECT_EQ(o.expiresAt, std::nullopt);
       }},
      {"Cloudflare token disabled", "cloudflare-api", "token", {{"cloudflare-api", "token", "cft"}}, "cloudflare",
       json::array({answer(200, {{"result", {{"status", "disabled"}}}})}), "error", "auth", 1},
      {"Meta client token without a prefix", "meta-app", "-client-token", {{"meta-app", "-client-token", "ct"}},
       "meta", json::array({answer(200)}), "warn", "pair_missing", 0},
      {"Meta client token without its app id", "meta-app", "shop-client-token",
       {{"meta-app", "shop-client-token", "ct"}, {"meta-app", "shop-app-id", "12a"}}, "meta",
       json::array({answer(200)}), "warn", "pair_missing", 0},
      {"Meta client token with its app id", "meta-app", "shop-client-token",
       {{"meta-app", "shop-client-token", " ct "}, {"meta-app", "shop-app-id", "1234\n"}}, "meta",
       json::array({answer(200)}), "ok", "key_ok", 1, {{"authorization", "Bearer 1234|ct"}},
       [](const Outcome&, const std::vector<Recorded>& r) { EXPECT_EQ(r[0].path, "/1234?fields=name"); }},
      {"Meta client token refused with 400", "meta-app", "shop-client-token",
       {{"meta-app", "shop-client-token", "ct"}, {"meta-app", "shop-app-id", "1234"}}, "meta",
       json::array({answer(400)}), "error", "auth", 1},
      {"Meta app id names its app", "meta-app", "shop-app-id", {{"meta-app", "shop-app-id", "1234"}}, "meta",
       json::array({answer(200, {{"name", "Shop"}, {"id", "1234"}})}), "ok", "app_found", 1, {},
       [](const Outcome& o, const std::vector<Recorded>& r) {
         EXPECT_EQ(o.verifiedOwner, "Shop");
         // Looking up an app id needs no token, so none may be sent. The client token rows differ:
         // they send the app id and the token joined by a bar.
         EXPECT_FALSE(r[0].header("authorization"));
       }},
      {"Meta app id not digits", "meta-app", "shop-app-id", {{"meta-app", "shop-app-id", "shop"}}, "meta",
       json::array({answer(200)}), "unknown", "response_invalid", 0},
      {"Meta conversions token", "meta-capi", "pixel", {{"meta-capi", "pixel", "cap"}}, "meta",
       json::array({answer(400)}), "error", "auth", 1, {{"authorization", "Bearer cap"}},
       [](const Outcome&, const std::vector<Recorded>& r) { EXPECT_EQ(r[0].path, "/me"); }},
      {"AWS secret not JSON", "zeb-media-s3", "m", {{"zeb-media-s3", "m", "AKIA:secret"}}, "sts",
       json::array({answer(200)}), "unknown", "response_invalid", 0},
      {"AWS XML answer", "zeb-media-s3", "m",
       {{"zeb-media-s3", "m", R"({"accessKeyId":"AKIDTEST","secretAccessKey":"s3cr3t/+x"})"}}, "sts",
       json::array({json{{"status", 200}, {"body", kStsAnswerXml}}}), "ok", "key_ok", 1,
       {{"x-amz-date", "20261213T000000Z"}, {"accept", "application/json"}},
       [](const Outcome& o, const std::vector<Recorded>& r) {
         // The label is an ellipsis, the last four digits of the account, a middle dot and the
         // last part of the ARN, so 123456789012 with user/deploy gives 9012 and deploy.
         EXPECT_EQ(o.verifiedOwner, "\u20269012 \u00b7 deploy");
         // The same query text goes into the signature compared below, so a change in the order of
         // its parameters has to be made in both places.
         EXPECT_EQ(r[0].path, "/?Action=GetCallerIdentity&Version=2011-06-15");
         // Signed for the host the request went to, at the view's time.
         EXPECT_EQ(r[0].header("authorization"),
                   api_keys::sigv4_authorization("AKIDTEST", "s3cr3t/+x", "Action=GetCallerIdentity&Version=2011-06-15",
                                                 r[0].header("host").value_or("?"), "20261213T000000Z"));
       }},
      {"AWS JSON answer", "zeb-media-s3", "m", {{"zeb-media-s3", "m", R"({"accessKeyId":"A","secretAccessKey":"S"})"}},
       "sts",
       json::array({answer(200, {{"GetCallerIdentityResponse",
                                  {{"GetCallerIdentityResult",
                                    {{"Account", "123456789012"}, {"Arn", "arn:aws:sts::123456789012:assumed-role/r/ci"}}}}}})}),
       "ok", "key_ok", 1, {},
       [](const Outcome& o, const std::vector<Recorded>&) { EXPECT_EQ(o.verifiedOwner, "\u20269012 \u00b7 ci"); }},
      {"AWS ARN ending in a slash", "zeb-media-s3", "m",
       {{"zeb-media-s3", "m", R"({"accessKeyId":"A","secretAccessKey":"S"})"}}, "sts",
       json::array({json{{"status", 200},
                         {"body", "<Arn>arn:aws:iam::123456789012:user/</Arn><Account>123456789012</Account>"}}}),
       "unknown", "response_invalid", 1},
      {"AWS refused", "zeb-media-s3", "m", {{"zeb-media-s3", "m", R"({"accessKeyId":"A","secretAccessKey":"S"})"}},
       "sts", json::array({answer(403)}), "error", "auth", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this an item of an earlier row, such as an account id, could feed the fallback of a
    // later one.
    key_fakes::clear_keys();
    for (const auto& [s, a, secret] : c.keys) key_fakes::put_key(s, a, secret);
    // "openai" and "anthropic" return the same server, so its script and its request log both have
    // to be reset for each row.
    auto& srv = key_fakes::server(c.fake);
    srv.script(provider_fake::fresh(c.answers));
    srv.clear_requests();
    auto kind = api_keys::check_kind(c.service, c.account);
    ASSERT_TRUE(kind);
    auto r = api_keys::run_check(*kind, c.service, c.account, kNow);
    // A check can end in an error instead of an outcome. Converting it lets the table describe
    // both with one state and detail, so a scripted 503 reads as unknown with http_503.
    Outcome o = r ? *r : Outcome::from_err(r.error());
    EXPECT_EQ(o.state, c.state);
    EXPECT_EQ(o.detail, c.detail);
    auto got = srv.requests();
    EXPECT_EQ(got.size(), c.requests);
    // Applied to each recorded request, so the second Cloudflare call has to carry the bearer
    // token as well.
    for (const auto& req : got) {
      EXPECT_EQ(req.method, "GET");
      for (const auto& [name, value] : c.headers) EXPECT_EQ(req.header(name), value) << name;
    }
    // With fewer requests than expected the count above has already failed, and r[0] or r[1] could
    // lie outside the vector.
    if (c.more && got.size() >= c.requests) c.more(o, got);
  }
  // The file store belongs to a HOME shared with other tests, so no keys are left in it.
  key_fakes::clear_keys();
}

TEST(KeyChecks, KindsByServiceAndAccount) {
  struct Case {
    const char* service;
    const char* account;
    // Empty for an item that has no check of its own. The Cloudflare account id is one: the token
    // check reads it, but it is not checked by itself.
    std::optional<CheckKind> kind;
  } cases[] = {
      {"elevenlabs-api", "", CheckKind::ElevenLabs},   {"gemini-api-key-x", "a", CheckKind::Gemini},
      {"zeb-korvane", "GEMINI_API_KEY", CheckKind::Gemini}, {"zeb-korvane", "OTHER", std::nullopt},
      {"cloudflare-api", "token", CheckKind::Cloudflare},   {"cloudflare-api", "account-id", std::nullopt},
      {"meta-app", "a-app-id", CheckKind::MetaAppId},       {"meta-app", "a-client-token", CheckKind::MetaClientToken},
      {"meta-app", "a-secret", std::nullopt},               {"meta-capi", "x", CheckKind::MetaCapi},
      {"zeb-media-s3", "x", CheckKind::Aws},                {"openai-admin", "x", CheckKind::OpenaiAdmin},
      {"anthropic-admin", "x", CheckKind::AnthropicAdmin},  {"unknown", "x", std::nullopt},
  };
  // Some services are decided by name alone and others by account too: "meta-app" gives an app id
  // check or a client token check depending on the account's ending, and nothing for "a-secret".
  for (const auto& c : cases) EXPECT_EQ(api_keys::check_kind(c.service, c.account), c.kind) << c.service << "/" << c.account;
}

TEST(KeyChecks, ErrorsBecomeOutcomes) {
  using K = api_cost::ApiErr::Kind;
  // The status rows fix the border between 499 and 500: below it the outcome is an error, from it
  // on unknown. A redirect falls on the error side, which matches the 302 row of the provider
  // table.
  struct Case {
    api_cost::ApiErr err;
    const char* state;
    const char* detail;
  } cases[] = {
      {{K::Auth}, "error", "auth"},
      {api_cost::ApiErr::http(404), "error", "http_404"},
      {api_cost::ApiErr::http(499), "error", "http_499"},
      {api_cost::ApiErr::http(500), "unknown", "http_500"},
      {api_cost::ApiErr::http(302), "error", "http_302"},
      {{K::RateLimit}, "warn", "rate_limit"},
      {{K::NoKey}, "unknown", "no_key"},
      {{K::Network}, "unknown", "network"},
      {{K::ResponseLarge}, "unknown", "response_large"},
      {{K::Internal}, "unknown", "internal"},
  };
  for (const auto& c : cases) {
    auto o = Outcome::from_err(c.err);
    EXPECT_EQ(o.state, c.state) << c.detail;
    EXPECT_EQ(o.detail, c.detail);
  }
}

TEST(KeyChecks, Rfc3339Times) {
  // Offsets are subtracted to reach UTC: 09:00 at +09:00 is this very instant, while 00:00 at
  // +09:00 lies 32,400 seconds before it.
  const uint64_t z = 1'797'120'000;
  // The parser is lenient in some places and strict in others. A space or a small t may separate
  // date and time, and text after Z is ignored, but text after a numeric offset is refused. Second
  // 60 counts on into the next minute, and a fraction is dropped yet needs at least one digit.
  struct Case {
    const char* text;
    // Optional because 0 is a real result, the first second of 1970. One minute earlier would be
    // negative, which the unsigned type cannot hold, so that row expects no value.
    std::optional<uint64_t> want;
  } cases[] = {
      {"2026-12-13T00:00:00Z", z},
      {"2026-12-13T09:00:00+09:00", z},
      {"2026-12-13T00:00:00+09:00", z - 9 * 3600},
      {"2026-12-12T15:00:00-09:00", z},
      {"2026-12-13t00:00:00z", z},
      {"2026-12-13 00:00:00Z", z},
      {"2026-12-13T00:00:00.123456Z", z},
      {"2026-12-13T00:00:00Zanything", z},
      {"2026-12-13T00:00:60Z", z + 60},
      {"2026-12-13T00:00:0Z", std::nullopt},    // 19 bytes
      {"2026-12-13T00:00:00", std::nullopt},     // no zone
      {"2026-12-13T00:00:00+09:00x", std::nullopt},
      {"2026-12-13T00:00:00+0900", std::nullopt},
      {"2026-13-13T00:00:00Z", std::nullopt},
      {"2026-12-32T00:00:00Z", std::nullopt},
      {"2026-12-13T24:00:00Z", std::nullopt},
      {"2026-12-13T00:60:00Z", std::nullopt},
      {"2026-12-13T00:00:00.Z", std::nullopt},
      {"2026-12-13T00:00:00\xC3\xA9", std::nullopt},
      {"1970-01-01T00:00:00+00:01", std::nullopt},  // before 1970
      {"1970-01-01T00:00:00Z", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(api_keys::parse_rfc3339(c.text), c.want) << c.text;
}

TEST(KeyChecks, HmacMatchesRfc4231) {
  // The 131-byte keys are longer than the 64-byte block of SHA-256, so HMAC has to hash them
  // first; the shorter keys take the path that pads them instead.
  struct Case {
    std::string key, data, mac;
  } cases[] = {
      {std::string(20, '\x0b'), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"Jefe", "what do ya want for nothing?", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {std::string(20, '\xaa'), std::string(50, '\xdd'),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {unhex("0102030405060708090a0b0c0d0e0f10111213141516171819"), std::string(50, '\xcd'),
       "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {std::string(131, '\xaa'),
       "This is a test using a larger than block-size key and a larger than block-size data. The key needs to be "
       "hashed before being used by the HMAC algorithm.",
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
  };
  // The expected values are lower-case text, so this also fixes the letter case that hex()
  // produces.
  for (const auto& c : cases) EXPECT_EQ(api_keys::hex(api_keys::hmac_sha256(c.key, c.data)), c.mac);
}

TEST(KeyChecks, RequestSigningMatchesAnIndependentSigner) {
  // Written by Python's hmac and hashlib from the same inputs.
  struct Case {
    // The date is used twice, whole as x-amz-date and cut to its first eight digits in the
    // credential scope, so 20150830T123600Z gives 20150830. The host is signed with its port,
    // which the second row covers.
    const char *akid, *secret, *host, *date, *want;
  } cases[] = {
      {"AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", "sts.amazonaws.com", "20150830T123600Z",
       "AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20150830/us-east-1/sts/aws4_request, SignedHeaders=host;x-amz-date, "
       "Signature=bf7e30cceae581ea22f5fcd38f36caf23994090eea970be4bee5de65334b2803"},
      {"AKIAZEBTEST0000", "s3cr3t/with+chars", "127.0.0.1:8443", "20261213T000000Z",
       "AWS4-HMAC-SHA256 Credential=AKIAZEBTEST0000/20261213/us-east-1/sts/aws4_request, "
       "SignedHeaders=host;x-amz-date, Signature=73cf370f5fd7f539e47ddfdbede3258706a0e57afca7b19fc41f7a38b98d037a"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(api_keys::sigv4_authorization(c.akid, c.secret, "Action=GetCallerIdentity&Version=2011-06-15", c.host,
                                            c.date),
              c.want);
  // The first two times are the dates signed in the table above, which ties the formatter to the
  // signer. Zero checks that small fields are padded with zeros.
  EXPECT_EQ(api_keys::amz_datetime(1'797'120'000), "20261213T000000Z");
  EXPECT_EQ(api_keys::amz_datetime(1'440'938'160), "20150830T123600Z");
  EXPECT_EQ(api_keys::amz_datetime(0), "19700101T000000Z");
}

TEST(KeyChecks, StsAnswersAndOwnerLabels) {
  // The first match wins at any depth and its text is trimmed, so the nested " x " is returned and
  // not the later "y".
  EXPECT_EQ(api_keys::xml_tag("<a><b> x </b></a><b>y</b>", "b"), "x");
  // A closing tag counts only after its opening tag; in the wrong order there is no value.
  EXPECT_EQ(api_keys::xml_tag("</b><b>", "b"), std::nullopt);
  auto xml = api_keys::parse_sts(kStsAnswerXml);
  ASSERT_TRUE(xml);
  EXPECT_EQ(xml->account, "123456789012");
  EXPECT_EQ(xml->arn, "arn:aws:iam::123456789012:user/deploy");
  // JSON without the members is not read again as XML.
  EXPECT_FALSE(api_keys::parse_sts(R"({"Account":"123456789012","Arn":"arn:x:y/z"})"));
  // Both tags are complete here, yet the stray 0xFF byte between them is enough to refuse the
  // whole answer.
  EXPECT_FALSE(api_keys::parse_sts("<Account>1</Account>\xff<Arn>a</Arn>"));
  struct Case {
    // The account must be twelve digits, so eleven digits or a trailing letter give no label. The
    // name follows the last slash, or the last colon when there is no slash, as with root; an
    // empty name gives no label either.
    const char *account, *arn;
    std::optional<std::string> label;
  } cases[] = {
      {"123456789012", "arn:aws:iam::123456789012:user/deploy", "\u20269012 \u00b7 deploy"},
      {"123456789012", "arn:aws:iam::123456789012:root", "\u20269012 \u00b7 root"},
      {"123456789012", "arn:aws:iam::123456789012:user/", std::nullopt},
      {"12345678901", "arn:aws:iam::12345678901:user/x", std::nullopt},
      {"12345678901a", "arn:aws:iam::x:user/x", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(api_keys::aws_owner_label(c.account, c.arn), c.label) << c.arn;
}

TEST(KeyChecks, CloudflareAccountIds) {
  const std::string id = "0123456789abcdef0123456789abcdef";
  // The trimmed id is returned, not just accepted, so a caller can put it straight into a request
  // path.
  EXPECT_EQ(api_keys::valid_cf_account_id(" " + id + "\n"), id);
  EXPECT_EQ(api_keys::valid_cf_account_id(id.substr(1)), std::nullopt);
  EXPECT_EQ(api_keys::valid_cf_account_id(id + "0"), std::nullopt);
  std::string upper = id;
  // Position 10 holds "a", so only the letter case changes and the refusal cannot come from the
  // length or the digit.
  upper[10] = 'A';
  EXPECT_EQ(api_keys::valid_cf_account_id(upper), std::nullopt);
  // A token that expired but still reports active is about to run out.
  auto o = api_keys::parse_cloudflare_verify(
      json{{"result", {{"status", "active"}, {"expires_on", "2020-01-01T00:00:00Z"}}}}, "cf_user_token", kNow);
  ASSERT_TRUE(o.ok());
  EXPECT_EQ(o->detail, "expiring");
  // The horizon saturates instead of wrapping round.
  auto far = api_keys::parse_cloudflare_verify(
      json{{"result", {{"status", "active"}, {"expires_on", "2030-01-01T00:00:00Z"}}}}, "d", UINT64_MAX - 5);
  ASSERT_TRUE(far.ok());
  // Adding 14 days to a time 5 below the maximum would wrap to 1,209,594. The 2030 expiry would
  // then lie beyond the horizon and look fine; with the sum held at the maximum it lies within and
  // warns.
  EXPECT_EQ(far->state, "warn");
  // A well-formed answer is not enough: a status such as "gone" yields an error instead of an
  // outcome.
  EXPECT_FALSE(api_keys::parse_cloudflare_verify(json{{"result", {{"status", "gone"}}}}, "d", kNow).ok());
}

}  // namespace
