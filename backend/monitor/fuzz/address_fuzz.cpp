// libFuzzer target: clang -fsanitize=fuzzer; see address_fuzz.h for the checks.
#include "monitor/fuzz/address_fuzz.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string broke = monitor::fuzz::fuzz_one(data, size);
  if (!broke.empty()) {
    std::fprintf(stderr, "%s\n", broke.c_str());
    std::abort();
  }
  return 0;
}
