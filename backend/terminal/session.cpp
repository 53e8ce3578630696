#include "terminal/session.h"

#include <cstdlib>
#include <vector>

#include "framework/app.h"
#include "framework/dirs.h"
#include "terminal/terminal_state.h"

namespace terminal {
namespace {

// Length of the UTF-8 sequence starting at s[i], 0 when it is malformed.
size_t utf8_seq_len(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  size_t n;
  uint32_t min;
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) n = 2, min = 0x80;
  else if (c >= 0xE0 && c <= 0xEF) n = 3, min = 0x800;
  else if (c >= 0xF0 && c <= 0xF4) n = 4, min = 0x10000;
  else return 0;
  if (i + n > s.size()) return 0;
  uint32_t cp = c & (0x7F >> n);
  for (size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

std::vector<std::string_view> components(std::string_view p) {
  std::vector<std::string_view> out;
  if (!p.empty() && p[0] == '/') out.push_back("/");
  size_t i = 0;
  while (i < p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view c = p.substr(i, j - i);
    // A leading "." is kept: "./a" and "a" name the same file but not the same text.
    if (!c.empty() && !(c == "." && !out.empty())) out.push_back(c);
    i = j + 1;
  }
  return out;
}

}  // namespace

bool valid_utf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    size_t n = utf8_seq_len(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string lossy_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t n = utf8_seq_len(s, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      // Skip the longest malformed prefix as one replacement, like the
      // standard decoders do: a lead byte plus its valid continuations.
      size_t k = i + 1;
      unsigned char c = static_cast<unsigned char>(s[i]);
      size_t want = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 1;
      while (k < s.size() && k < i + want && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80) ++k;
      i = k;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

fw::Json TermInfo::to_json() const {
  fw::Json j = fw::Json::object();
  j["id"] = id;
  j["shell"] = lossy_utf8(shell);
  j["cwd"] = lossy_utf8(cwd);
  j["created"] = created;
  j["snapshot"] = snapshot;
  j["seq"] = seq;
  j["restored"] = restored;
  j["resume"] = resume;
  j["claudeConfigDir"] = lossy_utf8(claude_config_dir);
  return j;
}

std::filesystem::path default_claude_config_dir() {
  for (const char* name : {"HOME", "USERPROFILE"}) {
    const char* v = std::getenv(name);
    if (v && *v) return std::filesystem::path(v) / ".claude";
  }
  return ".claude";
}

std::string default_cwd() {
  const char* home = std::getenv("HOME");
  if (!home || !valid_utf8(home)) return "/";
  return home;
}

std::optional<std::filesystem::path> saved_dir(fw::App&) {
  auto d = fw::app_data_dir();
  if (!d) return std::nullopt;
  return *d / "terminal-sessions";
}

std::filesystem::path strip_verbatim_prefix(const std::filesystem::path& p) {
  std::string t = lossy_utf8(p.native());
  if (t.size() >= 7 && t.compare(0, 4, "\\\\?\\") == 0 &&
      ((t[4] >= 'A' && t[4] <= 'Z') || (t[4] >= 'a' && t[4] <= 'z')) && t[5] == ':')
    return std::filesystem::path(t.substr(4));
  return p;
}

bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  if (a.native() == b.native()) return true;
  return components(a.native()) == components(b.native());
}

void TerminalState::silence_output(const std::string& id) {
  auto g = output_gates.lock_ignore_poison();
  if (auto it = g->find(id); it != g->end()) {
    it->second->close();
    g->erase(it);
  }
}

bool same_folder(const std::filesystem::path& dir, const std::filesystem::path& written) {
  if (same_path(dir, written)) return true;
  std::error_code ec;
  auto resolved = std::filesystem::canonical(written, ec);
  return !ec && same_path(dir, resolved);
}

fw::Result<std::pair<std::optional<uint32_t>, std::filesystem::path>> TerminalState::shell_and_config(
    const std::string& id) {
  auto g = sessions.lock();
  if (!g) return fw::err(g.error());
  auto it = (*g)->find(id);
  if (it == (*g)->end())
    return std::pair<std::optional<uint32_t>, std::filesystem::path>(std::nullopt, default_claude_config_dir());
  return std::pair<std::optional<uint32_t>, std::filesystem::path>(it->second->pid, it->second->claude_config_dir);
}

}  // namespace terminal
