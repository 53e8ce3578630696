// libFuzzer target: clang -fsanitize=fuzzer; see term_meta_fuzz.h for the checks.
#include <cstdio>
#include <cstdlib>

#include "terminal/fuzz/term_meta_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string problem = term_meta::fuzz_one(data, size);
  if (!problem.empty()) {
    std::fprintf(stderr, "%s\n", problem.c_str());
    std::abort();
  }
  return 0;
}
