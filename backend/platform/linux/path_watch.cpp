#include "platform/linux/path_watch.h"

#include <limits.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include <fmt/format.h>

namespace platform {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kEntries = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
// A file written in place (also through a descriptor kept open), truncated,
// or given other modes, times or links: its stat changes.
constexpr uint32_t kContent = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE;
// The watched folder itself removed or renamed away: the watch must follow
// the path, not the folder.
constexpr uint32_t kSelf = IN_DELETE_SELF | IN_MOVE_SELF;

// Quiet this long ends a burst; a writer that never pauses is cut off at the
// cap so its changes are still reported.
constexpr auto kSettle = std::chrono::milliseconds(150);
constexpr auto kSettleCap = std::chrono::seconds(1);
// As the kernel resolves paths (ELOOP).
constexpr int kMaxLinks = 40;

struct Need {
  std::string name;
  uint32_t mask;
};
using Plan = std::map<fs::path, std::vector<Need>>;

// The folders `path` needs watched now: the one that holds it, or the
// nearest existing ancestor while a folder on the way is missing.
void plan_path(const fs::path& path, Plan& plan, int links_left) {
  std::vector<std::string> parts;
  for (const auto& part : path.relative_path()) {
    if (!part.empty()) parts.push_back(part.native());
  }
  fs::path dir = path.root_path();
  for (size_t i = 0; i < parts.size(); ++i) {
    const std::string& name = parts[i];
    const bool last = i + 1 == parts.size();
    const fs::path next = dir / name;
    struct stat st {};
    if (::lstat(next.c_str(), &st) != 0) {
      plan[dir].push_back({name, kEntries});
      return;
    }
    if (S_ISLNK(st.st_mode)) {
      // The link may be replaced; what it points at is watched on its own.
      plan[dir].push_back({name, kEntries});
      char target[PATH_MAX];
      const ssize_t n = ::readlink(next.c_str(), target, sizeof target);
      if (n <= 0 || links_left == 0) return;
      fs::path resolved = dir / std::string(target, static_cast<size_t>(n));
      for (size_t j = i + 1; j < parts.size(); ++j) resolved /= parts[j];
      plan_path(resolved.lexically_normal(), plan, links_left - 1);
      return;
    }
    if (last) {
      plan[dir].push_back({name, kEntries | kContent});
      // A folder's own stat also changes when entries come or go (its own
      // attributes are seen from the folder above).
      if (S_ISDIR(st.st_mode)) plan[next].push_back({"", kEntries});
      return;
    }
    if (!S_ISDIR(st.st_mode)) {
      plan[dir].push_back({name, kEntries});
      return;
    }
    dir = next;
  }
}

int poll_ms(Clock::duration left) {
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return static_cast<int>(std::clamp<int64_t>(ms, 0, INT_MAX));
}

}  // namespace

fw::Result<std::unique_ptr<PathWatch>> PathWatch::open(std::vector<fs::path> paths) {
  fw::Fd inotify(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!inotify) return fw::err(fw::ErrorKind::Io, fmt::format("inotify_init1: {}", std::strerror(errno)));
  fw::Fd wakeup(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (!wakeup) return fw::err(fw::ErrorKind::Io, fmt::format("eventfd: {}", std::strerror(errno)));
  for (auto& p : paths) {
    std::error_code ec;
    auto abs = fs::absolute(p, ec);
    p = (ec ? p : abs).lexically_normal();
  }
  std::unique_ptr<PathWatch> w(new PathWatch(std::move(inotify), std::move(wakeup), std::move(paths)));
  w->rearm();
  return w;
}

PathWatch::PathWatch(fw::Fd inotify, fw::Fd wakeup, std::vector<fs::path> paths)
    : inotify_(std::move(inotify)), wakeup_(std::move(wakeup)), paths_(std::move(paths)) {}

PathWatch::~PathWatch() = default;

void PathWatch::rearm() {
  std::map<int, Watch> next;
  std::vector<int> added;  // also by attempts given up
  bool complete = true;
  // A folder may vanish between the plan and its watch: plan again, since
  // nothing may be watching the folder above it yet.
  for (int attempt = 0; attempt < 3; ++attempt) {
    Plan plan;
    for (const auto& p : paths_) plan_path(p, plan, kMaxLinks);
    next.clear();
    complete = true;
    bool vanished = false;
    for (auto& [dir, needs] : plan) {
      uint32_t mask = kSelf | IN_ONLYDIR;
      for (const auto& n : needs) mask |= n.mask;
      const int wd = ::inotify_add_watch(inotify_.get(), dir.c_str(), mask);
      if (wd < 0) {
        if (errno == ENOENT || errno == ENOTDIR) vanished = true;
        else complete = false;  // ENOSPC (the user's watches used up), EACCES
        continue;
      }
      added.push_back(wd);
      auto [it, fresh] = next.try_emplace(wd, Watch{dir, {}});
      // Two paths to one folder (a link): the watch serves both.
      if (!fresh) ::inotify_add_watch(inotify_.get(), dir.c_str(), mask | IN_MASK_ADD);
      for (auto& n : needs) it->second.interests.push_back({std::move(n.name), n.mask});
    }
    if (!vanished) break;
    if (attempt == 2) complete = false;
  }
  for (const auto& [wd, watch] : watches_) added.push_back(wd);
  std::sort(added.begin(), added.end());
  added.erase(std::unique(added.begin(), added.end()), added.end());
  for (int wd : added) {
    if (!next.count(wd)) ::inotify_rm_watch(inotify_.get(), wd);
  }
  watches_ = std::move(next);
  complete_ = complete;
}

bool PathWatch::relevant(int wd, uint32_t mask, const char* name) const {
  auto it = watches_.find(wd);
  if (it == watches_.end()) return false;  // a watch already dropped
  if (mask & (IN_IGNORED | kSelf)) return true;
  for (const auto& i : it->second.interests) {
    if (i.name.empty()) {
      if (name && (mask & kEntries)) return true;
    } else if (name && i.name == name && (mask & i.mask)) {
      return true;
    }
  }
  return false;
}

bool PathWatch::drain() {
  alignas(inotify_event) char buf[16 * 1024];
  bool any = false;
  for (;;) {
    const ssize_t n = ::read(inotify_.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return any;
    for (ssize_t off = 0; off < n;) {
      const auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
      // An overflowed queue lost events: anything may have changed.
      if ((ev->mask & IN_Q_OVERFLOW) || relevant(ev->wd, ev->mask, ev->len ? ev->name : nullptr)) any = true;
      off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
    }
  }
}

PathWatch::Wake PathWatch::wait(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) {
      // A caller's slow look may follow a missed event: point the watches
      // where the folders are now, and try again those that failed.
      rearm();
      return Wake::TimedOut;
    }
    pollfd fds[2] = {{inotify_.get(), POLLIN, 0}, {wakeup_.get(), POLLIN, 0}};
    const int r = ::poll(fds, 2, poll_ms(left));
    if (r < 0 && errno != EINTR) {
      // Not a busy loop for the caller when poll keeps failing.
      std::this_thread::sleep_until(deadline);
      return Wake::TimedOut;
    }
    if (r <= 0) continue;
    if (fds[1].revents) {
      uint64_t v;
      while (::read(wakeup_.get(), &v, sizeof v) > 0) {
      }
      return Wake::Interrupted;
    }
    ++wakes_;
    if (!drain()) continue;
    const auto cap = Clock::now() + kSettleCap;
    while (Clock::now() < cap) {
      pollfd p{inotify_.get(), POLLIN, 0};
      const int s = ::poll(&p, 1, poll_ms(std::min<Clock::duration>(kSettle, cap - Clock::now())));
      if (s < 0 && errno == EINTR) continue;
      if (s <= 0) break;
      ++wakes_;
      drain();
    }
    // Folders made or removed in the burst are followed now, before the
    // caller looks: what changes after the look wakes the next wait.
    rearm();
    ++changes_;
    return Wake::Changed;
  }
}

void PathWatch::interrupt() {
  const uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(wakeup_.get(), &one, sizeof one);
}

}  // namespace platform
