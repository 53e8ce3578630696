/*
 * Passes each fuzzer input to check_transcript_line, which aborts when a check fails.
 */
#include <cstddef>
#include <cstdint>

#include "agents/fuzz/transcript_line_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zk_fuzz::check_transcript_line(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
