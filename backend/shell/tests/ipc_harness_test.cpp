// The harness binary end to end: the same dispatcher as the application,
// driven by JSON lines.
#include <gtest/gtest.h>

#include "shell/tests/test_support.h"

namespace {

using zk_test::run_ipc;

class Harness : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!zk_test::ipc_binary()) GTEST_SKIP() << "zebk-ipc not built (ZK_BINARY_DIR unset)";
  }
  zk_test::TempHome home_;
};

TEST_F(Harness, TheIssueExamples) {
  auto r = run_ipc(
      R"({"id":1,"cmd":"term_write","args":{"ID":"x","data":""},"origin":"http://localhost:3002/"})"
      "\n"
      R"({"id":2,"cmd":"term_write","args":{"id":"x","data":""},"origin":"https://evil.example/"})"
      "\n"
      R"({"id":3,"cmd":"Term_write","args":{"id":"x","data":""}})"
      "\n");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.answer(1), fw::Json::parse(R"({"id":1,"err":"invalid args `id` for command `term_write`: command term_write missing required key id"})"));
  EXPECT_EQ(r.answer(2), fw::Json::parse(R"({"id":2,"err":"blocked: terminal is available to the local app bundle only"})"));
  EXPECT_EQ(r.answer(3), fw::Json::parse(R"({"id":3,"err":"Command Term_write not found"})"));
  EXPECT_EQ(r.lines.size(), 3u);
}

TEST_F(Harness, PanicWhileBuildingTheContextExitsWith101) {
  auto r = run_ipc("", {"ZK_TEST_CONTEXT_PANIC=1"});
  EXPECT_EQ(r.exit_code, 101);
  EXPECT_TRUE(r.lines.empty());
  // The chained default report, then exactly one line of our own.
  const std::string report_head = "\nthread 'generated-context' panicked at ";
  ASSERT_EQ(r.err.rfind(report_head, 0), 0u) << r.err;
  const std::string msg = "\ncontext builder failed (test)\n";
  auto at = r.err.find(msg);
  ASSERT_NE(at, std::string::npos) << r.err;
  std::string rest = r.err.substr(at + msg.size());
  ASSERT_FALSE(rest.empty());
  EXPECT_EQ(rest.back(), '\n');
  EXPECT_EQ(std::count(rest.begin(), rest.end(), '\n'), 1) << rest;
  EXPECT_NE(rest.find("generated context panicked"), std::string::npos) << rest;
  // No logger existed yet: nothing was written to the log directory.
  EXPECT_FALSE(std::filesystem::exists(home_.data_dir() / "logs"));
}

}  // namespace
