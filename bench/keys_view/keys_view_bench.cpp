// The keys view over 40 keys in the file store, every provider played by one
// loopback stand-in that answers after 200 ms: the time of a view built anew
// (checks six at a time) and of one handed out again from memory. Prints the
// median and the spread of the runs.
//   ZK_SOURCE_DIR=... bench_keys_view [runs]   (default 5)
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "apikeys/api_states.h"
#include "apikeys/keys_view.h"
#include "platform/keychain.h"
#include "testing/http_fake.h"

namespace fs = std::filesystem;

namespace {

// Takes a copy, so sorting leaves the caller's samples in run order. The element at size/2 is
// returned: for five runs v[2], the true middle; for 100 samples v[50], the upper of the two
// middle ones. The vector must not be empty.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void print(const char* what, const std::vector<double>& v, const char* unit) {
  std::printf("%s: median %.3f %s (min %.3f, max %.3f, %zu runs)\n", what, median(v), unit,
              *std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end()), v.size());
}

}  // namespace

int main(int argc, char** argv) {
  // Text that is no number makes atoi return 0, which is raised to 1, so both sample vectors hold
  // something when the medians are taken.
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  char tmpl[] = "/tmp/zk.XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const fs::path home = tmpl;
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  unsetenv("DBUS_SESSION_BUS_ADDRESS");

  http_fake::Server server(home / "fake");
  // With six checks at a time, 40 keys need seven waves (six of six, one of four), so about 7 x
  // 200 ms = 1.4 s is the floor for a view built anew.
  server.script(nlohmann::json::array({{{"status", 200}, {"body", "{}"}, {"delay_ms", 200}}}));
  const std::string origin = server.origin(false);
  for (const char* v : {"ZK_TEST_OPENAI_ORIGIN", "ZK_TEST_ANTHROPIC_ORIGIN", "ZK_TEST_GEMINI_ORIGIN", "ZK_TEST_META_ORIGIN"})
    setenv(v, origin.c_str(), 1);

  const fs::path store = home / ".zeb-korvane" / "credentials";
  fs::create_directories(store);
  const char* services[] = {"openai-api", "anthropic-api", "gemini-api-key", "meta-capi"};
  for (int i = 0; i < 40; ++i) {
    // The remainder spreads the keys evenly, ten per service: i = 5 gives anthropic-api with
    // acct5. The running number keeps every account distinct.
    const fs::path f = store / platform::keychain::credential_file_name(services[i % 4], "acct" + std::to_string(i));
    // The unnamed stream is closed at the end of this statement, so the key is on disk before the
    // mode is changed.
    std::ofstream(f) << "key-" << i;
    chmod(f.c_str(), 0600);
  }

  api_cost::ApiCostState spend;
  std::vector<double> uncached_s, cached_ms;
  for (int r = 0; r < runs; ++r) {
    // A fresh state for every run, so that the first snapshot finds no view kept from the run
    // before.
    api_keys::ApiKeysState state;
    auto t0 = std::chrono::steady_clock::now();
    auto built = api_keys::keys_snapshot(state, spend, false);
    auto t1 = std::chrono::steady_clock::now();
    if (!built || built->rows.size() != 40 || built->listing != "ok") {
      std::fprintf(stderr, "the view was not built\n");
      return 1;
    }
    // A key whose check failed may not have waited for the 200 ms answer, so a single such row
    // ends the bench instead of skewing the median.
    for (const auto& row : built->rows)
      if (row.state != "ok") {
        std::fprintf(stderr, "%s: %s\n", row.id.c_str(), row.detail.c_str());
        return 1;
      }
    uncached_s.push_back(std::chrono::duration<double>(t1 - t0).count());
    // Twenty repeats per run, as a single cached call is very short: the default five runs give
    // 100 samples.
    for (int k = 0; k < 20; ++k) {
      auto c0 = std::chrono::steady_clock::now();
      auto again = api_keys::keys_snapshot(state, spend, false);
      auto c1 = std::chrono::steady_clock::now();
      // The same generatedAt is the sign that the first view was handed out again and not rebuilt.
      if (!again || again->generatedAt != built->generatedAt) return 1;
      cached_ms.push_back(std::chrono::duration<double, std::milli>(c1 - c0).count());
    }
  }
  print("uncached view (40 keys, 200 ms answers)", uncached_s, "s");
  print("cached view", cached_ms, "ms");
  fs::remove_all(home);
  return 0;
}
