// The two providers' admin and model interfaces as the spend fetch, the key
// switch and the key checks call them: base addresses, paths and the headers
// that carry a key. Query parameters, paging and the reading of answers stay
// with each caller.
#pragma once
#include <string>
#include <string_view>

#include "platform/http_client.h"

namespace api_cost::providers {

enum class Provider { Anthropic, OpenAI };

// "https://api.anthropic.com" and "https://api.openai.com". A test build
// takes ZK_TEST_ANTHROPIC_ORIGIN and ZK_TEST_OPENAI_ORIGIN instead, each
// an http or https origin on a loopback address (anything else is ignored).
std::string base_url(Provider p);

// The other providers whose keys the keys view checks.
enum class KeyApi { ElevenLabs, Gemini, Meshy, MetaGraph, Cloudflare, AwsSts };
// Their public API origins. A test build takes ZK_TEST_ELEVENLABS_ORIGIN,
// ZK_TEST_GEMINI_ORIGIN, ZK_TEST_MESHY_ORIGIN, ZK_TEST_META_ORIGIN,
// ZK_TEST_CLOUDFLARE_ORIGIN and ZK_TEST_STS_ORIGIN, on the same terms.
std::string base_url(KeyApi api);

inline constexpr const char* kAnthropicVersion = "2023-06-01";

// Anthropic.
inline constexpr const char* kAnthropicWorkspaces = "/v1/organizations/workspaces";
inline constexpr const char* kAnthropicApiKeys = "/v1/organizations/api_keys";
inline constexpr const char* kAnthropicApiKeyPrefix = "/v1/organizations/api_keys/";  // + key id (POST status)
inline constexpr const char* kAnthropicCostReport = "/v1/organizations/cost_report";
inline constexpr const char* kAnthropicUsageMessages = "/v1/organizations/usage_report/messages";
inline constexpr const char* kAnthropicMe = "/v1/organizations/me";
inline constexpr const char* kAnthropicModels = "/v1/models";  // with limit=1
// OpenAI.
inline constexpr const char* kOpenAIProjects = "/v1/organization/projects";
inline constexpr const char* kOpenAIProjectPrefix = "/v1/organization/projects/";  // + id + kOpenAIApiKeysSuffix
inline constexpr const char* kOpenAIApiKeysSuffix = "/api_keys";
inline constexpr const char* kOpenAICosts = "/v1/organization/costs";
inline constexpr const char* kOpenAIModels = "/v1/models";

// A request to `path_and_query` (starting with "/") carrying the key the
// provider's way: "x-api-key" and "anthropic-version" for Anthropic (no bearer
// header), "Authorization: Bearer" for OpenAI. Redirects are not followed and
// no proxy is used (the client's defaults).
platform::http::Request request(Provider p, std::string method, std::string_view path_and_query,
                                std::string_view key);

}  // namespace api_cost::providers
