#include "terminal/session_pipeline.h"

#include <thread>

#include "framework/log.h"
#include "framework/pool.h"
#include "terminal/session_base64.h"
#include "terminal/session_channel.h"
#include "terminal/terminal_state.h"

namespace terminal {
namespace {

constexpr std::string_view kTarget = "zeb_korvane_desktop_lib::terminal";

using Chunk = std::string;
using Channel = BoundedChannel<Chunk>;

// How the reader ended. Stays Abnormal when the thread died by a panic.
struct ReaderOutcome {
  enum Kind { Abnormal, Normal, Failed } kind = Abnormal;
};

void run_reader(ReadFn& read, Channel& ch, ReaderOutcome& outcome) {
  // Left uninitialised: a quiet tab's reads touch only the first page of it.
  std::unique_ptr<char[]> buf(new char[kReadChunk]);
  for (;;) {
    size_t n = 0;
    auto r = read(buf.get(), kReadChunk, n);
    if (!r) {
      zlog::warn(kTarget, "PTY output read failed: {}", r.error());
      outcome.kind = ReaderOutcome::Failed;
      return;
    }
    if (*r == platform::pty::ReadEnd::Closed) break;
    if (!ch.send(Chunk(buf.get(), n))) break;
  }
  outcome.kind = ReaderOutcome::Normal;
}

// A failed emit loses only the event: the batch is in the scrollback.
template <class Send>
void emit_guarded(const TabThreads& tab, const char* event, Send&& send) {
  try {
    send();
  } catch (const std::exception& e) {
    zlog::warn(kTarget, "{} emit failed ({}): {}", event, tab.id, e.what());
  }
}

void emit_safely(const TabThreads& tab, const char* event, const fw::Json& payload) {
  emit_guarded(tab, event, [&] { tab.emit(event, payload); });
}

void emit_output(const TabThreads& tab, uint64_t seq, const std::string& batch) {
  if (!tab.emit_bytes) {
    emit_safely(tab, "term-output", output_event(tab.id, seq, batch));
    return;
  }
  emit_guarded(tab, "term-output", [&] {
    fw::Json payload = fw::Json::object();
    payload["id"] = tab.id;
    payload["seq"] = seq;
    tab.emit_bytes("term-output", payload, "data", batch, [&] { return output_event(tab.id, seq, batch); });
  });
}

void run_emitter(const TabThreads& tab, Channel& ch, fw::Mutex<Scrollback>& scrollback) {
  using Clock = std::chrono::steady_clock;
  std::string batch;
  batch.reserve(kBatchTarget + kReadChunk);
  Clock::time_point last_sent{};
  int rapid = 0;  // batches in a row that each came within kBusyGap of the last
  while (auto first = ch.recv()) {
    // A chunk as large as a batch is one already: no copy.
    if (first->size() >= kBatchTarget)
      batch.swap(*first);
    else
      batch.assign(*first);
    const auto start = Clock::now();
    rapid = start - last_sent < kBusyGap ? rapid + 1 : 0;
    const bool busy = rapid >= kBusyStreak;
    const auto deadline = start + kCoalesceWait;
    while (batch.size() < kBatchTarget) {
      auto more = ch.try_recv();
      if (!more && busy) more = ch.recv_until(deadline);
      if (!more) break;
      batch += *more;
    }
    // Outside the gate's lock: closing the tab must not wait for a slow page.
    if (tab.await_room) tab.await_room();
    uint64_t seq = 0;
    if (auto g = scrollback.lock()) seq = (*g)->append(batch);
    bool reported = false;
    tab.gate->report([&] {
      emit_output(tab, seq, batch);
      reported = true;
    });
    if (reported) {
      tab.gate->flow.sent(seq, batch.size());
      // Holding back here fills the channel, and then the reader stops.
      tab.gate->flow.wait_for_room();
    }
    last_sent = Clock::now();
  }
}

// The reader failed: mark this tab's session (only this generation of it)
// and tell the front end that its output stopped.
void report_stopped_output(const TabThreads& tab) {
  auto state = tab.state.lock();
  if (!state) return;
  bool marked = false;
  {
    auto g = state->sessions.lock();
    if (!g) return;
    auto it = (*g)->find(tab.id);
    if (it != (*g)->end() && it->second->generation == tab.generation) {
      it->second->output_stopped = true;
      marked = true;
    }
  }
  if (marked) emit_safely(tab, "term-exit", exit_event(tab.id, std::nullopt));
}

}  // namespace

fw::Json output_event(const std::string& id, uint64_t seq, std::string_view data) {
  fw::Json j = fw::Json::object();
  j["id"] = id;
  j["seq"] = seq;
  j["data"] = base64_encode(data);
  return j;
}

fw::Json exit_event(const std::string& id, std::optional<uint32_t> code) {
  fw::Json j = fw::Json::object();
  j["id"] = id;
  j["code"] = code ? fw::Json(*code) : fw::Json(nullptr);
  return j;
}

fw::Status spawn_reader(const TabThreads& tab, ReadFn read, SharedScrollback scrollback) {
  auto ch = std::make_shared<Channel>(kChannelChunks, kChannelBytes);
  auto outcome = std::make_shared<ReaderOutcome>();
  std::thread reader;
  try {
    reader = fw::spawn_thread("term-reader", [ch, outcome, read = std::move(read)]() mutable {
      struct CloseOnExit {
        Channel& ch;
        ~CloseOnExit() { ch.close_sender(); }
      } closer{*ch};
      run_reader(read, *ch, *outcome);
    });
  } catch (const std::exception& e) {
    return fw::err(e.what());
  }
  auto reader_handle = std::make_shared<std::thread>(std::move(reader));
  try {
    fw::spawn_thread("term-emitter", [tab, ch, outcome, scrollback, reader_handle] {
      // On a panic below: the receiver closes first (a waiting reader then
      // ends by itself), then the reader is let go instead of joined.
      struct DetachOnExit {
        std::thread& t;
        ~DetachOnExit() {
          if (t.joinable()) t.detach();
        }
      } detacher{*reader_handle};
      struct CloseOnExit {
        Channel& ch;
        ~CloseOnExit() { ch.close_receiver(); }
      } closer{*ch};
      run_emitter(tab, *ch, *scrollback);
      reader_handle->join();
      if (outcome->kind == ReaderOutcome::Failed) report_stopped_output(tab);
    }).detach();
  } catch (const std::exception& e) {
    // Without an emitter the reader sees the channel closed and ends.
    ch->close_receiver();
    reader_handle->detach();
    return fw::err(e.what());
  }
  return {};
}

fw::Status spawn_waiter(const TabThreads& tab, WaitFn wait) {
  try {
    fw::spawn_thread("term-waiter", [tab, wait = std::move(wait)]() mutable {
      std::optional<uint32_t> code = wait();
      wait = nullptr;  // the child handle goes with it
      auto state = tab.state.lock();
      if (!state) return;
      std::unique_ptr<Session> removed;
      {
        auto g = state->sessions.lock();
        if (!g) return;
        auto it = (*g)->find(tab.id);
        if (it != (*g)->end() && it->second->generation == tab.generation) {
          removed = std::move(it->second);
          (*g)->erase(it);
        }
      }
      if (!removed) return;
      removed.reset();
      emit_safely(tab, "term-exit", exit_event(tab.id, code));
    }).detach();
  } catch (const std::exception& e) {
    return fw::err(e.what());
  }
  return {};
}

}  // namespace terminal
