/*
 * Adds commands and a URI scheme with which end-to-end tests look into and drive the running
 * desktop application. main calls install() in test builds only, before the host is handed to
 * run::run. Each command pairs a spec (name, run mode, arguments) with a function that reads its
 * arguments from run::Call and answers with JSON or an error. Those that stream or flood start a
 * detached thread and answer without waiting for it, while the window and opener commands fetch
 * the desktop services from the app's shared state and fail with an error where the host has none.
 */
#include "app/test_support.h"

#include <algorithm>

#include "framework/desktop.h"
#include "framework/gtk/host.h"
#include "framework/pool.h"
#include "framework/command.h"
#include "config/app_config.h"
#include "terminal/session_base64.h"

namespace app_test {

// `host` is used only during this call, for the scheme at the end; no function registered here
// keeps the reference, as main moves the host away afterwards.
void install(fw::gtk::GtkHost& host) {
  using run::ArgSpec;
  using run::ArgType;
  run::register_test_command(
      {"zk_test_echo", run::RunMode::Sync, {ArgSpec{"value", ArgType::Any, true, nullptr}}},
      [](run::Call& c) -> fw::Result<fw::Json> {
        fw::Json out = fw::Json::object();
        out["value"] = c.arg("value");
        out["label"] = c.webview->label();
        auto u = c.webview->url();
        // The same member carries either the URL or the reason why none could be read, so a test
        // sees both outcomes without the command failing.
        out["url"] = u ? u.value() : u.error();
        return out;
      });
  // Which way the page's calls came to the host: {module, script}, counted
  // since the start.
  run::register_test_command({"zk_test_page_call_ways", run::RunMode::Sync, {}},
                             [](run::Call&) -> fw::Result<fw::Json> {
                               // The counts are not reset here, so a test that wants the effect of
                               // one action takes the difference of two readings.
                               auto ways = fw::gtk::page_call_ways();
                               return fw::Json{{"module", ways.module}, {"script", ways.script}};
                             });
  // Which way batches of text events went to the page: {module, script},
  // counted since the start.
  run::register_test_command({"zk_test_event_batch_ways", run::RunMode::Sync, {}},
                             [](run::Call&) -> fw::Result<fw::Json> {
                               auto ways = fw::gtk::event_batch_ways();
                               return fw::Json{{"module", ways.module}, {"script", ways.script}};
                             });
  // The page's service origin is fixed when the front end is built; a test
  // run that moved the service (ZK_TEST_SERVICE_ORIGIN) hands the page the
  // new origin here, or null when the service did not move.
  run::register_test_command({"zk_test_service_origin", run::RunMode::Sync, {}},
                             [](run::Call&) -> fw::Result<fw::Json> {
                               const auto& e = config::service_endpoints();
                               if (e.service_origin == config::kServiceOrigin) return fw::Json();
                               return fw::Json(e.service_origin);
                             });
  run::register_test_command(
      {"zk_test_emit",
       run::RunMode::Task,
       {ArgSpec{"event", ArgType::String, false, nullptr}, ArgSpec{"payload", ArgType::Any, true, nullptr}}},
      [](run::Call& c) -> fw::Result<fw::Json> {
        // Name and payload are passed on as they came, so a test can play any event to the page.
        // The answer is null.
        c.app.emit(c.str("event"), c.arg("payload"));
        return fw::Json();
      });
  run::register_test_command(
      {"zk_test_stream",
       run::RunMode::Task,
       {ArgSpec{"count", ArgType::U32, false, nullptr}, ArgSpec{"onFrame", ArgType::Channel, false, nullptr}}},
      [](run::Call& c) -> fw::Result<fw::Json> {
        fw::Channel ch = *c.channel("onFrame");
        uint64_t count = c.u64("count");
        // The thread has its own copy of the channel and may go on sending after the command has
        // answered. A count of 3 sends n = 0, 1, 2 and then closes; a count of 0 only closes.
        fw::spawn_thread("zk-test-stream", [ch, count] {
          for (uint64_t i = 0; i < count; ++i) ch.send(fw::Json{{"n", i}});
          ch.close();
        }).detach();
        return fw::Json(count);
      });
  // Event delivery at volume (bench/pty_throughput): `mib` MiB of terminal
  // output as "term-output" events of `chunk` bytes, Base64 as a tab sends
  // them, from a thread of its own; answers at once.
  run::register_test_command(
      {"zk_test_flood",
       run::RunMode::Sync,
       {ArgSpec{"mib", ArgType::U32, false, nullptr}, ArgSpec{"chunk", ArgType::U32, false, nullptr}}},
      [](run::Call& c) -> fw::Result<fw::Json> {
        // The shift is done in 64 bits, so even the largest 32-bit `mib` fits; 3 gives 3145728
        // bytes.
        uint64_t total = c.u64("mib") << 20;
        // At least 1, because a chunk of 0 would never advance the loop below; at most 1 MiB.
        size_t chunk = std::clamp<size_t>(c.u64("chunk"), 1, 1u << 20);
        // The call is over while the thread still runs, so it takes the app's address and not `c`.
        // The app has to outlive the flood.
        fw::App* app = &c.app;
        fw::spawn_thread("zk-test-flood", [app, total, chunk] {
          std::string raw(chunk, 'x');
          for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<char>('a' + i % 26);
          // Encoded once, outside the loop, so that a measurement shows the delivery of events and
          // not the cost of Base64.
          const std::string data = terminal::base64_encode(raw);
          // Only whole chunks are sent, so the amount is rounded up: 1 MiB in chunks of 700000
          // makes two events with 1400000 bytes, while the answer still says 1048576.
          for (uint64_t sent = 0; sent < total; sent += chunk)
            app->emit("term-output", fw::Json{{"id", "term:flood"}, {"data", data}});
        }).detach();
        return fw::Json(total);
      });
  run::register_test_command(
      {"zk_test_open", run::RunMode::Blocking, {ArgSpec{"url", ArgType::String, false, nullptr}}},
      [](run::Call& c) -> fw::Result<fw::Json> {
        auto opener = c.app.shared_state<fw::desktop::Opener>();
        // Hosts without a desktop register no opener; this turns the null into an error the test
        // can read.
        if (!opener) return fw::err("no opener in this host");
        ZK_TRY(opener->open_url(c.str("url")));
        return fw::Json();
      });
  // The main window as the Windows service sees it, and its close button.
  run::register_test_command({"zk_test_window", run::RunMode::Blocking, {}}, [](run::Call& c) -> fw::Result<fw::Json> {
    auto windows = c.app.shared_state<fw::desktop::Windows>();
    if (!windows) return fw::err("no windows in this host");
    auto g = windows->geometry("main");
    if (!g) return fw::err(g.error());
    return fw::Json{{"x", g->x}, {"y", g->y}, {"width", g->width}, {"height", g->height},
                    {"maximized", g->maximized}, {"visible", g->visible}};
  });
  run::register_test_command({"zk_test_window_close", run::RunMode::Blocking, {}},
                             [](run::Call& c) -> fw::Result<fw::Json> {
                               auto windows = c.app.shared_state<fw::desktop::Windows>();
                               if (!windows) return fw::err("no windows in this host");
                               ZK_TRY(windows->close("main"));
                               return fw::Json();
                             });
  // Any window by label (null when there is none), and its close button.
  run::register_test_command(
      {"zk_test_window_at", run::RunMode::Blocking, {ArgSpec{"label", ArgType::String, false, nullptr}}},
      [](run::Call& c) -> fw::Result<fw::Json> {
        auto windows = c.app.shared_state<fw::desktop::Windows>();
        if (!windows) return fw::err("no windows in this host");
        auto labels = windows->labels();
        // The label is looked up first, so a window that does not exist is answered with null and
        // stays distinct from a failure to read the geometry of one that does.
        if (std::find(labels.begin(), labels.end(), c.str("label")) == labels.end()) return fw::Json();
        auto g = windows->geometry(c.str("label"));
        if (!g) return fw::err(g.error());
        return fw::Json{{"width", g->width}, {"height", g->height}, {"visible", g->visible}};
      });
  run::register_test_command(
      {"zk_test_close_window_at", run::RunMode::Blocking, {ArgSpec{"label", ArgType::String, false, nullptr}}},
      [](run::Call& c) -> fw::Result<fw::Json> {
        auto windows = c.app.shared_state<fw::desktop::Windows>();
        if (!windows) return fw::err("no windows in this host");
        // Unlike zk_test_window_at, this does not look the label up first: an unknown one is left
        // to close() to judge.
        ZK_TRY(windows->close(c.str("label")));
        return fw::Json();
      });
  // The request is ignored, so every path and method under this scheme gets the same page with
  // status 200, answered within the handler. The paragraph's id gives a test something to find
  // once the page has loaded.
  host.add_scheme("zktest", [](fw::App&, fw::SchemeRequest, fw::SchemeResponder respond) {
    respond(fw::SchemeResponse{200,
                               {{"Content-Type", "text/html"}},
                               "<!doctype html><html><head><meta charset=\"utf-8\"><title>zktest</title></head>"
                               "<body><p id=\"t\">zktest page</p></body></html>"});
  });
}

}  // namespace app_test
