#include "platform/inherited_children.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <thread>

#include "framework/pool.h"
#include "platform/proc_table.h"

namespace platform {

std::vector<pid_t> children_of(pid_t parent, const std::filesystem::path& proc_root) {
  std::vector<pid_t> out;
  // The kernel lists each thread's children: a few small reads instead of
  // the whole process table, which stays the way when that list is missing.
  std::error_code ec;
  std::filesystem::directory_iterator tasks(proc_root / std::to_string(parent) / "task", ec);
  bool listed = false;
  for (; !ec && tasks != std::filesystem::directory_iterator(); tasks.increment(ec)) {
    std::ifstream children(tasks->path() / "children");
    if (!children) continue;
    listed = true;
    for (pid_t pid; children >> pid;) out.push_back(pid);
  }
  if (listed) return out;
  auto table = read_process_table(proc_root);
  if (!table) return out;
  for (const auto& [pid, ppid] : table->parent)
    if (ppid == static_cast<uint32_t>(parent)) out.push_back(static_cast<pid_t>(pid));
  return out;
}

void reap_inherited_children() {
  auto pending = children_of(::getpid());
  if (pending.empty()) return;
  fw::spawn_thread("reap-inherited", [pending]() mutable {
    auto pause = std::chrono::milliseconds(100);
    while (!pending.empty()) {
      std::erase_if(pending, [](pid_t pid) {
        int status = 0;
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        return r == pid || (r < 0 && errno == ECHILD);
      });
      if (pending.empty()) break;
      std::this_thread::sleep_for(pause);
      // A child that ignores its hang-up may live on for long: poll it rarely.
      pause = std::min(pause * 2, std::chrono::milliseconds(5000));
    }
  }).detach();
}

}  // namespace platform
