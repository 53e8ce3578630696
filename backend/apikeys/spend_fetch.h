// Reading the month's spend from the two providers' admin interfaces: the
// request discipline every spend and key-switch request shares, the admin
// keys (read once from the keychain and kept in memory), the paged fetches
// and the assembly of what they gathered into the cache's scopes.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "apikeys/api_err.h"
#include "apikeys/providers.h"
#include "apikeys/spend_files.h"
#include "framework/json.h"

namespace api_cost {

using providers::Provider;

inline constexpr uint64_t kMaxBody = 8'388'608;
inline constexpr int kMaxPages = 12;

// The settings every request of one refresh or key switch shares.
struct Client {
  std::chrono::milliseconds total_timeout{15'000};
  std::chrono::milliseconds connect_timeout{5'000};
  std::string protocols = "https";
  std::string ca_file;
};
ApiResult<Client> client();

// base + path, then the pairs form-encoded in order (no "?" without pairs).
std::string build_url(std::string_view base, std::string_view path,
                      const std::vector<std::pair<std::string, std::string>>& query);

// One request with the provider's credentials (bearer: OpenAI's header,
// else Anthropic's). A GET that failed with rate_limit, network or a 5xx
// status is tried once more after 500 ms; nothing else is retried.
ApiResult<fw::Json> send_json(const Client& c, std::string_view method, const std::string& url, std::string_view key,
                              bool bearer, const std::optional<std::string>& body = std::nullopt);
ApiResult<fw::Json> get(const Client& c, const std::string& url, std::string_view key, bool bearer);

// The "page" token of a report page: none when the listing ends.
ApiResult<std::optional<std::string>> next_page(const fw::Json& page);

// 1 to 100 ASCII letters, digits, "-" or "_".
bool is_ident(std::string_view text);

// The admin key of a provider, read from the keychain once and then kept.
ApiResult<std::string> read_key(Provider p);
// Empties the provider's slot: the next read asks the keychain again.
void forget_key(Provider p);
// "anthropic-admin" or "openai-admin".
const char* key_service(Provider p);

// What a fetch gathers, per scope id.
struct Acc {
  std::map<std::string, std::map<std::string, double>> days;
  std::map<std::string, std::map<std::string, double>> model_usd;
  std::map<std::string, std::map<std::string, uint64_t>> model_tokens;
};
using ScopeList = std::vector<std::pair<std::string, std::string>>;
using KeyList = std::vector<std::pair<std::string, KeyInfo>>;

ApiResult<std::vector<Scope>> fetch_anthropic(const Client& c, std::string_view key, uint64_t now);
ApiResult<std::vector<Scope>> fetch_openai(const Client& c, std::string_view key, uint64_t now);
std::vector<Scope> assemble(const ScopeList& scopes, const Acc& acc, const KeyList& keys);

// "YYYY-MM-01T00:00:00Z".
std::string rfc3339_day_start(int64_t year, unsigned month);

#ifdef ZK_TEST_BUILD
namespace testing {
// Replaces the pause before a retry until reset with an empty function.
void set_sleep(std::function<void(std::chrono::milliseconds)> sleep);
}  // namespace testing
#endif

}  // namespace api_cost
