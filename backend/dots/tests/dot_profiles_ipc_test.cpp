// dot_profiles through the zebk-ipc harness, on real tabs running the
// detection tests' stand-ins for Claude Code and Codex.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <cstdio>
#include <functional>
#include <thread>

#include "testing/ipc_client.h"
#include "testing/source_dir.h"

namespace fs = std::filesystem;
using zk_test::IpcClient;
using zk_test::Json;

namespace {

const fs::path kBin = zk_test::source_path("backend/terminal/tests/fixtures/detect/bin");
const std::string kSid = "7c1e2d3c-4b5a-4978-8a6b-5c4d3e2f1a0b";
const std::string kSid2 = "8d2f3e4d-5c6b-4a89-9b7c-6d5e4f3a2b1c";
const std::string kCodexId = "0199a2b3-c4d5-7e6f-8a9b-0c1d2e3f4a5b";

// Encodes keystrokes for term_write, which takes its data in base64. `v` gathers bytes and `bits`
// counts those not yet written out; older bits that fall off the top of `v` have been written
// already. After a whole input 0, 2 or 4 bits remain, and they are shifted up to a full group
// before the padding. The single byte 0x04 gives 'B' from its first six bits, 'A' from the last
// two, then "==".
std::string base64(const std::string& in) {
  static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  uint32_t v = 0;
  int bits = 0;
  for (unsigned char c : in) {
    v = (v << 8) | c;
    bits += 8;
    while (bits >= 6) out += t[(v >> (bits -= 6)) & 63];
  }
  if (bits) out += t[(v << (6 - bits)) & 63];
  while (out.size() % 4) out += '=';
  return out;
}

void write_file(const fs::path& p, const std::string& s) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << s;
}

// Turns a working folder into the name of its folder under .claude/projects: each byte that is not
// a letter or digit becomes '-', so "/tmp/zk.Ab12cd/work" gives "-tmp-zk-Ab12cd-work". The cast
// matters, as isalnum is undefined for a negative char.
std::string project_dir(const std::string& cwd) {
  std::string out = cwd;
  for (char& c : out)
    if (!isalnum(static_cast<unsigned char>(c))) c = '-';
  return out;
}

// One complete user line. The fixed timestamp is what the first test expects back as firstAt in
// milliseconds, and the final line feed matters because a scan stops after the last one it finds.
std::string prompt(const std::string& text) {
  return Json({{"type", "user"}, {"timestamp", "2026-12-13T06:00:00.000Z"}, {"message", {{"content", text}}}}).dump() + "\n";
}

std::string prompts(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += prompt("p" + std::to_string(i));
  return s;
}

// One home folder and one process per test. HOME and XDG_DATA_HOME both point into the temporary
// folder, and the two variables that could lead elsewhere are unset, so transcripts and store stay
// within it. A test may reset `ipc` and fill it again to restart the process on the same files.
struct Harness {
  fs::path home;
  fs::path work;
  std::optional<IpcClient> ipc;

  Harness() {
    char tmpl[] = "/tmp/zk.XXXXXX";
    home = mkdtemp(tmpl);
    work = home / "work";
    fs::create_directories(work);
    fs::create_directories(home / ".claude");
    IpcClient::Options o;
    o.set_env = {{"HOME", home.string()}, {"XDG_DATA_HOME", (home / ".local/share").string()}, {"SHELL", "/bin/bash"}};
    o.unset_env = {"CLAUDE_CONFIG_DIR", "CODEX_HOME"};
    o.keep_events = false;
    ipc.emplace(std::move(o));
  }
  // The process goes first, so that it writes nothing into a folder that is being removed. The
  // error code keeps remove_all from throwing out of a destructor.
  ~Harness() {
    ipc.reset();
    std::error_code ec;
    fs::remove_all(home, ec);
  }
  fs::path store() const { return home / ".local/share/com.zeb-works.korvane/dot-profiles.json"; }
  fs::path transcript(const std::string& sid) const {
    return home / ".claude" / "projects" / project_dir(work.string()) / (sid + ".jsonl");
  }
  // Opens a tab in `work`, the folder transcript() builds its path from. An ASSERT leaves only
  // this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to end the test as well; the same
  // goes for type().
  void open(const std::string& id) {
    Json r = ipc->call("term_open", {{"id", id}, {"cwd", work.string()}, {"cols", 120}, {"rows", 30}, {"restore", false}});
    ASSERT_TRUE(r.contains("ok")) << r.dump();
  }
  void type(const std::string& id, const std::string& text) {
    Json r = ipc->call("term_write", {{"id", id}, {"data", base64(text)}});
    ASSERT_TRUE(r.contains("ok")) << r.dump();
  }
  // A failed call is reported but does not end the test, because ASSERT cannot be used in a
  // function that returns a value. The caller then gets a null Json, for which contains() is
  // false, so predicates simply do not match.
  Json profiles(const Json& ids) {
    Json r = ipc->call("dot_profiles", {{"ids", ids}});
    EXPECT_TRUE(r.contains("ok")) << r.dump();
    return r.contains("ok") ? r["ok"] : Json();
  }
  // Asks until the answer satisfies `pred` (agents start asynchronously and
  // tab resolutions are remembered for 3 s, so the clock moves past them).
  Json poll(const Json& ids, const std::function<bool(const Json&)>& pred) {
    // At most 400 rounds with 50 ms of sleep each, so it gives up after 20 seconds plus the time
    // of the calls. It then reports a failure and still returns the last answer, and the caller's
    // own checks run on that.
    Json last;
    for (int i = 0; i < 400; ++i) {
      EXPECT_TRUE(ipc->call("test_transcript_clock", {{"advanceMs", 3000}}).contains("ok"));
      last = profiles(ids);
      if (pred(last)) return last;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "last answer: " << last.dump();
    return last;
  }
  void wait_foreground_gone(const std::string& id) {
    for (int i = 0; i < 400; ++i) {
      Json r = ipc->call("term_foreground", {{"id", id}});
      // A null answer is the sign that nothing runs in the foreground any more; an error answer
      // does not count as that and is asked again.
      if (r.contains("ok") && r["ok"].is_null()) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "the agent did not end";
  }
  // Parses without exceptions: a missing or broken file gives a discarded value, which the kill
  // test checks for.
  Json stored() {
    std::ifstream in(store());
    return Json::parse(in, nullptr, false);
  }
};

// The contains() check must come first, since operator[] on a const Json is undefined for a
// missing key. The comparison is exact, so a poll for 5 also fails when lines are counted twice
// and the figure goes past it.
bool prompts_are(const Json& r, const std::string& id, uint64_t n) {
  return r.contains(id) && r[id]["prompts"] == n;
}

}  // namespace

TEST(DotProfiles, SelectionAndTheStore) {
  Harness h;
  // Nothing asked: the store is still read and written.
  EXPECT_EQ(h.profiles(Json::array()), Json::object());
  EXPECT_EQ(h.stored().dump(), R"({"version":2,"panels":{}})");
  // The same call from another page address is refused, even with no ids in it.
  EXPECT_EQ(h.ipc->call("dot_profiles", {{"ids", Json::array()}}, std::string("zebview://localhost/0123456789abcdef0123456789abcdef"))["err"],
            "blocked: terminal is available to the local app bundle only");

  write_file(h.transcript(kSid), prompts(3));
  ASSERT_NO_FATAL_FAILURE(h.open("term:terminal"));
  ASSERT_NO_FATAL_FAILURE(h.open("term:Terminal-x"));
  ASSERT_NO_FATAL_FAILURE(h.open("term:terminal-idle"));
  ASSERT_NO_FATAL_FAILURE(h.type("term:terminal", (kBin / "claude").string() + " " + kSid + " busy\r"));
  ASSERT_NO_FATAL_FAILURE(h.type("term:Terminal-x", (kBin / "claude").string() + " " + kSid + " busy\r"));
  // 8 + 193 makes 201 bytes; the id is asked for although no tab has it.
  const std::string long_id = "terminal" + std::string(193, 'x');
  ASSERT_EQ(long_id.size(), 201u);
  // Five ids, one of which may be answered: "Terminal-x" runs the same agent on the same
  // transcript but starts with a capital, the long one and "terminal-closed" have no tab, and
  // "terminal-idle" has a tab without an agent.
  Json ids = {"terminal", "Terminal-x", long_id, "terminal-idle", "terminal-closed"};
  Json r = h.poll(ids, [](const Json& r) { return prompts_are(r, "terminal", 3); });
  EXPECT_EQ(r.size(), 1u) << "only the 8-byte id qualifies: " << r.dump();
  EXPECT_EQ(r["terminal"]["pending"], false);
  EXPECT_EQ(r["terminal"]["firstAt"], 1'797'141'600'000ULL);
  Json s = h.stored()["panels"]["terminal"]["sessions"][kSid];
  // The transcript ends in a line feed, so a finished scan stands at the very end of the file.
  EXPECT_EQ(s["offset"], fs::file_size(h.transcript(kSid)));
  EXPECT_EQ(s["path"], h.transcript(kSid).string());

  // The transcript grows: only the new lines are read.
  std::ofstream(h.transcript(kSid), std::ios::app) << prompts(2);
  h.poll({"terminal"}, [](const Json& r) { return prompts_are(r, "terminal", 5); });

  // The agent ends: the stored figures, not pending; a tab that never ran one
  // stays absent.
  ASSERT_NO_FATAL_FAILURE(h.type("term:terminal", "\x04"));
  // Without this wait the next poll could be answered while the agent still runs, since its
  // predicate takes any record of the panel.
  h.wait_foreground_gone("term:terminal");
  r = h.poll(ids, [](const Json& r) { return r.contains("terminal"); });
  EXPECT_TRUE(prompts_are(r, "terminal", 5));
  EXPECT_EQ(r["terminal"]["pending"], false);
  EXPECT_FALSE(r.contains("terminal-idle"));

  // A new session in the same panel adds to the old one.
  write_file(h.transcript(kSid2), prompts(4));
  ASSERT_NO_FATAL_FAILURE(h.type("term:terminal", (kBin / "claude").string() + " " + kSid2 + " busy\r"));
  // 5 from the ended session and 4 from the new one; the store keeps them as two sessions under
  // one panel.
  h.poll({"terminal"}, [](const Json& r) { return prompts_are(r, "terminal", 9); });
  EXPECT_EQ(h.stored()["panels"]["terminal"]["sessions"].size(), 2u);

  // A second panel on the same transcript starts from a copy of its counts.
  ASSERT_NO_FATAL_FAILURE(h.open("term:terminal-twin"));
  ASSERT_NO_FATAL_FAILURE(h.type("term:terminal-twin", (kBin / "claude").string() + " " + kSid2 + " busy\r"));
  // The twin shows 4 and not 9: it shares the transcript of the second session, not the history of
  // the first panel.
  h.poll({"terminal-twin"}, [](const Json& r) { return prompts_are(r, "terminal-twin", 4); });

  // A closed tab is absent, whatever the store holds.
  ASSERT_TRUE(h.ipc->call("term_close", {{"id", "term:terminal"}}).contains("ok"));
  // Closing removes the panel from answers only; the next line finds its figures still in the
  // store.
  r = h.poll({"terminal"}, [](const Json& r) { return !r.contains("terminal"); });
  EXPECT_TRUE(h.stored()["panels"].contains("terminal"));

  // The store survives a restart of the process.
  Json before = h.stored();
  h.ipc.reset();
  IpcClient::Options o;
  // The same folders as in Harness, or the new process would look for its store elsewhere.
  o.set_env = {{"HOME", h.home.string()}, {"XDG_DATA_HOME", (h.home / ".local/share").string()}, {"SHELL", "/bin/bash"}};
  o.unset_env = {"CLAUDE_CONFIG_DIR", "CODEX_HOME"};
  o.keep_events = false;
  h.ipc.emplace(std::move(o));
  EXPECT_EQ(h.profiles(Json::array()), Json::object());
  // The empty request before this made the new process read and write the store, so equality shows
  // that nothing is lost on the way through it.
  EXPECT_EQ(h.stored(), before);
}

TEST(DotProfiles, TheBudgetRunsOutInTheFirstPanel) {
  Harness h;
  write_file(h.transcript(kSid), prompts(50));
  write_file(h.transcript(kSid2), prompts(2));
  ASSERT_NO_FATAL_FAILURE(h.open("term:terminal-1"));
  ASSERT_NO_FATAL_FAILURE(h.open("term:terminal-2"));
  ASSERT_NO_FATAL_FAILURE(h.type("term:terminal-1", (kBin / "claude").string() + " " + kSid + " busy\r"));
  ASSERT_NO_FATAL_FAILURE(h.type("term:terminal-2", (kBin / "claude").string() + " " + kSid2 + " busy\r"));
  // Wait until both agents are seen (every line fits the real budget).
  h.poll({"terminal-1", "terminal-2"}, [](const Json& r) { return prompts_are(r, "terminal-1", 50) && prompts_are(r, "terminal-2", 2); });
  // Start over with an empty store and a clock that moves 400 ms a reading:
  // the deadline passes after a few lines of the first panel.
  h.ipc->call("term_close", {{"id", "term:terminal-1"}});
  fs::remove(h.store());
  ASSERT_NO_FATAL_FAILURE(h.open("term:terminal-3"));
  ASSERT_NO_FATAL_FAILURE(h.type("term:terminal-3", (kBin / "claude").string() + " " + kSid + " busy\r"));
  // The call under test is made once and not repeated, so the agent of terminal-3 has to be known
  // before it. The count this leaves in the store is removed again on the next line.
  h.poll({"terminal-3"}, [](const Json& r) { return prompts_are(r, "terminal-3", 50); });
  fs::remove(h.store());
  ASSERT_TRUE(h.ipc->call("zk_test_dot_profiles", {{"stepMs", 400}}).contains("ok"));
  // The order of the ids matters: terminal-3 comes first and uses up the time, so nothing is left
  // for terminal-2.
  Json r = h.profiles({"terminal-3", "terminal-2"});
  ASSERT_TRUE(r.contains("terminal-3")) << r.dump();
  EXPECT_EQ(r["terminal-3"]["pending"], true);
  // Between 1 and 49: the scan stopped part of the way, yet what it had counted by then is in the
  // answer.
  EXPECT_LT(r["terminal-3"]["prompts"].get<uint64_t>(), 50u);
  EXPECT_GT(r["terminal-3"]["prompts"].get<uint64_t>(), 0u);
  EXPECT_EQ(r["terminal-2"]["pending"], true);
  EXPECT_EQ(r["terminal-2"]["prompts"], 0) << "a panel the store does not hold gets the default record";
  Json st = h.stored();
  // The panel is stored without a session, so no offset is recorded for a transcript that was not
  // reached.
  EXPECT_EQ(st["panels"]["terminal-2"], (Json{{"sessions", Json::object()}}));
  // With the real clock the next calls go on where this one stopped.
  ASSERT_TRUE(h.ipc->call("zk_test_dot_profiles", {{"stepMs", 0}}).contains("ok"));
  // A single call, not a poll: it must finish both panels at once.
  r = h.profiles({"terminal-3", "terminal-2"});
  EXPECT_TRUE(prompts_are(r, "terminal-3", 50)) << r.dump();
  EXPECT_TRUE(prompts_are(r, "terminal-2", 2)) << r.dump();
}

TEST(DotProfiles, CodexRolloutsAndPathsThatAreNotUtf8) {
  Harness h;
  // A Codex rollout in a day folder whose name is not UTF-8, beside a Claude
  // panel whose figures must still arrive and be stored.
  fs::path day = h.home / ".codex" / "sessions" / "2025" / "01" / "\xff";
  fs::path rollout = day / ("rollout-2025-01-01T00-00-00-" + kCodexId + ".jsonl");
  std::string meta = Json({{"type", "session_meta"}, {"payload", {{"id", kCodexId}, {"cwd", h.work.string()}}}}).dump() + "\n";
  write_file(rollout, meta + prompt("a codex line counted by the user rule"));
  write_file(h.transcript(kSid), prompts(2));
  ASSERT_NO_FATAL_FAILURE(h.open("term:terminal-codex"));
  ASSERT_NO_FATAL_FAILURE(h.open("term:terminal-claude"));
  // The doubled backslash sends the four characters \xff, and the $'...' quoting of bash turns
  // them into the one byte. The typed command itself stays plain ASCII; it depends on SHELL being
  // bash, as Harness sets it.
  ASSERT_NO_FATAL_FAILURE(h.type("term:terminal-codex", (kBin / "codex").string() + " $'" + day.parent_path().string() + "/\\xff/" +
                                                           rollout.filename().string() + "'\r"));
  ASSERT_NO_FATAL_FAILURE(h.type("term:terminal-claude", (kBin / "claude").string() + " " + kSid + " busy\r"));
  Json ids = {"terminal-codex", "terminal-claude"};
  Json r = h.poll(ids, [](const Json& r) { return prompts_are(r, "terminal-codex", 1) && prompts_are(r, "terminal-claude", 2); });
  Json st = h.stored();
  EXPECT_TRUE(st["panels"]["terminal-claude"]["sessions"].contains(kSid));
  EXPECT_EQ(st["panels"]["terminal-codex"]["sessions"], Json::object()) << "the unwritable session stays out of the file";
  // It is remembered in the process, so its lines are not counted again.
  std::ofstream(rollout, std::ios::app) << prompt("one more");
  // One line before and one now. Counting the file again from its start would add the first line
  // twice and give 3, which the exact comparison does not accept.
  r = h.poll(ids, [](const Json& r) { return prompts_are(r, "terminal-codex", 2); });
  EXPECT_TRUE(prompts_are(r, "terminal-claude", 2));
}

// Reads the highest resident size the process has had, so memory that was freed before the reading
// still shows. The figure is in kB: 204800 gives 200. Returns -1 when the line is not found, for
// example because the process is gone; it must therefore be asked while the harness runs.
long peak_rss_mb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6)) / 1024;
  return -1;
}

// A 200 MiB transcript line, first still being written, then finished as an
// assistant line with a tool use: every call answers, the process never
// holds the line, and the line after it counts.
TEST(DotProfiles, AHugeLineIsNeverHeld) {
  Harness h;
  const fs::path t = h.transcript(kSid);
  // The line breaks off inside an open JSON string, and the filler below goes on in it.
  write_file(t, prompts(2) + R"({"type":"assistant","message":{"content":[{"type":"tool_use","name":"Bash","input":{"x":")");
  {
    // The inner block closes the stream, so all 200 MiB have been handed to the file before the
    // agent starts.
    std::ofstream out(t, std::ios::binary | std::ios::app);
    const std::string mib(1 << 20, 'x');
    for (int i = 0; i < 200; ++i) out.write(mib.data(), mib.size());
  }
  ASSERT_NO_FATAL_FAILURE(h.open("term:terminal-huge"));
  ASSERT_NO_FATAL_FAILURE(h.type("term:terminal-huge", (kBin / "claude").string() + " " + kSid + " busy\r"));
  h.poll({"terminal-huge"}, [](const Json& r) { return prompts_are(r, "terminal-huge", 2); });
  std::vector<double> seconds;
  auto timed = [&] {
    auto t0 = std::chrono::steady_clock::now();
    Json r = h.profiles({"terminal-huge"});
    seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    return r;
  };
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(prompts_are(timed(), "terminal-huge", 2));
  // Two whole lines are behind the offset and none of the 200 MiB, so that the line can still be
  // judged once its end arrives.
  EXPECT_EQ(h.stored()["panels"]["terminal-huge"]["sessions"][kSid]["offset"], prompts(2).size())
      << "the offset waits at the unfinished line";

  // Closes the string and every bracket, so the huge line is valid JSON with a Bash tool use. That
  // it counts nothing is therefore due to its length and not to a broken form.
  std::ofstream(t, std::ios::binary | std::ios::app) << "\"}}],\"stop_reason\":null}}\n" << prompt("after");
  Json r = h.poll({"terminal-huge"}, [](const Json& r) { return prompts_are(r, "terminal-huge", 3); });
  EXPECT_EQ(r["terminal-huge"]["tools"]["shell"], 0) << "the passed-over line counts nothing";
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(prompts_are(timed(), "terminal-huge", 3));
  EXPECT_EQ(h.stored()["panels"]["terminal-huge"]["sessions"][kSid]["offset"], fs::file_size(t));
  const long peak = peak_rss_mb(h.ipc->pid());
  EXPECT_GT(peak, 0);
  EXPECT_LT(peak, 300) << "peak MB of the harness";
  // The times are only printed; no limit is set on them.
  std::string shown;
  for (double s : seconds) shown += std::to_string(s) + " ";
  std::printf("dot_profiles with a 200 MiB line: calls %ss, harness peak %ld MB\n", shown.c_str(), peak);
}

// Killed at any moment of a run of calls, the process leaves the store
// absent or whole, owner-only.
TEST(DotProfiles, AKilledProcessLeavesTheStoreWhole) {
  Harness h;
  std::string big;
  while (big.size() < 8 * 1024 * 1024) big += prompt(std::string(900, 'w'));
  write_file(h.transcript(kSid), big);
  ASSERT_NO_FATAL_FAILURE(h.open("term:terminal-k"));
  ASSERT_NO_FATAL_FAILURE(h.type("term:terminal-k", (kBin / "claude").string() + " " + kSid + " busy\r"));
  // Any record will do here; the count need not be complete.
  h.poll({"terminal-k"}, [](const Json& r) { return r.contains("terminal-k"); });
  // A fixed seed repeats the same series of delays, though where a kill lands still depends on
  // scheduling.
  std::srand(12345);
  for (int round = 0; round < 12; ++round) {
    // Empty in every round but the first, as each round ends by dropping the client of the killed
    // process.
    if (!h.ipc) {
      IpcClient::Options o;
      o.set_env = {{"HOME", h.home.string()}, {"XDG_DATA_HOME", (h.home / ".local/share").string()}, {"SHELL", "/bin/bash"}};
      o.unset_env = {"CLAUDE_CONFIG_DIR", "CODEX_HOME"};
      o.keep_events = false;
      h.ipc.emplace(std::move(o));
    }
    // Each round starts the count again so that the calls keep writing.
    fs::remove(h.store());
    // send does not wait for an answer, so up to 20 calls are outstanding when the kill comes 0 to
    // 119 ms later.
    for (int i = 0; i < 20; ++i) h.ipc->send("dot_profiles", {{"ids", {"terminal-k", "terminal-none"}}});
    std::this_thread::sleep_for(std::chrono::milliseconds(std::rand() % 120));
    ::kill(h.ipc->pid(), SIGKILL);
    h.ipc.reset();
    // No file is a valid outcome: the kill came before the first store was in place.
    if (!fs::exists(h.store())) continue;
    struct stat sb {};
    ASSERT_EQ(::stat(h.store().c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 0777, 0600u) << "round " << round;
    Json st = h.stored();
    // A store cut off in the middle would not parse and would come back as discarded.
    ASSERT_FALSE(st.is_discarded()) << "round " << round;
    EXPECT_EQ(st["version"], 2);
  }
}
