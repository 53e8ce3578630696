// One fuzz input for the parsers of the foreground-agent detector, shared by
// the libFuzzer target and the corpus test of the normal build. The whole
// input is read as a foreground record, a Claude session record and a
// transcript tail; each of its lines as a transcript line (background tasks,
// question cards), a rollout line and a timestamp. Returns "" when every
// property held, otherwise what broke.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "terminal/transcript_questions.h"
#include "terminal/term_meta_bg.h"
#include "terminal/term_meta_context.h"
#include "terminal/term_meta_filters.h"
#include "terminal/term_meta_record.h"
#include "terminal/term_meta_text.h"

namespace term_meta {

inline size_t fuzz_chars(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

inline std::string fuzz_card(const transcript::QuestionPrompt& card) {
  if (card.questions.empty() || card.questions.size() > 4) return "card with " + std::to_string(card.questions.size()) + " questions";
  for (const auto& q : card.questions) {
    if (fuzz_chars(q.question) > 2001 || fuzz_chars(q.header) > 41 || q.options.size() > 4) return "question over its limits";
    for (const auto& o : q.options)
      if (fuzz_chars(o.label) > 121 || fuzz_chars(o.description) > 501) return "option over its limits";
  }
  return "";
}

inline std::string fuzz_one(const uint8_t* data, size_t size) {
  const std::string_view all(reinterpret_cast<const char*>(data), size);
  const std::string text = lossy_utf8(all);
  if (!is_utf8(text)) return "lossy_utf8 gave invalid UTF-8";

  if (auto a = parse_foreground_agent(all); a.ok()) {
    auto again = parse_foreground_agent(to_json(*a).dump());
    if (!again.ok()) return "written record does not read back: " + again.error();
    if (!(*again == *a)) return "record changes on a round trip";
  }
  (void)parse_claude_session_file(all);
  (void)context_tokens_from_tail(text);

  BgState state;
  std::vector<std::string> words;
  size_t start = 0;
  while (start <= all.size()) {
    size_t nl = all.find('\n', start);
    std::string_view line = all.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    bg_apply_line(state, line, 0);
    if (auto t = parse_iso_ms(line); t && line.size() < 20) return "timestamp read from a short text";
    fw::Json rec = fw::Json::parse(lossy_utf8(line), nullptr, false);
    if (rec.is_object()) {
      if (auto p = transcript::codex::payload(rec))
        if (auto card = transcript::codex::question(*p))
          if (auto problem = fuzz_card(*card); !problem.empty()) return "codex " + problem;
      if (auto m = rec.find("message"); m != rec.end() && m->is_object())
        if (auto c = m->find("content"); c != m->end() && c->is_array())
          for (const auto& block : *c)
            if (auto card = transcript::question_prompt(block))
              if (auto problem = fuzz_card(*card); !problem.empty()) return "claude " + problem;
    }
    words.emplace_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  for (const auto& [id, task] : state.tasks)
    if (fuzz_chars(task.label) > 80) return "task label over 80 characters";
  if (state.last_tool && (state.last_tool->name.empty() || fuzz_chars(state.last_tool->name) > 64)) return "bad last tool name";

  // Kept flags come in safe pairs or as the two permission switches.
  auto flags = resume_flags(words);
  for (size_t i = 0; i < flags.size(); ++i) {
    const auto& f = flags[i];
    if (f == "--dangerously-skip-permissions" || f == "--allow-dangerously-skip-permissions") continue;
    if (i + 1 >= flags.size() || !safe_flag_value(flags[i + 1])) return "unsafe flag kept: " + f;
    ++i;
  }
  return "";
}

}  // namespace term_meta
