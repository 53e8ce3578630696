// Question cards that coding agents put to the person (Claude Code's
// AskUserQuestion, Codex's request_user_input), and which of them are still
// unanswered in a transcript or rollout file.
#pragma once
#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/json.h"
#include "framework/lock.h"
#include "platform/file_stamp.h"

namespace transcript {

// Parsed objects that keep their members sorted by key: re-serialised JSON
// texts of entries have their keys in byte order.
using SortedJson = nlohmann::json;

struct QuestionOption {
  std::string label;        // at most 120 characters
  std::string description;  // at most 500 characters
  bool operator==(const QuestionOption&) const = default;
};

struct Question {
  std::string question;  // at most 2000 characters
  std::string header;    // at most 40 characters
  bool multi_select = false;
  std::vector<QuestionOption> options;  // at most four
  bool operator==(const Question&) const = default;
};

struct QuestionPrompt {
  std::string tool_use_id;
  std::vector<Question> questions;  // one to four
  bool pending = true;
  std::optional<std::string> provider;  // "codex" on Codex cards
  bool operator==(const QuestionPrompt&) const = default;
};

fw::OJson to_json(const QuestionOption& o);
fw::OJson to_json(const Question& q);
fw::OJson to_json(const QuestionPrompt& p);

// More than n characters: the first n and "…"; otherwise unchanged.
std::string clip(std::string_view text, size_t n);
// Removes every <system-reminder>…</system-reminder> block; an unclosed tag
// removes everything after it. Nothing else changes.
std::string strip_reminders(std::string_view text);

// The Claude question card of a tool_use content block, if it is one.
std::optional<QuestionPrompt> question_prompt(const fw::Json& block);
std::optional<QuestionPrompt> question_prompt(const SortedJson& block);

namespace codex {
// The payload of a "response_item" rollout record (null when missing).
std::optional<fw::Json> payload(const fw::Json& record);
std::optional<SortedJson> payload(const SortedJson& record);
// A call's arguments: a JSON string is parsed, an object taken as it is.
std::optional<fw::Json> arguments(const fw::Json& payload);
std::optional<SortedJson> arguments(const SortedJson& payload);
// The Codex question card of a request_user_input call, if it is one.
std::optional<QuestionPrompt> question(const fw::Json& payload);
std::optional<QuestionPrompt> question(const SortedJson& payload);
}  // namespace codex

// The open question cards of one transcript or rollout file, oldest first.
// The file is read incrementally: only bytes appended since the previous call
// are read. Nothing when the file cannot be examined or read.
std::optional<std::vector<QuestionPrompt>> pending_questions(const std::filesystem::path& path);

// Another reader of a transcript's lines that rides along with the question
// scan, so a long file read once serves both. It sees every complete line the
// scan passes, in file order, from the file's beginning: a fresh one is made
// whenever a scan starts (again) from the beginning.
class LineObserver {
 public:
  virtual ~LineObserver() = default;
  // A complete line of at most 8 MiB, without its line feed.
  virtual void line(std::string_view bytes) = 0;
  // A longer line, passed over unread.
  virtual void skipped_line() = 0;
};

// Makes the observer of a scan that starts from a file's beginning; unset,
// scans have none. Set once while the application starts, before any scan.
inline std::function<std::shared_ptr<LineObserver>()> QUESTION_SCAN_OBSERVER;

struct QuestionScanState {
  std::vector<QuestionPrompt> pending;
  std::optional<platform::FileTime> modified;
  std::optional<platform::FileTime> created;
  uint64_t offset = 0;
  uint64_t length = 0;
  // The file the scan reads, as it stood when the scan last began.
  uint64_t device = 0, inode = 0;
  // Has seen every line before `offset` (when QUESTION_SCAN_OBSERVER is set).
  std::shared_ptr<LineObserver> observer;
};

// One file's scan. Its own lock is held while the file is read, so a caller
// for the same file waits for that scan and callers for other files do not.
struct QuestionScanFile {
  fw::Mutex<QuestionScanState> state;
};

// Per-file scan state, keyed by path (compared component by component).
// Emptied when a file not yet held arrives while it holds more than 64.
// The lock is held only to find or add a file's entry, never while a file
// is read.
inline fw::Mutex<std::map<std::filesystem::path, std::shared_ptr<QuestionScanFile>>> PENDING_QUESTIONS_CACHE;

// Runs `f` on the scan state of `path` under that file's lock (after a scan
// in progress ends); false, without running it, when the file has no state.
bool with_question_scan(const std::filesystem::path& path, const std::function<void(const QuestionScanState&)>& f);

#ifdef ZK_TEST_BUILD
// Bytes the scanner has taken from files, for tests that check a call reads
// only what was appended.
inline std::atomic<uint64_t> PENDING_QUESTIONS_BYTES_READ{0};
// Called with the file's path once a call holds that file's scan, before it
// reads; tests use it to hold a scan in progress.
inline std::function<void(const std::filesystem::path&)> PENDING_QUESTIONS_SCAN_HOOK;
#endif

}  // namespace transcript
