// current_view over a cache of 200 scopes with 400 days each and settings of
// 100 services in a throw-away data folder, as the spend page asks for it:
// the settings are read on every call, the cache file again only when it
// changed. Prints the median of the runs, then what each part costs when the
// cache file is read anew (the first view after a refresh).
//   bench_spend_view [runs]   (default 50)
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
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

  using Clock = std::chrono::steady_clock;
  auto since = [](Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); };
  auto median = [](std::vector<double>& v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  // The spend page asks for views of a cache written minutes before; a file
  // younger than two seconds is always parsed again.
  std::this_thread::sleep_for(std::chrono::milliseconds(2'100));

  ApiCostState state;
  std::vector<double> ms;
  for (int r = 0; r < runs; ++r) {
    const auto t0 = Clock::now();
    auto v = current_view(state);
    ms.push_back(since(t0));
    if (!v || v->services.size() < 100) return 1;
  }
  // Where the time goes: reading the two files, and the view over them.
  std::vector<double> cache_ms, settings_ms, build_ms;
  for (int r = 0; r < runs; ++r) {
    auto t0 = Clock::now();
    Cache c = load_cache(*dir);
    cache_ms.push_back(since(t0));
    t0 = Clock::now();
    auto s = load_settings(*dir);
    settings_ms.push_back(since(t0));
    if (!s || c.anthropic.scopes.size() != 100) return 1;
    t0 = Clock::now();
    auto v = build_view(c, *s, now);
    build_ms.push_back(since(t0));
  }
  const double total = median(ms);
  std::printf("current_view: 200 scopes x 400 days, 100 services: median %.2f ms, min %.2f ms, max %.2f ms (%d runs)\n",
              total, ms.front(), ms.back(), runs);
  std::printf("  a changed cache file read anew: cache file %.2f ms, settings file %.2f ms, view %.2f ms (medians)\n",
              median(cache_ms), median(settings_ms), median(build_ms));
  fs::remove_all(home);
  return 0;
}
