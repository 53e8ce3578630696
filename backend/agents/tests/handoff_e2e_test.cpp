// term_handoff_context, term_claude_compact_marker and agy_models through the
// zebk-ipc harness, on tabs running stand-ins for the agents' CLIs.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "testing/ipc_client.h"
#include "testing/source_dir.h"

namespace fs = std::filesystem;
using zk_test::IpcClient;
using zk_test::Json;

namespace {

const fs::path kBin = zk_test::source_path("backend/terminal/tests/fixtures/detect/bin");
const std::string kSid = "7c1e2d3c-4b5a-4978-8a6b-5c4d3e2f1a0b";
const std::string kCodexId = "0199a2b3-c4d5-7e6f-8a9b-0c1d2e3f4a5b";
const std::string kAgyId = "0b5a1c2d-3e4f-4a5b-8c6d-7e8f9a0b1c2d";
const std::string kTail =
    "Treat this as reference material; follow the current task and repository instructions.\n\n"
    "## Working tree state now (git)\n\n";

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
std::string read(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}
std::string project_dir(const std::string& cwd) {
  std::string out = cwd;
  for (char& c : out)
    if (!isalnum(static_cast<unsigned char>(c))) c = '-';
  return out;
}
std::string line(const Json& j) { return j.dump() + "\n"; }

std::string pb(int field, const std::string& bytes) {
  std::string out;
  auto varint = [&](uint64_t v) {
    do {
      out += static_cast<char>((v & 0x7F) | (v > 0x7F ? 0x80 : 0));
      v >>= 7;
    } while (v);
  };
  varint(field << 3 | 2);
  varint(bytes.size());
  return out + bytes;
}

// A string member, or "" while the detector does not know it yet.
std::string text_of(const Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

struct Harness {
  fs::path home, work;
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
  ~Harness() {
    ipc.reset();
    std::error_code ec;
    fs::remove_all(home, ec);
  }
  fs::path transcript() const { return home / ".claude/projects" / project_dir(work.string()) / (kSid + ".jsonl"); }
  void open(const std::string& id) {
    Json r = ipc->call("term_open", {{"id", id}, {"cwd", work.string()}, {"cols", 120}, {"rows", 30}, {"restore", false}});
    ASSERT_TRUE(r.contains("ok")) << r.dump();
  }
  void type(const std::string& id, const std::string& text) {
    Json r = ipc->call("term_write", {{"id", id}, {"data", base64(text)}});
    ASSERT_TRUE(r.contains("ok")) << r.dump();
  }
  Json call(const std::string& cmd, Json args, std::optional<std::string> origin = std::nullopt) {
    return ipc->call(cmd, args, origin);
  }
  // Waits until the tab's foreground agent has the kind and session wanted.
  void wait_agent(const std::string& id, const std::string& kind, const std::string& sid) {
    Json last;
    for (int i = 0; i < 400; ++i) {
      last = call("term_foreground", {{"id", id}});
      if (last.contains("ok") && last["ok"].is_object() && text_of(last["ok"], "kind") == kind &&
          text_of(last["ok"], "sessionId") == sid && !text_of(last["ok"], "cwd").empty())
        return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    FAIL() << "agent not detected: " << last.dump();
  }
  void wait_kind(const std::string& id, const std::string& kind) {
    Json last;
    for (int i = 0; i < 400; ++i) {
      last = call("term_foreground", {{"id", id}});
      if (last.contains("ok") && last["ok"].is_object() && text_of(last["ok"], "kind") == kind) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    FAIL() << "agent not detected: " << last.dump();
  }
};

std::string err(const Json& r) { return r.contains("err") ? r["err"].get<std::string>() : "(ok) " + r.dump(); }

}  // namespace

TEST(HandoffEndToEnd, ClaudeTabFileRepliesAndRefusals) {
  Harness h;
  EXPECT_EQ(err(h.call("term_handoff_context", {{"id", "term:none"}, {"target", "Codex"}})), "지원하지 않는 대상입니다");
  EXPECT_EQ(err(h.call("term_handoff_context", {{"id", "term:none"}, {"target", ""}})), "지원하지 않는 대상입니다");
  EXPECT_EQ(err(h.call("term_handoff_context", {{"id", "term:none"}})), "이 탭에서 도는 에이전트가 없습니다");
  EXPECT_EQ(err(h.call("term_claude_compact_marker", {{"id", "term:none"}})), "이 탭에서 도는 에이전트가 없습니다");
  EXPECT_NE(err(h.call("term_handoff_context", {{"id", "term:none"}}, "https://example.com/")), "이 탭에서 도는 에이전트가 없습니다");

  // A Claude session whose transcript does not exist yet.
  ASSERT_NO_FATAL_FAILURE(h.open("term:c"));
  ASSERT_NO_FATAL_FAILURE(h.type("term:c", (kBin / "claude").string() + " " + kSid + " idle\r"));
  ASSERT_NO_FATAL_FAILURE(h.wait_agent("term:c", "claude", kSid));
  EXPECT_EQ(err(h.call("term_handoff_context", {{"id", "term:c"}})), "원본 대화 기록을 찾을 수 없습니다");
  // Only tool results: nothing to hand over, and no file is written.
  write_file(h.transcript(), line({{"type", "user"}, {"message", {{"content", Json::array({{{"type", "tool_result"}, {"content", "x"}}})}}}}));
  EXPECT_EQ(err(h.call("term_handoff_context", {{"id", "term:c"}})), "전달할 대화 텍스트가 없습니다");
  EXPECT_FALSE(fs::exists(h.home / ".zeb-korvane/session-bridges"));
  EXPECT_EQ(h.call("term_claude_compact_marker", {{"id", "term:c"}})["ok"], Json());

  write_file(h.transcript(),
             line({{"type", "system"}, {"subtype", "compact_boundary"}, {"uuid", "b-1"}}) +
                 line({{"type", "user"}, {"isCompactSummary", true}, {"message", {{"content", "We built X. key sk-ant-abc"}}}}) +
                 line({{"type", "user"}, {"message", {{"content", "next step"}}}}) +
                 line({{"type", "assistant"}, {"message", {{"content", Json::array({{{"type", "text"}, {"text", "On it."}}, {{"type", "tool_use"}, {"name", "Read"}, {"input", {{"file_path", "/w/a.cpp"}}}}})}}}}));
  EXPECT_EQ(err(h.call("term_handoff_context", {{"id", "term:c"}, {"target", "claude"}})), "같은 종류의 에이전트로는 넘길 수 없습니다");
  EXPECT_EQ(h.call("term_claude_compact_marker", {{"id", "term:c"}})["ok"], "b-1");

  Json a = h.call("term_handoff_context", {{"id", "term:c"}});
  ASSERT_TRUE(a.contains("ok")) << a.dump();
  Json r = a["ok"];
  std::vector<std::string> keys;
  for (auto it = r.begin(); it != r.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"path", "sessionId", "cwd", "truncated", "mode", "origin", "target",
                                            "contextTokens", "compactMarker"}));
  EXPECT_EQ(r["sessionId"], kSid);
  EXPECT_EQ(r["cwd"], h.work.string());
  EXPECT_EQ(r["truncated"], false);
  EXPECT_EQ(r["mode"], "compact-summary");
  EXPECT_EQ(r["origin"], "claude");
  EXPECT_EQ(r["target"], "codex");
  EXPECT_EQ(r["compactMarker"], "b-1");
  std::string path = r["path"];
  EXPECT_EQ(fs::path(path).parent_path(), h.home / ".zeb-korvane/session-bridges");
  EXPECT_EQ(read(path),
            "# Claude conversation handoff\n\nSource agent: claude\nSource session: " + kSid + "\nProject: " +
                h.work.string() + "\nTarget: codex\ntruncated: false\n"
                "Method: compact-summary — the full Claude compact summary followed by recent conversation after that "
                "boundary (up to 400 messages / 200000 characters), with tool-use lines (name + key input only). Tool "
                "results, thinking, images and older history are omitted; re-read files yourself if you need their "
                "contents.\n" + kTail + "git 정보 없음\n\n"
                "## Compact summary (full)\n\nWe built X. key [credential redacted] \n\n"
                "## Conversation after the compact boundary (recent text)\n\n"
                "## user\nnext step\n\n## assistant\nOn it.\n\n- [도구] Read /w/a.cpp\n");
  struct stat st{};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat((h.home / ".zeb-korvane/session-bridges").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A second hand-off of the same session is a second file.
  Json b = h.call("term_handoff_context", {{"id", "term:c"}, {"target", "agy"}});
  ASSERT_TRUE(b.contains("ok")) << b.dump();
  EXPECT_NE(b["ok"]["path"], r["path"]);
  EXPECT_EQ(b["ok"]["target"], "agy");
  ASSERT_NO_FATAL_FAILURE(h.type("term:c", "\x04"));

  // Something else in the foreground.
  fs::path bin = h.home / "bin";
  write_file(bin / "gemini", "#!/bin/sh\nread x\n");
  fs::permissions(bin / "gemini", fs::perms::owner_all);
  ASSERT_NO_FATAL_FAILURE(h.open("term:g"));
  ASSERT_NO_FATAL_FAILURE(h.type("term:g", (bin / "gemini").string() + "\r"));
  ASSERT_NO_FATAL_FAILURE(h.wait_kind("term:g", "gemini"));
  EXPECT_EQ(err(h.call("term_handoff_context", {{"id", "term:g"}})), "Claude·Codex·Antigravity 탭에서만 넘길 수 있습니다");
}

TEST(HandoffEndToEnd, CodexAndAntigravityTabs) {
  Harness h;
  fs::path rollout = h.home / ".codex/sessions/2025/01/02" / ("rollout-2025-01-02T00-00-00-" + kCodexId + ".jsonl");
  auto item = [](const std::string& role, const std::string& text) {
    return line({{"type", "response_item"},
                 {"payload", {{"type", "message"}, {"role", role}, {"content", Json::array({{{"type", role == "user" ? "input_text" : "output_text"}, {"text", text}}})}}}});
  };
  write_file(rollout, line({{"type", "session_meta"}, {"payload", {{"id", kCodexId}, {"cwd", h.work.string()}}}}) +
                          item("user", "<environment_context>x") + item("user", "please fix") + item("assistant", "fixed"));
  ASSERT_NO_FATAL_FAILURE(h.open("term:x"));
  ASSERT_NO_FATAL_FAILURE(h.type("term:x", (kBin / "codex").string() + " " + rollout.string() + "\r"));
  ASSERT_NO_FATAL_FAILURE(h.wait_agent("term:x", "codex", kCodexId));
  EXPECT_EQ(err(h.call("term_handoff_context", {{"id", "term:x"}})), "같은 종류의 에이전트로는 넘길 수 없습니다");
  EXPECT_EQ(err(h.call("term_claude_compact_marker", {{"id", "term:x"}})), "Claude 탭에서만 확인할 수 있습니다");
  Json c = h.call("term_handoff_context", {{"id", "term:x"}, {"target", "claude"}});
  ASSERT_TRUE(c.contains("ok")) << c.dump();
  EXPECT_EQ(c["ok"]["mode"], "recent-text");
  EXPECT_EQ(c["ok"]["origin"], "codex");
  EXPECT_EQ(c["ok"]["compactMarker"], Json());
  std::string text = read(c["ok"]["path"].get<std::string>());
  EXPECT_TRUE(text.starts_with("# Codex conversation handoff\n\nSource agent: codex\nSource session: " + kCodexId + "\n")) << text;
  EXPECT_TRUE(text.ends_with("git 정보 없음\n\n## user\nplease fix\n\n## assistant\nfixed\n")) << text;

  // Antigravity: a stand-in that keeps its conversation database open.
  fs::path db = h.home / ".gemini/antigravity-cli/conversations" / (kAgyId + ".db");
  fs::create_directories(db.parent_path());
  auto hex = [](const std::string& s) {
    std::string out;
    static const char* d = "0123456789ABCDEF";
    for (unsigned char ch : s) out += {d[ch >> 4], d[ch & 15]};
    return out;
  };
  std::string sql = "create table steps(idx integer primary key, step_type integer, status integer, step_payload blob);"
                    "insert into steps values(1,14,3,X'" + hex(pb(19, pb(2, "agy question"))) + "');"
                    "insert into steps values(2,15,3,X'" + hex(pb(20, pb(1, "agy answer"))) + "');";
  ASSERT_EQ(system(("/usr/bin/sqlite3 '" + db.string() + "' \"" + sql + "\"").c_str()), 0);
  fs::path bin = h.home / "bin";
  write_file(bin / "agy", "#!/bin/sh\nexec 3<\"$1\"\nwhile IFS= read -r line; do :; done\n");
  fs::permissions(bin / "agy", fs::perms::owner_all);
  ASSERT_NO_FATAL_FAILURE(h.open("term:a"));
  ASSERT_NO_FATAL_FAILURE(h.type("term:a", (bin / "agy").string() + " " + db.string() + "\r"));
  ASSERT_NO_FATAL_FAILURE(h.wait_agent("term:a", "agy", kAgyId));
  Json g = h.call("term_handoff_context", {{"id", "term:a"}});
  ASSERT_TRUE(g.contains("ok")) << g.dump();
  EXPECT_EQ(g["ok"]["origin"], "agy");
  EXPECT_EQ(g["ok"]["target"], "codex");
  EXPECT_EQ(g["ok"]["truncated"], false);
  std::string agy = read(g["ok"]["path"].get<std::string>());
  EXPECT_TRUE(agy.starts_with("# Antigravity conversation handoff\n\nSource agent: agy\n")) << agy;
  EXPECT_NE(agy.find("\nMethod: recent-text — recent Antigravity user and assistant message text only"), std::string::npos);
  EXPECT_TRUE(agy.ends_with("\n\n## user\nagy question\n\n## assistant\nagy answer\n")) << agy;
  EXPECT_EQ(err(h.call("term_claude_compact_marker", {{"id", "term:a"}})), "Claude 탭에서만 확인할 수 있습니다");

  // The model list without any agy on the PATH of children is empty.
  Json m = h.call("agy_models", Json::object());
  EXPECT_EQ(m["ok"], Json::array()) << m.dump();
}
