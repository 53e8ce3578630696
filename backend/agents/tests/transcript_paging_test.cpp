// Paging over transcript files, without tabs: line boundaries, windows and
// the page bounds, the Codex rollout search and the Claude queue scan.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <map>
#include <set>

#include "agents/claude_queue.h"
#include "agents/transcript_paging.h"
#include "terminal/transcript_questions.h"
#include "framework/log.h"

namespace fs = std::filesystem;
using namespace transcript;
using J = nlohmann::json;

namespace {

// mkdtemp fills in the X's of the array it is given and returns a pointer to that same array, so
// the template has to be a writable local and the path is built from it before the function
// returns. A new directory per call keeps the files of one test away from those of another.
fs::path temp_dir() {
  char tmpl[] = "/tmp/zk.XXXXXX";
  return fs::path(mkdtemp(tmpl));
}
// Replaces the whole content, making missing parent folders first; the rollout test relies on that
// for its dated paths. The stream is a temporary, so it is flushed and closed at the end of the
// statement and a read that follows sees the new bytes.
void write(const fs::path& p, const std::string& s) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << s;
}
// Adds no line feed of its own, so a test can leave a record half written and finish it with a
// second call. Unlike write, it expects the parent folder to exist.
void append(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary | std::ios::app) << s; }

// One Claude user record with its closing line feed, which makes it a complete line. parse_line
// names the entries after the uuid, so the tests can follow lines by their ids.
std::string user(const std::string& uuid, const std::string& text) {
  return J({{"type", "user"}, {"uuid", uuid}, {"timestamp", "t"}, {"message", {{"content", text}}}}).dump() + "\n";
}

// Owns one directory for the length of a test. The member initialiser creates it and the
// destructor removes the whole tree, also when a failed ASSERT returns early. Keep it as a local
// and don't copy it: each copy would delete the same path.
struct TempDir {
  fs::path path = temp_dir();
  ~TempDir() { fs::remove_all(path); }
};

}  // namespace

TEST(Paging, LineHelpers) {
  // The second argument is the file offset of the buffer's first byte. "ab" and its line feed take
  // three bytes, so "cd" starts at 100 + 3 = 103. "ef" has no line feed yet and is left out.
  auto lines = complete_lines("ab\ncd\nef", 100, false);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].offset, 100u);
  EXPECT_EQ(lines[1].bytes, "cd");
  EXPECT_EQ(lines[1].offset, 103u);
  // With the flag set, the first line is left out too, as a buffer that starts in the middle of a
  // line needs. The offset of "cd" stays 103, because offsets count from the buffer's start and
  // not from the first line kept.
  auto dropped = complete_lines("ab\ncd\nef", 100, true);
  ASSERT_EQ(dropped.size(), 1u);
  EXPECT_EQ(dropped[0].offset, 103u);

  TempDir d;
  fs::path f = d.path / "t.jsonl";
  write(f, "");
  EXPECT_EQ(complete_end(f, 0), 0u);
  write(f, "abc\nhalf");
  // The result is the offset just after the last line feed: "abc" and its line feed give 4 of the
  // 8 bytes. A file with no line feed at all, as in the next case, has no complete line and gives
  // 0.
  EXPECT_EQ(complete_end(f, 8), 4u);
  write(f, std::string(100000, 'x'));
  EXPECT_EQ(complete_end(f, 100000), 0u);
  write(f, "a\n" + std::string(200000, 'x'));
  EXPECT_EQ(complete_end(f, 200002), 2u);  // found after the window grew
  EXPECT_FALSE(read_range(d.path / "missing", 0, 10));
  EXPECT_EQ(read_range(f, 0, 4), "a\nxx");
}

TEST(Paging, EmptyAndHalfWrittenFiles) {
  TempDir d;
  fs::path f = d.path / "s.jsonl";
  write(f, "");
  auto p = initial_page(f);
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->entries.empty());
  // An empty file still gives a usable page: a forward read can start from cursor 0, and before 0
  // with has_more false says that nothing older is left.
  EXPECT_EQ(p->cursor, 0u);
  EXPECT_EQ(p->before, 0u);
  EXPECT_FALSE(p->has_more);

  std::string first = user("u1", "one");
  write(f, first + R"({"type":"user","uuid":"u2","message":{"content":"tw)");
  p = initial_page(f);
  ASSERT_EQ(p->entries.size(), 1u);
  // The cursor stops after the first line and not at the end of the file. If it covered the
  // half-written second line, the rest of that line would later be read without its beginning and
  // the entry would be lost.
  EXPECT_EQ(p->cursor, first.size());
  Target t{"s", f};
  // The request holds an expected session id, a forward cursor and a backward position, in that
  // order. Reading forward while the line is still unfinished gives no entries and leaves the
  // cursor where it was.
  Page fwd = serve_page(t, {std::nullopt, p->cursor, std::nullopt});
  EXPECT_TRUE(fwd.entries.empty());
  EXPECT_EQ(fwd.cursor, first.size());
  append(f, "o\"}}\n");
  // The same cursor is sent again after the line was completed, and now the whole record is read
  // from its first byte, giving "two" out of the halves "tw" and "o".
  fwd = serve_page(t, {std::nullopt, p->cursor, std::nullopt});
  ASSERT_EQ(fwd.entries.size(), 1u);
  EXPECT_EQ(fwd.entries[0].text, "two");
  EXPECT_EQ(fwd.cursor, fs::file_size(f));
  EXPECT_FALSE(fwd.has_more);
  EXPECT_FALSE(fwd.before);
}

TEST(Paging, ForwardReadsStopAtThePageBudget) {
  TempDir d;
  fs::path f = d.path / "s.jsonl";
  write(f, user("u0", "start"));
  uint64_t cursor = fs::file_size(f);
  // 300 KiB of new lines, 10 KiB of text each.
  for (int i = 0; i < 30; ++i) append(f, user("n" + std::to_string(i), std::string(10 * 1024, 'a' + i % 26)));
  Target t{"s", f};
  std::vector<std::string> seen;
  // The step limit keeps the test finite if the cursor stops moving. Each page has to bring at
  // least one entry, stay within kPageBytes and move the cursor on; after the loop, n0 to n29 must
  // have been seen once each and in file order.
  for (int step = 0; step < 10 && cursor < fs::file_size(f); ++step) {
    Page p = serve_page(t, {std::nullopt, cursor, std::nullopt});
    ASSERT_FALSE(p.entries.empty());
    size_t bytes = 0;
    for (const auto& e : p.entries) bytes += entry_bytes(e), seen.push_back(e.id);
    EXPECT_LE(bytes, kPageBytes);
    EXPECT_GT(p.cursor, cursor);
    cursor = p.cursor;
  }
  EXPECT_EQ(cursor, fs::file_size(f));
  ASSERT_EQ(seen.size(), 30u);
  for (int i = 0; i < 30; ++i) EXPECT_EQ(seen[i], "n" + std::to_string(i));
}

TEST(Paging, WalkingBackYieldsEveryEntryOnceInOrder) {
  TempDir d;
  fs::path f = d.path / "big.jsonl";
  std::string body;
  int n = 0;
  // About 5 MB: small lines, big lines and multi-entry lines.
  while (body.size() < 5'000'000) {
    int k = n++;
    // The reminder sits between two pieces of text, so this one line becomes three entries: user
    // "a", the reminder as a system entry, and user "b". For k = 97 their ids are r97, r97#1 and
    // r97#2, which shows whether a page ever splits a line.
    if (k % 97 == 0) body += user("r" + std::to_string(k), "a <system-reminder>r</system-reminder> b");
    else body += user("u" + std::to_string(k), std::string(k % 13 == 0 ? 20000 : 300, 'x'));
  }
  write(f, body);
  // The reference is the whole file parsed line by line with no paging at all, so a difference
  // from the walk comes from how the pages were cut.
  std::vector<std::string> expected;
  for (const auto& l : complete_lines(body, 0, false))
    for (const auto& e : parse_line(l.bytes)) expected.push_back(e.id);

  auto first = initial_page(f);
  ASSERT_TRUE(first);
  std::vector<std::vector<std::string>> pages;
  auto take = [&](const std::vector<Entry>& es) {
    size_t bytes = 0;
    std::vector<std::string> ids;
    for (const auto& e : es) bytes += entry_bytes(e), ids.push_back(e.id);
    // A line isn't split over two pages, so the last one taken may overshoot a limit; the
    // allowance of 3 is the entry count of a reminder line.
    EXPECT_LE(es.size(), 120u + 3);  // a page ends on a line boundary
    EXPECT_LE(bytes, kPageBytes + 40000);
    pages.push_back(ids);
  };
  take(first->entries);
  uint64_t before = *first->before;
  bool more = first->has_more;
  while (more) {
    Page p = serve_page(Target{"s", f}, {std::nullopt, std::nullopt, before});
    ASSERT_TRUE(p.before);
    // The position must move strictly towards the start of the file. Without this check, a page
    // that returned its own starting point would keep the loop running for ever.
    ASSERT_LT(*p.before, before);
    take(p.entries);
    before = *p.before;
    more = p.has_more;
    EXPECT_EQ(p.cursor, 0u);
  }
  std::vector<std::string> all;
  // Pages were collected from the newest to the oldest, but the entries inside a page are in file
  // order. So the pages are joined in reverse and their contents are not.
  for (auto it = pages.rbegin(); it != pages.rend(); ++it) all.insert(all.end(), it->begin(), it->end());
  EXPECT_EQ(all, expected);
}

TEST(Paging, RequestsThatFallBackToTheInitialPage) {
  TempDir d;
  fs::path f = d.path / "s.jsonl";
  write(f, user("u1", "one") + user("u2", "two"));
  Target t{"sess", f};
  // Offset 3 lies inside this file, but it was handed out for another session and means nothing
  // here. The reply therefore carries reset, the current session id and the first page, so that
  // the client can drop what it held.
  Page old = serve_page(t, {std::string("older-session"), uint64_t(3), std::nullopt});
  EXPECT_TRUE(old.reset);
  EXPECT_EQ(old.session_id, "sess");
  EXPECT_EQ(old.entries.size(), 2u);
  Page beyond = serve_page(t, {std::nullopt, uint64_t(1 << 20), std::nullopt});
  EXPECT_TRUE(beyond.reset);
  EXPECT_EQ(beyond.cursor, fs::file_size(f));
  // A backward position past the end is no reason for a reset, unlike a cursor past the end: the
  // reply is simply the last page. Both lines fit on it, so before comes back as 0.
  Page back = serve_page(t, {std::nullopt, std::nullopt, uint64_t(1 << 20)});
  EXPECT_FALSE(back.reset);
  EXPECT_EQ(back.entries.size(), 2u);
  EXPECT_EQ(back.before, 0u);
  ASSERT_TRUE(back.pending_questions);
  EXPECT_TRUE(back.pending_questions->empty());
  Page gone = serve_page(Target{"sess", d.path / "missing.jsonl"}, {});
  EXPECT_EQ(gone.unsupported, "대화 기록을 읽지 못했습니다");
  EXPECT_EQ(gone.session_id, "sess");
  EXPECT_FALSE(gone.pending_questions);
  // A target that couldn't be resolved takes the same path as a request and keeps its own error
  // text. The exact JSON fixes the contract: sessionId is null, while before and the pending
  // questions have no key at all.
  Page failed = serve_page(fw::Result<Target>(fw::err("에이전트가 돌고 있지 않습니다")), {});
  EXPECT_EQ(to_json(failed).dump(),
            R"({"sessionId":null,"entries":[],"cursor":0,"hasMore":false,"reset":false,"unsupported":"에이전트가 돌고 있지 않습니다"})");
}

TEST(Paging, PendingQuestionOnPages) {
  TempDir d;
  fs::path f = d.path / "q.jsonl";
  // The record's uuid and the tool call's id are the same string, so an entry and the answer that
  // refers to it can be matched by eye.
  auto ask = [](const std::string& id) {
    J q = {{"question", "Q?"}, {"options", J::array({{{"label", "A"}}})}};
    return J({{"type", "assistant"}, {"uuid", id}, {"message", {{"content", J::array({{{"type", "tool_use"}, {"id", id}, {"name", "AskUserQuestion"}, {"input", {{"questions", J::array({q})}}}}})}}}}).dump() + "\n";
  };
  auto answer = [](const std::string& id) {
    return J({{"type", "user"}, {"message", {{"content", J::array({{{"type", "tool_result"}, {"tool_use_id", id}, {"content", "A"}}})}}}}).dump() + "\n";
  };
  // The four lines give entries 0 to 3: question q1, its answer, q2 and q3. The answer settles q1.
  // q2 still has its entry marked pending, but the page's own list holds only the last open
  // question, q3.
  write(f, ask("q1") + answer("q1") + ask("q2") + ask("q3"));
  Page p = serve_page(Target{"s", f}, {});
  ASSERT_EQ(p.entries.size(), 4u);
  EXPECT_FALSE(p.entries[0].question->pending);
  EXPECT_TRUE(p.entries[2].question->pending);
  ASSERT_EQ(p.pending_questions->size(), 1u);
  EXPECT_EQ(p.pending_questions->front().tool_use_id, "q3");
}

TEST(CodexRollouts, SearchOrderAndMatching) {
  TempDir d;
  std::string id = "0199a2b3-c4d5-7e6f-8a9b-0c1d2e3f4a5b";
  auto meta = [&](const std::string& sid) { return J({{"type", "session_meta"}, {"payload", {{"id", sid}}}}).dump() + "\n"; };
  fs::path root = d.path / "codex";
  fs::path older = root / ("sessions/2025/01/31/rollout-a-" + id + ".jsonl");
  fs::path newer = root / ("sessions/2025/02/01/rollout-b-" + id + ".jsonl");
  write(older, meta(id));
  write(newer, meta(id));
  write(root / ("sessions/2025/03/01/rollout-c-" + id + ".jsonl"), meta("something-else"));  // wrong first line
  write(root / ("sessions/2026/rollout-d-" + id + ".jsonl"), meta(id));                      // not in a day folder
  // Both day folders hold a matching file and the one with the later date wins, although its root
  // lists both. Once it is removed below, the January file is the answer, and a root that doesn't
  // exist is passed over.
  EXPECT_EQ(session_bridge::find_codex_rollout({root}, id), newer);
  EXPECT_FALSE(session_bridge::find_codex_rollout({root}, id.substr(1)));  // 35 bytes
  EXPECT_FALSE(session_bridge::find_codex_rollout({d.path / "nowhere"}, id));
  fs::remove(newer);
  EXPECT_EQ(session_bridge::find_codex_rollout({d.path / "nowhere", root}, id), older);
}

namespace {

// Builds a queue record without a sessionId; tests that need one add it afterwards. The content
// key is left out when no text is given, as for dequeue and popAll.
fw::Json op(const std::string& operation, std::optional<std::string> content = std::nullopt, std::string ts = "") {
  fw::Json j = {{"type", "queue-operation"}, {"operation", operation}, {"timestamp", ts}};
  if (content) j["content"] = *content;
  return j;
}

std::vector<std::string> contents(const std::vector<QueuedMessage>& q) {
  std::vector<std::string> out;
  for (const auto& m : q) out.push_back(m.content);
  return out;
}

}  // namespace

TEST(ClaudeQueue, ReplayTable) {
  struct Case {
    const char* name;
    std::vector<fw::Json> records;
    std::vector<std::string> want;
  };
  // Each case replays its records from an empty queue. Dequeue takes the oldest message and remove
  // takes one by its text: A, B then dequeue leaves B, and so does A, B then remove A. Removing an
  // absent text, dequeuing from an empty queue and unknown or missing operations change nothing.
  std::vector<Case> cases = {
      {"dequeue", {op("enqueue", "A"), op("enqueue", "B"), op("dequeue")}, {"B"}},
      {"remove", {op("enqueue", "A"), op("enqueue", "B"), op("remove", "A")}, {"B"}},
      {"remove missing", {op("enqueue", "A"), op("remove", "C")}, {"A"}},
      {"popAll", {op("enqueue", "A"), op("popAll"), op("enqueue", "B")}, {"B"}},
      {"wrapper left out", {op("enqueue", "<command-name>/x</command-name>"), op("enqueue", "B")}, {"B"}},
      {"unknown op", {op("enqueue", "A"), op("shuffle", "A"), fw::Json{{"type", "queue-operation"}}}, {"A"}},
      {"dequeue empty", {op("dequeue"), op("enqueue", "A")}, {"A"}},
  };
  for (const auto& c : cases) EXPECT_EQ(contents(replay_queue(c.records)), c.want) << c.name;

  // The same text is queued again after its removal, so the timestamp tells which of the two
  // survived: it has to be the later one.
  auto again = replay_queue({op("enqueue", "A", "t1"), op("remove", "A"), op("enqueue", "A", "t2")});
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].at, "t2");

  std::string body = std::string(100, 'b');
  // The wrapper and the spaces around the message are dropped and from-name becomes the sender.
  // With a sender, the 100 bytes are clipped to 80; without one, as in the next case, they stay
  // whole.
  auto relayed = replay_queue({op("enqueue", "  <cross-session-message from-name=\"Ari\" x='1'>   " + body + "  </cross-session-message>")});
  ASSERT_EQ(relayed.size(), 1u);
  EXPECT_EQ(relayed[0].sender, "Ari");
  EXPECT_EQ(relayed[0].content, clip(body, 80));
  auto anonymous = replay_queue({op("enqueue", "<cross-session-message id=\"1\"> " + body + " </cross-session-message>")});
  EXPECT_FALSE(anonymous[0].sender);
  EXPECT_EQ(anonymous[0].content, body);
  auto single = replay_queue({op("enqueue", "<cross-session-message from-name='Bo'>hi</cross-session-message>")});
  EXPECT_EQ(single[0].sender, "Bo");
  EXPECT_EQ(to_json(single[0]).dump(), R"({"content":"hi","at":"","sender":"Bo"})");
}

namespace {

std::string qline(const fw::Json& j) { return j.dump() + "\n"; }

fw::Result<std::vector<QueuedMessage>> queue_of(const fs::path& f, const std::string& sid = "s1") {
  return claude_queue(Target{sid, f}, std::nullopt);
}

}  // namespace

TEST(ClaudeQueue, TranscriptScan) {
  TempDir d;
  fs::path f = d.path / "q.jsonl";
  fw::Json other = op("enqueue", "X");
  other["sessionId"] = "s2";
  fw::Json mine = op("enqueue", "B");
  mine["sessionId"] = "s1";
  // A has no sessionId and counts for the session asked about, until the user message with the
  // same text shows it was delivered. X belongs to s2 and is ignored, so only B is left.
  write(f, qline(op("enqueue", "A")) + qline(mine) + qline(other) +
               qline({{"type", "user"}, {"message", {{"content", "A"}}}}));
  EXPECT_EQ(contents(*queue_of(f)), std::vector<std::string>{"B"});

  // A delivered queued command removes its prompt; a tool result never does.
  append(f, qline({{"type", "attachment"}, {"attachment", {{"type", "queued_command"}, {"prompt", "B"}}}}));
  EXPECT_TRUE(queue_of(f)->empty());
  append(f, qline(op("enqueue", "C")));
  append(f, qline({{"type", "user"}, {"message", {{"content", "C"}, {"x", "tool_result"}}}, {"k", "\"tool_result\""}}) );
  // In these records "tool_result" stands outside the content, or is the type of the block that
  // holds "C". In each of them a text equal to the queued one appears, and C has to stay queued
  // all the same.
  std::string tr = R"({"type":"user","message":{"content":"C"},"note":"tool_result"})";
  append(f, tr + "\n" + R"({"type":"user","message":{"content":[{"type":"tool_result","content":"C"}]},"extra":"C"})" "\n");
  EXPECT_EQ(contents(*queue_of(f)), std::vector<std::string>{"C"});

  // A half-written record is not read.
  append(f, R"({"type":"queue-operation","operation":"enqueue","content":"D")");
  EXPECT_EQ(contents(*queue_of(f)), std::vector<std::string>{"C"});
  append(f, "}\n");
  EXPECT_EQ(contents(*queue_of(f)), (std::vector<std::string>{"C", "D"}));

  // A complete but damaged record is skipped (logged), not fatal.
  append(f, R"({"type":"queue-operation","operation":"enqueue","content":)" "\n");
  append(f, qline(op("enqueue", "E")));
  EXPECT_EQ(contents(*queue_of(f)), (std::vector<std::string>{"C", "D", "E"}));

  // The third way in is the session the caller expects: if it differs from the target's, the call
  // fails instead of answering for another session. A file that can't be read is an error as well,
  // while one without a complete line is an empty queue.
  EXPECT_EQ(claude_queue(Target{"s1", f}, std::string("s9")).error(), "Claude 세션이 바뀌었습니다");
  EXPECT_EQ(queue_of(d.path / "none").error(), "예약 기록을 읽지 못했습니다");
  write(d.path / "empty", "no line feed");
  EXPECT_TRUE(queue_of(d.path / "empty")->empty());
}

TEST(ClaudeQueue, BackwardWindowsCarryLinesAndStopAtPopAll) {
  TempDir d;
  fs::path f = d.path / "q.jsonl";
  std::string filler = qline({{"type", "assistant"}, {"message", {{"content", std::string(700 * 1024, 'f')}}}});
  // enqueue A, popAll, a line longer than a window, enqueue B spanning window edges.
  write(f, qline(op("enqueue", "A")) + qline(op("popAll")) + filler + qline(op("enqueue", std::string(600 * 1024, 'B'))) + filler);
  auto q = queue_of(f);
  ASSERT_TRUE(q) << q.error();
  ASSERT_EQ(q->size(), 1u);
  EXPECT_EQ((*q)[0].content, clip(std::string(600 * 1024, 'B'), 200));

  // A line of more than 8 MiB that spans windows is refused.
  write(f, qline(op("enqueue", "A")) + qline({{"type", "x"}, {"pad", std::string(9 * 1024 * 1024, 'p')}}) + qline(op("enqueue", "B")));
  EXPECT_EQ(queue_of(f).error(), "예약 기록의 한 줄이 너무 큽니다");
}

// A call after an append replays only the appended lines over the queue the
// previous call found; its answer is the one a fresh read of the whole file
// gives, whatever the new lines do, and a file rewritten or replaced is read
// again whole.
TEST(ClaudeQueue, LaterCallsReplayOnlyWhatWasAppended) {
  TempDir d;
  fs::path f = d.path / "q.jsonl";
  int fresh_copies = 0;
  // Copies the file to a name not used before, so that no earlier call can have left anything for
  // it, and reads that copy from scratch. The counter keeps the names apart.
  auto fresh = [&] {
    fs::path copy = d.path / ("fresh-" + std::to_string(fresh_copies++) + ".jsonl");
    fs::copy_file(f, copy);
    return contents(*queue_of(copy));
  };
  std::string filler;
  while (filler.size() < (2u << 20)) filler += qline({{"type", "assistant"}, {"message", {{"content", std::string(4000, 'f')}}}});
  fw::Json other = op("enqueue", "X");
  other["sessionId"] = "s2";
  write(f, qline(op("enqueue", "A")) + filler + qline(op("enqueue", "B")));
  ASSERT_EQ(contents(*queue_of(f)), (std::vector<std::string>{"A", "B"}));

  // The steps build on one another, so their order matters. From A, B: C is added, dequeue takes
  // A, the user message takes C, and B is left. The half line changes nothing until its end
  // arrives, then D follows.
  const struct {
    const char* name;
    std::string lines;
    std::vector<std::string> want;
  } steps[] = {
      {"enqueue", qline(op("enqueue", "C")), {"A", "B", "C"}},
      {"dequeue", qline(op("dequeue")), {"B", "C"}},
      {"user message", qline({{"type", "user"}, {"message", {{"content", "C"}}}}), {"B"}},
      {"another session", qline(other), {"B"}},
      {"half a line", R"({"type":"queue-operation","operation":"enqueue","content":"D")", {"B"}},
      {"its end", "}\n", {"B", "D"}},
      {"queued command", qline({{"type", "attachment"}, {"attachment", {{"type", "queued_command"}, {"prompt", "B"}}}}), {"D"}},
      {"popAll and more", qline(op("popAll")) + qline(op("enqueue", "E")), {"E"}},
      {"nothing", "", {"E"}},
  };
  for (const auto& s : steps) {
    // Only complete lines count towards the read limit. After "half a line" both positions are
    // equal, which leaves just the 256 bytes; "its end" then pays for the whole record, both
    // halves together.
    [[maybe_unused]] uint64_t read_up_to = *complete_end(f, fs::file_size(f));
    append(f, s.lines);
    [[maybe_unused]] uint64_t now_up_to = *complete_end(f, fs::file_size(f));
#ifdef ZK_TEST_BUILD
    uint64_t before = CLAUDE_QUEUE_BYTES_READ.load();
#endif
    auto q = queue_of(f);
    ASSERT_TRUE(q) << s.name << ": " << q.error();
#ifdef ZK_TEST_BUILD
    // The lines completed since the previous call and a short look at the
    // bytes before them.
    EXPECT_LE(CLAUDE_QUEUE_BYTES_READ.load() - before, now_up_to - read_up_to + 256) << s.name;
#endif
    EXPECT_EQ(contents(*q), s.want) << s.name;
    EXPECT_EQ(contents(*q), fresh()) << s.name;
  }

  // Rewritten in place with the same size: read again whole.
  std::string text;
  {
    std::ifstream in(f, std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(in), {});
  }
  // rfind gives the offset of the opening quote of the last "E", so the letter itself is one byte
  // further. Opening for both reading and writing keeps the rest of the file, and one byte for
  // another leaves the size unchanged, so size alone can't reveal the edit.
  size_t at = text.rfind("\"E\"");
  ASSERT_NE(at, std::string::npos);
  {
    std::fstream io(f, std::ios::binary | std::ios::in | std::ios::out);
    io.seekp(static_cast<std::streamoff>(at + 1));
    io.put('F');
  }
  EXPECT_EQ(contents(*queue_of(f)), std::vector<std::string>{"F"});

  // Replaced by another file under the same name.
  fs::path next = d.path / "next.jsonl";
  write(next, qline(op("enqueue", "G")) + filler + qline(op("enqueue", "H")) + filler);
  // rename puts a different file under the known path. It is also longer than the old one, so it
  // would pass for an append if only the growth were looked at.
  fs::rename(next, f);
  EXPECT_EQ(contents(*queue_of(f)), (std::vector<std::string>{"G", "H"}));
}

// Once a question scan has read a transcript (its first page), the queue of
// any of its sessions comes from what that scan kept: the call reads only the
// lines appended since, and answers what a reading of the whole file gives.
TEST(ClaudeQueue, FirstCallAfterAQuestionScanStartsFromWhatTheScanKept) {
  // Has to run before the first pending_questions call below, because the queues are kept during
  // that scan.
  index_queues_in_question_scans();
  TempDir d;
  auto with_session = [](fw::Json j, const std::string& sid) {
    j["sessionId"] = sid;
    return j;
  };
  std::string filler;
  while (filler.size() < (1u << 20)) filler += qline({{"type", "assistant"}, {"message", {{"content", std::string(4000, 'f')}}}});
  const std::string huge = qline({{"type", "x"}, {"pad", std::string(9 * 1024 * 1024, 'p')}});
  const std::string delivered_b = qline({{"type", "attachment"}, {"attachment", {{"type", "queued_command"}, {"prompt", "B"}}}});
  using Want = std::map<std::string, std::vector<std::string>>;
  // Each case has the text present at the scan and the text added later. In the damaged case,
  // remove A carries session s2, so s2 ends empty; s1 keeps A and its own B, and s3, which has no
  // records, sees only the A that names no session.
  const struct {
    const char* name;
    std::string text, appended;
    Want want;  // when the backward read refuses the file: the queue per session
  } files[] = {
      {"records without a session come before and after a session's own",
       qline(op("enqueue", "A")) + filler + qline(with_session(op("enqueue", "B"), "s1")) + qline(op("enqueue", "C")) +
           qline(with_session(op("enqueue", "X"), "s2")) + qline(with_session(op("dequeue"), "s2")),
       qline(with_session(op("enqueue", "D"), "s1"))},
      {"a popAll empties only its own session",
       qline(with_session(op("enqueue", "A"), "s1")) + qline(with_session(op("enqueue", "X"), "s2")) + filler +
           qline(with_session(op("popAll"), "s2")) + qline(with_session(op("enqueue", "Y"), "s2")),
       qline(op("enqueue", "E"))},
      {"deliveries and user messages remove from every session",
       qline(op("enqueue", "A")) + qline(with_session(op("enqueue", "B"), "s1")) + qline(with_session(op("enqueue", "B"), "s2")) +
           filler + delivered_b + qline({{"type", "user"}, {"message", {{"content", "A"}}}}),
       R"({"type":"user","message":{"content":[{"type":"tool_result","content":"B"}]}})" "\n"},
      {"damaged records and a passed-over long line",
       qline(op("enqueue", "A")) + R"({"type":"queue-operation","operation":"enqueue","content":)" "\n" + huge +
           qline(with_session(op("enqueue", "B"), "s1")),
       qline(with_session(op("remove", "A"), "s2")),
       // The backward read refuses a line longer than 8 MiB; the scan passes over it.
       Want{{"s1", {"A", "B"}}, {"s2", {}}, {"s3", {"A"}}}},
      {"a session that never wrote a record", qline(op("enqueue", "A")) + filler + qline(with_session(op("enqueue", "X"), "s2")),
       R"({"type":"queue-operation","operation":"enqueue","content":"half)"},
  };
  int n = 0;
  for (const auto& f : files) {
    fs::path path = d.path / ("t" + std::to_string(n++) + ".jsonl");
    write(path, f.text);
    // The scan has to come before the append, otherwise nothing would be left to read afterwards
    // and the byte limit would prove nothing.
    ASSERT_TRUE(pending_questions(path)) << f.name;
    append(path, f.appended);
    // Every text ends with a line feed, so its full size is also the end of its last complete
    // line. The half line added in the last case leaves both positions equal.
    uint64_t scanned = f.text.size(), now_up_to = *complete_end(path, fs::file_size(path));
    for (std::string sid : {"s1", "s2", "s3"}) {
      std::vector<std::string> want;
      if (f.want.empty()) {
        fs::path fresh = d.path / ("fresh-" + std::to_string(n++) + ".jsonl");
        fs::copy_file(path, fresh);
        auto whole = queue_of(fresh, sid);  // never scanned: read backwards whole
        ASSERT_TRUE(whole) << f.name << " " << sid << ": " << whole.error();
        want = contents(*whole);
      } else {
        want = f.want.at(sid);
      }
      // Each session's first call (another session's answer is no start for
      // it) reads the lines appended since the scan and a short look at the
      // bytes before them.
#ifdef ZK_TEST_BUILD
      uint64_t before = CLAUDE_QUEUE_BYTES_READ.load();
#endif
      auto q = queue_of(path, sid);
      ASSERT_TRUE(q) << f.name << " " << sid << ": " << q.error();
#ifdef ZK_TEST_BUILD
      EXPECT_LE(CLAUDE_QUEUE_BYTES_READ.load() - before, now_up_to - scanned + 256) << f.name << " " << sid;
#endif
      EXPECT_EQ(contents(*q), want) << f.name << " " << sid;
    }
  }
}
