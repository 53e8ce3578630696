// A temporary HOME whose login shell names a folder of fake programs, and a
// harness client whose children find them there.
#pragma once
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "testing/ipc_client.h"
#include "testing/test_support.h"

namespace zk_test {

// Derived tests place fake programs in bin_ with script() and start their client with options(),
// whose SHELL points at the fake login shell. Without the ipc binary SetUp skips before creating
// anything, and the test body does not run.
class SetupHarness : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ipc_binary()) GTEST_SKIP() << "zebk-ipc not built (ZK_BINARY_DIR unset)";
    bin_ = home_.dir() / "fakebin";
    std::filesystem::create_directories(bin_);
    // The login-shell probe prints a NUL and then the PATH.
    script(home_.dir() / "login-shell", "printf '\\000%s' '" + bin_.string() + "'");
  }

  static void script(const std::filesystem::path& p, const std::string& body) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
    std::filesystem::permissions(p, std::filesystem::perms::owner_all);
  }
  std::string log() const { return (home_.dir() / "calls.log").string(); }
  static std::string read(const std::filesystem::path& p) {
    std::ifstream f(p);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  std::string read_log() const { return read(log()); }
  IpcClient::Options options(std::map<std::string, std::string> more = {}) const {
    IpcClient::Options o;
    o.set_env = {{"SHELL", (home_.dir() / "login-shell").string()}};
    // Applied after the default, so a test can replace SHELL by naming it in `more`.
    for (auto& [k, v] : more) o.set_env[k] = v;
    return o;
  }
  static bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (pred()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return pred();
  }
  // Signal 0 only asks whether the group exists. The g > 1 guard matters because kill reads 0 as
  // the caller's own group and -1 as every process it may signal. A group of zombies still counts
  // as alive.
  static bool group_alive(pid_t g) { return g > 1 && ::kill(-g, 0) == 0; }
  // An answer without "err" is returned whole, so a failed comparison shows what came back
  // instead.
  static std::string error_of(const Json& a) { return a.contains("err") ? a["err"].get<std::string>() : a.dump(); }

  TempHome home_;
  std::filesystem::path bin_;
};

}  // namespace zk_test
