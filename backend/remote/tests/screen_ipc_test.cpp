// A screen session through the zebk-ipc harness whose page goes away: the
// view moves to a remote page, or the page stops taking the frames.
#include <gtest/gtest.h>

#include "testing/ipc_client.h"
#include "testing/test_support.h"

namespace {

using zk_test::IpcClient;
using Json = nlohmann::ordered_json;

// The order of the tests matters: operator[] on a const object needs the key to exist, so contains
// comes first.
bool has_frame(const std::vector<Json>& lines, uint64_t channel) {
  for (const auto& l : lines)
    if (l.contains("channel") && l["channel"] == channel && l["frame"].contains("message")) return true;
  return false;
}

// Lines without an event fall back to the empty string and are passed over before their payload is
// touched.
bool stopped(const std::vector<Json>& lines, const std::string& reason) {
  for (const auto& l : lines)
    if (l.value("event", "") == "screen-status" && l["payload"]["state"] == "stopped" &&
        l["payload"]["reason"] == reason)
      return true;
  return false;
}

// Each row runs in its own process and home, gets a frame through, then sends one harness line and
// waits for the session to end.
TEST(ScreenIpc, APageThatGoesAwayEndsTheSession) {
  if (!zk_test::ipc_binary()) GTEST_SKIP() << "zebk-ipc not built";
  struct Row {
    const char* name;
    std::string line;  // what happens to the page
  } rows[] = {
      {"remote page", R"({"view":"main","url":"https://example.com/"})"},
      {"no URL", R"({"view":"main","url":null})"},
      {"view closed", R"({"closeView":"main"})"},
      {"frames refused", R"({"refuseChannel":3})"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    zk_test::TempHome home;
    // Written before the process starts, so that ph-A counts as paired from the first command on.
    home.write_data("remote/devices.json",
                    R"([{"deviceId":"ph-A","name":"Phone A","pub":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=","pairedAt":1,"auto":false}])");
    IpcClient::Options o;
    // Both variables point into the temporary home, which keeps the user's own data out of the
    // test.
    o.set_env = {{"HOME", home.dir().string()}, {"XDG_DATA_HOME", (home.dir() / ".local/share").string()}};
    IpcClient ipc(std::move(o));
    ASSERT_TRUE(ipc.call("test_screen_fake").contains("ok"));
    ASSERT_TRUE(ipc.call("screen_set_enabled", Json{{"enabled", true}}).contains("ok"));
    // Channel 3 is the one that has_frame looks for and that the last row refuses.
    auto started = ipc.call("screen_start", Json{{"deviceId", "ph-A"}, {"onFrame", "__CHANNEL__:3"}});
    ASSERT_EQ(started["ok"]["started"], true) << started.dump();
    // A frame must arrive first. It proves that the page was taking frames, so the stop is due to
    // the row's line.
    ASSERT_TRUE(ipc.wait_until([](const std::vector<Json>& l) { return has_frame(l, 3); }));
    ipc.write_line(row.line);
    ASSERT_TRUE(ipc.wait_until([](const std::vector<Json>& l) { return stopped(l, "frame_sink_lost"); }));
    EXPECT_EQ(ipc.call("screen_status")["ok"]["active"], false);
    ipc.shutdown();
  }
}

// Each bad line gets its own error answer, and the process reads on and exits normally.
TEST(ScreenIpc, MalformedHarnessLinesAreRefused) {
  if (!zk_test::ipc_binary()) GTEST_SKIP() << "zebk-ipc not built";
  zk_test::TempHome home;
  auto r = zk_test::run_ipc(R"({"refuseChannel":"x"})"
                            "\n"
                            R"({"view":"main"})"
                            "\n"
                            R"({"closeView":1})"
                            "\n");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  ASSERT_EQ(r.lines.size(), 3u);
  // Searching backwards from position 0 can only match at the start, so this is a prefix test.
  for (const auto& l : r.lines) EXPECT_TRUE(l["err"].get<std::string>().rfind("harness: ", 0) == 0) << l.dump();
}

}  // namespace
