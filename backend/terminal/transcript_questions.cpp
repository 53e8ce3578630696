#include "terminal/transcript_questions.h"

#include <algorithm>
#include <unistd.h>

#include "framework/line_reader.h"
#include "framework/text.h"

namespace fs = std::filesystem;

namespace transcript {
namespace {

constexpr uint64_t kLineLimit = 8ull * 1024 * 1024;  // longer lines are never parsed
constexpr size_t kReadBuffer = 8192;
constexpr size_t kCacheLimit = 64;

template <class J>
const std::string* str_member(const J& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->template get_ptr<const std::string*>() : nullptr;
}

template <class J>
std::string str_or_empty(const J& obj, const char* key) {
  const std::string* s = str_member(obj, key);
  return s ? *s : std::string();
}

template <class J>
QuestionOption read_option(const J& o, bool strip) {
  auto f = [&](const char* key, size_t n) {
    std::string s = str_or_empty(o, key);
    return clip(strip ? strip_reminders(s) : s, n);
  };
  return QuestionOption{f("label", 120), f("description", 500)};
}

}  // namespace

fw::OJson to_json(const QuestionOption& o) { return fw::OJson{{"label", o.label}, {"description", o.description}}; }

fw::OJson to_json(const Question& q) {
  fw::OJson o = fw::OJson::object();
  o["question"] = q.question;
  o["header"] = q.header;
  o["multiSelect"] = q.multi_select;
  o["options"] = fw::OJson::array();
  for (const auto& opt : q.options) o["options"].push_back(to_json(opt));
  return o;
}

fw::OJson to_json(const QuestionPrompt& p) {
  fw::OJson o = fw::OJson::object();
  o["toolUseId"] = p.tool_use_id;
  o["questions"] = fw::OJson::array();
  for (const auto& q : p.questions) o["questions"].push_back(to_json(q));
  o["pending"] = p.pending;
  if (p.provider) o["provider"] = *p.provider;
  return o;
}

std::string clip(std::string_view text, size_t n) {
  size_t i = 0, count = 0;
  while (i < text.size() && count < n) {
    unsigned char c = text[i];
    i += c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    ++count;
  }
  if (i >= text.size()) return std::string(text);
  return std::string(text.substr(0, i)) + "\xE2\x80\xA6";
}

std::string strip_reminders(std::string_view text) {
  static constexpr std::string_view kOpen = "<system-reminder>", kClose = "</system-reminder>";
  std::string out;
  for (;;) {
    size_t open = text.find(kOpen);
    if (open == std::string_view::npos) {
      out.append(text);
      return out;
    }
    out.append(text.substr(0, open));
    size_t close = text.find(kClose, open + kOpen.size());
    if (close == std::string_view::npos) return out;
    text.remove_prefix(close + kClose.size());
  }
}

namespace {

template <class J>
std::optional<QuestionPrompt> question_prompt_of(const J& block) {
  const std::string* name = str_member(block, "name");
  const std::string* id = str_member(block, "id");
  if (!name || *name != "AskUserQuestion" || !id || id->empty() || id->size() > 200) return std::nullopt;
  auto input = block.find("input");
  if (input == block.end() || !input->is_object()) return std::nullopt;
  auto qs = input->find("questions");
  if (qs == input->end() || !qs->is_array()) return std::nullopt;
  QuestionPrompt card{*id, {}, true, std::nullopt};
  for (size_t i = 0; i < qs->size() && i < 4; ++i) {
    const fw::Json& q = (*qs)[i];
    if (!q.is_object()) continue;
    auto opts = q.find("options");
    if (opts == q.end() || !opts->is_array() || opts->empty()) continue;
    Question out;
    out.question = clip(strip_reminders(str_or_empty(q, "question")), 2000);
    out.header = clip(strip_reminders(str_or_empty(q, "header")), 40);
    auto ms = q.find("multiSelect");
    out.multi_select = ms != q.end() && ms->is_boolean() && ms->template get<bool>();
    for (size_t k = 0; k < opts->size() && k < 4; ++k) out.options.push_back(read_option((*opts)[k], true));
    card.questions.push_back(std::move(out));
  }
  if (card.questions.empty()) return std::nullopt;
  return card;
}

template <class J>
std::optional<J> payload_of(const J& record) {
  const std::string* type = str_member(record, "type");
  if (!type || *type != "response_item") return std::nullopt;
  auto p = record.find("payload");
  return p == record.end() ? J(nullptr) : *p;
}

template <class J>
std::optional<J> arguments_of(const J& payload) {
  if (!payload.is_object()) return std::nullopt;
  auto a = payload.find("arguments");
  if (a == payload.end()) return std::nullopt;
  if (a->is_string()) {
    J parsed = J::parse(a->template get_ref<const std::string&>(), nullptr, false);
    if (parsed.is_discarded()) return std::nullopt;
    return parsed;
  }
  if (a->is_object()) return *a;
  return std::nullopt;
}

template <class J>
std::optional<QuestionPrompt> codex_question_of(const J& payload) {
  const std::string* type = str_member(payload, "type");
  const std::string* name = str_member(payload, "name");
  const std::string* call_id = str_member(payload, "call_id");
  if (!type || *type != "function_call" || !name || !call_id || call_id->empty() || call_id->size() > 200) return std::nullopt;
  size_t dot = name->rfind('.');
  if (std::string_view(*name).substr(dot == std::string::npos ? 0 : dot + 1) != "request_user_input") return std::nullopt;
  auto args = arguments_of(payload);
  if (!args || !args->is_object()) return std::nullopt;
  auto qs = args->find("questions");
  if (qs == args->end() || !qs->is_array() || qs->empty() || qs->size() > 4) return std::nullopt;
  QuestionPrompt card{*call_id, {}, true, std::string("codex")};
  for (const auto& q : *qs) {
    const std::string* text = str_member(q, "question");
    if (!text) return std::nullopt;  // one unreadable question spoils the card
    Question out;
    out.question = clip(*text, 2000);
    out.header = clip(str_or_empty(q, "header"), 40);
    if (auto opts = q.find("options"); opts != q.end() && opts->is_array())
      for (size_t k = 0; k < opts->size() && k < 4; ++k) out.options.push_back(read_option((*opts)[k], false));
    card.questions.push_back(std::move(out));
  }
  return card;
}

}  // namespace

std::optional<QuestionPrompt> question_prompt(const fw::Json& block) { return question_prompt_of(block); }
std::optional<QuestionPrompt> question_prompt(const SortedJson& block) { return question_prompt_of(block); }

namespace codex {
std::optional<fw::Json> payload(const fw::Json& record) { return payload_of(record); }
std::optional<SortedJson> payload(const SortedJson& record) { return payload_of(record); }
std::optional<fw::Json> arguments(const fw::Json& payload) { return arguments_of(payload); }
std::optional<SortedJson> arguments(const SortedJson& payload) { return arguments_of(payload); }
std::optional<QuestionPrompt> question(const fw::Json& payload) { return codex_question_of(payload); }
std::optional<QuestionPrompt> question(const SortedJson& payload) { return codex_question_of(payload); }
}  // namespace codex

namespace {

bool has_card(const std::vector<QuestionPrompt>& cards, const std::string& id) {
  return std::any_of(cards.begin(), cards.end(), [&](const QuestionPrompt& c) { return c.tool_use_id == id; });
}

void remove_cards(std::vector<QuestionPrompt>& cards, const std::string& id) {
  std::erase_if(cards, [&](const QuestionPrompt& c) { return c.tool_use_id == id; });
}

void examine(std::vector<QuestionPrompt>& cards, std::string_view raw) {
  std::string text = text::lossy_utf8(raw);
  bool codex_line = text.find("response_item") != std::string::npos || text.find("event_msg") != std::string::npos;
  if (codex_line) {
    fw::Json rec = fw::Json::parse(text, nullptr, false);
    if (!rec.is_object()) return;
    const std::string* type = str_member(rec, "type");
    if (type && *type == "event_msg") {
      auto p = rec.find("payload");
      const std::string* ptype = p == rec.end() ? nullptr : str_member(*p, "type");
      if (ptype && (*ptype == "turn_aborted" || *ptype == "task_complete"))
        std::erase_if(cards, [](const QuestionPrompt& c) { return c.provider == "codex"; });
      return;
    }
    auto payload = codex::payload(rec);
    if (!payload) return;
    if (auto card = codex::question(*payload)) {
      if (!has_card(cards, card->tool_use_id)) cards.push_back(std::move(*card));
      return;
    }
    const std::string* ptype = str_member(*payload, "type");
    const std::string* call_id = str_member(*payload, "call_id");
    if (ptype && call_id && (*ptype == "function_call_output" || *ptype == "custom_tool_call_output")) remove_cards(cards, *call_id);
    return;
  }
  if (text.find("AskUserQuestion") == std::string::npos && text.find("tool_result") == std::string::npos) return;
  fw::Json rec = fw::Json::parse(text, nullptr, false);
  if (!rec.is_object()) return;
  if (auto sc = rec.find("isSidechain"); sc != rec.end() && *sc == true) return;
  const std::string* type = str_member(rec, "type");
  auto msg = rec.find("message");
  if (!type || msg == rec.end() || !msg->is_object()) return;
  auto content = msg->find("content");
  if (content == msg->end() || !content->is_array()) return;
  for (const auto& el : *content) {
    const std::string* etype = str_member(el, "type");
    if (!etype) continue;
    if (*type == "assistant" && *etype == "tool_use") {
      if (auto card = question_prompt(el); card && !has_card(cards, card->tool_use_id)) cards.push_back(std::move(*card));
    } else if (*type == "user" && *etype == "tool_result") {
      if (const std::string* id = str_member(el, "tool_use_id")) remove_cards(cards, *id);
    }
  }
}

}  // namespace

std::optional<std::vector<QuestionPrompt>> pending_questions(const fs::path& path) {
  auto guard = PENDING_QUESTIONS_CACHE.lock();
  if (!guard.ok()) return std::nullopt;
  auto& map = *guard.value();
  if (map.size() > kCacheLimit && !map.count(path)) map.clear();
  auto st = platform::stat_file(path);
  if (!st.ok()) return std::nullopt;
  QuestionScanState& s = map[path];

  bool same_size = st->size == s.length;
  if (st->created != s.created || st->size < s.length || (same_size && st->modified != s.modified)) {
    s = QuestionScanState{};
  } else if (same_size) {
    return s.pending;
  }

  fw::Fd fd = fw::Fd::open_read(path);
  if (!fd.ok() || lseek(fd.get(), static_cast<off_t>(s.offset), SEEK_SET) < 0) return std::nullopt;
  // Data appended while we read is left for the next call.
  fw::LineReader reader(fd.get(), st->size > s.offset ? st->size - s.offset : 0, kReadBuffer);
  std::string line;
  for (;;) {
    line.clear();
    int64_t n = reader.read_until_newline(line, kLineLimit + 1);
    if (n < 0) return std::nullopt;
    if (n == 0) break;
#ifdef ZK_TEST_BUILD
    PENDING_QUESTIONS_BYTES_READ += static_cast<uint64_t>(n);
#endif
    if (line.back() == '\n') {
      s.offset += static_cast<uint64_t>(n);
      if (static_cast<uint64_t>(n) <= kLineLimit) examine(s.pending, std::string_view(line).substr(0, line.size() - 1));
      continue;
    }
    if (static_cast<uint64_t>(n) <= kLineLimit) break;  // still being written: read again whole next time
    // An oversized line: skip to its end without keeping it in memory.
    uint64_t skipped = static_cast<uint64_t>(n);
    for (;;) {
      line.clear();
      int64_t m = reader.read_until_newline(line, kLineLimit + 1);
      if (m < 0) return std::nullopt;
#ifdef ZK_TEST_BUILD
      PENDING_QUESTIONS_BYTES_READ += static_cast<uint64_t>(m);
#endif
      skipped += static_cast<uint64_t>(m);
      if (m > 0 && line.back() == '\n') break;
      if (static_cast<uint64_t>(m) <= kLineLimit) return s.pending;
    }
    s.offset += skipped;
  }
  s.length = st->size;
  s.modified = st->modified;
  s.created = st->created;
  return s.pending;
}

}  // namespace transcript
