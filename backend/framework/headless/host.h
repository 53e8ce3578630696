// A host without windows: every event and channel frame becomes one JSON line
// on an output stream. Used by the zebk-ipc harness and by tests.
#pragma once
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <ostream>

#include "framework/app.h"

namespace fw::headless {

class HeadlessWebview : public Webview {
 public:
  HeadlessWebview(std::string label, std::optional<std::string> url, std::shared_ptr<PageListeners> listeners = nullptr)
      : label_(std::move(label)), url_(std::move(url)), listeners_(std::move(listeners)) {}
  std::string label() const override { return label_; }
  Result<std::string> url() const override {
    if (!url_) return err("failed to get webview url: the view has no URL");
    return *url_;
  }
  std::shared_ptr<PageListeners> listeners() const override { return listeners_; }

 private:
  std::string label_;
  std::optional<std::string> url_;
  std::shared_ptr<PageListeners> listeners_;
};

class HeadlessHost : public Host {
 public:
  // `out` receives one JSON object per line; writes are serialised and flushed.
  explicit HeadlessHost(std::function<void(const std::string& line)> out);
  std::string name() const override { return "headless"; }
  void emit(const std::string& event, const Json& payload, const std::optional<std::string>& target) override;
  Channel::Send channel_sender(const std::shared_ptr<Webview>& view, uint64_t channel_id) override;
  std::shared_ptr<Webview> webview(const std::string& label) override;
  void run_on_main(std::function<void()> fn) override;
  Status start(App& app) override { return {}; }
  // Runs queued main-thread work until request_exit or stop().
  void run_loop(App& app) override;
  void request_exit(int code) override;

  // Runs queued main-thread work once (tests that drive the loop by hand).
  void drain();
  void stop();
  std::optional<int> exit_code() const;
  void write_line(const Json& obj);
  // Writes {"id":id,"ok":value} (or "err"), the same line write_line gives
  // for that object, straight from `value`: a large answer is not copied.
  void write_answer(const Json& id, bool ok, const Json& value);

  // What webview(label) reports: by default every label shows
  // "zk://localhost/"; a label given a URL shows that one, a label given
  // none has no readable URL, and a label marked closed has no view.
  void set_view_url(const std::string& label, std::optional<std::string> url);
  void close_view(const std::string& label);
  // Frames of this channel are refused from now on (the page is gone).
  void refuse_channel(uint64_t channel_id);

 private:
  std::function<void(const std::string&)> out_;
  std::mutex out_mu_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  bool stop_ = false;
  std::optional<int> exit_code_;
  App* app_ = nullptr;
  std::map<std::string, std::optional<std::string>> view_urls_;
  std::set<std::string> closed_views_;
  std::set<uint64_t> refused_channels_;
};

}  // namespace fw::headless
