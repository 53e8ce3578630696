// sys_memory and sys_memory_action through the zebk-ipc harness, on this
// machine's /proc and on pressure-stall fixtures.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/meminfo.h"
#include "testing/ipc_client.h"

namespace {

namespace fs = std::filesystem;
using zk_test::IpcClient;
using zk_test::Json;

// Starts a new client for each call, so `env` applies to that report alone. A failed call is
// recorded without ending the test, and the caller gets a null value.
Json memory(const std::map<std::string, std::string>& env = {}) {
  IpcClient::Options o;
  o.set_env = env;
  o.keep_events = false;
  IpcClient ipc(o);
  Json r = ipc.call("sys_memory", Json::object());
  EXPECT_TRUE(r.contains("ok")) << r.dump();
  return r.contains("ok") ? r["ok"] : Json();
}

TEST(SysMemory, TheReportOfThisMachine) {
  if (!std::getenv("ZK_BINARY_DIR")) GTEST_SKIP() << "zebk-ipc not built (ZK_BINARY_DIR unset)";
  // Available memory moves while the report is made, so readings on both sides of it give the
  // range the answer must fall in.
  auto before = platform::meminfo::read();
  ASSERT_TRUE(before && before->total_kib && before->available_kib);
  Json r = memory();
  auto after = platform::meminfo::read();
  std::vector<std::string> keys;
  for (auto& [k, v] : r.items()) keys.push_back(k);
  // Comparing vectors fixes the order of the keys as well as their names.
  EXPECT_EQ(keys, (std::vector<std::string>{"freePercent", "pressureLevel", "swapUsedMb", "swapTotalMb", "totalMb", "top",
                                            "bootedSimulators"}));
  EXPECT_EQ(r["totalMb"], *before->total_kib / 1024);
  // Multiplying before dividing keeps the integer percentage: 6,000,000 of 16,000,000 KiB gives
  // 37, where dividing first would give 0.
  uint64_t lo = std::min(*before->available_kib, *after->available_kib) * 100 / *before->total_kib;
  uint64_t hi = std::max(*before->available_kib, *after->available_kib) * 100 / *before->total_kib;
  EXPECT_GE(r["freePercent"].get<uint64_t>(), lo);
  EXPECT_LE(r["freePercent"].get<uint64_t>(), hi);
  EXPECT_TRUE(r["swapUsedMb"].is_number_unsigned()) << r.dump();
  EXPECT_TRUE(r["swapTotalMb"].is_number_unsigned()) << r.dump();
  EXPECT_EQ(r["bootedSimulators"], 0);
  EXPECT_LE(r["top"].size(), 8u);
}

TEST(SysMemory, PressureFromTheStallFile) {
  if (!std::getenv("ZK_BINARY_DIR")) GTEST_SKIP() << "zebk-ipc not built (ZK_BINARY_DIR unset)";
  // mkdtemp writes the final name over the X's, so this must be a writable array and not a pointer
  // to a literal.
  char tmpl[] = "/tmp/zk.XXXXXX";
  fs::path dir = ::mkdtemp(tmpl);
  struct Row {
    const char* avg10;
    Json level;
  } rows[] = {{"3.50", 1}, {"12.00", 2}, {"40.00", 4}, {nullptr, nullptr}};
  for (const auto& row : rows) {
    fs::path f = dir / "memory";
    // Without this the last row, which writes no file, would read the 40.00 left by the row before
    // it.
    fs::remove(f);
    if (row.avg10)
      std::ofstream(f) << "some avg10=" << row.avg10 << " avg60=1.00 avg300=1.00 total=5\n"
                       << "full avg10=0.00 avg60=0.00 avg300=0.00 total=1\n";
    EXPECT_EQ(memory({{"ZK_TEST_MEMORY_PSI", f.string()}})["pressureLevel"], row.level) << (row.avg10 ? row.avg10 : "missing");
  }
  fs::remove_all(dir);
}

TEST(SysMemory, ALargeProcessIsListedUnderItsName) {
  if (!std::getenv("ZK_BINARY_DIR")) GTEST_SKIP() << "zebk-ipc not built (ZK_BINARY_DIR unset)";
  char tmpl[] = "/tmp/zk.XXXXXX";
  fs::path dir = ::mkdtemp(tmpl);
  fs::path prog = dir / "zkbigmem";
  // Under a name of its own the copy is not grouped with other Python processes, which the count
  // of 1 below relies on.
  fs::copy_file(fs::canonical("/usr/bin/python3"), prog);
  pid_t pid = ::fork();
  // If exec fails, _exit ends the child without running the exit handlers it inherited from the
  // test process.
  if (pid == 0) {
    ::execl(prog.c_str(), "zkbigmem", "-c", "import time\nb = b'x' * (200 << 20)\ntime.sleep(120)\n", nullptr);
    ::_exit(127);
  }
  // Wait until it holds its 200 MB.
  bool ready = false;
  // Sleeps for at most 600 x 50 ms = 30 s, well inside the child's own 120 s. The test is on
  // resident size, so a child that has merely started is not taken as ready.
  for (int i = 0; i < 600 && !ready; ++i) {
    for (const auto& p : platform::meminfo::processes())
      if (p.pid == static_cast<uint32_t>(pid) && p.rss_kib >= 200 * 1024) ready = true;
    if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(ready);
  // The report has to be taken before the kill, while the child still holds its memory.
  Json top = memory()["top"];
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  fs::remove_all(dir);
  bool listed = false;
  for (const auto& a : top)
    if (a["name"] == "zkbigmem") {
      listed = true;
      EXPECT_GE(a["mb"].get<uint64_t>(), 200u);
      EXPECT_EQ(a["count"], 1);
    }
  // On a busy machine eight programs may each hold more; then it is rightly
  // left out.
  if (!listed) {
    // Must be fatal on failure, since the next line reads the eighth entry.
    ASSERT_EQ(top.size(), 8u) << top.dump();
    EXPECT_GE(top[7]["mb"].get<uint64_t>(), 200u) << top.dump();
  }
}

TEST(SysMemory, Actions) {
  if (!std::getenv("ZK_BINARY_DIR")) GTEST_SKIP() << "zebk-ipc not built (ZK_BINARY_DIR unset)";
  IpcClient ipc;
  // The beginning of a real action's name is not accepted in its place.
  EXPECT_EQ(ipc.call("sys_memory_action", {{"action", "shutdown"}})["err"], "unknown action");
  // No simulator tool on this system: the system's reason it cannot start.
  if (!fs::exists("/usr/bin/xcrun")) {
    Json r = ipc.call("sys_memory_action", {{"action", "shutdown-simulators"}});
    ASSERT_TRUE(r.contains("err")) << r.dump();
    EXPECT_NE(r["err"].get<std::string>().find("No such file"), std::string::npos) << r.dump();
  }
  // The same command succeeds without this page address; with it, the call is refused.
  EXPECT_EQ(ipc.call("sys_memory", Json::object(), std::string("zebview://localhost/0123456789abcdef0123456789abcdef"))["err"],
            "blocked: terminal is available to the local app bundle only");
}

}  // namespace
