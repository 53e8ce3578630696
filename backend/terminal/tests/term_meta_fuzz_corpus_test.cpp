#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "terminal/fuzz/term_meta_fuzz.h"

TEST(DetectorFuzzCorpus, EveryInputKeepsTheProperties) {
  auto dir = std::filesystem::path(__FILE__).parent_path().parent_path() / "fuzz" / "corpus";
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
