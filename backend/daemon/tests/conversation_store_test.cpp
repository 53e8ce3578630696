// The shared conversation store driven as the front end drives it: the
// payloads its router and worker clients send, pages over real transcript
// files, a store held by another run and a store file that is not a store.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <map>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "daemon/conversation_db.h"
#include "daemon/conversation_sources.h"
#include "daemon/conversation_store.h"
#include "framework/json.h"

namespace fs = std::filesystem;
using fw::Json;

namespace {

// The conversation that call() addresses unless a test passes another id.
const std::string kId = "terminal-korvanetor-mabc12-3f";
// Serves both as the sessionId inside the transcript and as the transcript's file name, and the
// store is expected to report it as the session.
const std::string kClaudeSession = "0b6f4a52-7d1e-4c55-9a0e-2f7c3b1d9e01";
const std::string kCodexSession = "019a2b3c-4d5e-7f60-8a9b-0c1d2e3f4a5b";
// First user message of a router's transcript. The tests that need a session recognised as the
// router's write it near the top of the file.
const std::string kRolePrompt = "# 코르반터 (전역 라우터 세션)\n\n당신은 전역 라우터입니다.";

// A file that cannot be opened reads as an empty string, so callers that need the file must check
// for that themselves.
std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// Adds the bytes exactly as given, with no newline of its own. That lets a test leave a transcript
// line half written and finish it later.
void append(const fs::path& p, const std::string& s) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::app) << s;
}

// The builders give the same bytes for the same arguments. Tests call them again to get the
// expected line, and add up the sizes, newline included, to get the expected offsets.
std::string claude_user(const std::string& text, const std::string& cwd = "/work/proj") {
  return Json{{"type", "user"},
              {"uuid", "u-" + std::to_string(text.size())},
              {"cwd", cwd},
              {"sessionId", kClaudeSession},
              {"timestamp", "2026-01-02T09:00:00.000Z"},
              {"message", {{"role", "user"}, {"content", text}}}}
             .dump() +
         "\n";
}

std::string claude_assistant(const std::string& text) {
  return Json{{"type", "assistant"},
              {"uuid", "a-" + text},
              {"timestamp", "2026-01-02T09:00:01.000Z"},
              {"message", {{"role", "assistant"}, {"content", Json::array({{{"type", "text"}, {"text", text}}})}}}}
             .dump() +
         "\n";
}

// First line of a Codex transcript; unlike the Claude lines, it carries the session id and folder
// for the whole file.
std::string codex_meta(const std::string& id, const std::string& cwd) {
  return Json{{"timestamp", "2026-01-02T10:00:00.000Z"}, {"type", "session_meta"}, {"payload", {{"id", id}, {"cwd", cwd}}}}.dump() + "\n";
}

std::string codex_user(const std::string& text, bool ascii) {
  Json j = {{"timestamp", "2026-01-02T10:00:01.000Z"},
            {"type", "response_item"},
            {"payload", {{"type", "message"}, {"role", "user"}, {"content", Json::array({{{"type", "input_text"}, {"text", text}}})}}}};
  // Some writers escape every non-ASCII character; the router is found either way.
  return (ascii ? j.dump(-1, ' ', true) : j.dump()) + "\n";
}

// Gives each test its own home folder. Every call() is a complete run of the daemon's conversation
// mode, so what one call leaves for the next is only what it stored under home_; tests play the
// agents by appending to the transcript files between calls.
class ConversationStore : public ::testing::Test {
 protected:
  // HOME is changed for the process as well as in opts_, since the Python scripts the tests start
  // inherit it. CODEX_HOME is cleared so that a setting on the developer's machine cannot lead
  // outside the temporary home.
  void SetUp() override {
    char tmpl[] = "/tmp/zk.XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    home_ = tmpl;
    old_home_ = std::getenv("HOME") ? std::getenv("HOME") : "";
    ::setenv("HOME", home_.c_str(), 1);
    ::unsetenv("CODEX_HOME");
    opts_.home = home_;
    // Long enough for runs that overlap to wait for each other; the test of a held store sets its
    // own limits.
    opts_.lock_wait = std::chrono::milliseconds(10'000);
    // The project folder's name is the working folder with its slashes turned into dashes:
    // /work/proj gives -work-proj.
    claude_path_ = home_ / ".claude/projects/-work-proj" / (kClaudeSession + ".jsonl");
    // Only the path is set here. A Codex router comes into being when a test first appends to it.
    codex_path_ = home_ / ".codex/sessions/2026/01/02" / ("rollout-2026-01-02T10-00-00-" + kCodexSession + ".jsonl");
  }
  void TearDown() override {
    ::setenv("HOME", old_home_.c_str(), 1);
    // The error code keeps a failed clean-up from throwing out of the teardown.
    std::error_code ec;
    fs::remove_all(home_, ec);
  }

  // Runs one request through run_with with its own streams and returns the parsed answer. The exit
  // code is dropped, so a refusal shows only in the answer; check it with refused(). It changes
  // nothing in the fixture, which is what lets tests call it from several threads.
  Json call(const std::string& action, const Json& payload, const std::string& id = kId) {
    std::istringstream in(Json{{"action", action}, {"id", id}, {"payload", payload}}.dump());
    std::ostringstream out;
    daemon_conv::run_with(in, out, opts_);
    // Parsing without exceptions gives a discarded value for bad output. The next check is an
    // EXPECT because ASSERT cannot be used in a function that returns a value.
    Json answer = Json::parse(out.str(), nullptr, false);
    EXPECT_FALSE(answer.is_discarded()) << out.str();
    return answer;
  }

  // A router Claude session with a few exchanges.
  void start_claude_router() {
    // These two lines are the first two records of segment 0 wherever a test pages through the
    // conversation.
    append(claude_path_, claude_user(kRolePrompt));
    append(claude_path_, claude_assistant("준비됐습니다"));
  }

  fs::path home_;
  std::string old_home_;
  // Read by every call(), so a test that changes it does so while no other thread is calling.
  daemon_conv::RunOptions opts_;
  fs::path claude_path_, codex_path_;
};

// The key is looked for first because indexing a const object with a missing key is not allowed.
// An error that is null does not count as a refusal.
bool refused(const Json& a) { return a.is_object() && a.contains("error") && a["error"].is_string(); }

// Walks one conversation from Claude to Codex and back. The epoch rises with each commit and every
// stay with an agent adds a segment: 0 for Claude, 1 for Codex, 2 for Claude again. Each step uses
// the revision or cursor from an earlier answer, so the order of calls matters.
TEST_F(ConversationStore, SwitchLifecycleThroughTheCallersPayloads) {
  start_claude_router();
  // loadConversation: "get" with no payload makes the conversation.
  Json s = call("get", Json::object());
  ASSERT_FALSE(refused(s)) << s.dump();
  EXPECT_EQ(s["id"], kId);
  EXPECT_EQ(s["epoch"], 1);
  EXPECT_EQ(s["activeProvider"], "claude");
  EXPECT_EQ(s["phase"], "ready");
  EXPECT_EQ(s["preferred"], "auto");
  EXPECT_EQ(s["sessions"]["claude"]["sessionId"], kClaudeSession);
  EXPECT_EQ(s["sessions"]["claude"]["configDir"], (home_ / ".claude").string());
  EXPECT_EQ(s["sessions"]["claude"]["cwd"], "/work/proj");
  ASSERT_EQ(s["segments"].size(), 1u);
  // Messages come only with a request that asks for them.
  EXPECT_FALSE(s.contains("messages"));

  // sendConversationInput, then the delivery report.
  Json in = call("input", {{"epoch", s["epoch"]}, {"text", "빌드 고쳐줘"}, {"messageId", "7c1d-aa"}});
  ASSERT_FALSE(refused(in)) << in.dump();
  EXPECT_EQ(in["dispatchedText"], "빌드 고쳐줘");
  // Same id, same text: the call counts as a retry, which a client may make when it never saw the
  // first answer.
  Json again = call("input", {{"epoch", s["epoch"]}, {"text", "빌드 고쳐줘"}, {"messageId", "7c1d-aa"}});
  EXPECT_EQ(again["dispatchedText"], "빌드 고쳐줘");  // a retried call is answered the same
  Json d = call("delivery", {{"messageId", "7c1d-aa"}, {"outcome", "submitted"}});
  ASSERT_FALSE(refused(d)) << d.dump();
  EXPECT_EQ(d["deliveryState"], "submitted");

  // setKorvanetorPreference, then switchKorvanetor's prepare / commit.
  Json pref = call("preference", {{"preferred", "codex"}, {"revision", s["revision"]}});
  ASSERT_FALSE(refused(pref)) << pref.dump();
  EXPECT_EQ(pref["preferred"], "codex");
  // Every accepted change moves the revision, so a caller still holding the old one has to read
  // again before it can prepare.
  EXPECT_NE(pref["revision"], s["revision"]);
  Json now = call("observe", Json::object());
  Json prepared = call("prepare", {{"target", "codex"}, {"revision", now["revision"]}});
  ASSERT_FALSE(refused(prepared)) << prepared.dump();
  EXPECT_EQ(prepared["phase"], "prepared");
  EXPECT_EQ(prepared["switch"]["sourceSessionId"], kClaudeSession);
  EXPECT_EQ(prepared["switch"]["to"], "codex");
  // Between prepare and commit no agent owns the conversation, so input is refused even with the
  // epoch that is still current.
  EXPECT_EQ(call("input", {{"epoch", 1}, {"text", "x"}, {"messageId", "m2"}})["error"], "공용 대화가 준비되면 다시 보내세요");

  // The old agent wrote its last words before it ended.
  append(claude_path_, claude_assistant("마지막 답"));
  // The end of the old segment is taken at commit, not at prepare. That is why the line appended
  // just above still belongs to segment 0.
  Json committed = call("commit", {{"revision", prepared["revision"]}});
  ASSERT_FALSE(refused(committed)) << committed.dump();
  EXPECT_EQ(committed["activeProvider"], "codex");
  EXPECT_EQ(committed["phase"], "ready");
  EXPECT_EQ(committed["epoch"], 2);
  // The pending switch is cleared once it has been carried out, which lets the next prepare start.
  EXPECT_TRUE(committed["switch"].is_null());
  // Input typed for the old agent's epoch is not taken by the new one.
  EXPECT_TRUE(refused(call("input", {{"epoch", 1}, {"text", "x"}, {"messageId", "m3"}})));

  // A line the Claude session writes after the switch is kept for when it resumes.
  append(claude_path_, claude_assistant("전환 뒤에 쓴 줄"));
  // The relaunched router is Codex.
  append(codex_path_, codex_meta(kCodexSession, "/work/proj"));
  // Written with escapes, so this also covers finding the router by an escaped prompt.
  append(codex_path_, codex_user(kRolePrompt, true));
  Json seen = call("observe", Json::object());
  EXPECT_EQ(seen["sessions"]["codex"]["sessionId"], kCodexSession);
  EXPECT_EQ(seen["sessions"]["claude"]["sessionId"], kClaudeSession);  // kept for a switch back
  // The Claude segment, now closed, and the open Codex one.
  ASSERT_EQ(seen["segments"].size(), 2u);

  Json page = call("page", Json::object());
  ASSERT_FALSE(refused(page)) << page.dump();
  EXPECT_EQ(page["activeNativePath"], codex_path_.string());
  EXPECT_EQ(page["sessionId"], kCodexSession);
  // Three Claude lines up to the commit and two Codex lines. The Claude line written after the
  // switch lies past the closed segment's end and must not show yet.
  ASSERT_EQ(page["records"].size(), 5u) << page.dump();
  std::vector<std::string> claude_lines = {claude_user(kRolePrompt), claude_assistant("준비됐습니다"), claude_assistant("마지막 답")};
  // Byte position in the Claude file where the next expected line starts. After the loop it is the
  // end of segment 0, and the resumed segment is checked against it further down.
  uint64_t offset = 0;
  for (size_t i = 0; i < 3; ++i) {
    const Json& r = page["records"][i];
    EXPECT_EQ(r["segment"], 0);
    EXPECT_EQ(r["offset"], offset);
    EXPECT_EQ(r["closed"], true);
    EXPECT_EQ(r["omitted"], false);
    // Records carry the line without its newline, while the sizes added to the offset count it.
    EXPECT_EQ(r["line"].get<std::string>() + "\n", claude_lines[i]);
    offset += claude_lines[i].size();
  }
  EXPECT_EQ(page["records"][3]["segment"], 1);
  EXPECT_EQ(page["records"][3]["closed"], false);
  EXPECT_EQ(page["records"][3]["line"].get<std::string>() + "\n", codex_meta(kCodexSession, "/work/proj"));
  // All five records fit on the page, so there is nothing older to ask for.
  EXPECT_EQ(page["hasMore"], false);

  // Switching back resumes the kept Claude session after what was shown.
  Json back = call("prepare", {{"target", "claude"}, {"revision", seen["revision"]}});
  ASSERT_FALSE(refused(back)) << back.dump();
  // The source of the switch is now the Codex session, found by the observe above; a prepare names
  // the session that is active, not the first one.
  EXPECT_EQ(back["switch"]["sourceSessionId"], kCodexSession);
  Json home_again = call("commit", {{"revision", back["revision"]}});
  ASSERT_FALSE(refused(home_again));
  append(claude_path_, claude_assistant("다시 돌아옴"));
  // The cursor was taken while Codex was active, and it still carries the reader over into the
  // next segment.
  Json last = call("page", {{"cursor", page["cursor"]}});
  ASSERT_FALSE(refused(last)) << last.dump();
  // The resumed session goes on where its first segment ended: nothing shown twice, nothing lost.
  ASSERT_EQ(last["records"].size(), 2u) << last.dump();
  // The same file is resumed, but under a new segment number, because the Codex segment lies
  // between the two parts.
  EXPECT_EQ(last["records"][0]["segment"], 2);
  // Starts at the byte where segment 0 ended, so the line written while Codex was active comes
  // first.
  EXPECT_EQ(last["records"][0]["offset"], offset);
  EXPECT_EQ(last["records"][0]["line"].get<std::string>() + "\n", claude_assistant("전환 뒤에 쓴 줄"));
  EXPECT_EQ(last["records"][1]["line"].get<std::string>() + "\n", claude_assistant("다시 돌아옴"));
  EXPECT_EQ(last["activeNativePath"], claude_path_.string());
}

// Follows two hand-overs. Each commit writes the context files and names a marker made of epoch
// and revision; the hand-over counts as received only when that marker turns up in the new agent's
// transcript.
TEST_F(ConversationStore, ASwitchLeavesAHandOverThatTheNextAgentIsSeenToReceive) {
  start_claude_router();
  Json s = call("get", Json::object());
  ASSERT_FALSE(refused(s)) << s.dump();
  // No switch has happened, so there is nothing to hand over.
  EXPECT_TRUE(s["context"].is_null());
  // The text has two lines so that the checkpoint's quoting can be checked on both.
  ASSERT_FALSE(refused(call("input", {{"epoch", 1}, {"text", "배포 스크립트 고쳐줘\n테스트도"}, {"messageId", "m-1"}})));
  ASSERT_FALSE(refused(call("delivery", {{"messageId", "m-1"}, {"outcome", "submitted"}})));

  // A hand-over that cannot be written refuses the commit; the switch stays prepared.
  fs::path shared = home_ / ".zeb-korvane/shared-context";
  // A plain file where the folder should be makes creating the hand-over's folder fail.
  append(shared, "not a folder");
  // The inner observe runs first and supplies the current revision, since the input and its
  // delivery came after the first answer.
  Json prepared = call("prepare", {{"target", "codex"}, {"revision", call("observe", Json::object())["revision"]}});
  ASSERT_FALSE(refused(prepared)) << prepared.dump();
  EXPECT_TRUE(refused(call("commit", {{"revision", prepared["revision"]}})));
  // The failed commit leaves the phase and the revision alone, so the same prepared revision is
  // accepted again once the obstacle is gone.
  EXPECT_EQ(call("observe", Json::object())["phase"], "prepared");
  fs::remove(shared);

  Json committed = call("commit", {{"revision", prepared["revision"]}});
  ASSERT_FALSE(refused(committed)) << committed.dump();
  const Json& ctx = committed["context"];
  // Each conversation has its own folder under the shared one, named by its id.
  fs::path dir = shared / kId;
  EXPECT_EQ(ctx["revision"], 1);
  EXPECT_EQ(ctx["epoch"], 2);
  EXPECT_EQ(ctx["path"], dir.string());
  EXPECT_EQ(ctx["from"], "claude");
  EXPECT_EQ(ctx["to"], "codex");
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  // The mask keeps only the permission bits. Folder and files are open to their owner alone, since
  // they quote the conversation.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  for (const char* name : {"CURRENT_STATE.md", "CONSTRAINTS.md", "CHECKPOINT.md"}) {
    ASSERT_EQ(::stat((dir / name).c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
  }
  // The guide lies beside the conversation folders, not in one of them.
  EXPECT_TRUE(fs::exists(shared / "GUIDE.md"));
  std::string state = slurp(dir / "CURRENT_STATE.md");
  // The next agent is pointed to the old session and its transcript, so that it can look up what
  // the summary leaves out.
  EXPECT_NE(state.find(kClaudeSession), std::string::npos) << state;
  EXPECT_NE(state.find(claude_path_.string()), std::string::npos) << state;
  std::string checkpoint = slurp(dir / "CHECKPOINT.md");
  // Every line of the last input gets its own quote mark; a mark on the first line only would
  // leave the second outside the quotation.
  EXPECT_NE(checkpoint.find("> 배포 스크립트 고쳐줘\n> 테스트도"), std::string::npos) << checkpoint;
  EXPECT_NE(checkpoint.find("전달 상태 submitted"), std::string::npos) << checkpoint;

  // The new Codex router starts with the role prompt and the hand-over's marker.
  append(codex_path_, codex_meta(kCodexSession, "/work/proj"));
  // The marker repeats the context checked above: epoch 2, revision 1.
  append(codex_path_, codex_user(kRolePrompt + "\n\n[ZEB_CONTEXT_EPOCH_2_REV_1]\n같은 Zeb 대화를 이어받습니다.", false));
  Json seen = call("observe", Json::object());
  EXPECT_EQ(seen["sessions"]["codex"]["sessionId"], kCodexSession);
  EXPECT_EQ(seen["sessions"]["codex"]["deliveredContextRevision"], 1);

  // Back to the kept Claude session: the second hand-over reaches it only
  // once its resumed transcript carries the second marker (not the first).
  Json back = call("prepare", {{"target", "claude"}, {"revision", seen["revision"]}});
  Json resumed = call("commit", {{"revision", back["revision"]}});
  ASSERT_FALSE(refused(resumed)) << resumed.dump();
  // Context revisions count hand-overs and epochs count stays, so the second hand-over is revision
  // 2 in epoch 3.
  EXPECT_EQ(resumed["context"]["revision"], 2);
  EXPECT_EQ(resumed["context"]["epoch"], 3);
  // An old marker in a resumed transcript, as when earlier text is quoted. It must not pass for
  // the new hand-over.
  append(claude_path_, claude_user("[ZEB_CONTEXT_EPOCH_2_REV_1] 이전 판"));
  Json waiting = call("observe", Json::object());
  EXPECT_EQ(waiting["sessions"]["claude"]["sessionId"], kClaudeSession);
  // Until delivery is seen the key is absent, not zero or null.
  EXPECT_FALSE(waiting["sessions"]["claude"].contains("deliveredContextRevision")) << waiting.dump();
  append(claude_path_, claude_user(kRolePrompt + "\n\n[ZEB_CONTEXT_EPOCH_3_REV_2]\n같은 Zeb 대화를 이어받습니다."));
  Json delivered = call("observe", Json::object());
  EXPECT_EQ(delivered["sessions"]["claude"]["deliveredContextRevision"], 2);
  // The record is kept per session, so the Codex session still shows the revision it received.
  EXPECT_EQ(delivered["sessions"]["codex"]["deliveredContextRevision"], 1);
}

// Every case runs against the same ready conversation in epoch 1. Since none may change it, the
// cases do not depend on each other and all compare with the first revision.
TEST_F(ConversationStore, RefusalsChangeNothing) {
  start_claude_router();
  Json s = call("get", Json::object());
  ASSERT_FALSE(refused(s));
  struct Case {
    const char* action;
    Json payload;
  };
  // Differs from the stored revision, as a number held by a client that is out of step would.
  const Json stale = s["revision"].get<int64_t>() + 7;
  // Covers stale revisions and epochs, unknown or already active targets, text that is empty or
  // too long, an id with a space, workers and messages that do not exist, sessions the
  // conversation does not know, and cursors of the wrong type or sign.
  const Case cases[] = {
      {"preference", {{"preferred", "codex"}, {"revision", stale}}},
      {"preference", {{"preferred", "gemini"}}},
      {"prepare", {{"target", "codex"}, {"revision", stale}}},
      {"prepare", {{"target", "claude"}}},  // already the active kind
      {"prepare", {{"target", "agy"}}},
      {"commit", {{"revision", s["revision"]}}},  // nothing prepared
      {"input", {{"epoch", 2}, {"text", "hi"}, {"messageId", "m1"}}},
      {"input", {{"epoch", 1}, {"text", ""}, {"messageId", "m1"}}},
      {"input", {{"epoch", 1}, {"text", "hi"}, {"messageId", "bad id"}}},
      {"input", {{"epoch", 1}, {"text", std::string(100'001, 'a')}, {"messageId", "m1"}}},
      {"input", {{"workerJobId", "job1"}, {"text", "hi"}, {"messageId", "m1"}}},
      {"input", {{"operation", "route-message"}, {"routingRevision", 1}, {"text", "hi"}, {"messageId", "m1"}}},
      {"input", {{"operation", "select-recipient"}, {"preferred", "auto"}, {"expectedRevision", 9}}},
      {"delivery", {{"messageId", "never-sent"}, {"outcome", "submitted"}}},
      {"delegation", {{"sourceSessionId", "11111111-2222"}, {"targetPanelId", "terminal-x1"}, {"targetSessionId", "abcdef12"}, {"task", "t"}, {"outcome", "submitted"}}},
      {"delegation", {{"sourceSessionId", kClaudeSession}, {"targetPanelId", "other-x1"}, {"targetSessionId", "abcdef12"}, {"task", "t"}, {"outcome", "submitted"}}},
      {"page", {{"cursor", "12"}}},
      {"page", {{"cursor", -1}}},
  };
  for (const auto& c : cases) {
    Json a = call(c.action, c.payload);
    EXPECT_TRUE(refused(a)) << c.action << " " << c.payload.dump() << " -> " << a.dump();
    // Reading the state back in a separate run shows what was really stored, which the refusal
    // itself would not tell. With the transcript unchanged, observe does not move the revision
    // either.
    Json after = call("observe", Json::object());
    EXPECT_EQ(after["revision"], s["revision"]) << c.action << " " << c.payload.dump();
    EXPECT_EQ(after["phase"], "ready");
  }
  // A retried delivery of a message that was never sent is refused even after a real one.
  ASSERT_FALSE(refused(call("input", {{"epoch", 1}, {"text", "hi"}, {"messageId", "m1"}})));
  // The id m1 now belongs to the text hi. Sending that pair again would be a retry, but another
  // text under the same id is refused, not delivered or ignored.
  EXPECT_TRUE(refused(call("input", {{"epoch", 1}, {"text", "other"}, {"messageId", "m1"}})));
  // Actions other than "get" need a conversation that exists.
  for (const char* action : {"observe", "prepare", "commit", "cancel", "preference", "page", "delegation", "input", "delivery"})
    EXPECT_EQ(call(action, Json::object(), "terminal-never-loaded")["error"], "공용 대화가 아직 없습니다. 먼저 불러오세요") << action;
  // The request itself is checked as the app checks it.
  EXPECT_TRUE(refused(call("get", Json::object(), "terminal:1")));
  // Action names are matched with their case.
  EXPECT_TRUE(refused(call("Get", Json::object())));
  std::istringstream garbage("{\"action\":");
  std::ostringstream out;
  // A request that cannot be parsed gives a non-zero exit code and still answers with a JSON
  // error, so a caller can read the reason either way.
  EXPECT_NE(daemon_conv::run_with(garbage, out, opts_), 0);
  EXPECT_TRUE(refused(Json::parse(out.str())));
}

// A cancel goes back to the state before prepare: same agent, same epoch, no pending switch. The
// delegations recorded after it are kept as a growing list.
TEST_F(ConversationStore, CancelAndDelegation) {
  start_claude_router();
  Json s = call("get", Json::object());
  Json prepared = call("prepare", {{"target", "codex"}, {"revision", s["revision"]}});
  ASSERT_EQ(prepared["phase"], "prepared");
  Json cancelled = call("cancel", {{"revision", prepared["revision"]}});
  EXPECT_EQ(cancelled["phase"], "ready");
  EXPECT_TRUE(cancelled["switch"].is_null());
  EXPECT_EQ(cancelled["activeProvider"], "claude");
  EXPECT_EQ(cancelled["epoch"], 1);
  // A second cancel (the reconciliation racing a switch) is harmless.
  EXPECT_EQ(call("cancel", {{"revision", prepared["revision"]}})["phase"], "ready");

  // The source must be a session this conversation knows; the refusal cases send the same shape
  // with an unknown one.
  Json payload = {{"sourceSessionId", kClaudeSession},
                  {"targetPanelId", "terminal-product-1"},
                  {"targetSessionId", "5e6f7a8b-0000-1111"},
                  {"task", "테스트 고치기"},
                  {"outcome", "submitted"}};
  Json d = call("delegation", payload);
  ASSERT_FALSE(refused(d)) << d.dump();
  ASSERT_EQ(d["delegations"].size(), 1u);
  EXPECT_EQ(d["delegations"][0]["targetSessionId"], "5e6f7a8b-0000-1111");
  EXPECT_EQ(d["delegations"][0]["targetPanelId"], "terminal-product-1");
  EXPECT_EQ(d["delegations"][0]["task"], "테스트 고치기");
  // The delegated session may delegate on in turn.
  payload["sourceSessionId"] = "5e6f7a8b-0000-1111";
  // The session that was the target before is now the source. It is accepted only because the
  // first delegation recorded it.
  payload["targetSessionId"] = "99aa";
  EXPECT_EQ(call("delegation", payload)["delegations"].size(), 2u);
}

// The workers are read from a separate job database. Which jobs a tab sees depends on the job's
// source session, unless the request asks for all of them.
TEST_F(ConversationStore, WorkerOverviewComesFromTheJobStore) {
  start_claude_router();
  ASSERT_FALSE(refused(call("get", Json::object())));
  fs::path jobs = home_ / ".zeb-korvane/codex-workers/jobs.sqlite3";
  fs::create_directories(jobs.parent_path());
  std::string sql =
      "CREATE TABLE jobs(id TEXT, cwd TEXT, source TEXT, state TEXT, provider TEXT, created REAL, spec TEXT);"
      "INSERT INTO jobs VALUES('job1','/work/proj','" + kClaudeSession + "','running','codex',strftime('%s','now'),'{\"task\":\"lint\"}');"
      "INSERT INTO jobs VALUES('job2','/work/other','someone-else','queued','codex',strftime('%s','now'),'{\"task\":\"docs\"}');";
  ASSERT_EQ(std::system(("/usr/bin/sqlite3 '" + jobs.string() + "' \"" + sql + "\"").c_str()), 0);

  // Sorted, so the checks do not depend on the order in which jobs are listed.
  auto ids = [](const Json& a) {
    std::vector<std::string> out;
    for (const auto& j : a["jobs"]) out.push_back(j["id"].get<std::string>());
    std::sort(out.begin(), out.end());
    return out;
  };
  Json mine = call("get", {{"includeWorkers", true}, {"includeMessages", true}});
  ASSERT_TRUE(mine["jobs"].is_array() && mine["entries"].is_array()) << mine.dump();
  // job1 has this conversation's Claude session as its source; job2 belongs to another and is left
  // out.
  EXPECT_EQ(ids(mine), std::vector<std::string>{"job1"});
  EXPECT_EQ(mine["jobs"][0]["state"], "running");
  EXPECT_EQ(mine["jobs"][0]["writable"], false);
  EXPECT_EQ(mine["routing"]["preferred"], "auto");
  // The only job here takes no changes from the user, so there is no worker to send input to.
  EXPECT_TRUE(mine["recipient"].is_null());

  // With scope all the source is not compared, so both jobs are listed.
  Json all = call("get", {{"includeWorkers", true}, {"scope", "all"}}, "terminal-worker-overview");
  EXPECT_EQ(ids(all), (std::vector<std::string>{"job1", "job2"}));
  // Every tab asks for its workers; that makes no conversation for it.
  Json other = call("get", {{"includeWorkers", true}, {"includeMessages", true}}, "terminal-plain-tab");
  // A tab without a conversation gets an empty list, not a refusal. The observe calls below, which
  // need a conversation, prove that none was made along the way.
  EXPECT_TRUE(other["jobs"].empty());
  EXPECT_TRUE(refused(call("observe", Json::object(), "terminal-plain-tab")));
  EXPECT_TRUE(refused(call("observe", Json::object(), "terminal-worker-overview")));
}

// Input for a worker passes from the daemon to the Python script, which puts it in the job store's
// queue. The test uses the real script and store and then reads the tables directly.
TEST_F(ConversationStore, InputForAWritingWorkerIsQueuedWithTheMcpScript) {
  start_claude_router();
  ASSERT_FALSE(refused(call("get", Json::object())));
  fs::path script = home_ / ".zeb-korvane/mcp/zeb_korvane_mcp.py";
  fs::create_directories(script.parent_path());
  fs::copy_file(ZK_MCP_SCRIPT, script);
  // The entry runs the package beside it.
  fs::copy(fs::path(ZK_MCP_SCRIPT).parent_path() / "zkmcp", script.parent_path() / "zkmcp",
           fs::copy_options::recursive);
  // The two jobs differ only in id and in the writable flag of their spec, so the flag alone
  // decides which one can take input.
  const std::string writer = "0a1b2c3d4e5f60718293a4b5c6d7e8f9";
  const std::string reader = "f9e8d7c6b5a4938271605f4e3d2c1b0a";
  // The jobs as the script's delegation stores them, in its own store.
  std::string insert =
      "import importlib.util, json, sys, time\n"
      "spec = importlib.util.spec_from_file_location('m', sys.argv[1]); m = importlib.util.module_from_spec(spec)\n"
      "spec.loader.exec_module(m)\n"
      "db = m.package.job_store.open_store()\n"
      "for job, writable in ((sys.argv[2], True), (sys.argv[3], False)):\n"
      "    db.execute('INSERT INTO jobs (id, cwd, source, state, spec, created, provider) VALUES (?,?,?,?,?,?,?)',\n"
      "               (job, '/work/proj', sys.argv[4], 'running', json.dumps({'task': 'fix', 'writable': writable,\n"
      "                'sourcePanelId': sys.argv[5], 'model': 'gpt-5', 'effort': 'high'}), time.time(), 'codex'))\n"
      "db.commit()\n"
      "db.close()\n";
  fs::path prog = home_ / "insert.py";
  append(prog, insert);
  // The program's arguments in order: the script, the writing job, the reading job, the source
  // session and the source tab.
  ASSERT_EQ(std::system(("python3 '" + prog.string() + "' '" + script.string() + "' " + writer + " " + reader + " " +
                         kClaudeSession + " " + kId)
                            .c_str()),
            0);

  // workerOverview of the router tab names the writing worker as the recipient.
  Json mine = call("get", {{"includeWorkers", true}, {"includeMessages", true}});
  ASSERT_TRUE(mine["jobs"].is_array()) << mine.dump();
  // Held in a map so that the comparison covers both jobs whatever their order.
  std::map<std::string, bool> writable;
  for (const auto& j : mine["jobs"]) writable[j["id"].get<std::string>()] = j["writable"].get<bool>();
  EXPECT_EQ(writable, (std::map<std::string, bool>{{writer, true}, {reader, false}}));
  // Model and effort come from the job's spec. The reading job is running too, but it is passed
  // over.
  EXPECT_EQ(mine["recipient"], (Json{{"jobId", writer}, {"provider", "codex"}, {"state", "running"}, {"canQueue", true},
                                     {"model", "gpt-5"}, {"effort", "high"}}));

  // The worker input of the front end: {workerJobId, text, messageId}.
  const std::string message = "6f1c2a3b-4d5e-4f60-8a9b-0c1d2e3f4a5b";
  // Uses the same message id as the repeat below, which is how the queue tells a retry from a new
  // input.
  Json queued = call("input", {{"workerJobId", writer}, {"text", "테스트도 고쳐 주세요"}, {"messageId", message}});
  ASSERT_FALSE(refused(queued)) << queued.dump();
  EXPECT_EQ(queued, (Json{{"sent", true}, {"queued", true}, {"outcome", "queued"}, {"messageId", message},
                          {"jobId", writer}, {"provider", "codex"}, {"reused", false}}));
  Json again = call("input", {{"workerJobId", writer}, {"text", "테스트도 고쳐 주세요"}, {"messageId", message}});
  // The repeat is answered as a success and marked as reused; the count in the table below
  // confirms that no second row was added.
  EXPECT_EQ(again["reused"], true) << again.dump();
  // An id that exists is still refused when its job only reads.
  EXPECT_EQ(call("input", {{"workerJobId", reader}, {"text", "x"}, {"messageId", "6f1c2a3b-0000"}})["error"],
            "이 대화의 Codex/Antigravity 수정 작업자가 아닙니다");
  EXPECT_TRUE(refused(call("input", {{"workerJobId", writer}, {"text", ""}, {"messageId", "6f1c2a3b-0001"}})));

  // The queue holds the input once; its dispatcher (started by the script,
  // waiting for the conversation to be idle) is ended here.
  fs::path jobs = home_ / ".zeb-korvane/codex-workers/jobs.sqlite3";
  std::string out_file = (home_ / "rows").string();
  // Two queries in one run: the first gives a single row with columns joined by a bar, the second
  // the dispatcher's process id on the next line.
  ASSERT_EQ(std::system(("/usr/bin/sqlite3 '" + jobs.string() +
                         "' \"SELECT count(*), max(state), max(text) FROM worker_inputs; SELECT pid FROM worker_dispatchers;\" > '" +
                         out_file + "'")
                            .c_str()),
            0);
  std::istringstream rows(slurp(out_file));
  std::string first, pid;
  std::getline(rows, first);
  std::getline(rows, pid);
  EXPECT_EQ(first, "1|queued|테스트도 고쳐 주세요");
  // The dispatcher is a process of its own and would outlive the test, waiting for a tab that
  // never turns idle.
  if (!pid.empty()) ::kill(std::stoi(pid), SIGKILL);
}

// The MCP server script installed as the app installs it, beside its package.
void install_script(const fs::path& home) {
  // The entry script loads the package from the folder beside it, so both have to be copied
  // together.
  fs::path script = home / ".zeb-korvane/mcp/zeb_korvane_mcp.py";
  fs::create_directories(script.parent_path());
  fs::copy_file(ZK_MCP_SCRIPT, script, fs::copy_options::overwrite_existing);
  fs::copy(fs::path(ZK_MCP_SCRIPT).parent_path() / "zkmcp", script.parent_path() / "zkmcp",
           fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

// Runs a Python program with the script loaded as `m` and these arguments.
void with_script(const fs::path& home, const std::string& body, const std::vector<std::string>& args) {
  fs::path prog = home / "prog.py";
  // The temporary stream is closed at the end of this statement, so the program is completely on
  // disk before Python starts. Truncating lets one test run several programs.
  std::ofstream(prog, std::ios::trunc) << "import importlib.util, json, sys, time\n"
                                          "spec = importlib.util.spec_from_file_location('m', sys.argv[1]); m = importlib.util.module_from_spec(spec)\n"
                                          "spec.loader.exec_module(m)\n"
                                       << body;
  // The script is sys.argv[1], so the caller's first argument arrives as sys.argv[2]. Arguments
  // are wrapped in single quotes and must not contain one.
  std::string cmd = "python3 '" + prog.string() + "' '" + (home / ".zeb-korvane/mcp/zeb_korvane_mcp.py").string() + "'";
  for (const auto& a : args) cmd += " '" + a + "'";
  // A failure here returns from this helper only; the test that called it goes on.
  ASSERT_EQ(std::system(cmd.c_str()), 0) << body;
}

// Returns one string per output line, with columns joined by a bar. The query stands inside double
// quotes in a shell command, so it must not contain any itself, and a stored text with a line
// break would come back as two rows.
std::vector<std::string> store_rows(const fs::path& home, const std::string& sql) {
  fs::path out = home / "rows";
  std::string cmd = "/usr/bin/sqlite3 '" + (home / ".zeb-korvane/codex-workers/jobs.sqlite3").string() + "' \"" + sql + "\" > '" +
                    out.string() + "'";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << sql;
  std::istringstream in(slurp(out));
  std::vector<std::string> rows;
  for (std::string line; std::getline(in, line);) rows.push_back(line);
  return rows;
}

// Ends the input dispatchers the script started (they wait for the tab).
void end_dispatchers(const fs::path& home) {
  // Reads the process ids from the job store, so call it while the temporary home still exists.
  for (const auto& pid : store_rows(home, "SELECT pid FROM worker_dispatchers"))
    if (!pid.empty()) ::kill(std::stoi(pid), SIGKILL);
}

// The chat entries are put together from three sources: the job rows, the event files their output
// column names, and the queued inputs. The expected list fixes ids, roles, texts and order at
// once.
TEST_F(ConversationStore, WorkerEntriesComeFromTheJobsTheirEventFilesAndTheQueuedInputs) {
  start_claude_router();
  ASSERT_FALSE(refused(call("get", Json::object())));
  install_script(home_);
  // One job for each outcome, and a fourth with a foreign source that must not show up.
  const std::string done = "0a1b2c3d4e5f60718293a4b5c6d7e8f9";
  const std::string failed = "1a1b2c3d4e5f60718293a4b5c6d7e8f9";
  const std::string running = "2a1b2c3d4e5f60718293a4b5c6d7e8f9";
  const std::string elsewhere = "3a1b2c3d4e5f60718293a4b5c6d7e8f9";
  fs::path codex_events = home_ / "done.events.jsonl";
  // A long run: an early message far bigger than the end that is read.
  append(codex_events, Json{{"type", "item.completed"}, {"item", {{"type", "agent_message"}, {"text", std::string(700 << 10, 'x')}}}}.dump() + "\n");
  // Of several agent messages the last is the result. The line that is not JSON at the end must be
  // skipped and not spoil the reading, as a file still being written can end that way.
  append(codex_events, "{\"type\":\"thread.started\",\"thread_id\":\"019a2b3c-4d5e-7f60-8a9b-0c1d2e3f4a5b\"}\n"
                       "{\"type\":\"item.completed\",\"item\":{\"type\":\"agent_message\",\"text\":\"먼저 읽었습니다\"}}\n"
                       "{\"type\":\"item.completed\",\"item\":{\"type\":\"agent_message\",\"text\":\"테스트를 고쳤습니다\"}}\n"
                       "{\"type\":\"turn.completed\"}\nnot json\n");
  fs::path agy_events = home_ / "failed.events.jsonl";
  // A failed job's reason comes from the error event and is put below the status line.
  append(agy_events, "{\"event\":\"init\",\"conversation_id\":\"019a2b3c-4d5e-7f60-8a9b-0c1d2e3f4a5c\"}\n"
                     "{\"event\":\"error\",\"message\":\"quota exhausted\"}\n");
  // Jobs and an input as the script's delegation and queue store them.
  with_script(home_,
              "db = m.package.job_store.open_store()\n"
              "src, other = sys.argv[2], sys.argv[3]\n"
              "rows = ((sys.argv[4], src, 'done', 'codex', 'lint the tree', sys.argv[8], 1767261600.0),\n"
              "        (sys.argv[5], src, 'failed', 'agy', 'write docs', sys.argv[9], 1767261660.0),\n"
              "        (sys.argv[6], src, 'running', 'codex', 'fix tests', '', 1767261720.0),\n"
              "        (sys.argv[7], other, 'running', 'codex', 'not ours', '', 1767261600.0))\n"
              "for job, source, state, provider, task, output, created in rows:\n"
              "    db.execute('INSERT INTO jobs (id, cwd, source, state, spec, created, provider, output) VALUES (?,?,?,?,?,?,?,?)',\n"
              "               (job, '/work/' + job, source, state, json.dumps({'task': task, 'writable': True, 'model': 'gpt-5'}), created, provider, output or None))\n"
              "db.commit()\n"
              "db.execute('BEGIN IMMEDIATE')\n"
              "m.package.worker_inputs._input_tables(db)\n"
              "db.execute(\"INSERT INTO worker_inputs (source, request_id, job_id, text, state, created, target_provider, panel) VALUES (?,?,?,?,'submitted',?,'codex','p')\",\n"
              "           (src, 'msg-00000001', sys.argv[4], '이어서 문서도', 1767261690.0))\n"
              "db.execute('COMMIT')\n"
              "db.close()\n",
              {kClaudeSession, "someone-else", done, failed, running, elsewhere, codex_events.string(), agy_events.string()});

  Json overview = call("get", {{"includeWorkers", true}, {"includeMessages", true}});
  ASSERT_TRUE(overview["entries"].is_array()) << overview.dump();
  // Each entry becomes a row of strings, so a mismatch prints in full. A missing delivery state
  // turns into an empty string, as assignments have none.
  std::vector<std::vector<std::string>> seen;
  for (const auto& e : overview["entries"])
    seen.push_back({e["id"].get<std::string>(), e["role"].get<std::string>(), e["provider"].get<std::string>(),
                    e.value("deliveryState", ""), e["text"].get<std::string>(), e["ts"].get<std::string>()});
  // Sorted by time across the sources. An assignment carries its job's creation time, 1767261600
  // being 10:00:00, and the status comes one millisecond later so that it stays behind it. The
  // input of 10:01:30 therefore falls between the second and the third job.
  const std::vector<std::vector<std::string>> expected = {
      {"worker:" + done + ":assignment", "system", "codex", "", "Codex 작업자에게 맡긴 작업:\nlint the tree", "2026-01-01T10:00:00.000Z"},
      {"worker:" + done + ":status-result", "assistant", "codex", "done", "테스트를 고쳤습니다", "2026-01-01T10:00:00.001Z"},
      {"worker:" + failed + ":assignment", "system", "agy", "", "Antigravity 작업자에게 맡긴 작업:\nwrite docs", "2026-01-01T10:01:00.000Z"},
      {"worker:" + failed + ":status-result", "system", "agy", "failed", "Antigravity 작업자 · 작업 실패\nquota exhausted", "2026-01-01T10:01:00.001Z"},
      {"worker:" + kClaudeSession + ":input-msg-00000001", "user", "codex", "submitted", "이어서 문서도", "2026-01-01T10:01:30.000Z"},
      {"worker:" + running + ":assignment", "system", "codex", "", "Codex 작업자에게 맡긴 작업:\nfix tests", "2026-01-01T10:02:00.000Z"},
      {"worker:" + running + ":status-result", "system", "codex", "running", "Codex 작업자 · 작업 중", "2026-01-01T10:02:00.001Z"},
  };
  EXPECT_EQ(seen, expected) << overview["entries"].dump(1);
  // Entry 1 is the finished job's result; its model is taken from the job's spec.
  EXPECT_EQ(overview["entries"][1]["model"], "gpt-5");

  // The overview of every tab, and one asked without messages, carry no chat.
  EXPECT_EQ(call("get", {{"includeWorkers", true}})["entries"], Json::array());
  EXPECT_EQ(call("get", {{"includeWorkers", true}, {"scope", "all"}}, "terminal-worker-overview")["entries"], Json::array());
}

// Messages are routed to a kind of agent instead of a named worker. The choice has its own
// revision, separate from the conversation's, and a message must quote it so that it cannot go to
// a recipient changed on another device.
TEST_F(ConversationStore, AChosenRecipientTakesTheRoutedMessages) {
  start_claude_router();
  ASSERT_FALSE(refused(call("get", Json::object())));
  install_script(home_);
  // The app's control socket, answering for the router tab: its Claude runs
  // the conversation's session and is busy, so the dispatcher holds inputs.
  fs::path server = home_ / "app.py";
  // Reads one JSON line per connection, answers it under the same id and closes. Only read_tab
  // gets the tab's data; other methods get an empty result.
  std::ofstream(server) << "import json, os, socket, sys\n"
                           "path = os.path.join(sys.argv[1], '.zeb-korvane', 'control.sock')\n"
                           "s = socket.socket(socket.AF_UNIX); s.bind(path); s.listen(8)\n"
                           "while True:\n"
                           "    c, _ = s.accept()\n"
                           "    data = b''\n"
                           "    while not data.endswith(b'\\n'):\n"
                           "        chunk = c.recv(65536)\n"
                           "        if not chunk: break\n"
                           "        data += chunk\n"
                           "    req = json.loads(data)\n"
                           "    tab = {'id': sys.argv[2], 'sessionId': sys.argv[3], 'agent': 'claude', 'status': 'busy'}\n"
                           "    reply = {'id': req['id'], 'result': tab if req['method'] == 'read_tab' else {}}\n"
                           "    c.sendall(json.dumps(reply).encode() + b'\\n'); c.close()\n";
  fs::path pid_file = home_ / "app.pid";
  // The shell starts the server in the background and writes its process id to a file, since the
  // call itself returns at once.
  ASSERT_EQ(std::system(("python3 '" + server.string() + "' '" + home_.string() + "' " + kId + " " + kClaudeSession +
                         " >/dev/null 2>&1 & echo $! > '" + pid_file.string() + "'")
                            .c_str()),
            0);
  // A destructor does the clean-up because a failed ASSERT leaves the test early. It ends the
  // dispatchers first, then the server they talk to.
  struct EndServer {
    fs::path pid_file, home;
    ~EndServer() {
      end_dispatchers(home);
      auto pid = slurp(pid_file);
      if (!pid.empty()) ::kill(std::stoi(pid), SIGKILL);
    }
  } end{pid_file, home_};
  // Python needs a moment to bind the socket; this waits up to 600 times 50 ms, which is 30
  // seconds, and goes on as soon as the file is there.
  for (int i = 0; i < 600 && !fs::exists(home_ / ".zeb-korvane/control.sock"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(fs::exists(home_ / ".zeb-korvane/control.sock"));

  // Asks again at each use, so it shows the stored choice and not the answer to the last change.
  auto routing = [&] { return call("get", {{"includeWorkers", true}, {"includeMessages", true}})["routing"]; };
  EXPECT_EQ(routing(), (Json{{"revision", 1}, {"preferred", "auto"}}));

  // selectRecipient: {operation, preferred, expectedRevision}.
  struct Select {
    const char* preferred;
    Json expected_revision;
    const char* error;  // null: taken
    Json routing_after;
  };
  // The order matters, as each row starts from the routing the row before left behind. Only the
  // first changes anything, taking the revision from 1 to 2; the third is refused for quoting 1
  // and the last for its recipient.
  const Select selects[] = {
      {"codex", 1, nullptr, {{"revision", 2}, {"preferred", "codex"}}},
      {"codex", 2, nullptr, {{"revision", 2}, {"preferred", "codex"}}},  // the same choice again: no new revision
      {"agy", 1, "다른 기기에서 받을 AI가 바뀌었습니다. 확인한 뒤 다시 보내세요", {{"revision", 2}, {"preferred", "codex"}}},
      {"gemini", 2, "받을 AI가 올바르지 않습니다", {{"revision", 2}, {"preferred", "codex"}}},
  };
  for (const auto& c : selects) {
    Json a = call("input", {{"operation", "select-recipient"}, {"preferred", c.preferred}, {"expectedRevision", c.expected_revision}});
    if (c.error) EXPECT_EQ(a["error"], c.error) << c.preferred;
    else EXPECT_EQ(a["routing"], c.routing_after) << a.dump();
    // Checked after refusals too, to show that they left the choice alone.
    EXPECT_EQ(routing(), c.routing_after) << c.preferred;
  }

  // routeMessage: {operation, routingRevision, text, messageId}.
  const std::string m1 = "6f1c2a3b-4d5e-4f60-8a9b-0c1d2e3f4a51";
  // Revision 1 was current before codex was chosen, so the message is stopped instead of going to
  // a recipient its sender did not see.
  EXPECT_EQ(call("input", {{"operation", "route-message"}, {"routingRevision", 1}, {"text", "hi"}, {"messageId", m1}})["error"],
            "다른 기기에서 받을 AI가 바뀌었습니다. 확인한 뒤 다시 보내세요");
  EXPECT_TRUE(refused(call("input", {{"operation", "route-message"}, {"text", "hi"}, {"messageId", m1}})));
  // The job store is created with the first queued input, so a missing file proves that neither
  // refusal reached the queue.
  EXPECT_FALSE(fs::exists(home_ / ".zeb-korvane/codex-workers/jobs.sqlite3"));  // nothing queued yet
  Json to_codex = call("input", {{"operation", "route-message"}, {"routingRevision", 2}, {"text", "문서도 고쳐 주세요"}, {"messageId", m1}});
  ASSERT_FALSE(refused(to_codex)) << to_codex.dump();
  // The job id is null because the message is meant for the provider, with no particular worker
  // named.
  EXPECT_EQ(to_codex, (Json{{"sent", true}, {"queued", true}, {"outcome", "queued"}, {"messageId", m1}, {"jobId", nullptr},
                            {"provider", "codex"}, {"reused", false}, {"routing", {{"revision", 2}, {"preferred", "codex"}}}}));

  ASSERT_FALSE(refused(call("input", {{"operation", "select-recipient"}, {"preferred", "claude"}, {"expectedRevision", 2}})));
  const std::string m2 = "6f1c2a3b-4d5e-4f60-8a9b-0c1d2e3f4a52";
  // Choosing claude moved the routing revision from 2 to 3, so this message has to quote 3.
  Json to_claude = call("input", {{"operation", "route-message"}, {"routingRevision", 3}, {"text", "요약해 주세요"}, {"messageId", m2}});
  ASSERT_FALSE(refused(to_claude)) << to_claude.dump();
  EXPECT_EQ(to_claude["provider"], "claude");

  // Both rows stay queued because the server keeps reporting the tab as busy; otherwise the
  // dispatcher could have taken them before this check.
  EXPECT_EQ(store_rows(home_, "SELECT request_id, target_provider, panel, state, text FROM worker_inputs ORDER BY created"),
            (std::vector<std::string>{m1 + "|codex|" + kId + "|queued|문서도 고쳐 주세요", m2 + "|claude|" + kId + "|queued|요약해 주세요"}));
  // Both show in the router tab's conversation view, waiting their turn.
  Json entries = call("get", {{"includeWorkers", true}, {"includeMessages", true}})["entries"];
  ASSERT_EQ(entries.size(), 2u) << entries.dump(1);
  // An input's entry id is made of the source session and the message id, so the sender can match
  // it to what was sent.
  EXPECT_EQ(entries[0]["id"], "worker:" + kClaudeSession + ":input-" + m1);
  EXPECT_EQ(entries[0]["deliveryState"], "queued");
  EXPECT_EQ(entries[1]["provider"], "claude");

  // Back to automatic: nothing is routed by choice any more.
  ASSERT_FALSE(refused(call("input", {{"operation", "select-recipient"}, {"preferred", "auto"}, {"expectedRevision", 3}})));
  // Revision 4 is the current one, so the refusal comes from the automatic setting and not from a
  // stale number.
  EXPECT_TRUE(refused(call("input", {{"operation", "route-message"}, {"routingRevision", 4}, {"text", "x"}, {"messageId", "6f1c2a3b-0003"}})));
}

// Reads 401 finished lines backwards page by page, then forwards from the first cursor. One line
// is too big to be sent and the last one is not finished.
TEST_F(ConversationStore, PagesWalkTheTranscriptBothWays) {
  append(claude_path_, claude_user(kRolePrompt));
  std::vector<std::string> lines = {claude_user(kRolePrompt)};
  for (int i = 0; i < 400; ++i) {
    // The 200th answer counted from zero is 300 KiB long. The role prompt takes index 0 in the
    // list, so this line ends up at index 201.
    std::string l = i == 200 ? claude_assistant(std::string(300 << 10, 'x')) : claude_assistant("answer " + std::to_string(i));
    append(claude_path_, l);
    lines.push_back(l);
  }
  append(claude_path_, "{\"type\":\"assistant\",\"partial");  // still being written
  ASSERT_FALSE(refused(call("get", Json::object())));

  // Newest page first, then older pages until the first line.
  std::vector<Json> seen;
  Json page = call("page", Json::object());
  // Kept from the newest page; going backwards must not change what lies ahead of it.
  const Json cursor = page["cursor"];
  while (true) {
    ASSERT_FALSE(refused(page)) << page.dump().substr(0, 300);
    std::vector<Json> got(page["records"].begin(), page["records"].end());
    // Each page is older than the last but in reading order within itself, so it goes in front as
    // a block.
    seen.insert(seen.begin(), got.begin(), got.end());
    if (!page["hasMore"].get<bool>()) {
      EXPECT_TRUE(page["before"].is_null());
      break;
    }
    // Stops the loop if pages repeat, since seen may never hold more than the 401 lines written.
    ASSERT_LT(seen.size(), lines.size() + 1);
    page = call("page", {{"before", page["before"]}});
  }
  ASSERT_EQ(seen.size(), lines.size());
  uint64_t offset = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(seen[i]["offset"], offset) << i;
    // The big line still appears, with its offset and a flag but without its text, so a reader can
    // tell that something was left out.
    if (i == 201) {
      EXPECT_EQ(seen[i]["omitted"], true);
      EXPECT_FALSE(seen[i].contains("line"));
    } else {
      EXPECT_EQ(seen[i]["line"].get<std::string>() + "\n", lines[i]) << i;
    }
    // The omitted line counts with its full size; otherwise the offsets after it would no longer
    // match.
    offset += lines[i].size();
  }
  // Forward from the cursor: only what was completed since.
  EXPECT_TRUE(call("page", {{"cursor", cursor}})["records"].empty());
  // Finishes the line left open above. It had been withheld while it had no newline.
  append(claude_path_, "\":1}\n");
  Json more = call("page", {{"cursor", cursor}});
  ASSERT_EQ(more["records"].size(), 1u);
  EXPECT_EQ(more["records"][0]["line"], "{\"type\":\"assistant\",\"partial\":1}");
  // The offset is the sum of all finished lines, so the cursor had stopped at the start of the
  // partial line and not at the end of the file.
  EXPECT_EQ(more["records"][0]["offset"], offset);
}

// The test takes the store's lock itself and checks both ends of a wait: the time runs out, or the
// lock is released.
TEST_F(ConversationStore, AStoreHeldByAnotherRunWaitsThenRefuses) {
  start_claude_router();
  ASSERT_FALSE(refused(call("get", Json::object())));
  auto paths = daemon_conv::store_paths(home_);
  // A lock of this kind belongs to the open file, not to the process. A second descriptor in this
  // same process therefore blocks the runs as another process would.
  int fd = ::open(paths.lock.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  // Short, because this run is meant to give up.
  opts_.lock_wait = std::chrono::milliseconds(300);
  Json a = call("observe", Json::object());
  EXPECT_EQ(a["error"], "공용 대화 저장소를 다른 작업이 쓰고 있습니다. 잠시 뒤 다시 시도하세요");
  // A run that starts waiting while the store is held goes on once it is let go.
  opts_.lock_wait = std::chrono::milliseconds(60'000);
  Json late;
  // Closing the only descriptor below releases the lock. The thread may reach the lock before or
  // after that; with a minute to wait it succeeds either way.
  std::thread waiter([&] { late = call("observe", Json::object()); });
  ::close(fd);
  // The thread writes late, so it may be read only after the join.
  waiter.join();
  EXPECT_EQ(late["id"], kId);
}

// Eight runs read and write the same conversation at once. Without the lock around the whole
// change, one run could overwrite what another had just stored.
TEST_F(ConversationStore, ConcurrentRunsLoseNoInput) {
  start_claude_router();
  Json s = call("get", Json::object());
  std::vector<std::thread> runs;
  // Sized before the threads start, so each writes to its own element and the vector never moves.
  std::vector<Json> answers(8);
  for (int i = 0; i < 8; ++i)
    runs.emplace_back([&, i] {
      // The threads share s and only read it; the epoch key exists, so indexing adds nothing.
      answers[i] = call("input", {{"epoch", s["epoch"]}, {"text", "t" + std::to_string(i)}, {"messageId", "m" + std::to_string(i)}});
    });
  for (auto& t : runs) t.join();
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(answers[i]["dispatchedText"], "t" + std::to_string(i));
    // Each input was kept: its delivery is known.
    EXPECT_FALSE(refused(call("delivery", {{"messageId", "m" + std::to_string(i)}, {"outcome", "submitted"}}))) << i;
  }
}

// A damaged file is never replaced by a fresh store, not even by get, which would otherwise create
// the conversation. The bytes must be the same after every refusal.
TEST_F(ConversationStore, ABrokenStoreFileIsRefusedAndKept) {
  auto paths = daemon_conv::store_paths(home_);
  fs::create_directories(paths.dir);
  struct Case {
    const char* name;
    std::string bytes;  // empty: a real store whose row is not a conversation
  };
  const Case cases[] = {{"not a database", std::string("this is not a store\n") + std::string(4096, 'z')}, {"bad row", ""}};
  for (const auto& c : cases) {
    // Each case starts from its own file, and the first pass finds none to remove.
    fs::remove(paths.db);
    if (!c.bytes.empty()) {
      append(paths.db, c.bytes);
    } else {
      // A valid database with the right table, so the failure comes only when the row's state is
      // parsed.
      std::string sql = "CREATE TABLE conversations(id TEXT PRIMARY KEY NOT NULL, state TEXT NOT NULL, updated INTEGER NOT NULL);"
                        "INSERT INTO conversations VALUES('" + kId + "','{broken',1);";
      ASSERT_EQ(std::system(("/usr/bin/sqlite3 '" + paths.db.string() + "' \"" + sql + "\"").c_str()), 0);
    }
    const std::string before = slurp(paths.db);
    for (const char* action : {"get", "observe", "input"}) {
      // One payload serves all three actions; its fields are valid for input, so that the refusal
      // is due to the store and not to the request.
      Json a = call(action, {{"epoch", 1}, {"text", "x"}, {"messageId", "m1"}});
      ASSERT_TRUE(refused(a)) << c.name << " " << action << " " << a.dump();
      // The Korean phrase says that the file was left as it was, which the comparison below then
      // confirms.
      EXPECT_NE(a["error"].get<std::string>().find("그대로 두었습니다"), std::string::npos) << a.dump();
    }
    EXPECT_EQ(slurp(paths.db), before) << c.name;
  }
}

TEST_F(ConversationStore, TheStoreIsPrivate) {
  // No transcript exists in this test, so get also has to work when no session can be found.
  ASSERT_FALSE(refused(call("get", Json::object())));
  auto paths = daemon_conv::store_paths(home_);
  struct stat st {};
  ASSERT_EQ(::stat(paths.dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(paths.db.c_str(), &st), 0);
  // The database is closed to other users by its own mode, not only by the folder around it.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A conversation is kept across runs.
  auto held = daemon_conv::load(paths, kId);
  // Two separate questions: ok says that the store could be read, has_value that it holds this id.
  // Both are asserted because the last line unwraps both layers.
  ASSERT_TRUE(held.ok());
  ASSERT_TRUE(held->has_value());
  EXPECT_EQ((**held)["id"], kId);
}

}  // namespace
