// The prompts waiting in Claude Code's input queue, rebuilt from the
// queue-operation records of the session transcript (the queue has no file
// of its own).
#pragma once
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "agents/transcript_paging.h"
#include "framework/json.h"
#include "framework/result.h"

namespace transcript {

struct QueuedMessage {
  std::string content;
  std::string at;
  std::optional<std::string> sender;  // relayed from another agent's session
  bool operator==(const QueuedMessage&) const = default;
};
fw::OJson to_json(const QueuedMessage& m);

// Replays queue-operation records (oldest first) over an empty queue.
std::vector<QueuedMessage> replay_queue(const std::vector<fw::Json>& records);

// The records that decide the queue at `end` (a line boundary), oldest
// first, read backwards in blocks of `block` bytes and stopping at the newest
// popAll: queue operations, and the removals by delivered prompts and user
// messages that can still change it.
fw::Result<std::vector<fw::Json>> queue_records(const std::filesystem::path& path, uint64_t end, const std::string& session_id,
                                                uint64_t block = 512 * 1024);

// term_claude_queue after the tab was found: the waiting prompts of the
// target's transcript, or an error text. The queue found is remembered per
// file (its identity, the line boundary read up to and the bytes before it),
// so the next call for a file that only grew reads just what was appended;
// a file the question scan has read starts from the queue that scan kept.
fw::Result<std::vector<QueuedMessage>> claude_queue(const fw::Result<Target>& target, const std::optional<std::string>& session_id);

// Has every question scan of a transcript keep its queues as it reads, so
// that the first queue call after a page of a long transcript reads only
// what was appended since that page. Called once at start-up.
void index_queues_in_question_scans();

#ifdef ZK_TEST_BUILD
// Bytes the queue reader has taken from transcripts, for tests that check a
// call reads only what was appended.
inline std::atomic<uint64_t> CLAUDE_QUEUE_BYTES_READ{0};
#endif

}  // namespace transcript
