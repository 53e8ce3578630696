// Text tools every hand-off source shares: redaction, field clipping, line
// limiting and message capping.
#include <string>
#include <string_view>

#include "agents/session_bridge.h"
#include "agents/transcript_text.h"
#include "framework/text.h"
#include "terminal/display_text.h"

namespace session_bridge {
namespace {

// Written out as ranges so the result does not depend on the locale and no byte of a multi-byte
// character counts as alphanumeric.
bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool is_key_char(char c) { return is_ascii_alnum(c) || c == '-' || c == '_'; }

// A secret-key prefix that starts a word of its own (not inside a longer
// alphanumeric word), followed by a key-looking run.
bool has_secret_key(std::string_view word) {
  static constexpr std::string_view kPrefix = "sk-";
  static constexpr std::string_view kMarkers[] = {"ant-", "proj-", "svcacct-"};
  for (size_t at = word.find(kPrefix); at != std::string_view::npos; at = word.find(kPrefix, at + 1)) {
    // In "task-force" the "sk-" follows an 'a', so that match is passed over; the search resumes
    // one character later because a real key may still follow in the same word.
    if (at > 0 && is_ascii_alnum(word[at - 1])) continue;
    size_t start = at + kPrefix.size(), end = start;
    while (end < word.size() && is_key_char(word[end])) ++end;
    std::string_view run = word.substr(start, end - start);
    // Twenty key characters are enough on their own; a shorter run counts only when it starts with
    // one of the markers.
    if (run.size() >= 20) return true;
    for (auto m : kMarkers)
      if (run.starts_with(m)) return true;
  }
  return false;
}

// Judges one word without white space. The markers match anywhere in it, so "MY_API_KEY=abc" is
// caught whole, name included. "eyJ" alone is not enough: the word also needs two dots, the shape
// of a three-part JSON Web Token.
bool is_credential(std::string_view word) {
  if (has_secret_key(word)) return true;
  for (std::string_view marker : {"_TOKEN=", "_API_KEY=", "ghp_", "github_pat_"})
    if (word.find(marker) != std::string_view::npos) return true;
  if (word.find("eyJ") != std::string_view::npos) {
    size_t dots = 0;
    for (char c : word) dots += c == '.';
    if (dots >= 2) return true;
  }
  return false;
}

}  // namespace

std::string display_name(std::string_view kind) {
  if (kind == "agy") return "Antigravity";
  if (kind == "codex") return "Codex";
  return "Claude";
}

// Copies the text word by word, replacing words that is_credential accepts. Runs of white space
// pass through unchanged, because each extra space flushes an empty word with its own ending.
std::string redact(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t word_start = 0, i = 0;
  // Each word keeps the white-space character that ended it, so a redacted
  // key never glues the next line onto its own.
  auto flush = [&](size_t word_end, std::string_view ending) {
    std::string_view word = text.substr(word_start, word_end - word_start);
    if (is_credential(word)) {
      out += "[credential redacted]";
      out += ending.empty() ? std::string_view(" ") : ending;
    } else {
      out += word;
      out += ending;
    }
  };
  while (i < text.size()) {
    size_t len = 1;
    uint32_t cp = terminal::code_point_at(text, i, len);
    // A zero length would leave i where it is and the loop would never end.
    if (len == 0) len = 1;
    if (terminal::is_white_space(cp)) {
      flush(i, text.substr(i, len));
      word_start = i + len;
    }
    i += len;
  }
  // The last word has no ending character; if it is redacted, flush adds a space, which clip_field
  // and limit_lines trim off again.
  if (word_start < text.size()) flush(text.size(), {});
  return out;
}

std::string clip_field(std::string_view text) {
  std::string collapsed;
  bool in_space = false;
  for (size_t i = 0; i < text.size();) {
    size_t len = 1;
    uint32_t cp = terminal::code_point_at(text, i, len);
    if (len == 0) len = 1;
    if (terminal::is_white_space(cp)) {
      in_space = true;
    } else {
      // The space is written only when another visible character follows, so leading and trailing
      // white space disappears.
      if (in_space && !collapsed.empty()) collapsed += ' ';
      in_space = false;
      collapsed.append(text.substr(i, len));
    }
    i += len;
  }
  // Redaction comes before the cut at 120, since a key clipped short might no longer be
  // recognised.
  std::string red = redact(collapsed);
  std::string out(transcript::trim(red));
  std::string head = text::take_chars(out, 120);
  if (head.size() < out.size()) return head + "\xE2\x80\xA6";
  return out;
}

// Drops blank lines, then keeps the first n and counts the others: five non-blank lines with n = 2
// give two lines and "… (+3 more lines)". Only kept lines are redacted, as the others are never
// output.
std::string limit_lines(std::string_view text, size_t n) {
  std::vector<std::string_view> lines;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!transcript::trim(line).empty()) lines.push_back(line);
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  std::string out;
  for (size_t k = 0; k < lines.size() && k < n; ++k) {
    if (!out.empty()) out += '\n';
    out += transcript::trim_end(redact(lines[k]));
  }
  if (lines.size() > n) out += std::string(out.empty() ? "" : "\n") + "\xE2\x80\xA6 (+" + std::to_string(lines.size() - n) + " more lines)";
  return out;
}

// Keeps the newest messages, then the last kMaxChars characters of their joined text, so the
// oldest kept message may lose its beginning. The flag is true when either limit dropped
// something.
std::pair<std::string, bool> cap_messages(const std::vector<std::string>& messages) {
  bool cut = messages.size() > kMaxMessages;
  size_t first = cut ? messages.size() - kMaxMessages : 0;
  std::string joined;
  for (size_t k = first; k < messages.size(); ++k) {
    if (k > first) joined += "\n\n";
    joined += messages[k];
  }
  // Count characters from the end; the kept text starts at a character.
  size_t chars = 0, start = joined.size();
  while (start > 0 && chars < kMaxChars) {
    --start;
    while (start > 0 && (static_cast<unsigned char>(joined[start]) & 0xC0) == 0x80) --start;
    ++chars;
  }
  if (start > 0) return {joined.substr(start), true};
  return {std::move(joined), cut};
}

}  // namespace session_bridge
