// mcp_install, mcp_status and term_archive_native through the zebk-ipc
// harness: the same command edge as the window, with the children's PATH
// taken from the user's login shell (here a fake shell naming the folders the
// test chooses). Registration runs against fake CLIs that record how they
// were called, and against the published claude, codex and gemini CLIs from
// npm, which register offline.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "control/mcp_script.h"
#include "platform/process.h"
#include "testing/ipc_client.h"

namespace fs = std::filesystem;
using zk_test::IpcClient;
using zk_test::Json;
using namespace std::chrono_literals;

namespace {

const char* kNoProvider = "지원하지 않는 MCP 클라이언트";

std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

void script(const fs::path& p, const std::string& body) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
  fs::permissions(p, fs::perms::owner_all);
}

bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds limit = 60s) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (pred()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return pred();
}

std::string error_of(const Json& a) { return a.contains("err") ? a["err"].get<std::string>() : "(no error) " + a.dump(); }

// A short temporary root (the control socket lives under HOME and socket
// paths are limited to 108 bytes) with HOME, a folder of fakes and a login
// shell that prints a NUL and then the PATH the test gives it.
class McpIpc : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("ZK_BINARY_DIR")) GTEST_SKIP() << "zebk-ipc not built (ZK_BINARY_DIR unset)";
    char t[] = "/tmp/zk.XXXXXX";
    root_ = fs::path(::mkdtemp(t));
    home_ = root_ / "h";
    bin_ = root_ / "bin";
    fs::create_directories(home_);
    fs::create_directories(bin_);
  }
  void TearDown() override {
    ipc_.reset();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // Starts the harness; its children find programs on `path` (after the fakes).
  void start(const std::string& path = "/usr/bin:/bin", std::map<std::string, std::string> env = {}) {
    script(root_ / "login-shell", "printf '\\000%s' '" + bin_.string() + ":" + path + "'");
    IpcClient::Options o;
    o.set_env = {{"HOME", home_.string()},
                 {"XDG_DATA_HOME", (home_ / ".local/share").string()},
                 {"SHELL", (root_ / "login-shell").string()}};
    for (auto& [k, v] : env) o.set_env[k] = v;
    ipc_ = std::make_unique<IpcClient>(o);
    // Any answer means the start-up, with its own write of the script, is over.
    Json ready = ipc_->call("zk_start_up_done");
    ASSERT_EQ(error_of(ready), "Command zk_start_up_done not found");
  }
  Json call(const std::string& cmd, const Json& args = Json::object(), std::chrono::milliseconds limit = 120s) {
    return ipc_->call(cmd, args, std::nullopt, limit);
  }
  fs::path script_path() const { return home_ / ".zeb-korvane/mcp/zeb_korvane_mcp.py"; }

  // A fake CLI: appends "<name> <arg>|<arg>|...", then runs `body`.
  void fake(const std::string& name, const std::string& body) {
    script(bin_ / name,
           "{ printf '%s' '" + name + "'; for a in \"$@\"; do printf ' %s|' \"$a\"; done; echo; } >> " + calls() +
               "\n" + body);
  }
  std::string calls() const { return (root_ / "calls.log").string(); }

  fs::path root_, home_, bin_;
  std::unique_ptr<IpcClient> ipc_;
};

// ------------------------------------------------------------ fake CLIs

class McpInstallFakes : public McpIpc {
 protected:
  void SetUp() override {
    McpIpc::SetUp();
    if (IsSkipped()) return;
    // claude: "remove" fails when nothing is registered (as the real one
    // does); "get" exits with the status in $HOME/get-rc.
    fake("claude",
         "case \"$2\" in\n"
         "  remove) echo 'No MCP server named zeb-korvane' >&2; exit 1;;\n"
         "  get) exit $(cat \"$HOME/get-rc\" 2>/dev/null || echo 1);;\n"
         "esac\n"
         "if [ -e \"$HOME/fail\" ]; then echo 'out'; echo 'already exists' >&2; exit 1; fi\n"
         "echo \"Added $5\"");
    fake("codex", "if [ -e \"$HOME/fail\" ]; then printf 'o\\377k\\n'; echo 'bad' >&2; exit 3; fi\necho codex added");
    fake("gemini", "echo gemini added");
    // agy also tells where and how it ran.
    fake("agy",
         "{ echo \"cwd=$(pwd)\"; echo \"stdin=$(readlink /proc/self/fd/0)\"; env | cut -d= -f1 | grep -v '^PWD$' | sort | tr '\\n' ' '; echo; }"
         " > " + (root_ / "agy.env").string() + "\necho agy added");
  }
};

TEST_F(McpInstallFakes, EachProviderRunsItsCommandLinesInOrder) {
  start();
  const std::string s = script_path().string();
  struct Case {
    Json args;
    std::string calls;
    std::string result;
  } cases[] = {
      // No provider means Claude Code; the failing removal does not stop the add.
      {Json::object(),
       "claude mcp| remove| -s| user| zeb-korvane|\n"
       "claude mcp| add| -s| user| zeb-korvane| --| /usr/bin/env| python3| " + s + "|\n",
       "Added zeb-korvane\n"},
      {Json{{"provider", nullptr}},
       "claude mcp| remove| -s| user| zeb-korvane|\n"
       "claude mcp| add| -s| user| zeb-korvane| --| /usr/bin/env| python3| " + s + "|\n",
       "Added zeb-korvane\n"},
      {Json{{"provider", "codex"}}, "codex mcp| add| zeb-korvane| --| /usr/bin/env| python3| " + s + "|\n",
       "codex added\n"},
      {Json{{"provider", "gemini"}}, "gemini mcp| add| -s| user| zeb-korvane| /usr/bin/env| python3| " + s + "|\n",
       "gemini added\n"},
      {Json{{"provider", "agy"}}, "agy mcp| add| -t| stdio| zeb-korvane| /usr/bin/env| python3| " + s + "|\n",
       "agy added\n"},
  };
  for (const auto& c : cases) {
    fs::remove(calls());
    Json a = call("mcp_install", c.args);
    EXPECT_EQ(a["ok"], c.result) << c.args.dump() << " " << a.dump();
    EXPECT_EQ(slurp(calls()), c.calls) << c.args.dump();
  }
  // The CLI runs in the home folder with no input and nothing of the
  // application's environment but HOME and PATH (PWD is the shell's own).
  EXPECT_EQ(slurp(root_ / "agy.env"), "cwd=" + home_.string() + "\nstdin=/dev/null\nHOME PATH \n");
  EXPECT_EQ(ipc_->shutdown(), 0);
}

TEST_F(McpInstallFakes, AFailedRegistrationAnswersTheCliOutputAsTheError) {
  start();
  std::ofstream(home_ / "fail").close();
  Json claude = call("mcp_install", Json::object());
  EXPECT_EQ(error_of(claude), "out\nalready exists\n");
  // Standard output then standard error, invalid UTF-8 replaced.
  Json codex = call("mcp_install", {{"provider", "codex"}});
  EXPECT_EQ(error_of(codex), "o\xEF\xBF\xBDk\nbad\n");
  EXPECT_EQ(ipc_->shutdown(), 0);
}

TEST_F(McpInstallFakes, AnUnknownProviderIsRefusedAfterTheScriptWasRewritten) {
  start();
  const std::string embedded(control::embedded_mcp_script());
  for (const char* provider : {"Claude", "CODEX", "cursor", ""}) {
    std::ofstream(script_path(), std::ios::trunc) << "# an older script\n";
    Json a = call("mcp_install", {{"provider", provider}});
    EXPECT_EQ(error_of(a), kNoProvider) << provider;
    EXPECT_TRUE(slurp(script_path()) == embedded) << provider << ": the script on disk was not rewritten";
  }
  EXPECT_FALSE(fs::exists(calls())) << slurp(calls());
  EXPECT_EQ(ipc_->shutdown(), 0);
}

TEST_F(McpInstallFakes, StatusIsTheExitOfClaudeMcpGet) {
  start();
  struct Case {
    const char* rc;  // nullptr: claude is not on the PATH
    bool registered;
  } cases[] = {{"0", true}, {"1", false}, {"2", false}, {nullptr, false}};
  for (const auto& c : cases) {
    if (c.rc) std::ofstream(home_ / "get-rc", std::ios::trunc) << c.rc;
    else fs::remove(bin_ / "claude");
    Json a = call("mcp_status");
    EXPECT_EQ(a["ok"], c.registered) << (c.rc ? c.rc : "missing") << " " << a.dump();
  }
  EXPECT_EQ(ipc_->shutdown(), 0);
}

TEST_F(McpInstallFakes, AMissingOrHangingCliFails) {
  fake("gemini", "exec /bin/sleep 1000");
  start("/usr/bin:/bin", {{"ZK_TEST_MCP_CLI_DEADLINE_MS", "2000"}});
  Json hung = call("mcp_install", {{"provider", "gemini"}});
  EXPECT_EQ(error_of(hung), "gemini: 2초 안에 끝나지 않아 중단했습니다");
  fs::remove(bin_ / "codex");
  Json missing = call("mcp_install", {{"provider", "codex"}});
  EXPECT_EQ(error_of(missing), "No such file or directory");
  EXPECT_EQ(ipc_->shutdown(), 0);
}

TEST_F(McpInstallFakes, ACallFromAForeignPageRunsNothing) {
  start();
  std::ofstream(script_path(), std::ios::trunc) << "# an older script\n";
  for (const char* cmd : {"mcp_install", "mcp_status"}) {
    // The preview scheme passes the window's ACL but is not the application's page.
    Json a = ipc_->call(cmd, Json::object(), std::string("zebview://localhost/0123456789abcdef0123456789abcdef"));
    EXPECT_EQ(error_of(a), "blocked: terminal is available to the local app bundle only") << cmd;
  }
  EXPECT_FALSE(fs::exists(calls()));
  EXPECT_EQ(slurp(script_path()), "# an older script\n");
  EXPECT_EQ(ipc_->shutdown(), 0);
}

// ------------------------------------------------------------ real CLIs

fs::path npm_bin() {
  const char* env = std::getenv("ZK_NPM_CLI_PREFIX");
  return fs::path(env && *env ? env : "/tmp/zk-npmcli") / "node_modules" / ".bin";
}

class McpInstallRealClis : public McpIpc {
 protected:
  void SetUp() override {
    McpIpc::SetUp();
    if (IsSkipped()) return;
    bin = npm_bin();
    if (!fs::exists(bin / "claude") || !fs::exists(bin / "codex") || !fs::exists(bin / "gemini"))
      GTEST_SKIP() << "the npm CLIs are not installed under " << bin
                   << " (npm install --prefix /tmp/zk-npmcli @anthropic-ai/claude-code @openai/codex "
                      "@google/gemini-cli)";
    path = bin.string() + ":/usr/local/bin:/usr/bin:/bin";
  }
  // The real CLIs are Node programs that start slowly on a loaded machine
  // (gemini's `mcp add` took over 80 s of wall time at load 35 for 6 s of
  // CPU); what they write is under test here, not how fast they start.
  void start_slow_clis() { start(path, {{"ZK_TEST_MCP_CLI_DEADLINE_MS", "300000"}}); }
  Json slow(const std::string& cmd, const Json& args = Json::object()) { return call(cmd, args, 700s); }
  // Runs a real CLI the way the application does (HOME and PATH only).
  platform::RunResult run(const fs::path& home, const std::string& program, std::vector<std::string> args) {
    platform::Command cmd;
    cmd.program = program;
    cmd.args = std::move(args);
    cmd.env = platform::Environment::only({{"HOME", home.string()}, {"PATH", path}});
    cmd.search_path = path;
    cmd.cwd = home;
    platform::RunOptions o;
    o.deadline = 300s;
    auto r = platform::run(cmd, o);
    EXPECT_TRUE(r) << r.error();
    return r ? *r : platform::RunResult{};
  }

  fs::path bin;
  std::string path;
};

TEST_F(McpInstallRealClis, ClaudeCodeByDefaultEvenWhenAlreadyRegistered) {
  // In a fresh HOME Claude Code has nothing to remove, and says so by failing.
  fs::path other = root_ / "other";
  fs::create_directories(other);
  EXPECT_FALSE(run(other, "claude", {"mcp", "remove", "-s", "user", "zeb-korvane"}).status.success());

  start_slow_clis();
  EXPECT_EQ(slow("mcp_status")["ok"], false);
  Json first = slow("mcp_install");
  ASSERT_TRUE(first.contains("ok")) << first.dump();
  EXPECT_NE(first["ok"].get<std::string>().find("zeb-korvane"), std::string::npos) << first.dump();

  auto got = run(home_, "claude", {"mcp", "get", "zeb-korvane"});
  EXPECT_TRUE(got.status.success()) << got.out << got.err;
  EXPECT_NE(got.out.find(script_path().string()), std::string::npos) << got.out;
  EXPECT_EQ(slow("mcp_status")["ok"], true);

  // Claude Code refuses to add a name twice; the removal first makes a
  // second installation succeed.
  Json again = slow("mcp_install", {{"provider", "claude"}});
  EXPECT_TRUE(again.contains("ok")) << again.dump();
  EXPECT_EQ(slow("mcp_status")["ok"], true);
  EXPECT_EQ(ipc_->shutdown(), 0);
}

TEST_F(McpInstallRealClis, CodexAndGeminiNameTheScriptInTheirConfiguration) {
  start_slow_clis();
  struct Case {
    const char* provider;
    fs::path config;
  } cases[] = {{"codex", home_ / ".codex/config.toml"}, {"gemini", home_ / ".gemini/settings.json"}};
  for (const auto& c : cases) {
    Json a = slow("mcp_install", {{"provider", c.provider}});
    EXPECT_TRUE(a.contains("ok")) << c.provider << " " << a.dump();
    std::string config = slurp(c.config);
    EXPECT_NE(config.find("zeb-korvane"), std::string::npos) << c.provider << ": " << config;
    EXPECT_NE(config.find(script_path().string()), std::string::npos) << c.provider << ": " << config;
    EXPECT_NE(config.find("/usr/bin/env"), std::string::npos) << c.provider << ": " << config;
  }
  auto gemini = Json::parse(slurp(home_ / ".gemini/settings.json"));
  EXPECT_EQ(gemini["mcpServers"]["zeb-korvane"]["args"], (Json{"python3", script_path().string()}));
  EXPECT_EQ(ipc_->shutdown(), 0);
}

// ------------------------------------------------------------ archive

// A fake python3 in front of the real one: records that it ran, then acts as
// $HOME/relay-mode says.
class ArchiveIpc : public McpIpc {
 protected:
  void SetUp() override {
    McpIpc::SetUp();
    if (IsSkipped()) return;
    fake("python3",
         "case \"$(cat \"$HOME/relay-mode\" 2>/dev/null)\" in\n"
         "  error) printf '{\"error\":\"x\"}' >&2; exit 1;;\n"
         "  hang) echo $$ > \"$HOME/relay.pid\"; exec /bin/sleep 1000;;\n"
         "esac\n"
         "printf '{\"sessionId\":\"s-1\",\"cwd\":\"%s\"}\\n' \"$(pwd)\"");
  }
  void mode(const char* m) { std::ofstream(home_ / "relay-mode", std::ios::trunc) << m; }
};

TEST_F(ArchiveIpc, ABadTabIsRefusedBeforeAnythingRuns) {
  start();
  for (const char* tab : {"termina", "xterminal-1", "Terminal-12", ""}) {
    Json a = call("term_archive_native", {{"tab", tab}});
    EXPECT_EQ(error_of(a), "터미널 탭 ID가 필요합니다") << tab;
  }
  EXPECT_FALSE(fs::exists(calls())) << slurp(calls());
  EXPECT_EQ(ipc_->shutdown(), 0);
}

TEST_F(ArchiveIpc, TheRelayAnswerOrItsError) {
  start();
  Json ok = call("term_archive_native", {{"tab", "terminal-7"}});
  EXPECT_EQ(ok["ok"], (Json{{"sessionId", "s-1"}, {"cwd", home_.string()}})) << ok.dump();
  EXPECT_EQ(slurp(calls()), "python3 " + script_path().string() + "| --relay-cli| archive| terminal-7|\n");

  mode("error");
  Json failed = call("term_archive_native", {{"tab", "terminal-7"}});
  EXPECT_EQ(error_of(failed), "원본 기록 보존에 실패했습니다(x). 계정을 전환하지 않았습니다");
  EXPECT_EQ(ipc_->shutdown(), 0);
}

TEST_F(ArchiveIpc, AHangingRelayIsKilledAtTheLimit) {
  mode("hang");
  start("/usr/bin:/bin", {{"ZK_TEST_ARCHIVE_DEADLINE_MS", "1000"}});
  Json a = call("term_archive_native", {{"tab", "terminal-7"}});
  EXPECT_EQ(error_of(a), "원본 snapshot 시간 초과. 원래 세션을 유지했습니다");
  pid_t pid = std::stoi(slurp(home_ / "relay.pid"));
  EXPECT_TRUE(eventually([&] { return ::kill(pid, 0) != 0; })) << "the relay still runs";
  EXPECT_EQ(ipc_->shutdown(), 0);
}

}  // namespace
