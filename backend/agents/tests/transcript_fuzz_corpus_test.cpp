// The fuzz target's committed corpus, run through its checks in the normal
// build.
#include <gtest/gtest.h>

#include "agents/fuzz/transcript_line_fuzz.h"
#include "testing/fuzz_corpus.h"

TEST(TranscriptLineFuzzCorpus, EveryInputPassesTheChecks) {
  // The checks abort on what breaks, as the libFuzzer target needs.
  const auto check = [](const uint8_t* data, size_t size) {
    zk_fuzz::check_transcript_line(std::string_view(reinterpret_cast<const char*>(data), size));
    return std::string();
  };
  EXPECT_GE(zk_test::run_corpus("backend/agents/fuzz/corpus", check), 10u);
}
