// libFuzzer target: clang -fsanitize=fuzzer; see ssh_probe_fuzz.h for the checks.
#include "monitor/fuzz/ssh_probe_fuzz.h"

#include <cstdio>
#include <cstdlib>

#include "monitor/probe.h"

// Running ssh is not reached by what this target calls, and lives in sources
// clang cannot build here, so it only has to link (link_stubs.cpp has the
// rest).
namespace monitor {
RunOutcome run_limited(const std::string&, const std::vector<std::string>&, const EnvList&,
                       const std::optional<std::string>&, unsigned, size_t) {
  std::abort();
}
EnvList child_env(bool) { std::abort(); }
std::optional<std::string> home_dir() { std::abort(); }
}  // namespace monitor

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string broke = monitor::fuzz::fuzz_one_probe(data, size);
  if (!broke.empty()) {
    std::fprintf(stderr, "%s\n", broke.c_str());
    std::abort();
  }
  return 0;
}
