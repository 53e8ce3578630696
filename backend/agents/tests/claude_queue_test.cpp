// The first read of a transcript's queue: read backwards in blocks, looking
// only for the lines that mention queue, and for user messages only where a
// prompt waits. Every case is read with blocks of several sizes, so records,
// user messages and line feeds fall on block edges.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <random>

#include "agents/claude_queue.h"
#include "agents/transcript_paging.h"
#include "terminal/transcript_questions.h"

namespace fs = std::filesystem;
using namespace transcript;

namespace {

struct TempDir {
  fs::path path;
  TempDir() {
    char tmpl[] = "/tmp/zk.XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path); }
};

void write(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary | std::ios::trunc) << s; }
void append(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary | std::ios::app) << s; }

std::string op(const std::string& operation, const std::string& content = "", const std::string& sid = "", const std::string& ts = "") {
  fw::Json j = {{"type", "queue-operation"}, {"operation", operation}};
  if (!content.empty()) j["content"] = content;
  if (!sid.empty()) j["sessionId"] = sid;
  if (!ts.empty()) j["timestamp"] = ts;
  return j.dump() + "\n";
}
std::string user(const std::string& text) {
  return fw::Json{{"type", "user"}, {"message", {{"role", "user"}, {"content", text}}}}.dump() + "\n";
}
std::string delivered(const std::string& prompt) {
  return fw::Json{{"type", "attachment"}, {"attachment", {{"type", "queued_command"}, {"prompt", prompt}}}}.dump() + "\n";
}
std::string assistant(size_t bytes) {
  return fw::Json{{"type", "assistant"}, {"message", {{"content", std::string(bytes, 'a')}}}}.dump() + "\n";
}

std::vector<std::string> contents(const std::vector<QueuedMessage>& q) {
  std::vector<std::string> out;
  for (const auto& m : q) out.push_back(m.content);
  return out;
}

// The waiting prompts a first read finds, or its error.
fw::Result<std::vector<QueuedMessage>> first_read(const fs::path& f, uint64_t block, const std::string& sid = "s1") {
  auto end = complete_end(f, fs::file_size(f));
  if (!end) return fw::err("no end");
  auto records = queue_records(f, *end, sid, block);
  if (!records) return fw::err(records.error());
  return replay_queue(*records);
}

}  // namespace

TEST(ClaudeQueueFirstRead, AnswersDoNotDependOnTheBlockSize) {
  const std::string big_b(600 * 1024, 'B');
  const std::string long_user = fw::Json{{"type", "user"}, {"message", {{"content", "A"}}}, {"pad", std::string(70000, 'p')}}.dump() + "\n";
  const struct {
    const char* name;
    std::string text;
    std::vector<std::string> want;  // empty with `err`: the error
    const char* err = nullptr;
    int size = 0;  // 0: read with blocks of every size; 1: from 4 KiB up; 2: from 64 KiB up
  } cases[] = {
      {"a dequeue takes the oldest", op("enqueue", "A") + op("enqueue", "B") + op("dequeue"), {"B"}},
      {"a user message removes its prompt", op("enqueue", "A") + assistant(300) + op("enqueue", "B") + assistant(300) + user("A"), {"B"}},
      {"the scan stops at popAll", op("enqueue", "A") + op("popAll") + op("enqueue", "B"), {"B"}},
      {"another session's records are ignored", op("enqueue", "A", "s2") + op("enqueue", "B", "s1") + op("popAll", "", "s2"), {"B"}},
      {"a delivered queued command removes its prompt", op("enqueue", "A") + op("enqueue", "B") + delivered("A"), {"B"}},
      {"a tool result never removes", op("enqueue", "C") +
                                          R"({"type":"user","message":{"content":"C"},"note":"tool_result"})" "\n" +
                                          R"({"type":"user","message":{"content":[{"type":"tool_result","content":"C"}]}})" "\n",
       {"C"}},
      {"a user message longer than 64 KiB never removes", op("enqueue", "A") + long_user, {"A"}, nullptr, 1},
      {"wrappers are left out", op("enqueue", "<command-name>/x</command-name>") + op("enqueue", "B"), {"B"}},
      // A user message only counts while a prompt waits, and where it stands
      // decides what a later dequeue takes.
      {"a user message before the enqueue does nothing", user("A") + assistant(300) + op("enqueue", "A"), {"A"}},
      {"a user message between a dequeue and the next enqueue does nothing",
       op("enqueue", "A") + op("dequeue") + user("A") + op("enqueue", "A"), {"A"}},
      {"a removal moves what a later dequeue takes", op("enqueue", "A") + op("enqueue", "B") + user("A") + op("dequeue"), {}},
      {"a removal in an earlier waiting stretch", op("enqueue", "A") + user("A") + op("enqueue", "B") + op("dequeue"), {}},
      {"a user message that mentions queue", op("enqueue", "queue it") + op("enqueue", "B") + user("queue it"), {"B"}},
      {"a record longer than a block", assistant(700 * 1024) + op("enqueue", big_b) + assistant(700 * 1024) + user("x"), {clip(big_b, 200)}, nullptr, 1},
      {"CRLF line ends", "\r\n" + std::string(R"({"type":"queue-operation","operation":"enqueue","content":"A"})") + "\r\n" +
                             R"({"type":"queue-operation","operation":"enqueue","content":"B"})" "\r\n" +
                             R"({"type":"user","message":{"content":"A"}})" "\r\n",
       {"B"}},
      {"a last line without its line feed is not read", op("enqueue", "A") + R"({"type":"queue-operation","operation":"enqueue","content":"B"})", {"A"}},
      {"a damaged record is skipped", op("enqueue", "A") + R"({"type":"queue-operation","operation":)" "\n" + op("enqueue", "B"), {"A", "B"}},
      {"a line without the marker longer than 8 MiB", op("enqueue", "A") + assistant(9 << 20) + op("enqueue", "B"), {}, "예약 기록의 한 줄이 너무 큽니다", 2},
      {"a long line without the marker under the limit", op("enqueue", "A") + assistant(3 << 20) + op("enqueue", "B") + user("A"), {"B"}, nullptr, 2},
      {"a long line after the popAll is never reached", op("enqueue", "A") + assistant(9 << 20) + op("popAll") + op("enqueue", "B"), {"B"}, nullptr, 2},
  };
  TempDir d;
  fs::path f = d.path / "q.jsonl";
  for (const auto& c : cases) {
    write(f, c.text);
    std::vector<uint64_t> blocks = {512 * 1024, 64 * 1024};
    if (c.size < 2) blocks.push_back(4096);
    if (c.size < 1) blocks.insert(blocks.end(), {1, 7, 13, 100});
    for (uint64_t block : blocks) {
      auto q = first_read(f, block);
      if (c.err) {
        ASSERT_FALSE(q) << c.name << " block " << block;
        EXPECT_EQ(q.error(), c.err) << c.name << " block " << block;
      } else {
        ASSERT_TRUE(q) << c.name << " block " << block << ": " << q.error();
        EXPECT_EQ(contents(*q), c.want) << c.name << " block " << block;
      }
    }
  }
}

TEST(ClaudeQueueFirstRead, KeepsTheTimestampOfTheEnqueueThatStays) {
  TempDir d;
  fs::path f = d.path / "q.jsonl";
  write(f, op("enqueue", "A", "", "t1") + op("remove", "A") + op("enqueue", "A", "", "t2"));
  for (uint64_t block : {5, 512 * 1024}) {
    auto q = first_read(f, block);
    ASSERT_TRUE(q && q->size() == 1u);
    EXPECT_EQ((*q)[0].at, "t2");
  }
}

// Transcripts made of random runs of records and messages: the first read
// answers what a line-by-line reading of the same lines answers (a call after
// an append replays every appended line in file order).
TEST(ClaudeQueueFirstRead, AgreesWithALineByLineReading) {
  TempDir d;
  std::mt19937 rng(7);
  const char* texts[] = {"A", "B", "C", "queue me"};
  for (int n = 0; n < 60; ++n) {
    std::string body;
    int lines = 5 + static_cast<int>(rng() % 40);
    for (int i = 0; i < lines; ++i) {
      std::string t = texts[rng() % 4];
      switch (rng() % 9) {
        case 0: case 1: body += op("enqueue", t, rng() % 4 == 0 ? "s2" : ""); break;
        case 2: body += op("dequeue"); break;
        case 3: body += op("remove", t); break;
        case 4: body += user(t); break;
        case 5: body += delivered(t); break;
        case 6: body += rng() % 6 == 0 ? op("popAll") : assistant(rng() % 2000); break;
        default: body += assistant(rng() % 200); break;
      }
    }
    fs::path fresh = d.path / ("fresh-" + std::to_string(n) + ".jsonl");
    write(fresh, body);
    // The same lines after a first line the queue call has already read
    // (one file name for all, replaced each time: the calls remember a
    // bounded number of files).
    fs::path grown = d.path / "grown.jsonl";
    fs::remove(grown);
    write(grown, assistant(10));
    ASSERT_TRUE(claude_queue(Target{"s1", grown}, std::nullopt));
    append(grown, body);
    auto want = claude_queue(Target{"s1", grown}, std::nullopt);
    ASSERT_TRUE(want) << want.error();
    for (uint64_t block : {3, 64, 512 * 1024}) {
      auto got = first_read(fresh, block);
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(*got, *want) << "file " << n << " block " << block << "\n" << body;
    }
  }
}
