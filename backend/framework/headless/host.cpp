/*
 * Turns events, answers and channel frames into JSON lines for the `out_` callback, and stands in
 * for a GUI main loop with a queue of functions. Work enters through `run_on_main` and is run in
 * order by `run_loop` or `drain`; an exit request travels the same queue. `out_mu_` keeps lines
 * whole, while `mu_` guards the queue, the stop state and the view and channel tables.
 */
#include "framework/headless/host.h"

#include "framework/json_text.h"

namespace fw::headless {

HeadlessHost::HeadlessHost(std::function<void(const std::string&)> out) : out_(std::move(out)) {}

void HeadlessHost::write_line(const Json& obj) {
  // Invalid UTF-8 in a payload must not take the harness down; Base64 output
  // is copied without the per-character escaper.
  std::string line = json_text(obj);
  // The text is built before locking. `out_` runs under this non-recursive mutex, so it must not
  // write through the host again.
  std::lock_guard lk(out_mu_);
  out_(line);
}

// With id 7, `ok` false and the value "x", the line is {"id":7,"err":"x"}.
void HeadlessHost::write_answer(const Json& id, bool ok, const Json& value) {
  std::string line = R"({"id":)";
  append_json(line, id);
  line += ok ? R"(,"ok":)" : R"(,"err":)";
  append_json(line, value);
  line += '}';
  std::lock_guard lk(out_mu_);
  out_(line);
}

void HeadlessHost::emit(const std::string& event, const Json& payload, const std::optional<std::string>& target) {
  // Written straight from the payload: the event is serialised once and
  // never copied into a value of its own.
  std::string line = R"({"event":)";
  append_json(line, Json(event));
  line += R"(,"payload":)";
  append_json(line, payload);
  if (target) {
    line += R"(,"target":)";
    append_json(line, Json(*target));
  }
  line += '}';
  std::lock_guard lk(out_mu_);
  out_(line);
}

// The sender captures `this`, so the host must outlive it. The refusal set is read on each send,
// so a later `refuse_channel` also affects senders already handed out.
Channel::Send HeadlessHost::channel_sender(const std::shared_ptr<Webview>&, uint64_t channel_id) {
  return [this, channel_id](const Json& frame) {
    {
      std::lock_guard lk(mu_);
      if (refused_channels_.count(channel_id)) return false;
    }
    write_line(Json{{"channel", channel_id}, {"frame", frame}});
    return true;
  };
}

std::shared_ptr<Webview> HeadlessHost::webview(const std::string& label) {
  std::lock_guard lk(mu_);
  if (closed_views_.count(label)) return nullptr;
  // An entry holding no URL still yields a view, but one whose `url()` fails.
  if (auto it = view_urls_.find(label); it != view_urls_.end())
    return std::make_shared<HeadlessWebview>(label, it->second);
  return std::make_shared<HeadlessWebview>(label, "zk://localhost/");
}

void HeadlessHost::set_view_url(const std::string& label, std::optional<std::string> url) {
  std::lock_guard lk(mu_);
  // Giving a label a URL, or none, also reopens it.
  closed_views_.erase(label);
  view_urls_[label] = std::move(url);
}

void HeadlessHost::close_view(const std::string& label) {
  std::lock_guard lk(mu_);
  closed_views_.insert(label);
}

void HeadlessHost::refuse_channel(uint64_t channel_id) {
  std::lock_guard lk(mu_);
  refused_channels_.insert(channel_id);
}

void HeadlessHost::run_on_main(std::function<void()> fn) {
  std::lock_guard lk(mu_);
  queue_.push_back(std::move(fn));
  cv_.notify_all();
}

void HeadlessHost::drain() {
  for (;;) {
    std::function<void()> fn;
    {
      std::lock_guard lk(mu_);
      if (queue_.empty()) return;
      fn = std::move(queue_.front());
      queue_.pop_front();
    }
    // Run without `mu_`, so the function may queue more work, which this same call then runs.
    catch_panic(fn);
  }
}

void HeadlessHost::run_loop(App& app) {
  app_ = &app;
  RunEvent ready;
  ready.kind = RunEvent::Kind::Ready;
  app.dispatch_run_event(ready);
  for (;;) {
    std::function<void()> fn;
    {
      std::unique_lock lk(mu_);
      cv_.wait(lk, [&] { return !queue_.empty() || stop_; });
      // A stop takes effect only once the queue is empty.
      if (queue_.empty() && stop_) break;
      fn = std::move(queue_.front());
      queue_.pop_front();
    }
    catch_panic(fn);
  }
}

void HeadlessHost::request_exit(int code) {
  run_on_main([this, code] {
    if (app_) {
      RunEvent req;
      req.kind = RunEvent::Kind::ExitRequested;
      req.code = code;
      app_->dispatch_run_event(req);
      // A handler's veto leaves the loop running and no exit code recorded.
      if (req.prevent_exit) return;
      RunEvent ex;
      ex.kind = RunEvent::Kind::Exit;
      ex.code = code;
      app_->dispatch_run_event(ex);
    }
    std::lock_guard lk(mu_);
    exit_code_ = code;
    stop_ = true;
    cv_.notify_all();
  });
}

// Unlike `request_exit`, this dispatches no events and sets no exit code.
void HeadlessHost::stop() {
  std::lock_guard lk(mu_);
  stop_ = true;
  cv_.notify_all();
}

std::optional<int> HeadlessHost::exit_code() const {
  std::lock_guard lk(mu_);
  return exit_code_;
}

}  // namespace fw::headless
