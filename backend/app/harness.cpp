// zebk-ipc: the headless harness. It builds the same registry and dispatcher
// as the application and speaks JSON lines:
//   in:  {"id":N,"cmd":"...","args":{...},"origin":"..."}   (origin optional,
//        default "zk://localhost/"; "bytes":[..] sends a raw-bytes payload;
//        {"sleep":MS} pauses reading)
//   out: {"id":N,"ok":value} | {"id":N,"err":"text"}
//        {"event":"name","payload":value} for every emitted event
//        {"channel":ID,"frame":{"index":..,"message"|"end":..}}
// At the end of input it waits for every call to be answered, then exits.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "framework/headless/host.h"
#include "framework/panic.h"
#include "app/scheme_line.h"
#include "shell/run.h"

namespace {

std::mutex g_mu;
std::condition_variable g_cv;
int g_pending = 0;

}  // namespace

int main() {
  fw::mark_main_thread();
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

  std::thread reader([host, app] {
    std::string line;
    while (std::getline(std::cin, line)) {
      if (line.empty()) continue;
      fw::Json msg = fw::Json::parse(line, nullptr, false);
      if (msg.is_discarded() || !msg.is_object()) {
        host->write_line(fw::Json{{"id", nullptr}, {"err", "harness: not a JSON object"}});
        continue;
      }
      if (msg.contains("sleep")) {
        std::this_thread::sleep_for(std::chrono::milliseconds(msg["sleep"].get<int>()));
        continue;
      }
      if (harness::is_scheme_line(msg)) {
        {
          std::lock_guard lk(g_mu);
          ++g_pending;
        }
        harness::scheme_request(*app, msg, [host](const fw::Json& out) {
          host->write_line(out);
          std::lock_guard lk(g_mu);
          --g_pending;
          g_cv.notify_all();
        });
        continue;
      }
      fw::Json id = msg.value("id", fw::Json());
      fw::InvokeCall call;
      call.cmd = msg.value("cmd", "");
      if (msg.contains("bytes")) {
        call.payload = msg["bytes"].get<std::vector<uint8_t>>();
      } else {
        call.payload = msg.value("args", fw::Json::object());
      }
      std::optional<std::string> origin = "zk://localhost/";
      if (msg.contains("origin")) origin = msg["origin"].is_string() ? std::optional(msg["origin"].get<std::string>()) : std::nullopt;
      call.webview = std::make_shared<fw::headless::HeadlessWebview>(msg.value("label", "main"), origin);
      {
        std::lock_guard lk(g_mu);
        ++g_pending;
      }
      call.resolver = fw::Resolver([host, id](bool ok, const fw::Json& v) {
        host->write_line(ok ? fw::Json{{"id", id}, {"ok", v}} : fw::Json{{"id", id}, {"err", v}});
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
  std::fflush(stdout);
  std::_Exit(host->exit_code().value_or(0));
}
