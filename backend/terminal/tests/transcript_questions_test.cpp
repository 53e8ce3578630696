/*
 * Checks how questions an assistant put to the user are turned into cards, and which cards in a
 * transcript are still waiting for an answer. Small builders produce one JSON line per record in
 * the Claude or Codex shape. The first tests pass single blocks to the card parsers; the later
 * ones write, append to or replace a transcript file and call pending_questions after each change,
 * so they follow state kept between calls. That state sits in a process-wide cache, next to a byte
 * counter and a scan hook, so tests compare counter differences, clear the cache before counting
 * its entries and reset the hook after use.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "terminal/transcript_questions.h"

namespace fs = std::filesystem;
using transcript::QuestionPrompt;

namespace {

fs::path temp_dir() {
  char tmpl[] = "/tmp/zk.XXXXXX";
  return fs::path(mkdtemp(tmpl));
}
// Both helpers close their temporary stream at the end of the statement, so the next scan sees the
// complete text and the new size.
void write(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary | std::ios::trunc) << s; }
void append(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary | std::ios::app) << s; }
// dump escapes line breaks inside strings, so one record stays on one line; the newline marks it
// as complete.
std::string line(const fw::Json& j) { return j.dump() + "\n"; }

fw::Json ask_block(const std::string& id, fw::Json questions) {
  return {{"type", "tool_use"}, {"id", id}, {"name", "AskUserQuestion"}, {"input", {{"questions", std::move(questions)}}}};
}
fw::Json one_question(const std::string& text = "Which?") {
  return fw::Json::array({{{"question", text}, {"header", "Pick"}, {"options", fw::Json::array({{{"label", "A"}, {"description", "first"}}})}}});
}
// The sidechain flag goes on the outer record, not inside the message or the question block.
std::string ask_line(const std::string& id, bool sidechain = false) {
  fw::Json j = {{"type", "assistant"}, {"message", {{"content", fw::Json::array({ask_block(id, one_question())})}}}};
  if (sidechain) j["isSidechain"] = true;
  return line(j);
}
// The link to the question is tool_use_id, which must equal the id of the asking block.
std::string answer_line(const std::string& id) {
  return line({{"type", "user"},
               {"message", {{"content", fw::Json::array({{{"type", "tool_result"}, {"tool_use_id", id}, {"content", "A"}}})}}}});
}
// Codex arguments are JSON text inside a JSON string, hence the inner dump. The name carries a
// "functions." prefix here, while the direct parser test uses it without one; both must give a
// card.
std::string codex_ask(const std::string& call_id) {
  fw::Json args = {{"questions", one_question("Deploy?")}};
  return line({{"type", "response_item"},
               {"payload", {{"type", "function_call"}, {"name", "functions.request_user_input"}, {"call_id", call_id}, {"arguments", args.dump()}}}});
}
std::string codex_event(const std::string& type) { return line({{"type", "event_msg"}, {"payload", {{"type", type}}}}); }

// A missing result and an empty list both come out as no ids, so tests that need to tell them
// apart look at the optional itself.
std::vector<std::string> ids(const std::optional<std::vector<QuestionPrompt>>& cards) {
  std::vector<std::string> out;
  if (cards)
    for (const auto& c : *cards) out.push_back(c.tool_use_id);
  return out;
}

}  // namespace

TEST(QuestionCards, ClaudeCard) {
  // Six questions go in. Q0 to Q3 are considered and Q1 is dropped for having no options, which
  // leaves Q0, Q2 and Q3; that is why questions[1] below is Q2.
  fw::Json qs = fw::Json::array();
  for (int i = 0; i < 6; ++i) qs.push_back(one_question("Q" + std::to_string(i))[0]);
  qs[1]["options"] = fw::Json::array();  // dropped
  // The reminder has to be removed before the text is clipped. Clipping first would spend 41 of
  // the 2000 characters on it and leave 1959 q's instead of 2000.
  qs[2]["question"] = "<system-reminder>hidden</system-reminder>" + std::string(2100, 'q');
  qs[2]["header"] = std::string(50, 'h');
  qs[2]["multiSelect"] = true;
  // Five options go in and four stay. A malformed entry or a label that isn't a string becomes an
  // empty text instead of vanishing, so later options keep their positions, and the repeated label
  // is not merged.
  qs[2]["options"] = fw::Json::array({"not an object", {{"label", 5}}, {{"label", "L"}}, {{"label", "L"}}, {{"label", "fifth"}}});
  auto card = transcript::question_prompt(ask_block("toolu_1", qs));
  ASSERT_TRUE(card.has_value());
  ASSERT_EQ(card->questions.size(), 3u);  // of the first four, one is dropped
  const auto& q = card->questions[1];
  EXPECT_EQ(q.question, std::string(2000, 'q') + "…");
  EXPECT_EQ(q.header, std::string(40, 'h') + "…");
  EXPECT_TRUE(q.multi_select);
  ASSERT_EQ(q.options.size(), 4u);
  EXPECT_EQ(q.options[0], (transcript::QuestionOption{"", ""}));
  EXPECT_EQ(q.options[1].label, "");
  // Compares the start of the serialized text to pin member order: toolUseId comes before
  // questions.
  EXPECT_EQ(transcript::to_json(*card).dump().substr(0, 40), R"({"toolUseId":"toolu_1","questions":[{"qu)");
  EXPECT_FALSE(transcript::to_json(*card).contains("provider"));

  // When the last usable question is dropped there is no card at all, rather than a card without
  // questions.
  fw::Json none = one_question();
  none[0]["options"] = fw::Json::array();
  EXPECT_FALSE(transcript::question_prompt(ask_block("toolu_2", none)).has_value());
  // A card needs a usable id, since answers are matched by it: an empty one and one of 201
  // characters are both refused.
  EXPECT_FALSE(transcript::question_prompt(ask_block("", one_question())).has_value());
  EXPECT_FALSE(transcript::question_prompt(ask_block(std::string(201, 'x'), one_question())).has_value());
  fw::Json other = ask_block("toolu_3", one_question());
  other["name"] = "Bash";
  EXPECT_FALSE(transcript::question_prompt(other).has_value());
}

TEST(QuestionCards, CodexCard) {
  auto payload = [](fw::Json args, const std::string& name = "request_user_input") {
    return fw::Json{{"type", "function_call"}, {"name", name}, {"call_id", "call_9"}, {"arguments", args.dump()}};
  };
  // Unlike the Claude parser, the Codex parser leaves reminder tags in the question text.
  fw::Json args = {{"questions", one_question("<system-reminder>kept</system-reminder>")}};
  auto card = transcript::codex::question(payload(args));
  ASSERT_TRUE(card.has_value());
  EXPECT_EQ(card->provider, "codex");
  EXPECT_EQ(card->questions[0].question, "<system-reminder>kept</system-reminder>");
  EXPECT_FALSE(card->questions[0].multi_select);
  EXPECT_EQ(transcript::to_json(*card)["provider"], "codex");
  // Arguments given as an object are taken as they are.
  fw::Json as_object = payload(args);
  as_object["arguments"] = args;
  EXPECT_TRUE(transcript::codex::question(as_object).has_value());

  // Five questions refuse the whole Codex card, where the Claude parser keeps what it can from the
  // first four.
  fw::Json five = {{"questions", fw::Json::array()}};
  for (int i = 0; i < 5; ++i) five["questions"].push_back(one_question()[0]);
  EXPECT_FALSE(transcript::codex::question(payload(five)).has_value());
  // One question without its text also refuses the whole card.
  fw::Json missing = args;
  missing["questions"][0].erase("question");
  EXPECT_FALSE(transcript::codex::question(payload(missing)).has_value());
  // The tool name must match to its end; a longer name with the same beginning is another tool.
  EXPECT_FALSE(transcript::codex::question(payload(args, "request_user_input_v2")).has_value());
  fw::Json bad = payload(args);
  bad["arguments"] = "{not json";
  EXPECT_FALSE(transcript::codex::question(bad).has_value());
  // Two different outcomes: a response_item without a payload gives a present value holding JSON
  // null, while this event_msg with the number 1 as payload gives no value.
  EXPECT_EQ(transcript::codex::payload(fw::Json{{"type", "response_item"}}), fw::Json(nullptr));
  EXPECT_FALSE(transcript::codex::payload(fw::Json{{"type", "event_msg"}, {"payload", 1}}).has_value());
}

TEST(QuestionCards, ClipAndStrip) {
  // The limit counts characters, not bytes. The text has 3 characters in 9 UTF-8 bytes, and a
  // limit of 2 keeps the first two whole.
  EXPECT_EQ(transcript::clip("한국어", 2), "한국…");
  // A text exactly at the limit gets no ellipsis.
  EXPECT_EQ(transcript::clip("abc", 3), "abc");
  // A reminder that is never closed is removed up to the end of the text.
  EXPECT_EQ(transcript::strip_reminders("a<system-reminder>x</system-reminder>b<system-reminder>y"), "ab");
  EXPECT_EQ(transcript::strip_reminders(" keep "), " keep ");
}

TEST(PendingQuestions, ClaudeAskedThenAnswered) {
  fs::path dir = temp_dir();
  fs::path f = dir / "t.jsonl";
  write(f, ask_line("toolu_1"));
  EXPECT_EQ(ids(transcript::pending_questions(f)), std::vector<std::string>{"toolu_1"});
  // Unchanged file: nothing read again, nothing duplicated.
  EXPECT_EQ(ids(transcript::pending_questions(f)), std::vector<std::string>{"toolu_1"});
  // An id that is asked again stays one card, and a sidechain question gives none.
  append(f, ask_line("toolu_1") + ask_line("toolu_side", true));
  EXPECT_EQ(ids(transcript::pending_questions(f)), std::vector<std::string>{"toolu_1"});
  append(f, answer_line("toolu_1"));
  // Dereferencing also relies on the result being present: a readable file with nothing open gives
  // an empty list, whereas the missing file below gives no value.
  EXPECT_TRUE(transcript::pending_questions(f)->empty());

  // Asked and answered between two calls.
  fs::path g = dir / "g.jsonl";
  write(g, "");
  EXPECT_TRUE(transcript::pending_questions(g)->empty());
  append(g, ask_line("toolu_2") + answer_line("toolu_2") + ask_line("toolu_3"));
  EXPECT_EQ(ids(transcript::pending_questions(g)), std::vector<std::string>{"toolu_3"});
  EXPECT_FALSE(transcript::pending_questions(dir / "missing.jsonl").has_value());
  fs::remove_all(dir);
}

TEST(PendingQuestions, HalfLinesRewritesAndTruncation) {
  fs::path dir = temp_dir();
  fs::path f = dir / "t.jsonl";
  std::string ask = ask_line("toolu_1");
  // The first 30 bytes have no newline, so they must not be consumed as a record; the rest arrives
  // later and the whole line is parsed then.
  write(f, ask.substr(0, 30));
  EXPECT_TRUE(transcript::pending_questions(f)->empty());
  append(f, ask.substr(30));
  EXPECT_EQ(ids(transcript::pending_questions(f)), std::vector<std::string>{"toolu_1"});

  // Same size, new modification time: scanned again from the start.
  std::string other = ask_line("toolu_9");
  // Equal sizes are a precondition, so that the modification time is the one sign of the rewrite.
  ASSERT_EQ(other.size(), ask.size());
  // Fixed times avoid depending on the clock's resolution, as two quick writes could otherwise
  // share a timestamp. The second element is the modification time.
  timespec t1[2] = {{1000, 0}, {1000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, f.c_str(), t1, 0), 0);
  // Makes the cache remember the file with time 1000 before it is replaced.
  transcript::pending_questions(f);
  write(f, other);
  timespec t2[2] = {{2000, 0}, {2000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, f.c_str(), t2, 0), 0);
  EXPECT_EQ(ids(transcript::pending_questions(f)), std::vector<std::string>{"toolu_9"});

  write(f, answer_line("x"));  // shorter: start over
  EXPECT_TRUE(transcript::pending_questions(f)->empty());
  fs::remove_all(dir);
}

// The end of a turn, whether completed or aborted, closes open Codex cards but leaves the Claude
// card in the same file alone.
TEST(PendingQuestions, CodexCardsEndWithTheTurn) {
  fs::path dir = temp_dir();
  fs::path f = dir / ("rollout-x.jsonl");
  write(f, codex_ask("call_1") + ask_line("toolu_1"));
  auto cards = transcript::pending_questions(f);
  EXPECT_EQ(ids(cards), (std::vector<std::string>{"call_1", "toolu_1"}));
  EXPECT_EQ((*cards)[0].provider, "codex");
  append(f, codex_event("task_complete"));
  EXPECT_EQ(ids(transcript::pending_questions(f)), std::vector<std::string>{"toolu_1"});
  append(f, codex_ask("call_2") + codex_event("agent_message"));
  // Cards are listed in the order they were asked, so call_2 follows the older toolu_1. An
  // agent_message event is not the end of a turn.
  EXPECT_EQ(ids(transcript::pending_questions(f)), (std::vector<std::string>{"toolu_1", "call_2"}));
  append(f, line({{"type", "response_item"}, {"payload", {{"type", "custom_tool_call_output"}, {"call_id", "call_2"}}}}));
  EXPECT_EQ(ids(transcript::pending_questions(f)), std::vector<std::string>{"toolu_1"});
  append(f, codex_ask("call_3") + codex_event("turn_aborted"));
  EXPECT_EQ(ids(transcript::pending_questions(f)), std::vector<std::string>{"toolu_1"});
  fs::remove_all(dir);
}

TEST(PendingQuestions, OversizedLinesAreSkipped) {
  fs::path dir = temp_dir();
  fs::path f = dir / "t.jsonl";
  fw::Json big = fw::Json::parse(ask_line("toolu_big"));
  // 9u << 20 is 9 MiB of padding. The line is valid JSON with a real question, so its absence from
  // the result is due to its size, and the line after it must still be read.
  big["pad"] = std::string(9u << 20, 'x');
  write(f, line(big) + ask_line("toolu_1"));
  EXPECT_EQ(ids(transcript::pending_questions(f)), std::vector<std::string>{"toolu_1"});
  fs::remove_all(dir);
}

TEST(PendingQuestions, The66thFileEmptiesTheMap) {
  fs::path dir = temp_dir();
  // Earlier tests leave their files in the shared map, which would throw off the counts below.
  transcript::PENDING_QUESTIONS_CACHE.lock_ignore_poison()->clear();
  for (int i = 0; i < 66; ++i) {
    fs::path f = dir / (std::to_string(i) + ".jsonl");
    write(f, ask_line("toolu_" + std::to_string(i)));
    ASSERT_EQ(ids(transcript::pending_questions(f)).size(), 1u);
    size_t held = transcript::PENDING_QUESTIONS_CACHE.lock_ignore_poison()->size();
    // After i = 64 the map holds 65 files. At i = 65 it is emptied before the new file goes in,
    // which leaves 1.
    EXPECT_EQ(held, i < 65 ? size_t(i + 1) : size_t(1)) << i;
  }
  fs::remove_all(dir);
}

#ifdef ZK_TEST_BUILD
TEST(PendingQuestions, ACallAfterAnAppendReadsOnlyTheAppendedBytes) {
  fs::path dir = temp_dir();
  fs::path f = dir / "count.jsonl";
  std::string filler = line({{"type", "assistant"}, {"message", {{"content", std::string(4000, 'f')}}}});
  std::string body;
  // Fifty lines of over 4000 bytes each make a full rescan easy to tell from reading just the
  // short tail.
  for (int i = 0; i < 50; ++i) body += filler;
  write(f, body + ask_line("count-1"));
  // The counter grows across the whole process, so a difference is taken around each call.
  uint64_t before = transcript::PENDING_QUESTIONS_BYTES_READ.load();
  EXPECT_EQ(ids(transcript::pending_questions(f)), std::vector<std::string>{"count-1"});
  EXPECT_EQ(transcript::PENDING_QUESTIONS_BYTES_READ.load() - before, fs::file_size(f));

  std::string tail = answer_line("count-1");
  append(f, tail);
  before = transcript::PENDING_QUESTIONS_BYTES_READ.load();
  EXPECT_TRUE(ids(transcript::pending_questions(f)).empty());
  EXPECT_EQ(transcript::PENDING_QUESTIONS_BYTES_READ.load() - before, tail.size());

  before = transcript::PENDING_QUESTIONS_BYTES_READ.load();
  EXPECT_TRUE(ids(transcript::pending_questions(f)).empty());
  EXPECT_EQ(transcript::PENDING_QUESTIONS_BYTES_READ.load(), before);  // unchanged file: nothing read
  fs::remove_all(dir);
}

TEST(PendingQuestions, AScanHoldsOnlyItsOwnFile) {
  fs::path dir = temp_dir();
  fs::path f = dir / "big.jsonl", g = dir / "small.jsonl";
  std::string filler = answer_line("nobody");  // a tool result that answers nothing open
  // Fills the file to at least 3 MiB with results that match no open question, so toolu_1 is still
  // open at the end.
  std::string body = ask_line("toolu_1");
  while (body.size() < (3u << 20)) body += filler;
  write(f, body);
  write(g, ask_line("toolu_2"));

  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> scans_of_f{0};
  transcript::PENDING_QUESTIONS_SCAN_HOOK = [&](const fs::path& p) {
    // Other files pass straight through, and just the first scan of f is held. The count also
    // protects the promise, because setting its value twice throws.
    if (p != f || scans_of_f++ != 0) return;
    entered.set_value();
    released.wait();
  };
  uint64_t before = transcript::PENDING_QUESTIONS_BYTES_READ.load();
  std::optional<std::vector<QuestionPrompt>> first, second;
  std::thread a([&] { first = transcript::pending_questions(f); });
  ASSERT_EQ(entered.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
  // Another file is answered while the big file's scan is held.
  auto other = std::async(std::launch::async, [&] { return transcript::pending_questions(g); });
  // The outcome is stored and asserted after the joins, since returning while a std::thread is
  // still joinable would end the process.
  bool answered = other.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  // A second caller for the big file waits for that scan and reads nothing itself.
  std::thread b([&] { second = transcript::pending_questions(f); });
  // The second caller may or may not have started by now. Either way it must add no bytes: it
  // waits for the running scan or finds the file unchanged.
  release.set_value();
  a.join();
  b.join();
  // The hook refers to local variables of this test, so it is cleared once both threads are done
  // and before those go away.
  transcript::PENDING_QUESTIONS_SCAN_HOOK = nullptr;
  ASSERT_TRUE(answered) << "a scan of another file held the shared lock";
  EXPECT_EQ(ids(other.get()), std::vector<std::string>{"toolu_2"});
  EXPECT_EQ(ids(first), std::vector<std::string>{"toolu_1"});
  EXPECT_EQ(ids(second), std::vector<std::string>{"toolu_1"});
  // Two callers asked for the big file, yet the total equals one reading of each file.
  EXPECT_EQ(transcript::PENDING_QUESTIONS_BYTES_READ.load() - before, fs::file_size(f) + fs::file_size(g));
  fs::remove_all(dir);
}

TEST(PendingQuestions, AScanThatFailedHalfWayStartsOver) {
  fs::path dir = temp_dir();
  fs::path f = dir / "t.jsonl";
  write(f, ask_line("toolu_1") + ask_line("toolu_2") + answer_line("toolu_1"));
  // The exception leaves the first call without a result. The next call must still see the whole
  // file, including the answer that closes toolu_1, so toolu_2 alone remains.
  transcript::PENDING_QUESTIONS_SCAN_HOOK = [&](const fs::path&) { throw std::runtime_error("scan failed"); };
  EXPECT_THROW(transcript::pending_questions(f), std::runtime_error);
  transcript::PENDING_QUESTIONS_SCAN_HOOK = nullptr;
  EXPECT_EQ(ids(transcript::pending_questions(f)), std::vector<std::string>{"toolu_2"});
  fs::remove_all(dir);
}
#endif

// Only lines that can ask or answer are parsed; what they mean must not
// change. Each case appends lines to a file holding open cards and checks
// the cards left.
TEST(PendingQuestions, LinesThatCannotAnswerChangeNothing) {
  // Each want list gives the open cards in asking order, starting from toolu_1 and call_1. Answers
  // are matched by id across both formats: a Codex output naming toolu_1 closes the Claude card,
  // while an id that appears just in the result's text closes nothing.
  const struct {
    const char* name;
    std::string lines;
    std::vector<std::string> want;
  } cases[] = {
      {"a tool result for another call", answer_line("toolu_other"), {"toolu_1", "call_1"}},
      {"a tool result naming the card in its text only",
       line({{"type", "user"}, {"message", {{"content", fw::Json::array({{{"type", "tool_result"}, {"tool_use_id", "x"}, {"content", "toolu_1"}}})}}}}),
       {"toolu_1", "call_1"}},
      {"the Claude answer", answer_line("toolu_1"), {"call_1"}},
      {"a Codex output for the card", line({{"type", "response_item"}, {"payload", {{"type", "function_call_output"}, {"call_id", "call_1"}}}}),
       {"toolu_1"}},
      {"a Codex output answering the Claude card", line({{"type", "response_item"}, {"payload", {{"type", "function_call_output"}, {"call_id", "toolu_1"}}}}),
       {"call_1"}},
      {"a Claude answer inside a line that mentions event_msg",
       line({{"type", "user"}, {"note", "event_msg"}, {"message", {{"content", fw::Json::array({{{"type", "tool_result"}, {"tool_use_id", "toolu_1"}}})}}}}),
       {"toolu_1", "call_1"}},
      {"the end of a Codex turn", codex_event("turn_aborted"), {"toolu_1"}},
      {"another Codex event", codex_event("token_count"), {"toolu_1", "call_1"}},
      {"a new question after much else", answer_line("a") + std::string(100, ' ') + "\n" + ask_line("toolu_2"), {"toolu_1", "call_1", "toolu_2"}},
  };
  fs::path dir = temp_dir();
  int n = 0;
  for (const auto& c : cases) {
    // Each case gets its own file name, so no cached state carries over from the case before.
    fs::path f = dir / (std::to_string(n++) + ".jsonl");
    write(f, ask_line("toolu_1") + codex_ask("call_1"));
    // This call is part of the setup: it puts both cards in the cache, so the lines appended next
    // are handled as an addition to known state and not in a first scan.
    ASSERT_EQ(ids(transcript::pending_questions(f)), (std::vector<std::string>{"toolu_1", "call_1"}));
    append(f, c.lines);
    EXPECT_EQ(ids(transcript::pending_questions(f)), c.want) << c.name;
  }
  fs::remove_all(dir);
}
