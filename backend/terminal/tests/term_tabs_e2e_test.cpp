// Terminal tabs through the zebk-ipc harness: real shells on real
// pseudo-terminals, driven by JSON-line calls, with the events read back from
// the harness's output.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include "terminal/session_base64.h"
#include "terminal/session_pipeline.h"
#include "testing/ipc_client.h"

using namespace zk_test;
namespace fs = std::filesystem;

namespace {

std::string b64(const std::string& s) { return terminal::base64_encode(s); }
std::string unb64(const Json& v) { return *terminal::base64_decode(v.get<std::string>()); }

// printf turns "%s" into "_", so the tab's echo of the command line never
// holds the marker that the command prints.
std::string marker_command(const std::string& name) { return "printf 'ZK%s" + name + "\\n' _"; }
std::string marker(const std::string& name) { return "ZK_" + name; }

struct Tabs {
  fs::path home;
  std::optional<IpcClient> ipc;

  // `setup` prepares the home folder before the harness starts.
  explicit Tabs(std::map<std::string, std::string> extra_env = {},
                const std::function<void(const fs::path& home)>& setup = {},
                const std::vector<std::string>& unset = {}) {
    char tmpl[] = "/tmp/zk.XXXXXX";
    home = ::mkdtemp(tmpl);
    fs::create_directories(home / ".claude");
    if (setup) setup(home);
    IpcClient::Options o;
    o.set_env = {{"HOME", home.string()}, {"XDG_DATA_HOME", (home / ".local/share").string()}, {"SHELL", "/bin/bash"}};
    for (auto& [k, v] : extra_env) o.set_env[k] = v;
    o.unset_env = {"CLAUDE_CONFIG_DIR"};
    o.unset_env.insert(o.unset_env.end(), unset.begin(), unset.end());
    ipc.emplace(std::move(o));
  }
  ~Tabs() {
    ipc.reset();
    std::error_code ec;
    fs::remove_all(home, ec);
  }

  Json open(const std::string& id) {
    return ipc->call("term_open", {{"id", id}, {"cwd", home.string()}, {"cols", 100}, {"rows", 30}, {"restore", false}});
  }
  Json write(const std::string& id, const std::string& text) {
    return ipc->call("term_write", {{"id", id}, {"data", b64(text)}});
  }
  std::vector<Json> outputs(const std::string& id) const {
    std::vector<Json> out;
    for (auto& p : ipc->events_named("term-output"))
      if (p["id"] == id) out.push_back(p);
    return out;
  }
  std::string output_text(const std::string& id) const {
    std::string all;
    for (auto& p : outputs(id)) all += unb64(p["data"]);
    return all;
  }
  // Waits until the tab's output holds `text`.
  bool wait_output(const std::string& id, const std::string& text) {
    return ipc->wait_until([&](const std::vector<Json>& events) {
      std::string all;
      for (auto& e : events)
        if (e.value("event", "") == "term-output" && e["payload"]["id"] == id) all += unb64(e["payload"]["data"]);
      return all.find(text) != std::string::npos;
    });
  }
  std::vector<Json> exits(const std::string& id) const { return exits_in(ipc->events(), id); }
  // For wait_until's predicate, which runs under the client's lock and so
  // must look only at the lines it is given.
  static std::vector<Json> exits_in(const std::vector<Json>& events, const std::string& id) {
    std::vector<Json> out;
    for (auto& e : events)
      if (e.value("event", "") == "term-exit" && e["payload"]["id"] == id) out.push_back(e["payload"]);
    return out;
  }
  // Runs a command and waits until its marker came out.
  void run(const std::string& id, const std::string& command, const std::string& name) {
    ASSERT_TRUE(write(id, command + "; " + marker_command(name) + "\r").contains("ok"));
    ASSERT_TRUE(wait_output(id, marker(name))) << output_text(id);
  }
};

std::map<std::string, std::string> read_env_file(const fs::path& p) {
  std::map<std::string, std::string> env;
  std::ifstream f(p, std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  size_t start = 0;
  while (start < all.size()) {
    size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    std::string e = all.substr(start, end - start);
    if (auto eq = e.find('='); eq != std::string::npos) env[e.substr(0, eq)] = e.substr(eq + 1);
    start = end + 1;
  }
  return env;
}

// Waits (generously) until `done` holds; for files written by the tab's
// processes, which the harness's events say nothing about.
bool wait_for(const std::function<bool()>& done) {
  for (int i = 0; i < 6000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

size_t lines_in(const fs::path& p) {
  std::ifstream f(p);
  size_t n = 0;
  for (std::string line; std::getline(f, line);) ++n;
  return n;
}

pid_t pid_in(const fs::path& p) {
  pid_t pid = 0;
  std::ifstream(p) >> pid;
  return pid;
}

bool process_alive(pid_t pid) {
  // A zombie still answers kill(0); /proc/PID/stat tells it apart.
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  auto close = s.rfind(')');
  return close != std::string::npos && s.size() > close + 2 && s[close + 2] != 'Z';
}

}  // namespace

TEST(TermTabsEndToEnd, OpenWriteAndNumberedOutput) {
  Tabs t;
  Json r = t.open("term:a");
  ASSERT_TRUE(r.contains("ok")) << r.dump();
  EXPECT_EQ(r["ok"]["created"], true);
  EXPECT_EQ(r["ok"]["seq"], 0);
  EXPECT_EQ(r["ok"]["snapshot"], "");
  EXPECT_EQ(r["ok"]["shell"], "/bin/bash");
  EXPECT_EQ(r["ok"]["cwd"], t.home.string());

  ASSERT_TRUE(t.write("term:a", "echo hello\r").contains("ok"));
  ASSERT_TRUE(t.wait_output("term:a", "hello\r\n")) << t.output_text("term:a");
  auto events = t.outputs("term:a");
  for (size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i]["seq"], i + 1) << "seq runs 1, 2, 3, … without gaps";
    std::vector<std::string> keys;
    for (auto& [k, v] : events[i].items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "seq", "data"}));
  }
  EXPECT_NE(t.output_text("term:a").find("hello"), std::string::npos);
}

TEST(TermTabsEndToEnd, EnvironmentOfTheShell) {
  // The harness looks like it runs inside a Claude Code session.
  Tabs t({{"CLAUDECODE", "1"},
          {"CLAUDE_CODE_ENTRYPOINT", "cli"},
          {"CLAUDE_CODE_SSE_PORT", "4321"},
          {"TERM", "dumb"},
          {"TERM_PROGRAM", "other"},
          {"ZK_UNRELATED", "kept"}});
  ASSERT_TRUE(t.open("term:env").contains("ok"));
  fs::path out = t.home / "env.bin";
  t.run("term:env", "env -0 > " + out.string(), "ENV");
  auto env = read_env_file(out);
  EXPECT_EQ(env["TERM"], "xterm-256color");
  EXPECT_EQ(env["COLORTERM"], "truecolor");
  EXPECT_EQ(env["TERM_PROGRAM"], "Zeb-Korvane");
  EXPECT_EQ(env["ZK_UNRELATED"], "kept");
  EXPECT_FALSE(env.count("CLAUDE_CONFIG_DIR")) << "a default-account tab carries no CLAUDE_CONFIG_DIR";
  for (const auto& [k, v] : env) {
    EXPECT_NE(k, "CLAUDECODE");
    EXPECT_NE(k.rfind("CLAUDE_CODE_", 0), 0u) << k;
  }
}

// Whatever locale the application inherits, the tab's shell works in UTF-8:
// Korean typed into it arrives whole, and a UTF-8 locale the person chose
// stays in the environment as they set it.
TEST(TermTabsEndToEnd, TheShellWorksInUtf8WhateverLocaleItInherits) {
  const std::vector<std::string> kLocaleVars = {"LANG", "LC_ALL", "LC_CTYPE", "LC_MESSAGES", "LANGUAGE"};
  struct Case {
    const char* what;
    std::map<std::string, std::string> set;
    // The person's UTF-8 choice, as the tab must still show it.
    std::map<std::string, std::string> kept;
  } cases[] = {
      {"LANG unset", {}, {}},
      {"C", {{"LANG", "C"}}, {}},
      {"POSIX", {{"LANG", "POSIX"}}, {}},
      {"a Latin-1 locale", {{"LANG", "en_US.ISO-8859-1"}}, {}},
      // Kept whether or not this machine has generated it.
      {"Korean in UTF-8", {{"LANG", "ko_KR.UTF-8"}}, {{"LANG", "ko_KR.UTF-8"}}},
      {"C.UTF-8", {{"LANG", "C.UTF-8"}}, {{"LANG", "C.UTF-8"}}},
      {"LC_ALL=C over a Korean LANG", {{"LANG", "ko_KR.UTF-8"}, {"LC_ALL", "C"}}, {{"LANG", "ko_KR.UTF-8"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> unset;
    for (const auto& name : kLocaleVars)
      if (!c.set.count(name)) unset.push_back(name);
    Tabs t(c.set, {}, unset);
    ASSERT_TRUE(t.open("term:locale").contains("ok"));
    const fs::path out = t.home;
    // The Korean word is typed into the line editor, as a person would.
    t.run("term:locale",
          "locale charmap > " + (out / "charmap").string() + " 2>/dev/null; w='한글'; printf '%s|%s' \"${#w}\" \"$w\" > " +
              (out / "word").string() + "; env -0 > " + (out / "env.bin").string(),
          "LOCALE");
    std::ifstream charmap(out / "charmap");
    std::string answer;
    std::getline(charmap, answer);
    EXPECT_EQ(answer, "UTF-8");
    std::ifstream word(out / "word");
    std::string typed((std::istreambuf_iterator<char>(word)), std::istreambuf_iterator<char>());
    EXPECT_EQ(typed, "2|한글");
    auto env = read_env_file(out / "env.bin");
    for (const auto& [name, value] : c.kept) EXPECT_EQ(env[name], value) << name;
  }
}

TEST(TermTabsEndToEnd, BurstIsBatchedNumberedAndCutInTheScrollback) {
  Tabs t;
  ASSERT_TRUE(t.open("term:burst").contains("ok"));
  // 700 KiB without a newline, so the terminal passes it byte for byte; the
  // tab stays quiet afterwards (no prompt), so every count below is final.
  ASSERT_TRUE(t.write("term:burst", "head -c 716800 /dev/zero | tr '\\0' x; " + marker_command("BURST") +
                                        "; exec sleep 1000\r")
                  .contains("ok"));
  ASSERT_TRUE(t.wait_output("term:burst", marker("BURST") + "\r\n"));
  auto events = t.outputs("term:burst");
  std::string all;
  for (size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i]["seq"], i + 1);
    std::string d = unb64(events[i]["data"]);
    EXPECT_GE(d.size(), 1u);
    // A batch stops taking chunks once it reaches its target: at most one
    // read beyond it.
    EXPECT_LE(d.size(), terminal::kBatchTarget + terminal::kReadChunk - 1) << "event " << i + 1;
    all += d;
  }
  EXPECT_NE(all.find(std::string(716800, 'x')), std::string::npos) << "every byte arrives, in order";

  Json snap = t.ipc->call("term_snapshot", {{"id", "term:burst"}});
  ASSERT_TRUE(snap.contains("ok")) << snap.dump();
  std::string kept = unb64(snap["ok"]["snapshot"]);
  EXPECT_EQ(kept.size(), 524'288u) << "ASCII output is cut exactly at the limit";
  EXPECT_EQ(snap["ok"]["seq"], events.size()) << "no output after the marker";
  EXPECT_EQ(kept, all.substr(all.size() - kept.size())) << "the scrollback is the tail of the stream";
  EXPECT_EQ(snap["ok"]["cols"], 100);
  EXPECT_EQ(snap["ok"]["rows"], 30);

  // A second open of the live tab re-attaches: same scrollback, same seq.
  Json again = t.open("term:burst");
  ASSERT_TRUE(again.contains("ok")) << again.dump();
  EXPECT_EQ(again["ok"]["created"], false);
  EXPECT_EQ(again["ok"]["seq"], snap["ok"]["seq"]);
  EXPECT_EQ(again["ok"]["snapshot"], snap["ok"]["snapshot"]);
  EXPECT_EQ(again["ok"]["restored"], "");
  EXPECT_TRUE(again["ok"]["resume"].is_null());
}

TEST(TermTabsEndToEnd, ExitCodeThenTheTabIsGone) {
  Tabs t;
  ASSERT_TRUE(t.open("term:exit").contains("ok"));
  ASSERT_TRUE(t.write("term:exit", "exit 3\r").contains("ok"));
  ASSERT_TRUE(t.ipc->wait_until(
      [&](const std::vector<Json>& events) { return !Tabs::exits_in(events, "term:exit").empty(); }));
  auto exits = t.exits("term:exit");
  ASSERT_EQ(exits.size(), 1u);
  EXPECT_EQ(exits[0]["code"], 3);
  EXPECT_EQ(exits[0].begin().key(), "id");
  for (const char* cmd : {"term_write", "term_snapshot", "term_resize"}) {
    Json args = {{"id", "term:exit"}, {"data", ""}, {"cols", 10}, {"rows", 10}};
    Json r = t.ipc->call(cmd, args);
    EXPECT_EQ(r.value("err", ""), "no such terminal") << cmd << ": " << r.dump();
  }
  // The id is free again: a new shell starts.
  Json again = t.open("term:exit");
  ASSERT_TRUE(again.contains("ok"));
  EXPECT_EQ(again["ok"]["created"], true);
}

TEST(TermTabsEndToEnd, CloseTwiceAnswersNullAndNoExitEvent) {
  Tabs t;
  ASSERT_TRUE(t.open("term:close").contains("ok"));
  fs::path pidfile = t.home / "shell.pid";
  t.run("term:close", "echo $$ > " + pidfile.string(), "PID");
  pid_t shell = 0;
  std::ifstream(pidfile) >> shell;
  ASSERT_GT(shell, 0);

  for (int i = 0; i < 2; ++i) {
    Json r = t.ipc->call("term_close", {{"id", "term:close"}});
    ASSERT_TRUE(r.contains("ok")) << r.dump();
    EXPECT_TRUE(r["ok"].is_null());
  }
  // The hang-up ends the shell; wait until it is reaped, then let a later
  // tab's output pass through the harness after anything the old waiter
  // could have sent.
  for (int i = 0; i < 3000 && process_alive(shell); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_FALSE(process_alive(shell)) << "SIGHUP ends the shell";
  ASSERT_TRUE(t.open("term:later").contains("ok"));
  t.run("term:later", "true", "LATER");
  EXPECT_TRUE(t.exits("term:close").empty()) << "a closed tab reports no exit";
  EXPECT_EQ(t.ipc->call("term_write", {{"id", "term:close"}, {"data", b64("x")}}).value("err", ""),
            "no such terminal");
}

TEST(TermTabsEndToEnd, TabThatDoesNotReadHoldsUpNoOtherTab) {
  Tabs t;
  ASSERT_TRUE(t.open("term:stuck").contains("ok"));
  ASSERT_TRUE(t.open("term:free").contains("ok"));
  // The program in the foreground never reads; in raw mode the terminal
  // takes a few KiB of input and then every write to it waits.
  ASSERT_TRUE(t.write("term:stuck", "stty raw -echo; " + marker_command("STUCK") + "; exec sleep 1000\r").contains("ok"));
  ASSERT_TRUE(t.wait_output("term:stuck", marker("STUCK")));

  // 16 MiB, one MiB per call, while the other tab is used between the calls.
  // Every call answers (the window would freeze otherwise); what does not
  // fit in the tab's input queue is refused with a clear text.
  const std::string mib(1 << 20, 'y');
  int accepted = 0, refused = 0;
  for (int i = 0; i < 16; ++i) {
    Json r = t.write("term:stuck", mib);
    if (r.contains("ok")) {
      ++accepted;
      EXPECT_EQ(refused, 0) << "once refused, the queue does not drain while nothing reads";
    } else {
      ++refused;
      EXPECT_NE(r.value("err", "").find("보내지 않았습니다"), std::string::npos) << r.dump();
    }
    Json w = t.write("term:free", "echo free" + std::to_string(i) + "\r");
    ASSERT_TRUE(w.contains("ok")) << w.dump();
    Json s = t.ipc->call("term_snapshot", {{"id", "term:free"}});
    ASSERT_TRUE(s.contains("ok")) << s.dump();
  }
  EXPECT_GE(accepted, 1);
  EXPECT_GE(refused, 1) << "16 MiB never fit into a tab that does not read";
  t.run("term:free", "echo done", "FREE");
  EXPECT_NE(t.output_text("term:free").find("free15\r\n"), std::string::npos);
  ASSERT_TRUE(t.ipc->call("term_close", {{"id", "term:stuck"}}).contains("ok"));
}

TEST(TermTabsEndToEnd, WriteAndResizeArguments) {
  Tabs t;
  ASSERT_TRUE(t.open("term:args").contains("ok"));
  struct Case {
    const char* data;
    const char* error_prefix;  // nothing: accepted
  };
  for (const Case& c : {Case{"", nullptr}, Case{"FQ==", nullptr} /* Ctrl-U: clears the line again */, Case{"aGk", "base64 오류: "},
                        Case{"a?k=", "base64 오류: "}, Case{"aGl=", "base64 오류: "}}) {
    Json r = t.ipc->call("term_write", {{"id", "term:args"}, {"data", c.data}});
    if (!c.error_prefix) {
      EXPECT_TRUE(r.contains("ok") && r["ok"].is_null()) << c.data << ": " << r.dump();
    } else {
      EXPECT_EQ(r.value("err", "").rfind(c.error_prefix, 0), 0u) << c.data << ": " << r.dump();
    }
  }
  EXPECT_EQ(t.ipc->call("term_write", {{"id", "term:nope"}, {"data", ""}}).value("err", ""), "no such terminal");

  ASSERT_TRUE(t.ipc->call("term_resize", {{"id", "term:args"}, {"cols", 0}, {"rows", 0}}).contains("ok"));
  Json snap = t.ipc->call("term_snapshot", {{"id", "term:args"}});
  ASSERT_TRUE(snap.contains("ok")) << snap.dump();
  EXPECT_EQ(snap["ok"]["cols"], 1);
  EXPECT_EQ(snap["ok"]["rows"], 1);
  ASSERT_TRUE(t.ipc->call("term_resize", {{"id", "term:args"}, {"cols", 132}, {"rows", 43}}).contains("ok"));
  t.run("term:args", "stty size > " + (t.home / "size").string(), "SIZE");
  std::string size;
  std::getline(std::ifstream(t.home / "size"), size);
  EXPECT_EQ(size, "43 132") << "the program sees the new size";
}

TEST(TermTabsEndToEnd, LinksOpenOnlyForHttpAndHttps) {
  // A stand-in for the desktop's opener, found first on the harness's PATH.
  char tmpl[] = "/tmp/zk.XXXXXX";
  fs::path bin = ::mkdtemp(tmpl);
  fs::path opened = bin / "opened";
  std::ofstream(bin / "gio") << "#!/bin/sh\nprintf '%s\\n' \"$*\" >> " << opened.string() << "\n";
  fs::permissions(bin / "gio", fs::perms::owner_all);
  const char* path = std::getenv("PATH");
  Tabs t({{"PATH", bin.string() + ":" + (path ? path : "/usr/bin:/bin")}});

  const std::string blocked = "blocked: only http/https links open from the terminal";
  for (const char* url : {"mailto:a@b.example", "file:///etc/passwd", "javascript:alert(1)", "not a url", "",
                          "httpx://example.com"}) {
    Json r = t.ipc->call("term_open_link", {{"url", url}});
    EXPECT_EQ(r.value("err", ""), blocked) << url << ": " << r.dump();
  }
  Json r = t.ipc->call("term_open_link", {{"url", "HTTPS://Example.COM"}});
  ASSERT_TRUE(r.contains("ok")) << r.dump();
  EXPECT_TRUE(r["ok"].is_null());
  std::string lines;
  for (int i = 0; i < 6000 && lines.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream f(opened);
    lines.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
  EXPECT_EQ(lines, "open https://example.com/\n") << "the normalised link, and no blocked one";

  // Without an opener the failure is reported.
  IpcClient::Options o;
  o.set_env = {{"HOME", t.home.string()}, {"XDG_DATA_HOME", (t.home / ".local/share").string()},
               {"PATH", (bin / "empty").string()}};
  IpcClient bare(o);
  r = bare.call("term_open_link", {{"url", "http://example.com/x"}});
  EXPECT_EQ(r.value("err", "").rfind("open failed: ", 0), 0u) << r.dump();

  // An opener that starts and then fails: its own words are the reason.
  fs::path failing = bin / "failing";
  fs::create_directories(failing);
  std::ofstream(failing / "gio") << "#!/bin/sh\necho 'gio: http://example.com/x: no handler' >&2\nexit 2\n";
  fs::permissions(failing / "gio", fs::perms::owner_all);
  o.set_env["PATH"] = failing.string() + ":" + (path ? path : "/usr/bin:/bin");
  IpcClient refusing(o);
  r = refusing.call("term_open_link", {{"url", "http://example.com/x"}});
  EXPECT_EQ(r.value("err", ""), "open failed: gio: http://example.com/x: no handler") << r.dump();
  fs::remove_all(bin);
}

// A job the closed tab left behind (it ignores the hang-up) keeps writing
// into the old terminal; none of it may reach a new tab of the same id.
TEST(TermTabsEndToEnd, AReopenedTabShowsNoneOfTheClosedTabsOutput) {
  Tabs t;
  const fs::path beats = t.home / "beats", job = t.home / "job.pid";
  struct KillJob {
    fs::path pidfile;
    ~KillJob() {
      if (pid_t pid = pid_in(pidfile); pid > 0) ::kill(pid, SIGKILL);
    }
  } kill_job{job};
  ASSERT_TRUE(t.open("term:ghost").contains("ok"));
  t.run("term:ghost",
        "(trap '' HUP; echo $BASHPID > " + job.string() + "; while :; do echo GHOST; echo >> " + beats.string() +
            "; sleep 0.1; done) & disown",
        "JOB");
  ASSERT_TRUE(t.wait_output("term:ghost", "GHOST\r\n"));
  ASSERT_TRUE(t.ipc->call("term_close", {{"id", "term:ghost"}}).contains("ok"));
  t.ipc->clear_events();

  Json again = t.open("term:ghost");
  ASSERT_TRUE(again.contains("ok")) << again.dump();
  EXPECT_EQ(again["ok"]["created"], true);
  // The job writes a line to the old terminal before each beat.
  const size_t beats_at_reopen = lines_in(beats);
  ASSERT_TRUE(wait_for([&] { return lines_in(beats) >= beats_at_reopen + 5; })) << "the job keeps writing";
  t.run("term:ghost", "true", "NEW_TAB");
  auto events = t.outputs("term:ghost");
  for (size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i]["seq"], i + 1) << "only the new tab's numbers";
    EXPECT_EQ(unb64(events[i]["data"]).find("GHOST"), std::string::npos) << "event " << i + 1;
  }
}

// The PATH probe runs the user's login profile, which may take long; the
// first tab must not wait for it. The profile here holds the probe until the
// test lets it go, so the answers below come while the probe still runs. A
// probe started late (after the release, or as the home goes away) must not
// outlive the test: it stops once the home is gone.
TEST(TermTabsEndToEnd, TheFirstTabDoesNotWaitForTheLoginProfile) {
  Tabs t({}, [](const fs::path& home) {
    std::ofstream(home / ".bash_profile") << "if [ ! -t 0 ]; then\n  echo $$ > \"$HOME/probe.pid\"\n"
                                          << "  while [ ! -e \"$HOME/release\" ] && [ -d \"$HOME\" ]; do sleep 0.05; done\nfi\n";
  });
  struct Release {
    fs::path file;
    ~Release() { std::ofstream{file}; }
  } release{t.home / "release"};
  ASSERT_TRUE(wait_for([&] { return pid_in(t.home / "probe.pid") > 0; })) << "the probe runs the profile";
  const pid_t probe = pid_in(t.home / "probe.pid");

  const auto open = t.ipc->send("term_open", {{"id", "term:first"}, {"cwd", t.home.string()}, {"cols", 80},
                                              {"rows", 24}, {"restore", false}});
  const auto other = t.ipc->send("term_snapshot", {{"id", "term:other"}});
  Json opened = t.ipc->wait_answer(open), snapshot = t.ipc->wait_answer(other);
  ASSERT_TRUE(opened.contains("ok")) << opened.dump();
  EXPECT_EQ(snapshot.value("err", ""), "no such terminal");
  EXPECT_TRUE(process_alive(probe)) << "both answered while the probe was still waiting";

  std::ofstream{release.file};
  t.run("term:first", "true", "FIRST");
}

// Someone who has never run Claude has no account folder yet: a plain tab
// makes the default one, while a folder the request names must exist.
TEST(TermTabsEndToEnd, TheDefaultAccountFolderIsMadeWhenMissing) {
  Tabs t({}, [](const fs::path& home) { fs::remove_all(home / ".claude"); });
  Json named = t.ipc->call("term_open", {{"id", "term:named"}, {"cols", 80}, {"rows", 24}, {"restore", false},
                                         {"claudeConfigDir", (t.home / "missing").string()}});
  EXPECT_EQ(named.value("err", ""), "Claude 계정 설정 폴더가 없습니다. 계정 경로를 확인하세요.");
  EXPECT_FALSE(fs::exists(t.home / ".claude")) << "a named folder is never replaced by the default one";

  Json r = t.open("term:plain");
  ASSERT_TRUE(r.contains("ok")) << r.dump();
  EXPECT_EQ(r["ok"]["claudeConfigDir"], fs::canonical(t.home / ".claude").string());
  struct stat st {};
  ASSERT_EQ(::stat((t.home / ".claude").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// With HOME reached through a symbolic link, the default account folder has
// two spellings; a default tab is still a default tab.
TEST(TermTabsEndToEnd, AHomeThroughALinkKeepsTheDefaultAccount) {
  char tmpl[] = "/tmp/zk.XXXXXX";
  const fs::path real = ::mkdtemp(tmpl);
  const fs::path link = real.string() + "-link";
  fs::create_directories(real / ".claude");
  fs::create_symlink(real, link);
  {
    IpcClient::Options o;
    o.set_env = {{"HOME", link.string()}, {"XDG_DATA_HOME", (real / ".local/share").string()}, {"SHELL", "/bin/bash"}};
    o.unset_env = {"CLAUDE_CONFIG_DIR"};
    IpcClient ipc(std::move(o));
    Json r = ipc.call("term_open", {{"id", "term:link"}, {"cwd", real.string()}, {"cols", 80}, {"rows", 24},
                                    {"restore", false}});
    ASSERT_TRUE(r.contains("ok")) << r.dump();
    const fs::path out = real / "env.bin";
    ipc.call("term_write", {{"id", "term:link"}, {"data", b64("env -0 > " + out.string() + "; " + marker_command("ENV") + "\r")}});
    ASSERT_TRUE(ipc.wait_until([&](const std::vector<Json>& events) {
      std::string all;
      for (auto& e : events)
        if (e.value("event", "") == "term-output") all += unb64(e["payload"]["data"]);
      return all.find(marker("ENV")) != std::string::npos;
    }));
    auto env = read_env_file(out);
    EXPECT_FALSE(env.count("CLAUDE_CONFIG_DIR")) << env["CLAUDE_CONFIG_DIR"];
  }
  fs::remove(link);
  fs::remove_all(real);
}

// Arguments that would name something else than what was asked, or hold
// the main thread: refused with a text of their own.
TEST(TermTabsEndToEnd, RefusedTabArguments) {
  Tabs t;
  const std::string nul("\0", 1);
  const std::string long_id(257, 'x'), huge_id(10 << 20, 'x');
  auto open_args = [&](const std::string& id) {
    return Json{{"id", id}, {"cwd", t.home.string()}, {"cols", 80}, {"rows", 24}, {"restore", false}};
  };
  struct Case {
    std::string cmd;
    Json args;
    std::string error;
  };
  Json nul_cwd = open_args("term:nul"), nul_account = open_args("term:nul");
  nul_cwd["cwd"] = t.home.string() + nul + "/elsewhere";
  nul_account["claudeConfigDir"] = (t.home / ".claude").string() + nul + "x";
  const std::vector<Case> cases = {
      {"term_open", nul_cwd, "cwd contains a NUL byte"},
      {"term_open", nul_account, "claudeConfigDir contains a NUL byte"},
      {"term_open", open_args(long_id), "tab id is too long (at most 256 bytes)"},
      {"term_open", open_args(huge_id), "tab id is too long (at most 256 bytes)"},
      {"term_write", {{"id", long_id}, {"data", ""}}, "tab id is too long (at most 256 bytes)"},
      {"term_resize", {{"id", long_id}, {"cols", 1}, {"rows", 1}}, "tab id is too long (at most 256 bytes)"},
      {"term_snapshot", {{"id", long_id}}, "tab id is too long (at most 256 bytes)"},
      {"term_close", {{"id", long_id}}, "tab id is too long (at most 256 bytes)"},
  };
  for (const auto& c : cases) {
    Json r = t.ipc->call(c.cmd, c.args);
    EXPECT_EQ(r.value("err", ""), c.error) << c.cmd << " " << c.args.dump().substr(0, 120);
  }
  Json longest = t.open(std::string(256, 'x'));
  ASSERT_TRUE(longest.contains("ok")) << "256 bytes is still an id";
  EXPECT_TRUE(t.ipc->call("term_close", {{"id", std::string(256, 'x')}}).contains("ok"));
}
