// The worker overviews kept between daemon runs. The agents panel asks for
// the overview of every panel every few seconds and each chat view for its
// own; each run starts the daemon and, inside it, sqlite3 several times,
// while the answer changes only when the files it is read from do.
//
// What the daemon's "conversation" mode reads for an overview (see
// daemon/conversation_store.cpp, `perform` and `overview`):
//  - the conversation store (~/.zeb-korvane/conversation/conversations.sqlite3),
//    for the panel's conversation and, for every panel, all of them;
//  - for every panel: the job store (~/.zeb-korvane/codex-workers/jobs.sqlite3),
//    every finished job's event file there (<job id>.jsonl: its time is the
//    job's endedAt), and the clock (finished jobs older than a day are left
//    out);
//  - for a panel with a conversation: also the jobs' own event files wherever
//    the store says they are, which only the daemon knows; such an overview
//    is never kept.
// A store's -shm file is left out: it is an index that every reader, the
// daemon's own included, writes to; what a reader sees is in the store file
// and its -wal (a commit writes the -wal, a checkpoint the store file).
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>

#include "agents/conversation.h"
#include "framework/clock.h"
#include "framework/dirs.h"
#include "framework/lock.h"
#include "platform/file_stamp.h"

namespace fs = std::filesystem;

namespace conversation {
namespace {

constexpr int64_t kDayMs = 86'400'000;
// A finished job's start in the answer is its creation time cut to whole
// milliseconds; leave it a second early.
constexpr int64_t kLapseMargin = 1'000;
// A file changed this recently may change again within its time stamp's
// resolution without the stamp showing it.
constexpr int64_t kSettledMs = 2'000;
constexpr size_t kKeptAnswers = 64;

struct Seen {
  fs::path path;
  std::optional<platform::FileStamp> stamp;  // nothing: missing
};

std::optional<platform::FileStamp> stamp_of(const fs::path& path) {
  auto st = platform::stat_file(path);
  if (!st.ok()) return std::nullopt;
  return *st;
}

bool same(const std::optional<platform::FileStamp>& a, const std::optional<platform::FileStamp>& b) {
  if (!a || !b) return !a && !b;
  return a->size == b->size && a->modified == b->modified && a->created == b->created && a->device == b->device &&
         a->inode == b->inode && a->is_regular == b->is_regular;
}

// Whether the stamp can stand for the file's content: no time, or a time
// too close to now, cannot.
bool settled(const Seen& s, int64_t now) {
  if (!s.stamp) return true;
  if (!s.stamp->modified) return false;
  auto ms = platform::unix_ms(*s.stamp->modified);
  return ms && static_cast<int64_t>(*ms) + kSettledMs <= now;
}

void look_at(std::vector<Seen>& into, const fs::path& path) { into.push_back(Seen{path, stamp_of(path)}); }

// A SQLite file as its readers see it (the -shm left out, see above).
void look_at_store(std::vector<Seen>& into, const fs::path& db) {
  for (const char* suffix : {"", "-wal", "-journal"}) look_at(into, fs::path(db.native() + suffix));
}

enum class Overview { None, Every, Panel };

Overview overview_of(const std::string& action, const fw::Json& payload) {
  if (action != "get" || !payload.is_object()) return Overview::None;
  auto workers = payload.find("includeWorkers");
  if (workers == payload.end() || !workers->is_boolean() || !workers->get<bool>()) return Overview::None;
  auto scope = payload.find("scope");
  if (scope == payload.end()) return Overview::Panel;
  return scope->is_string() && scope->get_ref<const std::string&>() == "all" ? Overview::Every : Overview::None;
}

bool active(const std::string& state) { return state == "queued" || state == "running" || state == "delivery_unknown"; }

bool plain_job_id(const std::string& id) {
  return !id.empty() && std::all_of(id.begin(), id.end(), [](unsigned char c) { return std::isalnum(c); });
}

struct Kept {
  fw::Json answer;
  std::vector<Seen> inputs;
  int64_t made_at = 0;
  std::optional<int64_t> lapses_at;
};

fw::Mutex<std::map<std::string, Kept>> g_kept;

std::optional<fw::Json> kept_answer(const std::string& key, int64_t now) {
  auto kept = g_kept.lock_ignore_poison();
  auto it = kept->find(key);
  if (it == kept->end()) return std::nullopt;
  const Kept& k = it->second;
  // A clock set back could bring back jobs a day old.
  if (now < k.made_at || (k.lapses_at && now >= *k.lapses_at)) return std::nullopt;
  for (const Seen& s : k.inputs)
    if (!same(s.stamp, stamp_of(s.path))) return std::nullopt;
  return k.answer;
}

void keep(const std::string& key, std::optional<Kept> k) {
  auto kept = g_kept.lock_ignore_poison();
  if (!k) {
    kept->erase(key);
    return;
  }
  if (!kept->count(key) && kept->size() >= kKeptAnswers) kept->clear();
  (*kept)[key] = std::move(*k);
}

// The event files whose times the answer holds, looked at after the run:
// kept only when each time is the one the daemon saw.
bool look_at_event_files(std::vector<Seen>& into, const fs::path& jobs_dir, const fw::Json& answer) {
  for (const auto& job : answer["jobs"]) {
    if (!job.is_object() || !job.contains("id") || !job["id"].is_string() || !job.contains("state") || !job["state"].is_string())
      return false;
    const std::string& id = job["id"].get_ref<const std::string&>();
    if (active(job["state"].get_ref<const std::string&>()) || !plain_job_id(id)) continue;
    Seen s{jobs_dir / (id + ".jsonl"), std::nullopt};
    s.stamp = stamp_of(s.path);
    std::optional<uint64_t> ms = s.stamp && s.stamp->modified ? platform::unix_ms(*s.stamp->modified) : std::nullopt;
    auto ended = job.find("endedAt");
    bool has_end = ended != job.end() && ended->is_number_unsigned();
    if (has_end != ms.has_value() || (has_end && ended->get<uint64_t>() != *ms)) return false;
    into.push_back(std::move(s));
  }
  return true;
}

}  // namespace

std::optional<int64_t> overview_lapses_at(const fw::Json& answer) {
  std::optional<int64_t> at;
  if (!answer.is_object() || !answer.contains("jobs") || !answer["jobs"].is_array()) return at;
  for (const auto& job : answer["jobs"]) {
    if (!job.is_object() || !job.contains("startedAt") || !job["startedAt"].is_number_integer()) continue;
    if (job.contains("state") && job["state"].is_string() && active(job["state"].get_ref<const std::string&>())) continue;
    int64_t lapse = job["startedAt"].get<int64_t>() + kDayMs - kLapseMargin;
    if (!at || lapse < *at) at = lapse;
  }
  return at;
}

fw::Result<fw::Json> request_or_reuse(const fs::path& daemon, const std::string& id, const std::string& action,
                                      const fw::Json& payload, const Limits& limits, const Pipes& pipes) {
  const Overview overview = overview_of(action, payload);
  // The daemon finds its stores from HOME, which it is given from ours.
  const char* home_env = std::getenv("HOME");
  if (overview == Overview::None || !home_env || home_env[0] != '/') return request(daemon, id, action, payload, limits, pipes);
  const fs::path home = home_env;
  const fs::path dot = fw::dot_dir(home);
  const std::string key = daemon.native() + '\n' + home.native() + '\n' + id + '\n' + payload.dump();

  if (auto answer = kept_answer(key, static_cast<int64_t>(fw::unix_ms()))) return std::move(*answer);

  // Looked at before the run: a change after this shows at the next call.
  Kept k;
  k.made_at = static_cast<int64_t>(fw::unix_ms());
  look_at(k.inputs, daemon);
  look_at(k.inputs, "/usr/bin/sqlite3");
  look_at_store(k.inputs, dot / "conversation" / "conversations.sqlite3");
  if (overview == Overview::Every) look_at_store(k.inputs, dot / "codex-workers" / "jobs.sqlite3");
  auto all_settled = [&](int64_t since) {
    return std::all_of(k.inputs.begin(), k.inputs.end(), [&](const Seen& s) { return settled(s, since); });
  };
  bool keepable = all_settled(k.made_at);

  auto answer = request(daemon, id, action, payload, limits, pipes);
  keepable = keepable && answer.ok() && answer->is_object() && answer->contains("jobs") && (*answer)["jobs"].is_array();
  if (keepable && overview == Overview::Panel) {
    // A panel's own conversation names event files only the daemon knows;
    // without one, the answer says only that there is none.
    keepable = !answer->contains("id");
  } else if (keepable) {
    const int64_t after = static_cast<int64_t>(fw::unix_ms());
    keepable = look_at_event_files(k.inputs, dot / "codex-workers", *answer) && all_settled(after);
    k.lapses_at = overview_lapses_at(*answer);
  }
  if (keepable) k.answer = *answer;
  keep(key, keepable ? std::optional<Kept>(std::move(k)) : std::nullopt);
  return answer;
}

}  // namespace conversation
