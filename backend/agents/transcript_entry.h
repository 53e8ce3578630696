// Chat entries: what one line of a Claude Code transcript or a Codex rollout
// file shows in the chat view. The parser is a pure function of the line; it
// keeps no state, reads no file and never fails.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "terminal/transcript_questions.h"
#include "agents/transcript_text.h"
#include "framework/json.h"

namespace transcript {

struct Entry {
  std::string id;
  std::string role;  // user, assistant, thinking, tool, system, divider
  std::string text;
  std::optional<std::string> tool;
  std::string ts;
  std::optional<QuestionPrompt> question;
  std::optional<std::string> input;
  std::optional<std::string> result;
  std::optional<std::string> tool_use_id;
  std::optional<bool> is_error;  // Claude tool results only
  bool truncated = false;        // written only when true

  static Entry plain(std::string role, std::string text);
  // A system entry; long reminder blocks become a one-line summary.
  static Entry system(std::string_view text);
  bool operator==(const Entry&) const = default;
};

// Members in the order above; absent optional members are left out.
fw::OJson to_json(const Entry& e);

// The length of the entry's compact JSON text; 163840 when it cannot be
// written.
size_t entry_bytes(const Entry& e);

// The most entry JSON one Claude line may contribute, and the most a page holds.
inline constexpr size_t kPageBytes = 163840;

std::vector<Entry> parse_line(std::string_view line);

// A person's text split at reminder blocks (user, system, user, ...); with
// meta set, one system entry.
std::vector<Entry> text_entries(std::string_view text, bool meta);

// The one-line summary of a Claude tool call's input; nothing without input.
std::optional<std::string> tool_input_summary(const SortedJson* input);

// Lower-case hexadecimal SipHash-1-3 of the line's bytes and a 0xFF byte.
std::string line_hash(std::string_view line);

}  // namespace transcript
