/*
 * Helpers for terminal tabs: the JSON form of an open reply, environment and path lookups, and
 * access to a tab's output gate or session by its id. Path checks compare text first and ask the
 * file system only when the text differs. Acknowledging and rejoining copy the gate's shared
 * pointer under the map lock and act on it after release, while silencing closes and removes the
 * gate in one hold of that lock.
 */
#include "terminal/session.h"

#include <cstdlib>
#include <vector>

#include "framework/app.h"
#include "framework/dirs.h"
#include "terminal/terminal_state.h"

namespace terminal {
namespace {

// The root becomes its own component, so "/a" and "a" differ: "/a//b/./" gives "/", "a", "b". A
// ".." is kept as text, not resolved. The views point into `p`, which must outlive them.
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
  // Needs something after the colon: `\\?\C:\x` becomes `C:\x`, but a bare `\\?\C:` stays as it
  // is.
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

void TerminalState::ack_output(const std::string& id, uint64_t seq) {
  std::shared_ptr<OutputGate> gate;
  {
    auto g = output_gates.lock_ignore_poison();
    if (auto it = g->find(id); it != g->end()) gate = it->second;
  }
  // The copied pointer keeps the gate alive even if `silence_output` erases the entry meanwhile.
  if (gate) gate->flow.acked(seq);
}

void TerminalState::rejoin_output(const std::string& id) {
  std::shared_ptr<OutputGate> gate;
  {
    auto g = output_gates.lock_ignore_poison();
    if (auto it = g->find(id); it != g->end()) gate = it->second;
  }
  if (gate) gate->flow.rejoin();
}

bool same_folder(const std::filesystem::path& dir, const std::filesystem::path& written) {
  if (same_path(dir, written)) return true;
  std::error_code ec;
  // Only `written` is resolved, so `dir` must already be canonical. A folder that does not exist
  // sets `ec` and counts as different.
  auto resolved = std::filesystem::canonical(written, ec);
  return !ec && same_path(dir, resolved);
}

fw::Result<std::pair<std::optional<uint32_t>, std::filesystem::path>> TerminalState::shell_and_config(
    const std::string& id) {
  auto g = sessions.lock();
  if (!g) return fw::err(g.error());
  auto it = (*g)->find(id);
  // An unknown tab is no error: it yields no pid and the default folder. Only a failed lock is
  // reported.
  if (it == (*g)->end())
    return std::pair<std::optional<uint32_t>, std::filesystem::path>(std::nullopt, default_claude_config_dir());
  return std::pair<std::optional<uint32_t>, std::filesystem::path>(it->second->pid, it->second->claude_config_dir);
}

}  // namespace terminal
