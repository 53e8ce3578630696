// The committed corpora of this module's fuzz targets, run once through the
// same checks in the normal build (and so under the sanitizer build too).
#include <gtest/gtest.h>

#include "remote/fuzz/envelope_fuzz.h"
#include "remote/fuzz/push_text_fuzz.h"
#include "remote/fuzz/screen_input_fuzz.h"
#include "testing/fuzz_corpus.h"

using zk_test::run_corpus;

TEST(RemoteFuzzCorpus, EnvelopeOpenerKeepsItsProperties) {
  EXPECT_GE(run_corpus("backend/remote/fuzz/envelope_corpus", remote::fuzz::fuzz_one), 10u);
}

TEST(RemoteFuzzCorpus, PushTextSanitiserKeepsItsProperties) {
  EXPECT_GE(run_corpus("backend/remote/fuzz/push_text_corpus", phone_push::fuzz::fuzz_one), 10u);
}

TEST(RemoteFuzzCorpus, ScreenInputParserKeepsItsProperties) {
  EXPECT_GE(run_corpus("backend/remote/fuzz/screen_input_corpus", screen_remote::fuzz::fuzz_one), 10u);
}
