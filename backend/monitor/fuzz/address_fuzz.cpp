// libFuzzer target: clang -fsanitize=fuzzer; see address_fuzz.h for the checks.
#include "monitor/fuzz/address_fuzz.h"

#include <cstdio>
#include <cstdlib>

#include "framework/pool.h"

// The guard's resolver runs lookups on the blocking pool and sends through
// the HTTP client; neither is reached by what this target calls, and both
// live in sources clang cannot build here, so they only have to link.
namespace fw {
ThreadPool& blocking_pool() { std::abort(); }
void ThreadPool::spawn(std::function<void()>) { std::abort(); }
}  // namespace fw
namespace platform::http {
Response send(const Request&) { std::abort(); }
}  // namespace platform::http

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string broke = monitor::fuzz::fuzz_one(data, size);
  if (!broke.empty()) {
    std::fprintf(stderr, "%s\n", broke.c_str());
    std::abort();
  }
  return 0;
}
