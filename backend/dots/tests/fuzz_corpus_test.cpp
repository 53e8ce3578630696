// The committed corpora of this module's fuzz targets, run once through the
// same checks in the normal build (and so under the sanitizer build too).
#include <gtest/gtest.h>

#include "dots/fuzz/dot_line_fuzz.h"
#include "testing/fuzz_corpus.h"

using zk_test::run_corpus;

TEST(DotsFuzzCorpus, LineCounterScanAndStoreKeepTheirProperties) {
  EXPECT_GE(run_corpus("backend/dots/fuzz/corpus", dot_profile::fuzz::fuzz_one), 5u);
}
