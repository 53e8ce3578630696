/*
 * Works out which coding agent runs beneath a tab's shell and what it is doing. A process table
 * gives the shell's descendants; the outermost claude processes among them are matched by pid to a
 * session record, which is then filled out from the transcript and the command line. Without such
 * a process the other agents are tried in turn. An empty result means that nothing recognised is
 * running, while unknown_foreground means something is there, or may be, that could not be
 * determined. Files and command lines are read after the table was taken, so a process may be gone
 * by then.
 */
#include "terminal/term_meta.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <system_error>

#include "framework/dirs.h"
#include "framework/fs.h"
#include "framework/text.h"
#include "platform/proc_cmdline.h"
#include "platform/proc_tree.h"
#include "terminal/term_meta_agy.h"
#include "terminal/term_meta_bg.h"
#include "terminal/term_meta_codex.h"
#include "terminal/term_meta_context.h"
#include "terminal/term_meta_filters.h"
#include "terminal/term_meta_gemini.h"
#include "terminal/term_meta_text.h"

namespace fs = std::filesystem;

namespace term_meta {
namespace {

// The code points Unicode counts as white space. Zero-width characters such as U+200B are not
// among them and so pass as visible.
bool is_space(uint32_t cp) {
  return (cp >= 0x9 && cp <= 0xD) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) ||
         cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

// Expects UTF-8 that has already been checked, as read_text_file does for session records. An
// empty string has no visible character.
bool has_visible_char(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    unsigned char c = s[i];
    size_t len = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    // The mask strips the length bits from the lead byte, and each following byte adds six bits.
    // For E3 80 80 the length is 3 and the mask 0x0F, leaving 3, then 0xC0, then 0x3000: the
    // ideographic space, which is blank.
    uint32_t cp = len == 1 ? c : c & (0xFF >> (len + 1));
    for (size_t k = 1; k < len && i + k < s.size(); ++k) cp = (cp << 6) | (s[i + k] & 0x3F);
    if (!is_space(cp)) return true;
    i += len;
  }
  return false;
}

std::optional<std::string> read_text_file(const fs::path& p) {
  // Session records are tiny; a huge file there is not one of them.
  auto bytes = fw::read_file(p, 1 << 20);
  if (!bytes.ok() || !is_utf8(*bytes)) return std::nullopt;
  return std::move(bytes.value());
}

// The position counts from 1 over the live entries of the whole queue, not just this tab's. With
// live pids 410, 522 and 633 and only 522 below this shell, the position is 2. If none belongs to
// the tab, the cause stays as it was.
void apply_heavy_queue(ForegroundAgent& a, const ProcessTable& table, const std::set<uint32_t>& desc) {
  std::vector<uint32_t> live = live_heavy_queue(table);
  for (size_t i = 0; i < live.size(); ++i)
    if (desc.count(live[i])) {
      a.busy_cause = "heavy";
      a.heavy_position = static_cast<uint32_t>(i + 1);
      return;
    }
}

ForegroundAgent claude_record(const ClaudeSessionFile& rec, const ProcessTable& table, const std::set<uint32_t>& desc,
                              const fs::path& config_dir, bool with_background, const fs::path& proc_root) {
  ForegroundAgent a;
  a.kind = "claude";
  a.config_dir = lossy_utf8(config_dir.native());
  size_t bg_count = 0;
  // The id is used to look up the transcript and background work, so one that fails the check
  // leaves those fields empty and the task count at zero; the rest of the record is still filled
  // in.
  if (is_safe_session_id(rec.session_id)) {
    a.session_id = rec.session_id;
    TranscriptContext ctx = transcript_context(config_dir, rec.session_id, rec.cwd);
    a.context_tokens = ctx.context_tokens;
    a.last_active_ms = ctx.last_active_ms;
    if (with_background && rec.started_at) {
      BgSnapshot snap = bg_snapshot(rec.session_id, rec.cwd, config_dir, *rec.started_at);
      bg_count = snap.running.size();
      if (snap.last_tool) {
        a.last_tool = snap.last_tool->name;
        // Zero stands for no known time and is left out, so that it is not taken for a moment in
        // 1970.
        if (snap.last_tool->at != 0) a.last_tool_at = snap.last_tool->at;
        a.last_tool_end_at = snap.last_tool->end;
      }
    }
  }
  if (rec.name && has_visible_char(*rec.name)) a.name = rec.name;
  a.cwd = rec.cwd;
  a.status_since_ms = rec.status_updated_at;
  a.waiting_for = waiting_for_text(rec.waiting_for);
  a.flags = resume_flags(argv_of(rec.pid, proc_root));
  a.bridged = rec.bridge_session_id && !rec.bridge_session_id->empty();
  if (rec.version && safe_version(*rec.version)) a.version = rec.version;
  a.background_tasks = static_cast<uint32_t>(std::min<size_t>(bg_count, UINT32_MAX));
  MappedStatus m = map_claude_status(rec.status, bg_count);
  a.status = m.status;
  a.busy_cause = m.busy_cause;
  // Runs after the status is mapped because it replaces the cause. A session busy with its own
  // turn keeps "turn" even when one of its processes is queued.
  if (a.busy_cause == "shell" || a.busy_cause == "background") apply_heavy_queue(a, table, desc);
  return a;
}

// Claude Code run by node or bun directly, without a process named claude.
bool is_claude_script(const std::vector<std::string>& argv) {
  // Starts after the program name and skips options; the first other argument decides. In "node
  // --no-warnings cli.js" that is cli.js, and anything after it belongs to the script.
  for (size_t i = 1; i < argv.size(); ++i) {
    const std::string& arg = argv[i];
    if (!arg.empty() && arg[0] == '-') continue;
    std::string norm = arg;
    for (char& c : norm) {
      if (c == '\\') c = '/';
      else if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return norm.find("@anthropic-ai/claude-code") != std::string::npos || exe_base_name(arg) == "claude";
  }
  return false;
}

bool ends_with(std::string_view s, std::string_view e) { return s.size() >= e.size() && s.substr(s.size() - e.size()) == e; }

// Codex, Antigravity and Gemini, tried when no Claude process runs.
std::optional<ForegroundAgent> other_agents(const ProcessTable& table, const std::set<uint32_t>& desc, const fs::path& proc_root) {
  auto name_of = [&](uint32_t pid) -> std::string_view {
    auto it = table.name.find(pid);
    return it == table.name.end() ? std::string_view() : std::string_view(it->second);
  };
  // This pass comes before the other agents are looked for: a session run by node or bun directly,
  // or one whose command line cannot be read, must be reported as unknown and not as some other
  // agent.
  for (uint32_t pid : desc) {
    std::string base = exe_base_name(name_of(pid));
    if (base != "node" && base != "bun") continue;
    std::vector<std::string> argv = argv_of(pid, proc_root);
    if (argv.empty()) return unknown_foreground();
    if (is_claude_script(argv)) return unknown_foreground();
  }
  std::vector<uint32_t> codex, agy;
  for (uint32_t pid : desc) {
    std::string_view last = after_last_slash(name_of(pid));
    if (last == "codex" || (last.size() >= 6 && last.substr(0, 6) == "codex-")) codex.push_back(pid);
    if (last == "agy") agy.push_back(pid);
  }
  if (!codex.empty()) return codex_agent(codex, proc_root);
  // The set is ordered, so front is the lowest pid.
  if (!agy.empty()) return agy_session_of(agy.front(), argv_of(agy.front(), proc_root), proc_root);
  for (uint32_t pid : desc) {
    std::string_view name = name_of(pid);
    if (!ends_with(name, "/node") && !ends_with(name, "/gemini")) continue;
    std::vector<std::string> argv = argv_of(pid, proc_root);
    if (argv.empty()) return unknown_foreground();
    // A node process that is not this agent is passed over, and so is one without a session; the
    // search goes on with the next descendant.
    if (!argv_mentions_gemini(argv)) continue;
    if (auto g = gemini_session_of(pid, argv, proc_root)) return g;
  }
  return std::nullopt;
}

}  // namespace

fw::Result<ProcessTable> process_table() { return platform::read_process_table(); }

fw::Result<ProcessTable> process_table_around(const std::vector<uint32_t>& shells) {
  return platform::process_tracker().snapshot_around(shells);
}

// An empty list stands for a command line that could not be read, which other_agents reports as an
// unknown agent. Arguments can be arbitrary bytes, hence the conversion to valid text.
std::vector<std::string> argv_of(uint32_t pid, const fs::path& proc_root) {
  auto raw = platform::read_cmdline(pid, proc_root);
  if (!raw) return {};
  std::vector<std::string> out;
  out.reserve(raw->size());
  for (const auto& a : *raw) out.push_back(lossy_utf8(a));
  return out;
}

std::set<uint32_t> descendants(const ProcessTable& table, uint32_t pid) {
  std::unordered_map<uint32_t, std::vector<uint32_t>> children;
  // The table maps child to parent, so it is turned round once instead of being searched for each
  // process. With 20 under 10 and 30 under 20, asking for 10 gives 20 and 30, without 10 itself.
  for (const auto& [child, parent] : table.parent) children[parent].push_back(child);
  std::set<uint32_t> out;
  std::vector<uint32_t> stack{pid};
  while (!stack.empty()) {
    uint32_t cur = stack.back();
    stack.pop_back();
    auto it = children.find(cur);
    if (it == children.end()) continue;
    // Pids already collected are not followed again, so the walk ends even if the parent links
    // form a loop.
    for (uint32_t c : it->second)
      if (c != pid && out.insert(c).second) stack.push_back(c);
  }
  return out;
}

std::set<uint32_t> claude_pids(const ProcessTable& table, const std::set<uint32_t>& desc) {
  std::set<uint32_t> out;
  for (uint32_t pid : desc)
    if (auto it = table.name.find(pid); it != table.name.end() && after_last_slash(it->second) == "claude") out.insert(pid);
  return out;
}

// Drops a claude process that has another one above it, so that a session started from within a
// session does not speak for the tab. With 20 and 30 both claude and 25 between them, the climb
// from 30 passes 25, meets 20 and drops 30; 20 stays. A loop in the parent links also drops the
// pid.
std::set<uint32_t> outermost_claude_pids(const ProcessTable& table, const std::set<uint32_t>& claude) {
  std::set<uint32_t> out;
  for (uint32_t pid : claude) {
    std::set<uint32_t> seen{pid};
    auto it = table.parent.find(pid);
    bool outermost = true;
    while (it != table.parent.end()) {
      uint32_t up = it->second;
      if (claude.count(up) || !seen.insert(up).second) {
        outermost = false;
        break;
      }
      it = table.parent.find(up);
    }
    if (outermost) out.insert(pid);
  }
  return out;
}

std::optional<ClaudeSessionFile> choose_session_record(const fs::path& sessions_dir, const std::set<uint32_t>& pids) {
  std::error_code ec;
  fs::directory_iterator it(sessions_dir, ec), end;
  if (ec) return std::nullopt;
  std::optional<ClaudeSessionFile> chosen;
  for (; it != end; it.increment(ec)) {
    // An error while listing ends the search but keeps the best record found so far.
    if (ec) break;
    const fs::path& p = it->path();
    if (p.extension() != ".json") continue;
    auto text = read_text_file(p);
    if (!text) continue;
    auto rec = parse_claude_session_file(*text);
    // Records are matched by the pid inside them, not by file name; leftovers from other processes
    // are ignored.
    if (!rec.ok() || !pids.count(rec->pid)) continue;
    // The latest update wins, whatever order the folder is listed in; on a tie the first one seen
    // stays. A missing time counts as 0, so such a record is taken only while nothing better is
    // known.
    if (!chosen || rec->updated_at.value_or(0) > chosen->updated_at.value_or(0)) {
      // A record without updatedAt never replaces another.
      if (chosen && !rec->updated_at) continue;
      chosen = std::move(rec.value());
    }
  }
  return chosen;
}

std::optional<std::string> waiting_for_text(const std::optional<fw::Json>& v) {
  if (!v) return std::nullopt;
  const fw::Json* text = nullptr;
  if (v->is_string()) text = &*v;
  else if (v->is_object()) {
    auto it = v->find("type");
    // "kind" is consulted only when "type" is absent; a "type" that is not a string gives no text.
    if (it == v->end()) it = v->find("kind");
    if (it != v->end() && it->is_string()) text = &*it;
  }
  if (!text) return std::nullopt;
  return take_chars(text->get_ref<const std::string&>(), 80);
}

// Only an idle session is affected by background work: idle with two tasks becomes busy with cause
// "background". A missing or unfamiliar status gives the default MappedStatus.
MappedStatus map_claude_status(const std::optional<std::string>& s, size_t bg) {
  if (!s) return {};
  if (*s == "busy") return {"busy", "turn"};
  if (*s == "idle") return bg > 0 ? MappedStatus{"busy", "background"} : MappedStatus{"idle", std::nullopt};
  if (*s == "shell") return {"busy", "shell"};
  if (*s == "waiting") return {"waiting", std::nullopt};
  return {};
}

std::vector<uint32_t> live_heavy_queue(const ProcessTable& table) {
  const char* home = std::getenv("HOME");
  if (!home) return {};
  std::error_code ec;
  fs::directory_iterator it(fw::dot_dir(home) / "heavy.queue", ec), end;
  if (ec) return {};
  std::vector<std::string> names;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    std::string n = it->path().filename().native();
    if (is_utf8(n)) names.push_back(std::move(n));
  }
  // A folder listing has no fixed order; the sorted names define the queue.
  std::sort(names.begin(), names.end());
  std::vector<uint32_t> live;
  for (const auto& n : names) {
    size_t dash = n.rfind('-');
    uint32_t pid = 0;
    // The pid follows the last dash, so "0007-4321" gives 4321. Names without a dash or a number
    // are skipped.
    if (dash == std::string::npos || !text::parse_u32(std::string_view(n).substr(dash + 1), pid)) continue;
    // An entry whose process is not in the table holds no place, so those behind it move up.
    if (table.parent.count(pid)) live.push_back(pid);
  }
  return live;
}

std::optional<ForegroundAgent> foreground_agent_in(const ProcessTable& table, uint32_t shell_pid, const fs::path& config_dir,
                                                   bool with_background, const fs::path& proc_root) {
  // A shell missing from the table may have ended or gone unread, so the answer is unknown;
  // "nothing running" is given only for a shell that is listed and has no descendants.
  if (!table.parent.count(shell_pid)) return unknown_foreground();
  std::set<uint32_t> desc = descendants(table, shell_pid);
  if (desc.empty()) return std::nullopt;
  std::set<uint32_t> outer = outermost_claude_pids(table, claude_pids(table, desc));
  if (outer.empty()) return other_agents(table, desc, proc_root);
  auto rec = choose_session_record(config_dir / "sessions", outer);
  // A claude process without a matching record is certain to be there, but its state is not.
  if (!rec) return unknown_foreground();
  return claude_record(*rec, table, desc, config_dir, with_background, proc_root);
}

std::optional<ForegroundAgent> foreground_agent_from_table(const fw::Result<ProcessTable>& table, uint32_t shell_pid,
                                                           const fs::path& config_dir, bool with_background,
                                                           const fs::path& proc_root) {
  // One table may serve many tabs, so a failed read is turned into an unknown agent for each tab
  // instead of an error.
  if (!table.ok()) return unknown_foreground();
  return foreground_agent_in(*table, shell_pid, config_dir, with_background, proc_root);
}

std::optional<ForegroundAgent> foreground_agent(uint32_t shell_pid, const fs::path& config_dir) {
  return foreground_agent_from_table(platform::process_tracker().snapshot_around(shell_pid), shell_pid, config_dir, true);
}

}  // namespace term_meta
