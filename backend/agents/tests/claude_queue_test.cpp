// The first read of a transcript's queue: one backward read in blocks that
// keeps the lines that mention queue and the user messages, of which only
// those after the queue was last empty can count. Every case is read with
// blocks of several sizes, so records, user messages and line feeds fall on
// block edges.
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

// User messages as a queued prompt's delivery: which ones remove it, however
// the line spells the text, and which never do. The answers are those of the
// reading that looked for user messages in a second pass over the file.
TEST(ClaudeQueueFirstRead, UserMessagesRemoveOnlyWhatTheyDeliver) {
  // A user message line of exactly `bytes` bytes (line feed not counted).
  auto user_of_size = [](const std::string& text, size_t bytes) {
    std::string head = R"({"type":"user","message":{"content":")" + text + R"("},"pad":")";
    return head + std::string(bytes - head.size() - 2, 'p') + "\"}\n";
  };
  auto raw_user = [](const std::string& encoded) { return R"({"type":"user","message":{"content":)" + encoded + "}}\n"; };
  const std::string filler = assistant(2000) + user("not it") + assistant(5000) + user("nor this");
  std::string many;
  for (int i = 0; i < 40; ++i) many += filler;
  const struct {
    const char* name;
    std::string text;
    std::vector<std::string> want;
  } cases[] = {
      {"no queue record", user("A") + filler + user("B"), {}},
      {"one waiting prompt early, never delivered", filler + op("enqueue", "A") + many, {"A"}},
      {"one waiting prompt early, delivered at the end", filler + op("enqueue", "A") + many + user("A"), {}},
      {"prompts dequeued, then user messages", op("enqueue", "A") + op("enqueue", "B") + op("dequeue") + op("dequeue") + user("A") + user("B"), {}},
      {"removal records", op("enqueue", "A") + op("enqueue", "B") + op("remove", "A") + op("enqueue", "C") + delivered("C"), {"B"}},
      {"a user message before its enqueue", user("A") + many + op("enqueue", "A"), {"A"}},
      {"a user message between waiting stretches", op("enqueue", "A") + op("dequeue") + user("B") + op("enqueue", "B"), {"B"}},
      {"the second of two waiting prompts delivered", op("enqueue", "A") + many + op("enqueue", "B") + filler + user("B"), {"A"}},
      {"a delivery that empties the queue, then another enqueue", op("enqueue", "A") + user("A") + user("B") + op("enqueue", "B"), {"B"}},
      {"the waiting text elsewhere in the line", op("enqueue", "A") + R"({"type":"user","message":{"content":"B"},"note":"A"})" "\n", {"A"}},
      {"content that is not text", op("enqueue", "A") + R"({"type":"user","message":{"content":[{"type":"text","text":"A"}]}})" "\n", {"A"}},
      {"not a user record", op("enqueue", "A") + R"({"type":"system","x":{"type":"user"},"message":{"content":"A"}})" "\n", {"A"}},
      {"a user message that does not parse", op("enqueue", "A") + R"({"type":"user","message":{"content":"A"})" "\n", {"A"}},
      {"a line feed escaped", op("enqueue", "one\ntwo") + user("one\ntwo"), {}},
      {"a slash escaped", op("enqueue", "a/b") + raw_user(R"("a\/b")"), {}},
      {"letters escaped", op("enqueue", "AB") + raw_user(R"("\u0041\u0042")"), {}},
      {"quotes and backslashes", op("enqueue", R"(say "hi" \ bye)") + user(R"(say "hi" \ bye)"), {}},
      {"Korean, raw and escaped", op("enqueue", "한국어") + op("enqueue", "한국어") + user("한국어") + raw_user(R"("\ud55c\uad6d\uc5b4")"), {}},
      {"an escape that changes the text", op("enqueue", "a\\nb") + user("a\nb"), {"a\\nb"}},
      {"an empty prompt", R"({"type":"queue-operation","operation":"enqueue","content":""})" "\n" + user("") + op("enqueue", "B"), {"B"}},
      {"a user message of 65535 bytes removes", op("enqueue", "A") + user_of_size("A", 65535), {}},
      {"a user message of 65536 bytes does not", op("enqueue", "A") + user_of_size("A", 65536), {"A"}},
      {"CRLF after a waiting prompt", op("enqueue", "A") + op("enqueue", "B") + "\r\n" + R"({"type":"user","message":{"content":"B"}})" "\r\n", {"A"}},
      {"a torn user message is not read", op("enqueue", "A") + many + R"({"type":"user","message":{"content":"A"}})", {"A"}},
      {"a long line between enqueue and delivery", op("enqueue", "A") + assistant(3 << 20) + user("A"), {}},
  };
  TempDir d;
  fs::path f = d.path / "q.jsonl";
  for (const auto& c : cases) {
    write(f, c.text);
    std::vector<uint64_t> blocks = {4096, 64 * 1024, 512 * 1024};
    if (c.text.size() < 64 * 1024) blocks.insert(blocks.end(), {1, 13, 100});  // the carry is copied per block
    for (uint64_t block : blocks) {
      auto q = first_read(f, block);
      ASSERT_TRUE(q) << c.name << " block " << block << ": " << q.error();
      EXPECT_EQ(contents(*q), c.want) << c.name << " block " << block;
    }
  }
}

// Lines written after the end of the last complete line was taken (the file
// grew while it was read) count for nothing.
TEST(ClaudeQueueFirstRead, ReadsNothingPastTheEndItWasGiven) {
  TempDir d;
  fs::path f = d.path / "q.jsonl";
  const std::string before = op("enqueue", "A") + assistant(3000) + op("enqueue", "B");
  write(f, before + user("A") + op("dequeue") + op("popAll") + op("enqueue", "C"));
  for (uint64_t block : {7, 4096, 512 * 1024}) {
    auto records = queue_records(f, before.size(), "s1", block);
    ASSERT_TRUE(records) << records.error();
    EXPECT_EQ(contents(replay_queue(*records)), (std::vector<std::string>{"A", "B"})) << "block " << block;
  }
}

// A prompt that waits from near the start makes every later user message
// count, and still the file is read once.
TEST(ClaudeQueueFirstRead, ReadsEachByteOnceWhenAPromptWaitsEarly) {
  TempDir d;
  fs::path f = d.path / "q.jsonl";
  std::string text = assistant(100) + op("enqueue", "A") + op("enqueue", "B");
  for (int i = 0; i < 200; ++i) text += assistant(3000) + user("not it " + std::to_string(i));
  write(f, text + user("A"));
  for (uint64_t block : {4096, 512 * 1024}) {
    uint64_t before = CLAUDE_QUEUE_BYTES_READ.load();
    auto q = first_read(f, block);
    ASSERT_TRUE(q) << q.error();
    EXPECT_EQ(contents(*q), std::vector<std::string>{"B"});
    EXPECT_EQ(CLAUDE_QUEUE_BYTES_READ.load() - before, fs::file_size(f)) << "block " << block;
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
  const char* texts[] = {"A", "B", "C", "queue me", "a/b", "one\ntwo"};
  // A user message whose every byte is a \u escape.
  auto escaped_user = [](const std::string& text) {
    static const char hex[] = "0123456789abcdef";
    std::string content;
    for (unsigned char c : text) content += std::string("\\u00") + hex[c >> 4] + hex[c & 15];
    return R"({"type":"user","message":{"content":")" + content + "\"}}\n";
  };
  for (int n = 0; n < 150; ++n) {
    std::string body;
    int lines = 5 + static_cast<int>(rng() % 40);
    for (int i = 0; i < lines; ++i) {
      std::string t = texts[rng() % 6];
      switch (rng() % 9) {
        case 0: case 1: body += op("enqueue", t, rng() % 4 == 0 ? "s2" : ""); break;
        case 2: body += op("dequeue"); break;
        case 3: body += op("remove", t); break;
        case 4: body += rng() % 3 ? user(t) : escaped_user(t); break;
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
