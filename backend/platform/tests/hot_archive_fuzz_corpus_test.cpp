// The hot-update reader fuzz target's corpus, run once in the normal build.
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/fuzz/hot_archive_fuzz.h"
#include "framework/tests/source_dir.h"

TEST(HotArchiveFuzzCorpus, EveryInputKeepsTheReadersProperties) {
  const auto dir = zk_test::source_path("backend/platform/fuzz/corpus");
  size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    std::ifstream in(e.path(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    const std::string bytes = s.str();
    EXPECT_EQ(hot_update::fuzz_one(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), "") << e.path();
    ++n;
  }
  EXPECT_GE(n, 8u);
}
