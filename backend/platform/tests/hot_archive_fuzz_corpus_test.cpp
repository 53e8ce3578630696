// The hot-update reader fuzz target's corpus, run once in the normal build.
#include <gtest/gtest.h>

#include "platform/fuzz/hot_archive_fuzz.h"
#include "testing/fuzz_corpus.h"

TEST(HotArchiveFuzzCorpus, EveryInputKeepsTheReadersProperties) {
  EXPECT_GE(zk_test::run_corpus("backend/platform/fuzz/corpus", hot_update::fuzz_one), 8u);
}
