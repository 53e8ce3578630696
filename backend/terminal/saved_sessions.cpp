/*
 * Keeps each tab's scrollback and foreground agent on disk between runs and hands them back when
 * the tab reopens. save_open_tabs writes a .bin and a .json file per tab; on reopening,
 * cwd_for_restore peeks at the .json and restore_saved then consumes both files through take. A
 * separate queue file lists further sessions to resume, which take_pending_resume returns without
 * those that a saved or restored tab already covers. That depends on the session ids restore_saved
 * records in state.resumed. Data from disk is filtered before it is offered for resuming.
 */
#include "terminal/saved_sessions.h"

#include <sys/stat.h>

#include <set>

#include "framework/fs.h"
#include "framework/log.h"
#include "framework/command.h"
#include "terminal/display_text.h"
#include "terminal/session.h"
#include "terminal/session_base64.h"
#include "terminal/session_open.h"
#include "terminal/term_meta.h"
#include "terminal/term_meta_filters.h"
#include "terminal/term_meta_text.h"
#include "terminal/terminal_state.h"

namespace term_meta {
namespace fs = std::filesystem;
namespace {

constexpr size_t kMaxName = 60;

// Control characters dropped, at most 60 characters kept; nothing when what
// remains is empty or blank.
std::optional<std::string> clean_name(std::string_view name) {
  // The blank test works on a trimmed copy; a name that passes is returned with its outer spaces.
  std::string out = terminal::drop_controls(name, kMaxName);
  if (terminal::trim_white_space(out).empty()) return std::nullopt;
  return out;
}

std::optional<uintmax_t> size_of(const fs::path& p) {
  struct stat st;
  if (::stat(p.c_str(), &st) != 0) return std::nullopt;
  return static_cast<uintmax_t>(st.st_size);
}

// A file no larger than `cap`; nothing when it is missing, larger or unreadable.
std::optional<std::string> read_capped(const fs::path& p, uintmax_t cap) {
  // The size is checked first so that an oversized file is not read at all; the cap is passed on
  // to the read as well, since the file may grow in between.
  auto size = size_of(p);
  if (!size || *size > cap) return std::nullopt;
  auto text = fw::read_file(p, cap);
  if (!text) return std::nullopt;
  return std::move(*text);
}

// A record read back from disk may have been edited by anyone: only safe
// session ids and resumable flags go on towards a command line.
void sanitize(ForegroundAgent& a) {
  if (a.session_id && !is_safe_session_id(*a.session_id)) a.session_id.reset();
  a.flags = resume_flags(a.flags);
}

bool is_dir(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

// Each code point outside ASCII letters, digits and '-' becomes one underscore, so the stem holds
// no slash or dot and stays a single name inside the folder. "tab/1.é" gives "tab_1__": the
// two-byte é yields one underscore, because the loop advances by the length code_point_at reports.
std::string file_stem(std::string_view tab_id) {
  std::string out;
  out.reserve(tab_id.size());
  for (size_t i = 0, len = 0; i < tab_id.size(); i += len) {
    uint32_t cp = terminal::code_point_at(tab_id, i, len);
    bool keep = (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9') || cp == '-';
    out.push_back(keep ? static_cast<char>(cp) : '_');
  }
  return out;
}

// There are three outcomes: an error for malformed text, an empty optional when the agent is
// absent or null, and the agent itself. Callers must test both levels before using it.
fw::Result<std::optional<ForegroundAgent>> parse_saved_meta(std::string_view text) {
  auto v = parse_json_unique_keys(text);
  if (!v) return fw::err(v.error());
  if (!v->is_object()) return fw::err("invalid type: " + describe_json(*v) + ", expected struct SavedMeta");
  auto it = v->find("agent");
  if (it == v->end() || it->is_null()) return std::optional<ForegroundAgent>();
  auto agent = foreground_agent_from_json(*it);
  if (!agent) return fw::err(agent.error());
  return std::optional<ForegroundAgent>(std::move(*agent));
}

void save(const fs::path& folder, const std::string& tab_id, std::string_view scrollback,
          std::optional<ForegroundAgent> agent) {
  // Saving is best effort: without the private folder nothing is written, and failed writes are
  // not reported.
  if (!fw::ensure_private_dir(folder, 0700)) return;
  const std::string stem = file_stem(tab_id);
  (void)fw::atomic_write(folder / (stem + ".bin"), scrollback, 0600);
  fw::OJson meta = fw::OJson::object();
  // The file is written even without an agent, holding null, so that an older agent under the same
  // stem does not survive.
  meta["agent"] = agent ? to_json(*agent) : fw::OJson(nullptr);
  (void)fw::atomic_write(folder / (stem + ".json"), meta.dump(), 0600);
}

Taken take(const fs::path& folder, const std::string& tab_id) {
  const std::string stem = file_stem(tab_id);
  const fs::path bin = folder / (stem + ".bin");
  const fs::path json = folder / (stem + ".json");
  Taken out;
  // The two files are independent: a damaged .json still lets the scrollback come back, and the
  // reverse.
  if (auto bytes = read_capped(bin, kMaxSavedFile)) out.scrollback = std::move(*bytes);
  if (auto text = read_capped(json, kMaxSavedFile)) {
    if (auto meta = parse_saved_meta(*text); meta && meta->has_value()) {
      out.agent = std::move(**meta);
      sanitize(*out.agent);
    }
  }
  // Deleted whether or not they were usable: a saved tab comes back once.
  std::error_code ec;
  // The error code is ignored, so a file that does not exist is no problem.
  fs::remove(bin, ec);
  fs::remove(json, ec);
  return out;
}

// Filters the queue's entries, keeping their order. An entry needs a known kind, a safe session id
// and a working folder that still exists.
std::vector<ForegroundAgent> resume_entries(std::vector<ForegroundAgent> entries) {
  static const std::set<std::string> kResumable = {"claude", "codex", "gemini", "agy"};
  std::vector<ForegroundAgent> out;
  std::set<std::string> seen;
  for (auto& a : entries) {
    if (!kResumable.count(a.kind)) continue;
    if (!a.session_id || !is_safe_session_id(*a.session_id)) continue;
    if (!a.cwd || !is_dir(*a.cwd)) continue;
    // Tested after the other conditions, so an entry whose folder is gone does not use up the id;
    // a later valid entry with the same id is kept. Among valid duplicates the first wins.
    if (!seen.insert(*a.session_id).second) continue;
    a.flags = resume_flags(a.flags);
    // A blank name is removed, but the entry itself stays.
    if (a.name) a.name = clean_name(*a.name);
    out.push_back(std::move(a));
  }
  return out;
}

}  // namespace term_meta

namespace terminal {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kTarget = "zeb_korvane_desktop_lib::terminal";

bool is_dir(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Extensions are given without the dot and compared case-sensitively. A file named just ".json"
// has no extension for std::filesystem and does not match.
bool has_extension(const fs::path& p, std::initializer_list<const char*> exts) {
  const std::string ext = p.extension().string();
  for (const char* e : exts)
    if (ext == std::string(".") + e) return true;
  return false;
}

// Session ids that saved tabs will resume themselves when they are reopened.
void add_saved_session_ids(const fs::path& folder, std::set<std::string>& ids) {
  // Only reads, unlike take: these tabs have not been reopened and still need their files. Files
  // that cannot be read or parsed are skipped.
  std::error_code ec;
  for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (!has_extension(it->path(), {"json"})) continue;
    auto text = fw::read_file(it->path(), term_meta::kMaxSavedFile);
    if (!text) continue;
    auto meta = term_meta::parse_saved_meta(*text);
    if (meta && meta->has_value() && (*meta)->session_id) ids.insert(*(*meta)->session_id);
  }
}

// The queue file's entries; the file is deleted whenever it exists.
std::vector<term_meta::ForegroundAgent> consume_queue(const fs::path& folder) {
  const fs::path queue = folder / term_meta::kQueueFile;
  struct stat st;
  if (::stat(queue.c_str(), &st) != 0) return {};
  std::vector<term_meta::ForegroundAgent> entries;
  // A queue over the limit is not read, but it is still removed below, so it is not met again on
  // the next start.
  if (static_cast<uintmax_t>(st.st_size) <= term_meta::kMaxQueueFile) {
    if (auto text = fw::read_file(queue, term_meta::kMaxQueueFile)) {
      auto parsed = term_meta::parse_json_unique_keys(*text);
      fw::Status st_parse;
      if (!parsed) st_parse = fw::err(parsed.error());
      else if (!parsed->is_array())
        st_parse = fw::err("invalid type: " + term_meta::describe_json(*parsed) + ", expected a sequence");
      else
        for (const auto& e : *parsed) {
          auto a = term_meta::foreground_agent_from_json(e);
          if (!a) {
            st_parse = fw::err(a.error());
            break;
          }
          entries.push_back(std::move(*a));
        }
      if (!st_parse) {
        zlog::warn(kTarget, "복구 대기 목록을 읽지 못했다: {}", st_parse.error());
        // One bad entry discards the whole list, including the entries already parsed before it.
        entries.clear();
      }
    }
  }
  std::error_code ec;
  fs::remove(queue, ec);
  return entries;
}

// A tab's data copied under the sessions lock, so that inspecting processes and writing files can
// happen after the lock is released.
struct TabCopy {
  std::string id;
  std::string scrollback;
  std::optional<uint32_t> pid;
  fs::path config_dir;
};

}  // namespace

// Finds the folder without deleting the file, because restore_saved still has to take it. The
// folder counts only when the saved agent also has a safe session id, and it must be absolute and
// exist now.
std::optional<std::string> saved_cwd(const fs::path& folder, const std::string& tab_id) {
  const fs::path json = folder / (term_meta::file_stem(tab_id) + ".json");
  struct stat st;
  if (::stat(json.c_str(), &st) != 0 || static_cast<uintmax_t>(st.st_size) > term_meta::kMaxSavedFile)
    return std::nullopt;
  auto text = fw::read_file(json, term_meta::kMaxSavedFile);
  if (!text) return std::nullopt;
  auto meta = term_meta::parse_saved_meta(*text);
  if (!meta || !meta->has_value()) return std::nullopt;
  const auto& agent = **meta;
  if (!agent.session_id || !term_meta::is_safe_session_id(*agent.session_id)) return std::nullopt;
  if (!agent.cwd || agent.cwd->empty() || (*agent.cwd)[0] != '/' || !is_dir(*agent.cwd)) return std::nullopt;
  return *agent.cwd;
}

// Call this before restore_saved for the same request: once take has deleted the .json, only
// req.cwd is left. The saved folder wins over req.cwd when both are usable.
std::optional<std::string> cwd_for_restore(const OpenRequest& req) {
  if (req.restore && req.saved_folder)
    if (auto cwd = saved_cwd(*req.saved_folder, req.id)) return cwd;
  return req.cwd;
}

// The session must already be in state.sessions for its history to be refilled; otherwise only
// info receives the scrollback. info.restored carries the saved bytes without the mark that is
// added to the history copy.
void restore_saved(TerminalState& state, const OpenRequest& req, TermInfo& info) {
  if (!req.restore || !req.saved_folder) return;
  term_meta::Taken taken = term_meta::take(*req.saved_folder, req.id);
  if (!taken.scrollback.empty()) {
    info.restored = base64_encode(taken.scrollback);
    // The restored text stays in the tab's history, so that the next exit
    // saves it again with what the new shell wrote: it survives any number
    // of restarts (the history's limit cuts the oldest first).
    if (auto sessions = state.sessions.lock())
      if (auto it = (*sessions)->find(req.id); it != (*sessions)->end() && it->second->scrollback)
        if (auto sb = it->second->scrollback->lock()) (*sb)->prepend(taken.scrollback + std::string(kRestoredMark));
  }
  if (!taken.agent) return;
  // Recorded so that take_pending_resume does not offer the same session again now that its file
  // is gone. take has already cleared ids that are not safe.
  if (taken.agent->session_id)
    if (auto resumed = state.resumed.lock()) (*resumed)->insert(*taken.agent->session_id);
  info.resume = term_meta::to_json(*taken.agent);
}

fw::OJson take_pending_resume(TerminalState& state, const std::optional<fs::path>& folder) {
  fw::OJson out = fw::OJson::array();
  if (!folder) return out;
  // Ids come from two places: saved files of tabs still waiting to be reopened, and tabs already
  // restored in this run, whose files are deleted. Without both, one session could be resumed
  // twice.
  std::set<std::string> skip;
  add_saved_session_ids(*folder, skip);
  if (auto resumed = state.resumed.lock()) skip.insert((*resumed)->begin(), (*resumed)->end());
  // The queue file is consumed here even if every entry is then skipped, so a second call returns
  // an empty array unless a new queue was written.
  for (auto& a : term_meta::resume_entries(consume_queue(*folder)))
    if (!a.session_id || !skip.count(*a.session_id)) out.push_back(term_meta::to_json(a));
  return out;
}

size_t save_open_tabs(TerminalState& state, const fs::path& folder, std::chrono::milliseconds budget) {
  std::vector<TabCopy> tabs;
  {
    auto sessions = state.sessions.lock();
    if (!sessions) return 0;
    for (const auto& [id, s] : **sessions) {
      TabCopy t{id, {}, s->pid, s->claude_config_dir};
      if (s->scrollback) t.scrollback = copy_scrollback(*s->scrollback).buf;
      tabs.push_back(std::move(t));
    }
  }
  // With no tab open, last run's snapshots stay for tabs not reopened yet.
  if (tabs.empty()) return 0;

  std::error_code ec;
  // Removes snapshots of tabs that are no longer open. This comes after the tabs were copied and
  // found not empty, and before the new files are written, which it would otherwise delete.
  for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    // Kept apart from ec so that a file that cannot be removed does not end the loop.
    std::error_code rm;
    if (has_extension(it->path(), {"json", "bin"})) fs::remove(it->path(), rm);
  }

  // The budget covers agent detection, including the process table, but not the writes. It is
  // checked before each lookup and does not interrupt one: if it runs out after the third of five
  // tabs, the last two are saved with unknown_foreground.
  const auto deadline = std::chrono::steady_clock::now() + budget;
  // One table serves all tabs, so processes are not listed again for each.
  const auto table = term_meta::process_table();
  std::vector<std::optional<term_meta::ForegroundAgent>> agents;
  agents.reserve(tabs.size());
  for (const auto& t : tabs) {
    if (std::chrono::steady_clock::now() >= deadline) agents.push_back(term_meta::unknown_foreground());
    else agents.push_back(term_meta::foreground_agent_from_table(table, t.pid.value_or(0), t.config_dir, false));
  }
  // A tab without a pid is saved with no agent, whatever the lookup for pid 0 returned; its
  // scrollback is kept all the same.
  for (size_t i = 0; i < tabs.size(); ++i)
    term_meta::save(folder, tabs[i].id, tabs[i].scrollback,
                    tabs[i].pid ? std::move(agents[i]) : std::optional<term_meta::ForegroundAgent>());
  return tabs.size();
}

void register_saved_session_commands() {
  using namespace run::rows;
  run::define({"term_take_pending_resume", Sync, {}}, [](run::Call& c) -> fw::Result<fw::Json> {
    return take_pending_resume(c.state<TerminalState>(), saved_dir(c.app));
  });
}

}  // namespace terminal
