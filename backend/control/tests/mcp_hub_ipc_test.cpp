// The hub side through the zebk-ipc harness with the keeper form: the
// supervisor brings a configured hub up and restarts it, the hub outlives the
// application, and the hub commands answer as the page expects.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "control/mcp_hub.h"
#include "platform/proc_cmdline.h"
#include "platform/service_manager.h"
#include "testing/ipc_client.h"

namespace fs = std::filesystem;
using zk_test::IpcClient;
using zk_test::Json;
using namespace std::chrono_literals;

namespace {

int free_port() {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ::bind(s, reinterpret_cast<sockaddr*>(&a), len);
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(s);
  return ntohs(a.sin_port);
}

std::string slurp(const fs::path& p) {
  std::ifstream f(p);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// Processes whose command line mentions `needle` (the test's own folder:
// keeper shells and hubs started from it).
std::vector<pid_t> processes_mentioning(const std::string& needle) {
  std::vector<pid_t> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    // Any process of the machine may end while it is read: one gone is skipped.
    auto args = platform::read_cmdline(static_cast<uint32_t>(std::stoul(name)));
    if (!args) continue;
    for (const auto& arg : *args) {
      if (arg.find(needle) == std::string::npos) continue;
      out.push_back(static_cast<pid_t>(std::stol(name)));
      break;
    }
  }
  return out;
}

bool wait_for(const std::function<bool()>& done, std::chrono::seconds limit = 90s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return done();
}

const char* kLabel = "com.zebkorvane.mcphub";

class HubIpc : public ::testing::Test {
 protected:
  void SetUp() override {
    char t[] = "/tmp/zk.XXXXXX";
    root_ = ::mkdtemp(t);
    home_ = root_ / "a&b";  // an "&" in HOME must survive every form
    fs::create_directories(home_);
    port_ = free_port();
    service_manager::testing::set_form(service_manager::Form::Keeper);
    mcp_hub::testing::set_port(port_);
  }
  void TearDown() override {
    client_.reset();
    if (stopped_ > 1) ::kill(stopped_, SIGKILL);  // never leave a stopped hub behind
    service_manager::bootout(home_.string(), kLabel);
    wait_for([&] { return !service_manager::loaded(home_.string(), kLabel); });
    // The keeper's job may outlive the keeper by a moment.
    auto child = slurp(home_ / ".zeb-korvane/services" / (std::string(kLabel) + ".child"));
    if (!child.empty()) ::kill(std::stoi(child), SIGKILL);
    // Nothing started from this test's folder may outlive it: a keeper left
    // behind would start a hub on the real port every few seconds.
    bool ended = wait_for([&] { return processes_mentioning(root_.string()).empty(); }, 30s);
    for (pid_t pid : processes_mentioning(root_.string())) ::kill(pid, SIGKILL);
    EXPECT_TRUE(ended) << "a keeper or hub outlived the test";
    fs::remove_all(root_);
  }
  void configure() {
    fs::path hub = home_ / ".zeb-korvane/mcp-hub";
    fs::create_directories(hub);
    std::ofstream(hub / "servers.json") << "{\"port\": " << port_ << ", \"path\": \"/usr/bin:/bin\", \"servers\": {}}";
    std::ofstream(hub / "token") << std::string(64, 'f');
  }
  void start(bool supervise, int check_ms = 200, int step_ms = 200) {
    IpcClient::Options o;
    o.set_env = {{"HOME", home_.string()}, {"XDG_DATA_HOME", (home_ / ".local/share").string()}};
    client_ = std::make_unique<IpcClient>(o);
    Json r = client_->call("test_mcp_hub",
                           {{"port", port_}, {"checkMs", check_ms}, {"stepMs", step_ms}, {"supervise", supervise}});
    ASSERT_TRUE(r.contains("ok")) << r.dump();
  }
  size_t ready_events() { return client_->events_named("mcp-hub-ready").size(); }
  std::string hub_pid() { return slurp(home_ / ".zeb-korvane/services" / (std::string(kLabel) + ".child")); }

  fs::path root_, home_;
  int port_ = 0;
  pid_t stopped_ = 0;
  std::unique_ptr<IpcClient> client_;
};

TEST_F(HubIpc, NotConfiguredWritesNothingAndAnnouncesNothing) {
  start(true);
  Json r = client_->call("mcp_hub_ready");
  EXPECT_EQ(r["ok"], (Json{{"configured", false}, {"ok", false}})) << r.dump();
  std::this_thread::sleep_for(1s);  // a few supervisor rounds
  EXPECT_FALSE(fs::exists(home_ / ".zeb-korvane/mcp/mcp_hub.py"));
  EXPECT_FALSE(fs::exists(home_ / ".zeb-korvane/services"));
  EXPECT_EQ(ready_events(), 0u);
}

TEST_F(HubIpc, SupervisorStartsRestartsAndTheHubOutlivesTheApp) {
  configure();
  start(true);
  ASSERT_TRUE(client_->wait_until([](const std::vector<Json>& ev) {
    for (auto& e : ev)
      if (e.value("event", "") == "mcp-hub-ready") return e["payload"]["at_ms"].get<long long>() > 0;
    return false;
  }, 90s));
  EXPECT_TRUE(service_manager::loaded(home_.string(), kLabel));
  std::string script = slurp(home_ / ".zeb-korvane/services" / (std::string(kLabel) + ".sh"));
  EXPECT_NE(script.find("a&b/.zeb-korvane/mcp/mcp_hub.py"), std::string::npos) << script;
  EXPECT_EQ(client_->call("mcp_hub_ready")["ok"], (Json{{"configured", true}, {"ok", true}}));
  Json status = client_->call("mcp_hub_status");
  ASSERT_TRUE(status.contains("ok")) << status.dump();
  EXPECT_EQ(status["ok"]["hub"], (Json{{"running", true}, {"loaded", true}, {"servers", Json::object()}}));

  // The hub stops answering: two missed checks bring a restart and a second
  // announcement.
  size_t before = ready_events();
  std::string old_pid = hub_pid();
  ASSERT_FALSE(old_pid.empty());
  stopped_ = std::stoi(old_pid);
  ::kill(stopped_, SIGSTOP);  // alive but silent
  ASSERT_TRUE(wait_for([&] { return ready_events() > before; }, 120s));
  EXPECT_NE(hub_pid(), old_pid);
  ::kill(std::stoi(old_pid), SIGKILL);

  // The application quits; the hub keeps answering.
  client_->shutdown();
  client_.reset();
  EXPECT_TRUE(mcp_hub::health().has_value());

  // Started again with nothing changed and the hub answering: nothing is
  // rewritten, restarted or announced.
  fs::path def = home_ / ".zeb-korvane/services" / (std::string(kLabel) + ".sh");
  auto stamp = fs::last_write_time(def);
  std::string pid = hub_pid();
  start(true);
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(ready_events(), 0u);
  EXPECT_EQ(fs::last_write_time(def), stamp);
  EXPECT_EQ(hub_pid(), pid);
}

TEST_F(HubIpc, CommandsRefuseBadFoldersAndLogReconnects) {
  start(false);
  fs::create_directories(home_ / "proj");
  fs::create_directories(root_ / "outside");
  fs::create_symlink(root_ / "outside", home_ / "out");
  std::ofstream(home_ / "file") << "x";
  for (std::string path : {std::string("proj"), home_.string(), (home_ / "out").string(), (home_ / "file").string(),
                           (home_ / "missing").string(), "/" + std::string(1024, 'a')}) {
    Json r = client_->call("mcp_hub_browser", {{"path", path}, {"on", true}});
    EXPECT_EQ(r.value("err", ""), "홈 폴더 안의 실제 폴더만 고를 수 있습니다") << path << r.dump();
  }
  EXPECT_FALSE(fs::exists(home_ / ".zeb-korvane/mcp/mcp_hub_setup.py")) << "refused paths never run the script";
  Json ok = client_->call("mcp_hub_browser", {{"path", (home_ / "proj").string()}, {"on", false}});
  ASSERT_TRUE(ok.contains("ok")) << ok.dump();
  EXPECT_EQ(ok["ok"]["path"], (home_ / "proj").string());
  EXPECT_TRUE(client_->call("mcp_hub_reconnect_log", {{"sent", 3}, {"queued", 0}})["ok"].is_null());
  Json status = client_->call("mcp_hub_status");
  ASSERT_TRUE(status.contains("ok")) << status.dump();
  EXPECT_EQ(status["ok"]["hub"], (Json{{"running", false}, {"loaded", false}, {"servers", nullptr}}));
  EXPECT_EQ(client_->call("mcp_hub_plan")["ok"]["pending"], false);
}


bool port_free(int port) {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(s);
  return ok;
}

// The real port: the setup script always writes it into servers.json.
TEST_F(HubIpc, ApplyMovesAccountsAndStartsTheHub) {
  if (!port_free(mcp_hub::kPort)) GTEST_SKIP() << "port " << mcp_hub::kPort << " is in use";
  port_ = mcp_hub::kPort;
  mcp_hub::testing::set_port(port_);
  const char* src = std::getenv("ZK_SOURCE_DIR");
  fs::path root = src ? fs::path(src) : fs::path(__FILE__).parent_path().parent_path().parent_path().parent_path();
  fs::path fake = root / "scripts/tests/hub_fixtures/fake_claude.py";
  fs::create_directories(home_ / ".local/bin");
  fs::copy_file(fake, home_ / ".local/bin/claude");
  fs::permissions(home_ / ".local/bin/claude", fs::perms::owner_all);
  std::ofstream(home_ / ".claude.json")
      << R"({"mcpServers": {"zeb-korvane": {"command": "/bin/cat", "args": []}}})";
  start(false);
  Json r = client_->call("mcp_hub_apply", Json::object(), std::nullopt, 180s);
  ASSERT_TRUE(r.contains("ok")) << r.dump();
  EXPECT_EQ(r["ok"]["ok"], true) << r.dump();
  EXPECT_EQ(r["ok"]["hubRunning"], true) << r.dump();
  // The status asks the hub itself, with a short limit of its own: a busy
  // machine may let one question go unanswered, so ask until it answers.
  Json status;
  for (auto until = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < until;
       std::this_thread::sleep_for(200ms)) {
    status = client_->call("mcp_hub_status");
    if (status["ok"]["hub"]["running"] == true) break;
  }
  EXPECT_EQ(status["ok"]["hub"]["running"], true) << status.dump();
  EXPECT_EQ(status["ok"]["hub"]["loaded"], true) << status.dump();
  EXPECT_EQ(status["ok"]["accounts"][0]["hub"], Json::array({"zeb-korvane"})) << status.dump();
}

// The script has moved the accounts when the hub cannot be started: its answer
// still comes back, with the hub's failure beside it.
TEST_F(HubIpc, ApplyKeepsTheScriptAnswerWhenTheHubCannotStart) {
  fs::create_directories(home_ / ".zeb-korvane");
  std::ofstream(home_ / ".zeb-korvane/services") << "not a folder";
  start(false, 200, 10);
  Json r = client_->call("mcp_hub_apply", Json::object(), std::nullopt, 180s);
  ASSERT_TRUE(r.contains("ok")) << r.dump();
  EXPECT_EQ(r["ok"]["ok"], true) << r.dump();
  EXPECT_EQ(r["ok"]["accounts"], Json::array());
  EXPECT_EQ(r["ok"]["hubRunning"], false);
  EXPECT_FALSE(r["ok"].value("hubError", "").empty()) << r.dump();
  EXPECT_TRUE(fs::exists(home_ / ".zeb-korvane/mcp-hub/servers.json"));
}

TEST(HubBrowserPath, LinkedHomeAcceptsFoldersInside) {
  char t[] = "/tmp/zk.XXXXXX";
  fs::path root = ::mkdtemp(t);
  fs::create_directories(root / "real/proj");
  fs::create_symlink(root / "real", root / "home");
  std::string home = (root / "home").string();
  EXPECT_TRUE(mcp_hub::check_browser_path(home, home + "/proj").ok());
  EXPECT_TRUE(mcp_hub::check_browser_path(home + "/", home + "/proj").ok());
  EXPECT_FALSE(mcp_hub::check_browser_path(home, home).ok());
  EXPECT_FALSE(mcp_hub::check_browser_path(home, home + "/../real").ok());
  fs::remove_all(root);
}

}  // namespace
