// current_view over a cache of 200 scopes with 400 days each and settings of
// 100 services: both files are read from a throw-away data folder on every
// call, as the spend page's request does. Prints the median of the runs.
//   bench_spend_view [runs]   (default 50)
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "apikeys/spend_view.h"

namespace fs = std::filesystem;
using namespace api_cost;

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
  char tmpl[] = "/tmp/zk.XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const fs::path home = tmpl;
  setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  auto dir = data_dir();
  if (!dir) return 1;

  const uint64_t now = now_secs();
  const int64_t today = day_of(now);
  Cache cache;
  cache.fetchedAt = now;
  for (ProviderCache* p : {&cache.anthropic, &cache.openai}) {
    p->connected = true;
    p->lastSuccess = now;
  }
  for (int i = 0; i < 200; ++i) {
    Scope s;
    s.id = "scope_" + std::to_string(i);
    s.name = i % 3 == 0 ? "unmatched name " + std::to_string(i) : "svc-" + std::to_string(i % 120);
    for (int d = 0; d < 400; ++d) s.days[day_str(today - d)] = 0.01 * ((i * 7 + d) % 97);
    for (int m = 0; m < 5; ++m) s.models.push_back({"model-" + std::to_string(m), 1.5 * m, 1000u * m});
    for (int k = 0; k < 3; ++k) s.keys.push_back({"key_" + std::to_string(i) + "_" + std::to_string(k), "alias", "active", now});
    (i % 2 ? cache.openai : cache.anthropic).scopes.push_back(std::move(s));
  }
  Settings settings;
  for (int i = 0; i < 100; ++i) {
    const std::string slug = "svc-" + std::to_string(i);
    settings.services[slug] = {100.0 + i, true, i % 2 == 0};
    if (i % 4 == 0) settings.mapping[slug] = {"scope_" + std::to_string(i * 2), std::nullopt, std::nullopt};
  }
  if (save_cache(*dir, cache) || save_settings(*dir, settings)) return 1;

  ApiCostState state;
  std::vector<double> ms;
  for (int r = 0; r < runs; ++r) {
    const auto t0 = std::chrono::steady_clock::now();
    auto v = current_view(state);
    const auto t1 = std::chrono::steady_clock::now();
    if (!v || v->services.size() < 100) return 1;
    ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  std::printf("current_view: 200 scopes x 400 days, 100 services: median %.2f ms, min %.2f ms, max %.2f ms (%d runs)\n",
              ms[ms.size() / 2], ms.front(), ms.back(), runs);
  fs::remove_all(home);
  return 0;
}
