#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "terminal/fuzz/term_meta_fuzz.h"
#include "framework/tests/source_dir.h"

TEST(DetectorFuzzCorpus, EveryInputKeepsTheProperties) {
  auto dir = zk_test::source_path("backend/terminal/fuzz/corpus");
  size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    std::ifstream in(e.path(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string bytes = ss.str();
    EXPECT_EQ(term_meta::fuzz_one(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), "") << e.path();
    ++n;
  }
  EXPECT_GE(n, 8u);
}
