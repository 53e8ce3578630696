// git-status: the branch, the working-tree entries with their added and
// deleted line counts against HEAD, and the recent commits, all from git's
// machine-readable output (NUL-separated, so any file name survives).
#include <map>

#include "daemon/files.h"
#include "daemon/modes.h"
#include "framework/fs.h"
#include "platform/process.h"

namespace daemon_modes {
namespace fs = std::filesystem;

namespace {

constexpr int kCommits = 20;
// Git's well-known empty tree: what a repository without commits diffs against.
constexpr const char* kEmptyTree = "4b825dc642cb6eb9a060e54bf8d69288fbee4904";
constexpr size_t kMaxCountedFile = 8u << 20;

// Runs git in one folder and keeps the result of the latest run in `last`. Each run replaces it,
// so views into its output must be used up or copied before the next call. The Env is held by
// reference and has to outlive this object.
struct Git {
  const Env& env;
  std::string dir;
  platform::RunResult last;

  bool run(std::vector<std::string> args) {
    // --no-optional-locks keeps a status query from taking the index lock just to refresh it,
    // which could get in the way of a git command the user is running.
    std::vector<std::string> full = {"-C", dir, "-c", "core.quotepath=off", "--no-optional-locks"};
    full.insert(full.end(), args.begin(), args.end());
    platform::Command cmd;
    cmd.program = "git";
    cmd.args = std::move(full);
    // No pager, no prompt for credentials, and git's own English.
    cmd.env = platform::Environment::inherited(
        {{"GIT_TERMINAL_PROMPT", "0"}, {"GIT_PAGER", "cat"}, {"LC_ALL", "C"}, {"PATH", env.path}});
    cmd.search_path = env.path.empty() ? std::string("/usr/local/bin:/usr/bin:/bin") : env.path;
    platform::RunOptions o;
    o.deadline = std::chrono::seconds(60);
    o.out.cap = 16u << 20;
    o.err.cap = 64 * 1024;
    o.kind = "git";
    auto r = platform::run(cmd, o);
    if (!r) {
      // Clears the earlier output so it cannot be taken for this run's, and puts the start error
      // where callers look for git's own message.
      last = {};
      last.err = r.error();
      return false;
    }
    last = std::move(*r);
    return last.success();
  }
};

std::vector<std::string_view> split_nul(std::string_view s) {
  std::vector<std::string_view> out;
  size_t pos = 0;
  while (pos < s.size()) {
    size_t z = s.find('\0', pos);
    if (z == std::string_view::npos) z = s.size();
    out.push_back(s.substr(pos, z - pos));
    pos = z + 1;
  }
  return out;
}

fw::Json refuse(const std::string& why) { return {{"ok", false}, {"error", why}}; }

// Lines of an untracked file: nothing for a binary or very large file.
std::optional<long> line_count(const fs::path& file) {
  // Asks for one byte above the cap, so a file of exactly the cap is still counted while a longer
  // one is not.
  auto text = fw::read_file(file, kMaxCountedFile + 1);
  if (!text || text->size() > kMaxCountedFile || text->find('\0') != std::string::npos) return std::nullopt;
  long n = 0;
  // Newlines are counted, plus one for a last line without its own: "a\nb" gives 2 and an empty
  // file 0.
  for (char c : *text) n += c == '\n';
  if (!text->empty() && text->back() != '\n') ++n;
  return n;
}

}  // namespace

// Checks the folder, then takes the entries from git status, their line counts from git diff and
// the history from git log. A failed status refuses the request; a failed diff or log only leaves
// counts null or commits empty.
fw::Json git_status(const Env& env, std::string_view path) {
  std::string dir(path);
  std::error_code ec;
  if (dir.empty()) return refuse("no folder given");
  if (!fs::is_directory(dir, ec)) return refuse("not a folder: " + dir);
  Git git{env, dir, {}};
  if (!git.run({"rev-parse", "--is-inside-work-tree"}) || trim(git.last.out) != "true") {
    // A successful run that did not print "true" means a place such as a bare repository or the
    // .git folder, which has no working tree to report on.
    if (git.last.err.find("not a git repository") != std::string::npos || git.last.success())
      return refuse("not a git repository");
    return refuse("git failed: " + std::string(trim(git.last.err)));
  }

  // Paths of the status are relative to the repository's top folder, also
  // when the folder asked about lies below it.
  std::string root = dir;
  if (git.run({"rev-parse", "--show-toplevel"}) && !trim(git.last.out).empty()) root = std::string(trim(git.last.out));

  if (!git.run({"status", "--porcelain=v2", "--branch", "-z", "--untracked-files=all"}))
    return refuse("git status failed: " + std::string(trim(git.last.err)));
  std::optional<std::string> branch, head;
  struct Entry {
    std::string status, path;
    std::optional<long> added, deleted;
  };
  std::vector<Entry> entries;
  // These views point into git.last.out, so whatever is kept is copied into strings before the
  // diff runs.
  auto parts = split_nul(git.last.out);
  for (size_t i = 0; i < parts.size(); ++i) {
    std::string_view p = parts[i];
    if (p.rfind("# branch.head ", 0) == 0) {
      std::string b(p.substr(14));
      if (b != "(detached)") branch = b;
    } else if (p.rfind("# branch.oid ", 0) == 0) {
      std::string o(p.substr(13));
      if (o != "(initial)") head = o;
    } else if (p.rfind("? ", 0) == 0) {
      // An untracked file has nothing to delete, hence 0; its added lines are counted from the
      // file itself further down.
      entries.push_back({"??", std::string(p.substr(2)), std::nullopt, 0});
    } else if (p.rfind("1 ", 0) == 0 || p.rfind("2 ", 0) == 0) {
      // "1 XY sub mH mI mW hH hI path", "2 XY ... Xscore path" then the old path.
      int fields = p[0] == '1' ? 8 : 9;
      // Steps from space to space up to the one before the path, so spaces in the path itself
      // survive. The loop stops at npos, because npos + 1 would wrap to 0 and restart the search.
      size_t at = 0;
      for (int f = 0; f < fields && at != std::string_view::npos; ++f) at = p.find(' ', at + 1);
      if (at == std::string_view::npos) continue;
      std::string xy(p.substr(2, 2));
      // The two status letters, staged and unstaged, become one, tested in the order R, D, A, with
      // M for the rest. A file added and then deleted on disk ("AD") therefore shows as D, and
      // "AM" as A.
      std::string status = "M";
      if (p[0] == '2' || xy.find('R') != std::string::npos || xy.find('C') != std::string::npos) status = "R";
      else if (xy.find('D') != std::string::npos) status = "D";
      else if (xy.find('A') != std::string::npos) status = "A";
      entries.push_back({status, std::string(p.substr(at + 1)), std::nullopt, std::nullopt});
      // The source path is a piece of its own; left in place it would be read as the next record.
      if (p[0] == '2') ++i;  // the rename's source path
    } else if (p.rfind("u ", 0) == 0) {
      // An unmerged record has ten fields before its path, as it carries modes and hashes for
      // three stages; it is listed as M.
      size_t at = 0;
      for (int f = 0; f < 10 && at != std::string_view::npos; ++f) at = p.find(' ', at + 1);
      if (at != std::string_view::npos) entries.push_back({"M", std::string(p.substr(at + 1)), std::nullopt, std::nullopt});
    }
  }

  // Line counts of tracked changes, staged and not, against HEAD; renames
  // are followed, so a renamed file counts only what changed in it.
  std::map<std::string, std::pair<std::optional<long>, std::optional<long>>> counts;
  if (git.run({"diff", "--numstat", "-z", "-M", head ? "HEAD" : kEmptyTree})) {
    auto d = split_nul(git.last.out);
    for (size_t i = 0; i < d.size(); ++i) {
      std::string_view rec = d[i];
      size_t t1 = rec.find('\t');
      size_t t2 = t1 == std::string_view::npos ? t1 : rec.find('\t', t1 + 1);
      if (t2 == std::string_view::npos) continue;
      auto num = [](std::string_view s) -> std::optional<long> {
        if (s == "-" || s.empty()) return std::nullopt;  // binary
        return std::stol(std::string(s));
      };
      auto added = num(rec.substr(0, t1));
      auto deleted = num(rec.substr(t1 + 1, t2 - t1 - 1));
      std::string file(rec.substr(t2 + 1));
      // Here the record ends after its second tab: "3\t1\t", then "old.c", then "new.c". The
      // counts are stored under new.c, the path the status entry carries too.
      if (file.empty() && i + 2 < d.size()) {  // a rename: the old path, then the new
        file = std::string(d[i + 2]);
        i += 2;
      }
      counts[file] = {added, deleted};
    }
  }

  fw::Json working = fw::Json::array();
  for (auto& e : entries) {
    // The status decides which files are listed and the diff only supplies numbers, so a tracked
    // entry without a match keeps null counts.
    if (auto c = counts.find(e.path); c != counts.end()) {
      e.added = c->second.first;
      e.deleted = c->second.second;
    } else if (e.status == "??") {
      e.added = line_count(fs::path(root) / e.path);
    }
    fw::Json w = fw::Json::object();
    w["status"] = e.status;
    w["path"] = e.path;
    w["added"] = e.added ? fw::Json(*e.added) : fw::Json(nullptr);
    w["deleted"] = e.deleted ? fw::Json(*e.deleted) : fw::Json(nullptr);
    working.push_back(std::move(w));
  }

  fw::Json commits = fw::Json::array();
  // Without a first commit git log would fail, so it is not run and the list stays empty.
  if (head && git.run({"log", "-n", std::to_string(kCommits), "-z", "--format=%H%x1f%s%x1f%ct"})) {
    for (auto rec : split_nul(git.last.out)) {
      rec = trim(rec);
      size_t a = rec.find('\x1f');
      size_t b = a == std::string_view::npos ? a : rec.find('\x1f', a + 1);
      if (b == std::string_view::npos) continue;
      fw::Json c = fw::Json::object();
      c["sha"] = std::string(rec.substr(0, a));
      c["subject"] = std::string(rec.substr(a + 1, b - a - 1));
      c["ts"] = std::stol(std::string(rec.substr(b + 1)));
      commits.push_back(std::move(c));
    }
  }

  fw::Json out = fw::Json::object();
  out["ok"] = true;
  out["root"] = root;
  out["branch"] = branch ? fw::Json(*branch) : fw::Json(nullptr);
  // A branch without commits has a name but no head, so it does not count as detached.
  out["detached"] = !branch.has_value() && head.has_value();
  out["head"] = head ? fw::Json(*head) : fw::Json(nullptr);
  out["working"] = std::move(working);
  out["commits"] = std::move(commits);
  return out;
}

}  // namespace daemon_modes
