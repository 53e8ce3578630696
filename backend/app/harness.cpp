// zebk-ipc: the headless harness. It builds the same registry, command edge
// and dispatcher as the application and speaks JSON lines:
//   in:  {"id":N,"cmd":"...","args":{...},"label":"main","origin":"..."}
//        "label" is the calling window (default "main"), "origin" the URL of
//        the calling page (default the application's own page,
//        "zk://localhost/"); "bytes":[..] sends a raw-bytes payload;
//        {"sleep":MS} pauses reading
//        {"view":"main","url":"https://..."} makes the view of that label
//        show another URL from now on ("url":null: none readable);
//        {"closeView":"main"} removes it; {"refuseChannel":ID} makes the
//        page refuse that channel's frames (as a page that went away)
//   out: {"id":N,"ok":value} | {"id":N,"err":"text"}
//        {"event":"name","payload":value} for every emitted event
//        {"channel":ID,"frame":{"index":..,"message"|"end":..}}
// Every call passes the capability check and the origin guard exactly as a
// page's call in the window does. The control socket is served as in the
// application (the MCP script written first); the harness's client plays
// the page, answering "control-ping" with control_take and control_respond.
// At the end of input it waits for every call to be answered, then exits.
// A daemon it started (restart_daemon) ends with it, as at the application's
// quit, also when it is stopped by SIGTERM, SIGINT or SIGHUP.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "framework/allocator.h"
#include "framework/headless/host.h"
#include "framework/page_protocol.h"
#include "framework/panic.h"
#include "framework/pool.h"
#include "app/scheme_line.h"
#include "control/control_socket.h"
#include "setup/daemon_state.h"
#include "shell/exit_handler.h"
#include "shell/run.h"

namespace {

std::mutex g_mu;
std::condition_variable g_cv;
int g_pending = 0;

constexpr int64_t kMaxSleepMs = 60'000;

// A line's own fields, type-checked; the call itself is read by the edge's
// page-call parser.
struct Line {
  fw::Json id;
  std::optional<int64_t> sleep_ms;
  std::string label = "main";
  std::string origin = "zk://localhost/";
  fw::PageCall call;
};

fw::Result<Line> read_line(const fw::Json& msg) {
  Line l;
  if (auto it = msg.find("id"); it != msg.end()) {
    if (!it->is_null() && !it->is_number() && !it->is_string()) return fw::err("harness: id must be a number or a string");
    l.id = *it;
  }
  if (auto it = msg.find("sleep"); it != msg.end()) {
    if (!it->is_number_integer() || it->get<int64_t>() < 0 || it->get<int64_t>() > kMaxSleepMs)
      return fw::err("harness: sleep must be a whole number of milliseconds from 0 to 60000");
    l.sleep_ms = it->get<int64_t>();
    return l;
  }
  if (auto it = msg.find("label"); it != msg.end()) {
    if (!it->is_string()) return fw::err("harness: label must be a string");
    l.label = it->get<std::string>();
  }
  if (auto it = msg.find("origin"); it != msg.end()) {
    if (!it->is_string()) return fw::err("harness: origin must be a string");
    l.origin = it->get<std::string>();
  }
  if (auto it = msg.find("args"); it != msg.end() && msg.contains("bytes"))
    return fw::err("harness: give args or bytes, not both");
  auto call = fw::parse_page_call(msg);
  if (!call) return fw::err(call.error());
  l.call = std::move(*call);
  return l;
}

// Lines that change what the host reports of its pages; true when `msg` was
// one (answered with an error line when malformed).
bool host_line(fw::headless::HeadlessHost& host, const fw::Json& msg) {
  auto bad = [&](const char* text) {
    host.write_line(fw::Json{{"id", nullptr}, {"err", text}});
    return true;
  };
  if (auto it = msg.find("refuseChannel"); it != msg.end()) {
    if (!it->is_number_unsigned()) return bad("harness: refuseChannel must be a channel id");
    host.refuse_channel(it->get<uint64_t>());
    return true;
  }
  if (auto it = msg.find("closeView"); it != msg.end()) {
    if (!it->is_string()) return bad("harness: closeView must be a label");
    host.close_view(it->get<std::string>());
    return true;
  }
  if (auto it = msg.find("view"); it != msg.end() && !msg.contains("cmd")) {
    auto url = msg.find("url");
    if (!it->is_string() || url == msg.end() || !(url->is_string() || url->is_null()))
      return bad("harness: give view a label and url a string or null");
    host.set_view_url(it->get<std::string>(),
                      url->is_null() ? std::nullopt : std::optional<std::string>(url->get<std::string>()));
    return true;
  }
  return false;
}

// Ends the daemon this process supervises, then the process. The launch lock
// is kept to the end, so that no restart still in flight starts another one
// after the last was stopped.
[[noreturn]] void exit_without_daemon(fw::App& app, int code) {
  if (auto state = app.shared_state<daemon_sv::DaemonState>()) {
    state->launch.lock();
    if (auto child = state->take_child()) exit_handler::stop_daemon(std::move(*child));
  }
  std::fflush(stdout);
  std::_Exit(code);
}

}  // namespace

int main() {
  fw::tune_allocator();
  fw::mark_main_thread();
  // Lines arrive through std::cin only; kept in step with C stdio, every
  // byte of a large line would be a separate getc.
  std::ios::sync_with_stdio(false);
  // Blocked before any thread starts, so every thread inherits the mask and
  // only the waiter below takes these signals (children get a clean mask).
  sigset_t ending;
  sigemptyset(&ending);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&ending, sig);
  pthread_sigmask(SIG_BLOCK, &ending, nullptr);
  auto host_owned = std::make_unique<fw::headless::HeadlessHost>([](const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  });
  auto* host = host_owned.get();
  run::Options opts;
  opts.log_to_stdout = false;
  opts.run_setup_hook = false;
  auto built = run::build(std::move(host_owned), opts);
  if (!built) {
    std::fprintf(stderr, "%s\n", built.error().c_str());
    return 1;
  }
  auto app = built.value();
  control::start(*app);
  fw::spawn_thread("harness-signals", [app, ending] {
    int sig = 0;
    while (sigwait(&ending, &sig) != 0) {
    }
    exit_without_daemon(*app, 128 + sig);
  }).detach();

  std::thread reader([host, app] {
    // One listener registry per window, as each window shows one page.
    std::map<std::string, std::shared_ptr<fw::PageListeners>> listeners;
    std::string text;
    while (std::getline(std::cin, text)) {
      if (text.empty()) continue;
      auto msg = fw::parse_message(text);
      if (msg && !msg->is_object()) msg = fw::err("harness: not a JSON object");
      if (!msg) {
        host->write_line(fw::Json{{"id", nullptr}, {"err", msg.error()}});
        continue;
      }
      if (host_line(*host, *msg)) continue;
      if (harness::is_scheme_line(*msg)) {
        {
          std::lock_guard lk(g_mu);
          ++g_pending;
        }
        harness::scheme_request(*app, *msg, [host](const fw::Json& out) {
          host->write_line(out);
          std::lock_guard lk(g_mu);
          --g_pending;
          g_cv.notify_all();
        });
        continue;
      }
      auto line = read_line(*msg);
      if (!line) {
        fw::Json id = msg->contains("id") ? (*msg)["id"] : fw::Json();
        if (!id.is_null() && !id.is_number() && !id.is_string()) id = nullptr;
        host->write_line(fw::Json{{"id", id}, {"err", line.error()}});
        continue;
      }
      if (line->sleep_ms) {
        std::this_thread::sleep_for(std::chrono::milliseconds(*line->sleep_ms));
        continue;
      }
      auto& ls = listeners[line->label];
      if (!ls) ls = std::make_shared<fw::PageListeners>();
      fw::InvokeCall call;
      call.cmd = std::move(line->call.cmd);
      call.payload = std::move(line->call.payload);
      call.webview = std::make_shared<fw::headless::HeadlessWebview>(line->label, line->origin, ls);
      {
        std::lock_guard lk(g_mu);
        ++g_pending;
      }
      fw::Json id = line->id;
      call.resolver = fw::Resolver([host, id](bool ok, const fw::Json& v) {
        host->write_answer(id, ok, v);
        std::lock_guard lk(g_mu);
        --g_pending;
        g_cv.notify_all();
      });
      // Calls are delivered on the main thread, as in the application.
      host->run_on_main([app, call = std::move(call)]() mutable { app->invoke(std::move(call)); });
    }
    host->run_on_main([] {});
    std::unique_lock lk(g_mu);
    g_cv.wait(lk, [] { return g_pending == 0; });
    host->stop();
  });
  app->run([](fw::App& a, fw::RunEvent& ev) { run::on_run_event(a, ev); });
  reader.join();
  exit_without_daemon(*app, host->exit_code().value_or(0));
}
