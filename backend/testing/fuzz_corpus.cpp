/*
 * Loads corpus entries whole, one at a time, and turns what the checks return into gtest failures.
 */
#include "testing/fuzz_corpus.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "testing/source_dir.h"

namespace zk_test {

size_t run_corpus(std::string_view folder, const FuzzOne& fuzz_one) {
  size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator(source_path(folder))) {
    std::ifstream in(e.path(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    const std::string bytes = s.str();
    // Non-fatal, so the remaining files still run after a failure.
    EXPECT_EQ(fuzz_one(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), "") << e.path();
    ++n;
  }
  // An empty folder gives 0 and fails nothing here.
  return n;
}

}  // namespace zk_test
