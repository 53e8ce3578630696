#include "terminal/term_meta_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace term_meta {

std::optional<std::string> output_within(const Command& cmd, unsigned seconds, size_t max_output) {
  int pipefd[2];
  if (pipe2(pipefd, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, pipefd[1], 1);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Its own process group, so a time-out can stop whatever it started too.
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);

  std::vector<char*> argv{const_cast<char*>(cmd.program.c_str())};
  for (const auto& a : cmd.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : cmd.env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  pid_t pid = -1;
  int rc = posix_spawn(&pid, cmd.program.c_str(), &fa, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  close(pipefd[1]);
  if (rc != 0) {
    close(pipefd[0]);
    return std::nullopt;
  }

  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds) + std::chrono::milliseconds(500);
  std::string out;
  bool eof = false, exited = false, failed = false;
  char buf[65536];
  while (!(eof && exited)) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) {
      failed = true;
      break;
    }
    if (!eof) {
      pollfd p{pipefd[0], POLLIN, 0};
      int r = poll(&p, 1, static_cast<int>(std::min<long long>(left, 20)));
      if (r < 0 && errno != EINTR) {
        failed = true;
        break;
      }
      if (r > 0) {
        ssize_t n = read(pipefd[0], buf, sizeof buf);
        if (n < 0 && errno != EINTR && errno != EAGAIN) {
          failed = true;
          break;
        }
        if (n == 0) eof = true;
        if (n > 0) out.append(buf, static_cast<size_t>(n));
        if (out.size() > max_output) {
          failed = true;
          break;
        }
      }
    } else {
      usleep(20'000);
    }
    if (!exited) {
      int status = 0;
      pid_t w = waitpid(pid, &status, WNOHANG);
      if (w == pid) exited = true;
      else if (w < 0 && errno != EINTR) {
        failed = true;
        break;
      }
    }
  }
  close(pipefd[0]);
  if (failed) {
    kill(-pid, SIGKILL);
    if (!exited) waitpid(pid, nullptr, 0);
    return std::nullopt;
  }
  return out;
}

}  // namespace term_meta
