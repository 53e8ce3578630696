// The sessions panel's commands through the zebk-ipc harness, against a fake
// `claude` on the PATH that records its arguments and prints scripted output,
// and a loopback HTTPS release channel trusted through CURL_CA_BUNDLE.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/process.h"
#include "testing/ipc_client.h"

namespace fs = std::filesystem;
using zk_test::IpcClient;
using zk_test::Json;

namespace {

// ZK_SOURCE_DIR, when set, names the root of the source tree. Otherwise the folder is found beside
// this source file through __FILE__, which works only while the path recorded at build time can
// still be reached.
fs::path fixtures() {
  const char* src = std::getenv("ZK_SOURCE_DIR");
  return src ? fs::path(src) / "backend/agents/tests/fixtures/claude_cli" : fs::path(__FILE__).parent_path() / "fixtures/claude_cli";
}

// Missing parent folders are created, so a test can write straight into a folder that does not
// exist yet. Truncating matters because the cases of one test rewrite the same script files with
// shorter text. The stream is a temporary, closed at the end of its statement, so the content is
// on disk before the next command starts a child.
void write_file(const fs::path& p, const std::string& s) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << s;
}

// A file that cannot be opened reads as an empty string. The checks that a refused action never
// ran depend on this: without any run there may be no log at all, and searching the empty text
// simply finds nothing.
std::string read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// One test's private world: a temporary home, the fake CLI installed in it and the client that
// runs against both. Folders, profile and fake are laid out before the client starts. After that a
// test steers the fake by rewriting files under `fake`, with no restart needed between cases.
struct Harness {
  fs::path home;
  fs::path fake;  // the fake CLI's script folder
  // Optional so that the constructor can prepare the home first, and the destructor can end the
  // client before that home is deleted.
  std::optional<IpcClient> ipc;

  explicit Harness(std::map<std::string, std::string> extra_env = {}) {
    char tmpl[] = "/tmp/zk.XXXXXX";
    // Expected messages contain this path after links are resolved, so it has to be canonical from
    // the start; a linked /tmp would make every such comparison fail.
    home = fs::canonical(mkdtemp(tmpl));
    fake = home / "fake";
    fs::create_directories(fake);
    // ~/.local/bin leads the children's PATH (the login profile puts it
    // first, as Debian's default one does), so a fake shadows any real CLI.
    fs::create_directories(home / ".local/bin");
    write_file(home / ".profile", "PATH=\"$HOME/.local/bin:$PATH\"\n");
    // copy_file carries the permission bits along, so the copy is as executable as the fixture.
    fs::copy_file(fixtures() / "claude", home / ".local/bin/claude");
    IpcClient::Options o;
    o.set_env = {{"HOME", home.string()}, {"XDG_DATA_HOME", (home / ".local/share").string()}, {"SHELL", "/bin/bash"},
                 {"FAKE_CLAUDE_DIR", fake.string()}};
    // Applied after the defaults, so a test can replace one of them as well as add a variable.
    for (auto& [k, v] : extra_env) o.set_env[k] = v;
    // A value inherited from the shell that runs the tests would otherwise reach the client.
    o.unset_env = {"CLAUDE_CONFIG_DIR"};
    o.keep_events = false;
    ipc.emplace(std::move(o));
  }
  ~Harness() {
    ipc.reset();
    // The error_code overload reports instead of throwing; an exception leaving a destructor would
    // end the whole test program.
    std::error_code ec;
    fs::remove_all(home, ec);
  }
  // The reply as "ok:<json>" or "err:<text>".
  std::string call(const std::string& cmd, Json args = Json::object()) {
    Json r = ipc->call(cmd, args);
    if (r.contains("ok")) return "ok:" + r["ok"].dump();
    // A reply with neither "ok" nor "err" is shown whole, so a failed comparison prints what
    // really came back.
    return "err:" + r.value("err", r.dump());
  }
  // The key is the CLI's first argument without its dashes: "version" for --version, "bg" for
  // --bg. All three files are rewritten on each call, so leaving out rc and err resets an earlier
  // failure to exit code 0 and an empty error output.
  void script(const std::string& key, const std::string& out, int rc = 0, const std::string& err = "") {
    write_file(fake / (key + ".out"), out);
    write_file(fake / (key + ".err"), err);
    write_file(fake / (key + ".rc"), std::to_string(rc));
  }
  void listing(const Json& rows) { script("agents", rows.dump() + "\n"); }
  // Each run adds a line of the form folder|arguments, and the log grows over the whole test.
  // Searching for "|rm abc-123\n", with the bar and the newline, pins the complete argument list
  // instead of a part of it.
  std::string argv_log() { return read_file(fake / "argv.log"); }
  void clear_log() { fs::remove(fake / "argv.log"); }
};

// A null `started` or `state` leaves the key out of the row, which is a case of its own for the
// code under test. Both are Json rather than a number and a string so that a test can pass a value
// of the wrong type, such as a state of 3.
Json bg(const std::string& id, const std::string& cwd, Json started = nullptr, Json state = nullptr) {
  Json r = {{"kind", "background"}, {"id", id}, {"cwd", cwd}};
  if (!started.is_null()) r["startedAt"] = started;
  if (!state.is_null()) r["state"] = state;
  return r;
}

}  // namespace

// Everything from the first '[' to the end of the output must be one JSON array. With "warning
// [beta]" in front, parsing starts at "[beta]" and fails, although a good listing follows; text
// after the listing fails too. Output without a bracket has its own message, and the trimmed error
// output is used when the CLI fails with blank output. The last row is well-formed JSON, 201
// levels deep, and still has to be refused as unparseable.
TEST(ClaudeSessions, ListingIsReadFromItsFirstBracket) {
  Harness h;
  const std::string rows = R"([{"kind":"background","id":"a1","extra":{"x":[1,2]}},{"kind":"interactive","id":"i1"}])";
  struct Case {
    std::string out;
    int rc;
    std::string err;
    std::string want;
  } cases[] = {
      {rows + "\n", 0, "", "ok:{\"sessions\":" + rows + "}"},
      {"warning: update available\n" + rows, 0, "", "ok:{\"sessions\":" + rows + "}"},
      // A failing CLI that still printed its listing is listed.
      {rows, 1, "partial", "ok:{\"sessions\":" + rows + "}"},
      {"warning [beta]\n" + rows, 0, "", "err:claude agents --json unparseable: "},
      {rows + "\n{\"more\":1}", 0, "", "err:claude agents --json unparseable: "},
      {"no sessions here\n", 0, "", "err:claude agents --json produced no JSON array"},
      {"  \n", 1, "  not signed in \n", "err:claude agents 실패: not signed in"},
      {"[" + std::string(200, '[') + std::string(201, ']'), 0, "", "err:claude agents --json unparseable: "},
  };
  for (const auto& c : cases) {
    h.script("agents", c.out, c.rc, c.err);
    std::string got = h.call("claude_sessions");
    // Only as many characters as `want` has are compared, which leaves the parser's own wording
    // after "unparseable: " open.
    EXPECT_EQ(got.substr(0, c.want.size()), c.want) << c.out;
  }
  EXPECT_NE(h.argv_log().find("|agents --json --all\n"), std::string::npos) << h.argv_log();
}

// The id must equal, as a whole, the id of a background row in a fresh listing. "abc" is only the
// start of "abc-123" and is unknown, "int-1" is listed but interactive, and the row whose id is
// the number 7 must not upset the lookup. Actions are matched exactly, including case.
TEST(ClaudeSessions, ActionsOnlyTouchKnownBackgroundSessions) {
  Harness h;
  h.listing(Json::array({bg("abc-123", "/w"), {{"kind", "interactive"}, {"id", "int-1"}}, {{"kind", "background"}, {"id", 7}}}));
  struct Case {
    std::string id, action, want;
  } cases[] = {
      {"int-1", "stop", "err:알 수 없는 세션 id: int-1"},
      {"abc", "stop", "err:알 수 없는 세션 id: abc"},
      {"", "stop", "err:빈 세션 id"},
      {"abc-123", "Stop", "err:허용되지 않은 동작: Stop"},
      {"abc-123", "kill", "err:허용되지 않은 동작: kill"},
  };
  for (const auto& c : cases) EXPECT_EQ(h.call("claude_session_action", {{"id", c.id}, {"action", c.action}}), c.want);
  EXPECT_EQ(h.argv_log().find("|stop"), std::string::npos) << "refused actions never reach the CLI";

  for (std::string action : {"stop", "respawn", "rm"}) {
    h.script(action, "");
    EXPECT_EQ(h.call("claude_session_action", {{"id", "abc-123"}, {"action", action}}), "ok:null");
    EXPECT_NE(h.argv_log().find("|" + action + " abc-123\n"), std::string::npos) << h.argv_log();
  }
  // The error output is trimmed at both ends before it is put into the message, so the surrounding
  // newlines and blanks disappear.
  h.script("rm", "", 2, "\n no such session \n");
  EXPECT_EQ(h.call("claude_session_action", {{"id", "abc-123"}, {"action", "rm"}}), "err:claude rm 실패: no such session");
  // rm is still scripted to fail with "no such session". Getting the listing's error instead shows
  // that the listing is judged before the action's result can matter.
  h.script("agents", "garbage");
  EXPECT_EQ(h.call("claude_session_action", {{"id", "abc-123"}, {"action", "rm"}}),
            "err:claude agents --json produced no JSON array");
}

TEST(ClaudeSessions, RespawnAllCountsUnfinishedBackgroundSessions) {
  Harness h;
  // Three rows count: a1 is running, a3 has no state and a5 has a state that is not text. a2
  // (stopped), a4 (done) and the interactive i1 do not. The number has to come from the listing,
  // since the scripted respawn prints nothing.
  h.listing(Json::array({bg("a1", "/w", nullptr, "running"), bg("a2", "/w", nullptr, "stopped"), bg("a3", "/w"),
                         bg("a4", "/w", nullptr, "done"), bg("a5", "/w", nullptr, 3),
                         {{"kind", "interactive"}, {"id", "i1"}, {"state", "running"}}}));
  h.script("respawn", "");
  EXPECT_EQ(h.call("claude_respawn_all"), "ok:3");
  EXPECT_NE(h.argv_log().find("|respawn --all\n"), std::string::npos);
  h.script("respawn", "", 1, "busy\n");
  EXPECT_EQ(h.call("claude_respawn_all"), "err:claude respawn --all 실패: busy");
}

TEST(ClaudeSessions, VersionIsTheFirstWordOfTheOutput) {
  Harness h;
  // Leading white space is skipped and a blank, tab or newline ends the word. The exit code
  // outranks the output: "2.1.3" with code 1 is still a failure, and with an empty error output
  // the message ends without a colon and detail.
  struct Case {
    std::string out;
    int rc;
    std::string want;
  } cases[] = {
      {"2.1.3 (Claude Code)\n", 0, "ok:\"2.1.3\""},
      {"\n  2.0.0-beta.1\tx\n", 0, "ok:\"2.0.0-beta.1\""},
      {" \n\t", 0, "err:claude --version 이 빈 출력을 줬다"},
      {"2.1.3", 1, "err:claude --version 실패"},
  };
  for (const auto& c : cases) {
    h.script("version", c.out, c.rc);
    EXPECT_EQ(h.call("claude_version"), c.want) << c.out;
  }
}

TEST(ClaudeSessions, BackgroundStartPathRules) {
  Harness h;
  fs::path project = h.home / "src/app";
  fs::create_directories(project);
  fs::create_directories(h.home / ".ssh/keys");
  fs::create_directories(h.home / ".claude/x");
  // Shares its first letters with ~/.claude but is a different folder, so a check by plain text
  // prefix would wrongly refuse it.
  fs::create_directories(h.home / ".claude-work");
  fs::create_directory_symlink(project, h.home / "link");
  write_file(h.home / "file.txt", "x");
  const std::string H = h.home.string();
  // Paths are resolved before they are judged: "src/.." turns into the home itself, and the
  // message shows the resolved form. A forbidden folder covers what lies below it, as .claude/x
  // shows. The row for the missing folder stops in the middle of the message, which is why the
  // loop compares only the length of `want`.
  struct Case {
    std::string cwd, want;
  } cases[] = {
      {H, "err:허용 root 자신은 쓸 수 없다: " + H},
      {H + "/src/..", "err:허용 root 자신은 쓸 수 없다: " + H},
      {H + "/.ssh/keys", "err:금지된 경로: " + H + "/.ssh/keys"},
      {H + "/.claude", "err:금지된 경로: " + H + "/.claude"},
      {H + "/.claude/x", "err:금지된 경로: " + H + "/.claude/x"},
      {"/tmp", "err:허용 범위 밖 경로: /tmp"},
      {H + "/missing", "err:경로를 찾을 수 없다: " + H + "/missing (No such file or directory"},
      {H + "/file.txt", "err:디렉터리가 아니다: " + H + "/file.txt"},
  };
  for (const auto& c : cases) {
    std::string got = h.call("claude_bg_start", {{"cwd", c.cwd}});
    EXPECT_EQ(got.substr(0, c.want.size()), c.want) << c.cwd;
  }
  EXPECT_EQ(h.argv_log().find("--bg"), std::string::npos) << "refused folders never start the CLI";

  // A sibling of ~/.claude is allowed; a link is followed to its project.
  h.script("bg", "started bg-1\n");
  h.listing(Json::array({bg("bg-1", H + "/.claude-work", 5)}));
  EXPECT_EQ(h.call("claude_bg_start", {{"cwd", H + "/.claude-work"}}), "ok:\"bg-1\"");
  // The row carries the real project path while the request names the link, so the session is
  // found only if the link was resolved first. The log confirms it: the part before the bar is the
  // folder the CLI was started in.
  h.listing(Json::array({bg("bg-1", project.string(), 5)}));
  EXPECT_EQ(h.call("claude_bg_start", {{"cwd", H + "/link"}}), "ok:\"bg-1\"");
  EXPECT_NE(h.argv_log().find(project.string() + "|--bg\n"), std::string::npos) << h.argv_log();

  // The listing still holds a matching bg-1, yet the failed start must win over it.
  h.script("bg", "", 1, " quota \n");
  EXPECT_EQ(h.call("claude_bg_start", {{"cwd", project.string()}}), "err:claude --bg 실패: quota");
}

// Two sources are weighed: words of the output that equal a listed id, from whatever folder, and
// the row of this folder with the highest startedAt. A row without startedAt ranks below one that
// has it, so x-0 loses even when it stands last. Two known ids in the output fail outright,
// although b-1 would be the newest in the folder.
TEST(ClaudeSessions, BackgroundStartIdDecision) {
  Harness h;
  fs::path project = h.home / "p";
  fs::create_directories(project);
  const std::string P = project.string();
  const std::string other = (h.home / "q").string();
  struct Case {
    std::string printed;
    Json rows;
    std::string want;
  } cases[] = {
      // Printed id and the newest session of the folder agree.
      {"Session new-1 started", Json::array({bg("old-1", P, 1), bg("new-1", P, 9)}), "ok:\"new-1\""},
      // They disagree: no guessing.
      {"Session old-1 started", Json::array({bg("old-1", P, 1), bg("new-1", P, 9)}),
       "err:claude --bg 가 찍은 id(old-1)와 cwd 로 찾은 id(new-1)가 다르다 — 추측하지 않는다"},
      // The folder has no background session: the printed id.
      {"Session new-1 started", Json::array({bg("new-1", other, 9)}), "ok:\"new-1\""},
      // Nothing known printed: the newest in the folder; of equal times the later row.
      {"Session started", Json::array({bg("x-1", P, 4), bg("x-2", P, 4), bg("x-0", P)}), "ok:\"x-2\""},
      {"Session started", Json::array({bg("x-0", P), bg("x-1", P, 4)}), "ok:\"x-1\""},
      {"Session started", Json::array({bg("x-1", other, 4)}), "err:cwd=" + P + " 로 시작된 새 세션을 목록에서 찾지 못했다"},
      // The same id twice counts once; two different ones fail.
      {"new-1 new-1", Json::array({bg("new-1", P, 9)}), "ok:\"new-1\""},
      {"a-1 then b-1", Json::array({bg("a-1", P, 1), bg("b-1", P, 2)}), "err:claude --bg 출력에 세션 id 가 여러 개다: a-1, b-1"},
      // A printed word that is only part of an id does not count.
      {"new started", Json::array({bg("new-1", P, 9)}), "ok:\"new-1\""},
  };
  for (const auto& c : cases) {
    h.script("bg", c.printed + "\n");
    h.listing(c.rows);
    EXPECT_EQ(h.call("claude_bg_start", {{"cwd", P}}), c.want) << c.printed << " " << c.rows.dump();
  }
}

// The version is read from the text of the link. None of the targets is created by the test, so
// following the link could not give the answer. A version at the end is not enough:
// /opt/claude/2.1.3 lacks the versions folder and gives null.
TEST(ClaudeSessions, InstalledVersionComesOnlyFromTheNativeInstallersLink) {
  Harness h;
  fs::path link = h.home / ".local/bin/claude";
  struct Case {
    std::string target;  // empty: a regular file
    std::string want;
  } cases[] = {
      {(h.home / ".local/share/claude/versions/2.1.3").string(), "ok:\"2.1.3\""},
      {"../share/claude/versions/2.0.0-beta+1", "ok:\"2.0.0-beta+1\""},
      {"/usr/lib/node_modules/@anthropic-ai/claude-code/bin/claude.exe", "ok:null"},
      {"versions/2 1", "ok:null"},
      {"versions/(2)", "ok:null"},
      {"/opt/claude/2.1.3", "ok:null"},
      {"", "ok:null"},
  };
  for (const auto& c : cases) {
    // Removes the link itself, not its target. Without this, create_symlink would fail on the
    // existing name and write_file would write through the old link.
    fs::remove(link);
    if (c.target.empty()) write_file(link, "#!/bin/sh\n");
    else fs::create_symlink(c.target, link);
    EXPECT_EQ(h.call("claude_installed_version"), c.want) << c.target;
  }
  // With nothing installed the answer is null as well, not an error.
  fs::remove(link);
  EXPECT_EQ(h.call("claude_installed_version"), "ok:null");
}

TEST(ClaudeSessions, AHangingCliIsKilledAtTheDeadline) {
  Harness h(std::map<std::string, std::string>{{"ZK_TEST_CLAUDE_DEADLINE_S", "2"}});
  // The presence of this file makes the fake hang; its content does not matter.
  write_file(h.fake / "version.hang", "");
  EXPECT_EQ(h.call("claude_version"), "err:claude --version 실패: 2초 안에 끝나지 않아 중단했다");
  pid_t pid = std::stoi(read_file(h.fake / "version.pid"));
  // Signal 0 only asks whether the pid exists. ESRCH is not given for a zombie, so the child must
  // have been reaped as well as killed.
  EXPECT_TRUE(::kill(pid, 0) != 0 && errno == ESRCH) << "the fake still runs";

  write_file(h.fake / "agents.hang", "");
  EXPECT_EQ(h.call("claude_sessions"), "err:claude agents 실패: 2초 안에 끝나지 않아 중단했다");
  // The command lists the sessions before it respawns them, so a hanging listing is reported under
  // the name of the listing. The respawn's own deadline can be reached only after agents.hang is
  // gone and a listing is scripted.
  EXPECT_EQ(h.call("claude_respawn_all"), "err:claude agents 실패: 2초 안에 끝나지 않아 중단했다");
  fs::remove(h.fake / "agents.hang");
  h.listing(Json::array({bg("a1", "/w")}));
  write_file(h.fake / "respawn.hang", "");
  EXPECT_EQ(h.call("claude_respawn_all"), "err:claude respawn --all 실패: 2초 안에 끝나지 않아 중단했다");
}

// The release channel through the fake CLI installed as `curl` (keyed "sSf"
// by its first argument): curl gets its own 10 s limit, and one that
// overstays it anyway is killed at 30 s.
TEST(ClaudeSessions, CurlHasItsOwnTimeLimitAndIsKilledWhenItOverstaysIt) {
  // The fake curl answers from its script, so nothing has to listen at this address.
  const std::string url = "https://127.0.0.1:9/latest";
  Harness h(std::map<std::string, std::string>{{"ZK_TEST_CLAUDE_RELEASE_URL", url}});
  // Copied after the client has started, which is enough because the folder already leads its
  // children's PATH.
  fs::copy_file(fixtures() / "claude", h.home / ".local/bin/curl");
  h.script("sSf", "", 28, "curl: (28) Operation timed out after 10001 milliseconds\n");
  EXPECT_EQ(h.call("claude_latest_version"), "err:배포 채널 조회 실패: curl: (28) Operation timed out after 10001 milliseconds");
  std::string log = h.argv_log();
  // The comparison runs from the first bar to the end of the log, so a second run would add a line
  // and break it.
  EXPECT_EQ(log.substr(log.find('|')), "|-sSf --max-time 10 " + url + "\n") << "one run, with curl's own limit";

  // The answer comes after the 30 s deadline (never before: curl's own limit
  // must have its chance) and well before the 60 s that a child run gets
  // when its caller names no deadline.
  write_file(h.fake / "sSf.hang", "");
  auto start = std::chrono::steady_clock::now();
  // The 55 seconds lie between the 30 s deadline under test and the 60 s default, so falling back
  // to the default would show up as a missing answer.
  Json r = h.ipc->call("claude_latest_version", Json::object(), std::nullopt, std::chrono::seconds(55));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(29));
  EXPECT_EQ(r.value("err", r.dump()), "배포 채널 조회 실패: 30초 안에 끝나지 않아 중단했다");
  pid_t pid = std::stoi(read_file(h.fake / "sSf.pid"));
  EXPECT_TRUE(::kill(pid, 0) != 0 && errno == ESRCH) << "the fake curl still runs";
}

namespace {

// A self-signed certificate for 127.0.0.1 serves as the test CA.
class ReleaseChannel : public ::testing::Test {
 protected:
  void SetUp() override {
    char t[] = "/tmp/zk.XXXXXX";
    dir_ = fs::canonical(::mkdtemp(t));
    platform::Command cmd;
    cmd.program = "/usr/bin/openssl";
    // -nodes leaves the key without a passphrase, so the server can load it unattended. The
    // address must also be in subjectAltName, because curl checks an IP address there.
    cmd.args = {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1",
                "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", (dir_ / "key.pem").string(),
                "-out", (dir_ / "cert.pem").string()};
    auto r = platform::run(cmd, platform::RunOptions{});
    // A fatal failure here skips the test body but not TearDown, which must therefore cope with a
    // server that was never started.
    ASSERT_TRUE(r && r->success());
    write_file(dir_ / "body", "");
    platform::Command srv;
    srv.program = "/usr/bin/python3";
    srv.args = {(fixtures() / "release_server.py").string(), (dir_ / "cert.pem").string(), (dir_ / "key.pem").string(),
                (dir_ / "body").string()};
    auto c = platform::spawn(srv);
    ASSERT_TRUE(c) << c.error();
    server_.emplace(std::move(*c));
    // The server picks its port and prints it as its first line. Reading byte by byte waits for
    // that line and takes nothing beyond it; if the server dies first, the read ends, the line
    // stays empty and the setup fails.
    std::string line;
    char ch;
    while (::read(server_->out().get(), &ch, 1) == 1 && ch != '\n') line += ch;
    ASSERT_FALSE(line.empty());
    port_ = line;
  }
  void TearDown() override {
    if (server_) (void)server_->terminate("test over");
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // Each call builds a separate home and client for the same server. The certificate is trusted
  // only through this client's environment, so the system's own list stays untouched.
  std::unique_ptr<Harness> harness(const std::string& path) {
    return std::make_unique<Harness>(std::map<std::string, std::string>{
        {"ZK_TEST_CLAUDE_RELEASE_URL", "https://127.0.0.1:" + port_ + path}, {"CURL_CA_BUNDLE", (dir_ / "cert.pem").string()}});
  }
  fs::path dir_;
  // Kept as text because it is only pasted into the URL.
  std::string port_;
  std::optional<platform::Child> server_;
};

}  // namespace

// White space around the body is dropped, then only digits in dotted groups pass: an empty group,
// a leading v or a suffix is refused. The 65 ones consist of digits only, so it is their length
// that gets them the same message as an empty body. All cases share one client, so an answer
// remembered from an earlier body would fail the next row.
TEST_F(ReleaseChannel, BodiesAndFailures) {
  auto h = harness("/latest");
  struct Case {
    std::string body, want;
  } cases[] = {
      {"2.1.3\n", "ok:\"2.1.3\""},
      {"  10.0.12 \r\n", "ok:\"10.0.12\""},
      {"v2.1.3", "err:배포 채널 응답이 버전 모양이 아니다: v2.1.3"},
      {"2..1", "err:배포 채널 응답이 버전 모양이 아니다: 2..1"},
      {"2.1.3-beta\n", "err:배포 채널 응답이 버전 모양이 아니다: 2.1.3-beta"},
      {"2.1.", "err:배포 채널 응답이 버전 모양이 아니다: 2.1."},
      {"", "err:배포 채널이 버전 문자열을 주지 않았다"},
      {" \n", "err:배포 채널이 버전 문자열을 주지 않았다"},
      {std::string(65, '1'), "err:배포 채널이 버전 문자열을 주지 않았다"},
  };
  for (const auto& c : cases) {
    write_file(dir_ / "body", c.body);
    EXPECT_EQ(h->call("claude_latest_version"), c.want) << c.body;
  }
  // For an HTTP error status curl's -f option ends with code 22. rfind with position 0 matches
  // only at the start, which leaves the rest of curl's message open.
  auto missing = harness("/elsewhere");
  std::string got = missing->call("claude_latest_version");
  EXPECT_EQ(got.rfind("err:배포 채널 조회 실패: curl: (22)", 0), 0u) << got;
}
