#include <gtest/gtest.h>

#include "terminal/fuzz/term_meta_fuzz.h"
#include "testing/fuzz_corpus.h"

TEST(DetectorFuzzCorpus, EveryInputKeepsTheProperties) {
  EXPECT_GE(zk_test::run_corpus("backend/terminal/fuzz/corpus", term_meta::fuzz_one), 8u);
}
