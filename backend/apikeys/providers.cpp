/*
 * Supplies the origin for each provider and builds the requests that carry a key to the two main
 * ones. Ordinary builds use fixed https origins, while test builds may swap in a loopback address
 * from the environment. The two main providers have their origin settled once, at first use; the
 * others are looked up on each call.
 */
#include "apikeys/providers.h"

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "framework/url/url.h"

namespace api_cost::providers {
namespace {

struct Base {
  std::string origin;
  std::string protocols = "https";
};

#ifdef ZK_TEST_BUILD
// A stand-in for a provider, only ever on this machine.
std::optional<Base> test_base(const char* variable) {
  const char* value = std::getenv(variable);
  if (!value || !*value) return std::nullopt;
  auto u = url::parse(value);
  // Takes a bare origin only: a path, query, fragment or user name makes the variable count as
  // unset, and the caller falls back to the public address.
  if (!u || (u->scheme != "http" && u->scheme != "https") || !u->host || u->path != "/" || u->query ||
      u->fragment || !u->username.empty())
    return std::nullopt;
  if (*u->host != "127.0.0.1" && *u->host != "[::1]") return std::nullopt;
  return Base{u->origin(), u->scheme};
}
#endif

// The statics are filled on the first call for either provider, so a variable changed later has no
// effect.
const Base& base(Provider p) {
  static const Base anthropic = [] {
#ifdef ZK_TEST_BUILD
    if (auto b = test_base("ZK_TEST_ANTHROPIC_ORIGIN")) return *b;
#endif
    return Base{"https://api.anthropic.com"};
  }();
  static const Base openai = [] {
#ifdef ZK_TEST_BUILD
    if (auto b = test_base("ZK_TEST_OPENAI_ORIGIN")) return *b;
#endif
    return Base{"https://api.openai.com"};
  }();
  return p == Provider::Anthropic ? anthropic : openai;
}

}  // namespace

std::string base_url(Provider p) { return base(p).origin; }

std::string base_url(KeyApi api) {
  struct Row {
    KeyApi api;
    const char* origin;
    const char* test_variable;
  };
  static constexpr Row rows[] = {
      {KeyApi::ElevenLabs, "https://api.elevenlabs.io", "ZK_TEST_ELEVENLABS_ORIGIN"},
      {KeyApi::Gemini, "https://generativelanguage.googleapis.com", "ZK_TEST_GEMINI_ORIGIN"},
      {KeyApi::Meshy, "https://api.meshy.ai", "ZK_TEST_MESHY_ORIGIN"},
      {KeyApi::MetaGraph, "https://graph.facebook.com", "ZK_TEST_META_ORIGIN"},
      {KeyApi::Cloudflare, "https://api.cloudflare.com", "ZK_TEST_CLOUDFLARE_ORIGIN"},
      {KeyApi::AwsSts, "https://sts.amazonaws.com", "ZK_TEST_STS_ORIGIN"},
  };
  for (const auto& r : rows) {
    if (r.api != api) continue;
#ifdef ZK_TEST_BUILD
    if (auto b = test_base(r.test_variable)) return b->origin;
#endif
    return r.origin;
  }
  // Reached only for a value without a row in the table; the caller then gets an empty origin.
  return {};
}

platform::http::Request request(Provider p, std::string method, std::string_view path_and_query,
                                std::string_view key) {
  platform::http::Request q;
  const Base& b = base(p);
  q.method = std::move(method);
  q.url = b.origin + std::string(path_and_query);
  q.protocols = b.protocols;
  // A redirect is not followed, so the key headers go to the chosen origin only.
  q.follow_redirects = false;
  if (p == Provider::Anthropic) {
    q.headers.emplace_back("x-api-key", std::string(key));
    q.headers.emplace_back("anthropic-version", kAnthropicVersion);
  } else {
    q.headers.emplace_back("Authorization", "Bearer " + std::string(key));
  }
  return q;
}

}  // namespace api_cost::providers
