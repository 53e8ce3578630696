// libFuzzer entry for the hot-update bundle readers (see hot_archive_fuzz.h).
#include "platform/fuzz/hot_archive_fuzz.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string broke = hot_update::fuzz_one(data, size);
  if (!broke.empty()) {
    std::fprintf(stderr, "%s\n", broke.c_str());
    std::abort();
  }
  return 0;
}
