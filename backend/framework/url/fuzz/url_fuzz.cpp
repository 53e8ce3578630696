// libFuzzer target: clang -fsanitize=fuzzer; see url_fuzz.h for the checks.
#include <cstdio>
#include <cstdlib>

#include "framework/url/fuzz/url_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string problem = url::fuzz_one(data, size);
  if (!problem.empty()) {
    std::fprintf(stderr, "%s\n", problem.c_str());
    std::abort();
  }
  return 0;
}
