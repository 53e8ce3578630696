// The Claude, Codex and Antigravity readers of a hand-off, on fixture records.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "agents/session_bridge.h"
#include "agents/session_bridge_sources.h"
#include "framework/json.h"

namespace fs = std::filesystem;
using fw::Json;
using namespace session_bridge;

namespace {

std::string line(const Json& j) { return j.dump() + "\n"; }
std::string user(const std::string& text) { return line({{"type", "user"}, {"message", {{"content", text}}}}); }
std::string assistant(Json content) { return line({{"type", "assistant"}, {"message", {{"content", content}}}}); }
std::string summary(const std::string& text, bool side = false) {
  return line({{"type", "user"}, {"isCompactSummary", true}, {"isSidechain", side}, {"message", {{"content", text}}}});
}
std::string boundary(std::optional<std::string> uuid, bool side = false) {
  Json j = {{"type", "system"}, {"subtype", "compact_boundary"}, {"isSidechain", side}};
  if (uuid) j["uuid"] = *uuid;
  return line(j);
}

struct TempDir {
  fs::path dir;
  TempDir() {
    char t[] = "/tmp/zk.XXXXXX";
    dir = mkdtemp(t);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  fs::path write(const std::string& name, const std::string& text) const {
    std::ofstream(dir / name, std::ios::binary) << text;
    return dir / name;
  }
};

Json tool(const std::string& name, Json input) { return {{"type", "tool_use"}, {"name", name}, {"input", input}}; }

}  // namespace

TEST(SessionBridgeClaude, ConversationLinesAndTools) {
  std::string text =
      user("hello A_TOKEN=1") + "not json\n" +
      line({{"type", "user"}, {"isSidechain", true}, {"message", {{"content", "side"}}}}) +
      line({{"type", "user"}, {"message", {{"content", Json::array({{{"type", "tool_result"}, {"content", "x"}}})}}}}) +
      user("   ") +
      assistant(Json::array({{{"type", "text"}, {"text", "Looking."}},
                             tool("Bash", {{"description", " "}, {"command", "ls  -la\n/tmp"}}),
                             tool("Grep", {{"pattern", "foo"}}),
                             {{"type", "thinking"}, {"thinking", "hmm"}},
                             tool("Grep", {{"pattern", "bar"}, {"path", "src"}}),
                             {{"type", "text"}, {"text", "Done."}},
                             tool("Read", {{"file_path", "/a/b.cpp"}}),
                             tool("Edit", Json::array()),
                             {{"type", "tool_use"}, {"input", {{"url", "http://x"}}}}})) +
      line({{"type", "user"}, {"message", {{"content", Json::array({tool("Bash", {{"command", "x"}})})}}}}) +
      line({{"type", "summary"}, {"message", {{"content", "s"}}}});
  auto [body, cut] = conversation_capped(text);
  EXPECT_FALSE(cut);
  EXPECT_EQ(body,
            "## user\nhello [credential redacted] \n\n"
            "## assistant\nLooking.\n\n- [도구] Bash: ls -la /tmp\n- [도구] Grep \"foo\"\n- [도구] Grep \"bar\" in src\n\n"
            "Done.\n\n- [도구] Read /a/b.cpp\n- [도구] Edit\n- [도구] ? http://x");
}

TEST(SessionBridgeClaude, SummaryAndBoundaryChoice) {
  // The newest non-blank main-chain summary wins.
  std::string text = summary("old summary") + user("between") + summary("  ") + summary("side", true) + user("after");
  auto c = latest_compact(text);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->first, "old summary");
  EXPECT_EQ(c->second, user("between") + summary("  ") + summary("side", true) + user("after").substr(0, user("after").size() - 1));
  EXPECT_FALSE(latest_compact(user("x") + summary("side only", true)));
  Json array_summary = {{"isCompactSummary", true},
                        {"message", {{"content", Json::array({{{"type", "text"}, {"text", "a"}}, {{"type", "image"}}, {{"type", "text"}, {"text", "b"}}})}}}};
  EXPECT_EQ(latest_compact(line(array_summary))->first, "a\nb");

  EXPECT_EQ(latest_boundary(boundary("b1") + boundary("b2", true)), "b1");
  EXPECT_EQ(latest_boundary(boundary("b1") + boundary(std::nullopt)), "?");
  EXPECT_EQ(latest_boundary(boundary("")), "");
  EXPECT_FALSE(latest_boundary(user("compact_boundary") + boundary("x", true)));
}

TEST(SessionBridgeClaude, SummaryFarBackAndLongTranscriptWithout) {
  TempDir t;
  std::string filler_line = user(std::string(1000, 'f'));
  std::string filler;
  while (filler.size() < 10u * 1024 * 1024) filler += filler_line;
  // A summary 10 MiB before the end: found in the wide read.
  fs::path far = t.write("far.jsonl", boundary("m1") + summary("the summary") + filler);
  auto r = read_claude(far);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->mode, "compact-summary");
  EXPECT_EQ(r->compact_marker, "m1");
  EXPECT_TRUE(r->truncated);  // more than 400 messages after the summary
  EXPECT_TRUE(r->body.starts_with("## Compact summary (full)\n\nthe summary\n\n## Conversation after the compact boundary (recent text)\n\nfff"));
  EXPECT_TRUE(r->body.ends_with("\n\n## user\n" + std::string(1000, 'f')));
  EXPECT_TRUE(r->method.starts_with("Method: compact-summary — the full Claude compact summary followed by recent conversation after that boundary (up to 400 messages / 200000 characters)"));

  // 5 MiB without a summary, few messages: truncated because the tail did not reach the start.
  std::string big_line = user(std::string(1'000'000, 'g'));
  std::string five;
  while (five.size() < 5u * 1024 * 1024) five += big_line;
  fs::path plain = t.write("plain.jsonl", five + user("last"));
  auto p = read_claude(plain);
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(p->mode, "recent-text");
  EXPECT_TRUE(p->truncated);
  EXPECT_FALSE(p->compact_marker);
  EXPECT_TRUE(p->body.ends_with("## user\nlast"));
  EXPECT_EQ(p->method,
            "Method: recent-text — no compact summary exists; recent conversation only (up to 400 messages / 200000 "
            "characters), with tool-use lines (name + key input only). Tool results, thinking, images and older "
            "history are omitted; re-read files yourself if you need their contents.");

  auto small = read_claude(t.write("small.jsonl", summary("S") + boundary("m2")));
  ASSERT_TRUE(small);
  EXPECT_EQ(small->body, "## Compact summary (full)\n\nS");
  EXPECT_FALSE(small->truncated);
  EXPECT_EQ(small->compact_marker, "m2");

  EXPECT_EQ(read_claude(t.write("empty.jsonl", user("  ") + "junk\n")).error(), "전달할 대화 텍스트가 없습니다");
  EXPECT_EQ(read_claude(t.dir / "missing.jsonl").error(), "대화 기록을 읽을 수 없습니다");
}

namespace {
std::string codex(const std::string& role, Json content, std::optional<std::string> phase = std::nullopt,
                  const std::string& ptype = "message") {
  Json payload = {{"type", ptype}, {"role", role}, {"content", content}};
  if (phase) payload["phase"] = *phase;
  return line({{"type", "response_item"}, {"payload", payload}});
}
Json texts(std::initializer_list<std::string> items, const std::string& type = "input_text") {
  Json a = Json::array();
  for (const auto& s : items) a.push_back({{"type", type}, {"text", s}});
  return a;
}
}  // namespace

TEST(SessionBridgeCodex, MessagesAndCommentary) {
  TempDir t;
  std::string text = codex("user", texts({"  <environment_context>cwd</environment_context>"})) +
                     codex("user", texts({"<user_instructions>x", "fix the bug"})) +
                     codex("developer", texts({"dev"})) + codex("user", texts({"call"}), std::nullopt, "function_call") +
                     codex("assistant", texts({"<environment_context> echoed"}, "output_text")) +
                     codex("assistant", texts({"thinking aloud"}, "output_text"), "commentary") +
                     codex("assistant", texts({"answer"}, "output_text"), "final_answer") +
                     codex("assistant", texts({"more aloud"}, "output_text"), "commentary") + "garbage \"response_item\"\n";
  auto r = read_codex(t.write("rollout.jsonl", text));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->body,
            "## user\nfix the bug\n\n## assistant\n<environment_context> echoed\n\n## assistant\nanswer\n\n## assistant\nmore aloud");
  EXPECT_FALSE(r->truncated);
  EXPECT_EQ(r->mode, "recent-text");
  EXPECT_FALSE(r->compact_marker);
  EXPECT_EQ(r->method, text_only_note("Codex"));

  auto only = read_codex(t.write("c.jsonl", codex("assistant", texts({"a"}, "output_text"), "commentary") +
                                                codex("assistant", texts({"b"}, "output_text"), "commentary")));
  EXPECT_EQ(only->body, "## assistant\na\n\n## assistant\nb");

  std::string nine;
  std::string filler = codex("user", texts({std::string(100'000, 'n')}));
  while (nine.size() < 9u * 1024 * 1024) nine += filler;
  auto big = read_codex(t.write("big.jsonl", nine));
  ASSERT_TRUE(big);
  EXPECT_TRUE(big->truncated);

  EXPECT_EQ(read_codex(t.write("none.jsonl", codex("developer", texts({"x"})))).error(), "전달할 대화 텍스트가 없습니다");
  EXPECT_EQ(read_codex(t.dir / "missing").error(), "Codex 대화 기록을 읽을 수 없습니다");
  EXPECT_EQ(text_only_note("Codex"),
            "Method: recent-text — recent Codex user and assistant message text only (up to 400 messages / 200000 "
            "characters). Tool calls, tool output, reasoning/thinking, images, system-injected context and older "
            "history are omitted; re-read files yourself if you need their contents.");
}

TEST(SessionBridgeAgy, RowsAndPayloads) {
  struct RowCase {
    std::string line;
    std::optional<int64_t> type;
    std::string payload;
  } rows[] = {
      {"15|0A0b", 15, "\x0a\x0b"},
      {" +14|  ", 14, ""},
      {"-3|00", -3, std::string(1, '\0')},
      {"15|ABC", std::nullopt, ""},
      {"x5|00", std::nullopt, ""},
      {"15", std::nullopt, ""},
      {"|00", std::nullopt, ""},
      {"+-1|00", std::nullopt, ""},
      {"99999999999999999999|00", std::nullopt, ""},
      {"15|0G", std::nullopt, ""},
  };
  for (const auto& c : rows) {
    auto r = parse_agy_row(c.line);
    ASSERT_EQ(r.has_value(), c.type.has_value()) << c.line;
    if (r) {
      EXPECT_EQ(r->step_type, *c.type);
      EXPECT_EQ(r->payload, c.payload);
    }
  }

  auto varint = [](uint64_t v) {
    std::string out;
    do {
      out += static_cast<char>((v & 0x7F) | (v > 0x7F ? 0x80 : 0));
      v >>= 7;
    } while (v);
    return out;
  };
  auto ld = [&](int field, const std::string& bytes) { return varint(field << 3 | 2) + varint(bytes.size()) + bytes; };
  // Other wire types before the wanted field are skipped.
  std::string skip = std::string("\x08\x96\x01", 3) + "\x09" + std::string(8, 'z') + "\x0d" + std::string(4, 'q');
  struct MsgCase {
    int64_t type;
    std::string payload;
    std::optional<std::string> out;
  } msgs[] = {
      {15, skip + ld(20, ld(1, "hi there")), "## assistant\nhi there"},
      {14, ld(19, ld(2, "q")), "## user\nq"},
      {15, ld(20, ld(1, "first")) + ld(20, ld(1, "second")), "## assistant\nfirst"},
      {15, ld(19, ld(1, "wrong field")), std::nullopt},
      {15, ld(20, ld(1, "cut")).substr(0, 5), std::nullopt},
      {15, ld(20, ld(1, "  ")), std::nullopt},
      {15, ld(20, ld(1, "\xff\xfe")), std::nullopt},
      {15, "\x0b" + ld(20, ld(1, "x")), std::nullopt},  // wire type 3
      {16, ld(20, ld(1, "x")), std::nullopt},
      {15, ld(20, ld(1, "key GH_TOKEN=1")), "## assistant\nkey [credential redacted] "},
  };
  for (const auto& c : msgs) EXPECT_EQ(agy_step_message({c.type, c.payload}), c.out) << c.payload;

  EXPECT_EQ(agy_immutable_uri("/tmp/a b/é~x_y-z.db"), "file:/tmp/a%20b/%C3%A9~x_y-z.db?immutable=1");
}

namespace {
// Makes an Antigravity conversation database with `steps` rows (type, payload).
void make_agy_db(const fs::path& db, const std::vector<std::pair<int, std::string>>& steps) {
  std::string sql = "begin; create table steps(idx integer primary key, step_type integer, status integer, step_payload blob);";
  int idx = 0;
  for (const auto& [type, payload] : steps) {
    std::string hex;
    static const char* h = "0123456789ABCDEF";
    for (unsigned char c : payload) hex += {h[c >> 4], h[c & 15]};
    sql += "insert into steps values(" + std::to_string(++idx) + "," + std::to_string(type) + ",0,X'" + hex + "');";
  }
  std::string cmd = "/usr/bin/sqlite3 '" + db.string() + "' \"" + sql + "commit;\"";
  ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
}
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
}  // namespace

TEST(SessionBridgeAgy, ReadsTheDatabaseEvenWhileLocked) {
  TempDir t;
  fs::create_directories(t.dir / "with space");
  fs::path db = t.dir / "with space" / "conv.db";
  ASSERT_NO_FATAL_FAILURE(make_agy_db(db, {{14, pb(19, pb(2, "question"))},
                                           {7, pb(20, pb(1, "not a message step"))},
                                           {15, pb(20, pb(1, "answer"))},
                                           {15, "\x01"}}));
  auto r = read_agy(db);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->body, "## user\nquestion\n\n## assistant\nanswer");
  EXPECT_FALSE(r->truncated);
  EXPECT_EQ(r->method, text_only_note("Antigravity"));

  // Another connection holds an exclusive lock: the first run times out, the
  // immutable second run still reads.
  int in[2], out[2];
  ASSERT_EQ(pipe(in), 0);
  ASSERT_EQ(pipe(out), 0);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    close(in[1]);
    close(out[0]);
    execl("/usr/bin/sqlite3", "sqlite3", db.c_str(), nullptr);
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  std::string cmds = "begin exclusive;\nselect 'locked';\n";
  ASSERT_EQ(write(in[1], cmds.data(), cmds.size()), static_cast<ssize_t>(cmds.size()));
  std::string got;
  char buf[64];
  while (got.find("locked") == std::string::npos) {
    ssize_t n = read(out[0], buf, sizeof buf);
    ASSERT_GT(n, 0);
    got.append(buf, n);
  }
  auto first = read_agy_rows("select count(*) from steps", db.string());
  EXPECT_FALSE(first);
  auto locked = read_agy(db);
  close(in[1]);
  close(out[0]);
  waitpid(pid, nullptr, 0);
  ASSERT_TRUE(locked) << locked.error();
  EXPECT_EQ(locked->body, r->body);

  // 600 rows reached: truncated, whatever their text.
  std::vector<std::pair<int, std::string>> many(600, {15, "\x02"});
  many.back() = {15, pb(20, pb(1, "last"))};
  ASSERT_NO_FATAL_FAILURE(make_agy_db(t.dir / "many.db", many));
  auto m = read_agy(t.dir / "many.db");
  ASSERT_TRUE(m) << m.error();
  EXPECT_TRUE(m->truncated);
  EXPECT_EQ(m->body, "## assistant\nlast");

  ASSERT_NO_FATAL_FAILURE(make_agy_db(t.dir / "empty.db", {{14, pb(19, pb(2, "  "))}}));
  EXPECT_EQ(read_agy(t.dir / "empty.db").error(), "전달할 대화 텍스트가 없습니다");
  EXPECT_EQ(read_agy(t.dir / "none.db").error(), "Antigravity 대화 기록을 읽을 수 없습니다");
}

TEST(SessionBridgeAgy, DatabasePath) {
  TempDir t;
  std::string old = getenv("HOME") ? getenv("HOME") : "";
  setenv("HOME", t.dir.c_str(), 1);
  std::string id = "0b5a1c2d-3e4f-4a5b-8c6d-7e8f9a0b1c2d";
  fs::path dir = t.dir / ".gemini/antigravity-cli/conversations";
  fs::create_directories(dir);
  EXPECT_FALSE(agy_db_path(id));
  std::ofstream(dir / (id + ".db")) << "";
  std::ofstream(dir / (id.substr(1) + ".db")) << "";
  std::ofstream(dir / (id + "a.db")) << "";
  EXPECT_EQ(agy_db_path(id), dir / (id + ".db"));
  EXPECT_FALSE(agy_db_path(id.substr(1)));
  EXPECT_FALSE(agy_db_path(id + "a"));
  setenv("HOME", old.c_str(), 1);
}
