#include "terminal/session_input.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "framework/log.h"
#include "framework/pool.h"

namespace terminal {
namespace {
constexpr std::string_view kTarget = "zeb_korvane_desktop_lib::terminal";
}

struct TabInput::Shared {
  platform::pty::Writer writer;
  fw::Fd wake;  // eventfd: a push or the stop interrupts a waiting write
  std::string tab_id;
  mutable std::mutex mu;
  std::deque<std::string> queue;
  size_t pending = 0;
  bool stopping = false;
  std::optional<std::string> failure;  // reported by the next push

  Shared(platform::pty::Writer w, fw::Fd e, std::string id)
      : writer(std::move(w)), wake(std::move(e)), tab_id(std::move(id)) {}

  void signal() const {
    uint64_t one = 1;
    ssize_t r;
    do r = ::write(wake.get(), &one, sizeof one);
    while (r < 0 && errno == EINTR);
  }
  void drain_wake() const {
    uint64_t n;
    ssize_t r;
    do r = ::read(wake.get(), &n, sizeof n);
    while (r < 0 && errno == EINTR);
  }
  // Blocks until a push or the stop.
  void wait_wake() const {
    pollfd p{wake.get(), POLLIN, 0};
    while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
    }
    drain_wake();
  }

  void run() {
    for (;;) {
      std::string chunk;
      {
        std::unique_lock lk(mu);
        if (stopping) return;
        if (queue.empty()) {
          lk.unlock();
          wait_wake();
          continue;
        }
        chunk = std::move(queue.front());
        queue.pop_front();
      }
      size_t off = 0;
      while (off < chunk.size()) {
        auto n = writer.write_some(chunk.data() + off, chunk.size() - off, wake.get());
        std::lock_guard lk(mu);
        if (stopping) return;
        if (!n) {
          fail(n.error(), chunk.size() - off);
          break;
        }
        if (*n == 0) {
          drain_wake();  // woken by a push: keep writing this chunk first
          continue;
        }
        off += *n;
        pending -= *n;
      }
    }
  }

  // Called with `mu` held: everything not yet written is dropped and counted.
  void fail(const std::string& error, size_t unwritten_of_chunk) {
    size_t dropped = unwritten_of_chunk;
    for (auto& q : queue) dropped += q.size();
    queue.clear();
    pending = 0;
    zlog::warn(kTarget, "terminal input write failed ({}): {}; {} bytes not delivered", tab_id, error, dropped);
    failure = fmt::format("터미널 입력 전달 실패: {} (전달되지 않은 입력 {}바이트)", error, dropped);
  }
};

fw::Result<std::unique_ptr<TabInput>> TabInput::start(platform::pty::Writer writer, std::string tab_id) {
  int efd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (efd < 0) return fw::err(std::strerror(errno));
  auto s = std::make_shared<Shared>(std::move(writer), fw::Fd(efd), std::move(tab_id));
  try {
    fw::spawn_thread("term-writer", [s] { s->run(); }).detach();
  } catch (const std::exception& e) {
    return fw::err(e.what());
  }
  return std::unique_ptr<TabInput>(new TabInput(std::move(s)));
}

TabInput::~TabInput() {
  {
    std::lock_guard lk(s_->mu);
    s_->stopping = true;
    s_->queue.clear();
    s_->pending = 0;
  }
  s_->signal();
}

fw::Status TabInput::push(std::string bytes) {
  std::lock_guard lk(s_->mu);
  if (s_->failure) {
    std::string f = std::move(*s_->failure);
    s_->failure.reset();
    return fw::err(std::move(f));
  }
  if (bytes.empty()) return {};
  if (s_->pending > 0 && s_->pending + bytes.size() > kQueueLimit)
    return fw::err(fmt::format(
        "터미널이 입력을 받지 않고 있습니다: 보내지 못한 입력 {}바이트가 대기 중이라 이번 입력 {}바이트는 보내지 않았습니다",
        s_->pending, bytes.size()));
  if (s_->pending == 0) {
    // Nothing is waiting or being written: what the terminal takes now goes
    // from this thread, so a typed key does not wait for the writer thread
    // to wake. A failure here is left to the writer thread, which reports it.
    auto n = s_->writer.try_write(bytes.data(), bytes.size());
    if (n && *n == bytes.size()) return {};
    if (n && *n > 0) bytes.erase(0, *n);
  }
  s_->pending += bytes.size();
  s_->queue.push_back(std::move(bytes));
  s_->signal();
  return {};
}

size_t TabInput::pending() const {
  std::lock_guard lk(s_->mu);
  return s_->pending;
}

}  // namespace terminal
