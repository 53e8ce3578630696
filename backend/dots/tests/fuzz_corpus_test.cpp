// The committed corpora of this module's fuzz targets, run once through the
// same checks in the normal build (and so under the sanitizer build too).
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include <gtest/gtest.h>

#include "framework/tests/source_dir.h"
#include "dots/fuzz/dot_line_fuzz.h"

namespace {

using FuzzOne = std::function<std::string(const uint8_t*, size_t)>;

// Every file of the folder through fuzz_one; the number of files checked.
size_t run_corpus(const std::string& folder, const FuzzOne& fuzz_one) {
  size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator(zk_test::source_path(folder))) {
    std::ifstream in(e.path(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    const std::string bytes = s.str();
    EXPECT_EQ(fuzz_one(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), "") << e.path();
    ++n;
  }
  return n;
}

}  // namespace

TEST(DotsFuzzCorpus, LineCounterScanAndStoreKeepTheirProperties) {
  EXPECT_GE(run_corpus("backend/dots/fuzz/corpus", dot_profile::fuzz::fuzz_one), 5u);
}
