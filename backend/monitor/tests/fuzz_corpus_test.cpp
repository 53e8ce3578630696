// The committed corpora of this module's fuzz targets, run once through the
// same checks in the normal build (and so under the sanitizer build too).
#include <gtest/gtest.h>

#include "monitor/fuzz/address_fuzz.h"
#include "monitor/fuzz/ssh_probe_fuzz.h"
#include "testing/fuzz_corpus.h"

using zk_test::run_corpus;

TEST(MonitorFuzzCorpus, AddressGuardKeepsItsProperties) {
  EXPECT_GE(run_corpus("backend/monitor/fuzz/address_corpus", monitor::fuzz::fuzz_one), 10u);
}

// The server output that once read the CPU figure from a text already gone.
TEST(MonitorFuzzCorpus, ServerProbeParserKeepsItsProperties) {
  EXPECT_GE(run_corpus("backend/monitor/fuzz/ssh_probe_corpus", monitor::fuzz::fuzz_one_probe), 5u);
}
