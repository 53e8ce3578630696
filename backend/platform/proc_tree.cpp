/*
 * Keeps a cache of each process's parent and name, and brings it up to date around the roots asked
 * for. A snapshot lists the running ids, drops the ended ones, reads new or orphaned ones, then
 * re-reads the roots' ancestors and descendants until the tree stops changing or the rounds run
 * out. The lock is held for the whole snapshot, so concurrent callers wait for each other and
 * `refresh` can change the state it is given without locking.
 */
#include "platform/proc_tree.h"

#include <fcntl.h>
#include <unistd.h>

#include <unordered_set>
#include <vector>

namespace platform {

ProcessTracker::ProcessTracker(std::filesystem::path proc_root, std::chrono::milliseconds idle,
                               std::chrono::milliseconds max_age)
    : proc_root_(std::move(proc_root)), idle_(idle), max_age_(max_age) {}

size_t ProcessTracker::last_reads() const { return state_.lock_ignore_poison()->reads; }

fw::Result<bool> ProcessTracker::refresh(State& s, int proc_fd, uint32_t pid) {
  ++s.reads;
  auto p = read_process(proc_fd, pid);
  if (!p.ok()) return fw::err(p.error());
  if (!*p) {
    s.known.erase(pid);
    return false;
  }
  s.known[pid] = Entry{(*p)->first, std::move((*p)->second)};
  return true;
}

fw::Result<ProcessTable> ProcessTracker::snapshot_around(uint32_t root) {
  return snapshot_around(std::vector<uint32_t>{root});
}

fw::Result<ProcessTable> ProcessTracker::snapshot_around(const std::vector<uint32_t>& roots) {
  auto guard = state_.lock_ignore_poison();
  if (state_.is_poisoned()) {
    // The cache is only a saving: forget what the failed snapshot left.
    *guard = State{};
    state_.clear_poison();
  }
  State& st = *guard;
  auto& known = st.known;
  int proc_fd = open(proc_root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (proc_fd < 0) return fw::err("process query unavailable");
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{proc_fd};
  st.reads = 0;

  auto ids = list_process_ids(proc_fd);
  if (!ids.ok()) return fw::err(ids.error());
  std::unordered_set<uint32_t> running(ids->begin(), ids->end());
  auto now = std::chrono::steady_clock::now();
  // Polling every 3 seconds never reaches the default idle limit of 5, so the age limit is what
  // forces a full read then. Clearing the cache is enough to cause one, because every listed id
  // then counts as new.
  bool full = known.empty() || now - st.last_snapshot > idle_ || now - st.last_full > max_age_;
  if (full) {
    known.clear();
    st.last_full = now;
  }
  st.last_snapshot = now;
  for (auto it = known.begin(); it != known.end();)
    it = running.count(it->first) ? std::next(it) : known.erase(it);
  std::unordered_set<uint32_t> fresh;
  for (uint32_t pid : *ids) {
    // Parent 0 is not a listed process; without the exemption, entries with that parent would be
    // read again on every snapshot.
    auto it = known.find(pid);
    // New processes, and those whose parent has ended (they were re-parented).
    bool stale = it == known.end() || (it->second.ppid != 0 && !running.count(it->second.ppid));
    if (stale) {
      ZK_TRY(refresh(st, proc_fd, pid));
      // Ids in `fresh` are not read again in this snapshot, which keeps the later rounds cheap.
      fresh.insert(pid);
    }
  }

  // Re-read each root's line of ancestors and whole subtree: their names may
  // have changed by exec since they were read. Repeat while that reveals new
  // members (a fresh parent can move a process under a root).
  for (int round = 0; round < 4; ++round) {
    // Rebuilt each round because the reads of the round before may have changed parents.
    std::unordered_map<uint32_t, std::vector<uint32_t>> children;
    for (const auto& [pid, e] : known) children[e.ppid].push_back(pid);
    std::vector<uint32_t> wanted;
    // `listed` stops an id from being queued twice, while `visited` belongs to the walk down
    // alone. An ancestor of one root may be a root itself, and being listed already must not keep
    // its children from being walked.
    std::unordered_set<uint32_t> listed, visited;
    auto want = [&](uint32_t pid) {
      if (listed.insert(pid).second) wanted.push_back(pid);
    };
    std::vector<uint32_t> stack;
    for (uint32_t root : roots) {
      std::unordered_set<uint32_t> line{root};
      for (uint32_t up = root; known.count(up);) {
        want(up);
        up = known.at(up).ppid;
        // Entries read at different times could form a loop of parents; meeting an id twice ends
        // the climb.
        if (!line.insert(up).second) break;
      }
      if (visited.insert(root).second) stack.push_back(root);
    }
    while (!stack.empty()) {
      uint32_t cur = stack.back();
      stack.pop_back();
      auto c = children.find(cur);
      if (c == children.end()) continue;
      for (uint32_t child : c->second)
        if (visited.insert(child).second) {
          want(child);
          stack.push_back(child);
        }
    }
    bool changed = false;
    for (uint32_t pid : wanted) {
      if (!fresh.insert(pid).second) continue;
      // Only a changed parent or a vanished process alters the tree, so a new name alone does not
      // call for another round.
      uint32_t before = known.count(pid) ? known.at(pid).ppid : 0;
      ZK_TRY(refresh(st, proc_fd, pid));
      if (!known.count(pid) || known.at(pid).ppid != before) changed = true;
    }
    if (!changed) break;
  }

  ProcessTable table;
  for (const auto& [pid, e] : known) {
    table.parent[pid] = e.ppid;
    table.name[pid] = e.name;
  }
  if (table.parent.empty()) return fw::err("empty process query");
  return table;
}

// The static is built on the first call, and that is thread-safe; sharing it lets one caller's
// reads serve the others.
ProcessTracker& process_tracker() {
  static ProcessTracker tracker;
  return tracker;
}

}  // namespace platform
