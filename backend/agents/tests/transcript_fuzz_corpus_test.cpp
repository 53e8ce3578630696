// The fuzz target's committed corpus, run through its checks in the normal
// build.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "agents/fuzz/transcript_line_fuzz.h"
#include "framework/tests/source_dir.h"

TEST(TranscriptLineFuzzCorpus, EveryInputPassesTheChecks) {
  auto dir = zk_test::source_path("backend/agents/fuzz/corpus");
  size_t n = 0;
  for (const auto& f : std::filesystem::directory_iterator(dir)) {
    std::ifstream in(f.path(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    zk_fuzz::check_transcript_line(ss.str());
    ++n;
  }
  EXPECT_GE(n, 10u);
}
