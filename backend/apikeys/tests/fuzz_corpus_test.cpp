// The committed corpora of this module's fuzz targets, run once through the
// same checks in the normal build (and so under the sanitizer build too).
#include <gtest/gtest.h>

#include "apikeys/fuzz/provider_json_fuzz.h"
#include "testing/fuzz_corpus.h"

using zk_test::run_corpus;

// The spend pages of the corpus are read only by the libFuzzer target, which
// answers the fetch itself; here they pass through without a request.
TEST(ApiKeysFuzzCorpus, ProviderAnswersFilesAndDatesKeepTheirProperties) {
  EXPECT_GE(run_corpus("backend/apikeys/fuzz/corpus", provider_fuzz::fuzz_one), 10u);
}
