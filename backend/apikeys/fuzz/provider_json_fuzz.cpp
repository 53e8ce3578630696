// libFuzzer target: clang -fsanitize=fuzzer; see provider_json_fuzz.h for the
// checks. Here the spend fetches also run over pages taken from the input:
// this file stands in for the HTTP client and answers each request with the
// next page (the input cut at NUL bytes), then with 404.
#include "apikeys/fuzz/provider_json_fuzz.h"

#include <cstdio>
#include <cstdlib>
#include <deque>

#include "apikeys/spend_fetch.h"
#include "framework/pool.h"
#include "monitor/probe.h"
#include "platform/http_client.h"
#include "platform/keychain_lookup.h"

namespace {
std::deque<std::string> g_pages;
int g_requests = 0;
}  // namespace

namespace platform::http {
Response send(const Request&) {
  ++g_requests;
  Response r;
  r.head_received = true;
  if (g_pages.empty()) {
    r.status = 404;
    return r;
  }
  r.status = 200;
  r.body = std::move(g_pages.front());
  g_pages.pop_front();
  return r;
}
}  // namespace platform::http

// Not reached by what this target calls (they run programs, read the
// keychain or use the blocking pool), and built from sources clang cannot
// compile here: they only have to link.
namespace monitor {
RunOutcome run_limited(const std::string&, const std::vector<std::string>&, const EnvList&,
                       const std::optional<std::string>&, unsigned, size_t) {
  std::abort();
}
EnvList child_env(bool) { std::abort(); }
std::optional<std::string> home_dir() { std::abort(); }
}  // namespace monitor
namespace keychain_lookup {
std::optional<std::string> Output::password() const { std::abort(); }
Output find_password(std::string_view, std::chrono::milliseconds) { std::abort(); }
}  // namespace keychain_lookup
namespace platform::keychain {
Lookup find_generic_password(const Query&, std::chrono::milliseconds) { std::abort(); }
ListResult list_items() { std::abort(); }
}  // namespace platform::keychain
namespace platform::http {
std::optional<std::string> Response::header(std::string_view) const { std::abort(); }
}  // namespace platform::http
namespace fw {
ThreadPool& blocking_pool() { std::abort(); }
void ThreadPool::spawn(std::function<void()>) { std::abort(); }
}  // namespace fw

static std::string fetch(const uint8_t* data, size_t size) {
  if (size == 0 || data[0] % 9 < 7) return "";
  g_pages.clear();
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  for (size_t at = 0; at <= rest.size();) {
    size_t nul = rest.find('\0', at);
    if (nul == std::string_view::npos) nul = rest.size();
    g_pages.emplace_back(rest.substr(at, nul - at));
    at = nul + 1;
  }
  g_requests = 0;
  api_cost::Client c;
  auto scopes = data[0] % 9 == 7 ? api_cost::fetch_anthropic(c, "key", provider_fuzz::kNow)
                                 : api_cost::fetch_openai(c, "key", provider_fuzz::kNow);
  // Paging is bounded: twelve pages per listing, a listing of keys per project.
  if (g_requests > 12 * 110) return "the fetch made " + std::to_string(g_requests) + " requests";
  if (!scopes) return "";
  return provider_fuzz::check_scopes(*scopes);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string broke = provider_fuzz::fuzz_one(data, size);
  if (broke.empty()) broke = fetch(data, size);
  if (!broke.empty()) {
    std::fprintf(stderr, "%s\n", broke.c_str());
    std::abort();
  }
  return 0;
}
