#include "shell/window_cmds.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "config/app_config.h"
#include "framework/app.h"
#include "framework/desktop.h"
#include "framework/log.h"
#include "framework/text.h"
#include "framework/url.h"
#include "framework/command.h"

namespace window {
namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = ascii_lower(c);
  return out;
}

// Debug notation of an optional text: None, or Some("...") with escapes.
std::string debug_text(const std::optional<std::string>& s) {
  if (!s) return "None";
  return "Some(" + fw::Json(*s).dump(-1, ' ', false, fw::Json::error_handler_t::replace) + ")";
}

// One login window's outcome: set once, by the callback or by a close
// request, whichever comes first. Shared by the window's two hooks.
struct LoginSession {
  std::atomic<bool> done{false};
};

std::mutex g_login_mu;
std::shared_ptr<LoginSession> g_login;  // the session of the open login window, if any

bool is_current(const std::shared_ptr<LoginSession>& s) {
  std::lock_guard lk(g_login_mu);
  return g_login == s;
}

bool has_window(fw::desktop::Windows& w, const std::string& label) {
  if (!w.labels) return false;
  auto labels = w.labels();
  return std::find(labels.begin(), labels.end(), label) != labels.end();
}

// The navigation hook of a login window.
bool login_navigation(fw::App& app, const std::shared_ptr<LoginSession>& s, const std::string& target) {
  auto parsed = url::parse(target);
  zlog::info(kLogTarget, "[oauth] nav → {}{}", parsed ? parsed->origin() : "null", parsed ? parsed->path : "");
  auto report = read_callback(target);
  if (!report) return true;
  zlog::info(kLogTarget, "[oauth] callback hit — code={} err={}", report->has_code, debug_text(report->error));
  // Only the first outcome of a window counts: a second trip to the callback
  // before the window is gone, or a close request, reports nothing more.
  if (!s->done.exchange(true)) app.emit(report->event, fw::Json(report->payload));
  // The web view is inside its own policy decision now: close it afterwards,
  // and only if it is still this session's window (a new sign-in may have
  // replaced it in the meantime).
  fw::App* a = &app;
  app.host().run_on_main([a, s] {
    if (!is_current(s)) return;
    if (auto w = a->shared_state<fw::desktop::Windows>(); w && w->close) (void)w->close(kLoginLabel);
  });
  return false;
}

// The close-request hook of a login window.
void login_close_requested(fw::App& app, const std::shared_ptr<LoginSession>& s) {
  {
    std::lock_guard lk(g_login_mu);
    if (g_login == s) g_login.reset();
  }
  if (s->done.exchange(true)) return;
  zlog::info(kLogTarget, "[oauth] login window closed before completion");
  app.emit("oauth-cancelled", fw::Json());
}

fw::Result<fw::Json> open_webview_window(run::Call& c) {
  std::string u = c.str("url"), label = c.str("label"), title = c.str("title");
  std::string refused = "host not allowed: " + u;
  if (!host_text_allowed(u)) return fw::err(refused);
  if (!label_allowed(label)) return fw::err("invalid window label: " + label);
  // The web view reads the URL by the WHATWG rules, which the text rule does
  // not know all of ("\" ends an authority, tabs vanish): the parsed URL has
  // to pass too, and it is what the window loads.
  auto parsed = url::parse(u);
  if (!parsed) return fw::err("invalid url: not a valid absolute URL");
  if (!parsed_host_allowed(*parsed)) return fw::err(refused);

  auto windows = c.app.shared_state<fw::desktop::Windows>();
  if (!windows || !windows->create) return fw::err("window build failed: no windows in this host");
  if (has_window(*windows, label)) {
    if (auto s = windows->focus(label); !s) return fw::err("focus failed: " + s.error());
    return fw::Json();
  }
  fw::desktop::WindowOptions o;
  o.label = label;
  o.url = parsed->href();
  o.title = title;
  o.width = kServiceWidth;
  o.height = kServiceHeight;
  o.external_page = true;
  if (auto s = windows->create(o); !s) return fw::err("window build failed: " + s.error());
  return fw::Json();
}

fw::Result<fw::Json> open_external(run::Call& c) {
  std::string u = c.str("url");
  if (!external_allowed(u)) return fw::err("blocked: host not allowed");
  auto opener = c.app.shared_state<fw::desktop::Opener>();
  if (!opener || !opener->open_url) return fw::err("open failed: no opener in this host");
  if (auto s = opener->open_url(u); !s) return fw::err("open failed: " + s.error());
  return fw::Json();
}

fw::Result<fw::Json> start_oauth(run::Call& c) {
  std::string auth_url = c.str("authUrl");
  const auto& endpoints = config::service_endpoints();
  zlog::info(kLogTarget, "[oauth] start_oauth invoked, url prefix={}", text::take_chars(auth_url, 48));
  auto blocked = [&] {
    zlog::warn(kLogTarget, "[oauth] blocked non-allowed url");
    return fw::err("blocked: only " + endpoints.sign_in_host);
  };
  if (auth_url.rfind(sign_in_prefix(), 0) != 0) return blocked();
  auto parsed = url::parse(auth_url);
  if (!parsed) return fw::err("invalid url: not a valid absolute URL");
  if (parsed->scheme != "https" || parsed->origin() != endpoints.sign_in_origin) return blocked();

  auto windows = c.app.shared_state<fw::desktop::Windows>();
  if (!windows || !windows->create) return fw::err("oauth window failed: no windows in this host");
  // A second sign-in replaces the open window: the front end has just stored
  // the verifier of this URL's challenge, so the old page could only produce
  // a code that no longer exchanges. The old window reports nothing.
  if (has_window(*windows, kLoginLabel)) {
    zlog::info(kLogTarget, "[oauth] existing window — replacing it with the new sign-in");
    std::shared_ptr<LoginSession> old;
    {
      std::lock_guard lk(g_login_mu);
      old = std::exchange(g_login, nullptr);
    }
    if (old) old->done.store(true);
    if (windows->destroy) (void)windows->destroy(kLoginLabel);
  }

  auto session = std::make_shared<LoginSession>();
  fw::App* app = &c.app;
  fw::desktop::WindowOptions o;
  o.label = kLoginLabel;
  o.url = parsed->href();
  o.title = kLoginTitle;
  o.width = kLoginWidth;
  o.height = kLoginHeight;
  o.center = true;
  o.user_agent = kLoginUserAgent;
  o.external_page = true;
  o.load_failed_text = kLoginUnreachable;
  o.on_navigation = [app, session](const std::string& target) { return login_navigation(*app, session, target); };
  o.on_close_requested = [app, session] { login_close_requested(*app, session); };
  {
    std::lock_guard lk(g_login_mu);
    g_login = session;
  }
  if (auto s = windows->create(o); !s) {
    {
      std::lock_guard lk(g_login_mu);
      if (g_login == session) g_login.reset();
    }
    zlog::error(kLogTarget, "[oauth] window build failed: {}", s.error());
    return fw::err("oauth window failed: " + s.error());
  }
  if (windows->focus) (void)windows->focus(kLoginLabel);
  zlog::info(kLogTarget, "[oauth] login window opened");
  return fw::Json();
}

}  // namespace

std::optional<std::string_view> strip_prefix_ci(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return std::nullopt;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (ascii_lower(text[i]) != ascii_lower(prefix[i])) return std::nullopt;
  if (text.size() > prefix.size() && ::text::is_continuation(text[prefix.size()]))
    return std::nullopt;
  return text.substr(prefix.size());
}

std::vector<std::string> web_view_hosts() {
  return {config::service_endpoints().service_host, "localhost", "127.0.0.1"};
}

bool host_text_allowed(std::string_view u) {
  auto rest = strip_prefix_ci(u, "https://");
  if (!rest) rest = strip_prefix_ci(u, "http://");
  if (!rest) return false;
  std::string_view authority = rest->substr(0, rest->find_first_of("/?#"));
  if (authority.empty()) return false;
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (!authority.empty() && authority.front() == '[') return false;
  if (auto colon = authority.rfind(':'); colon != std::string_view::npos) authority = authority.substr(0, colon);
  std::string host = ascii_lower(authority);
  auto hosts = web_view_hosts();
  return std::find(hosts.begin(), hosts.end(), host) != hosts.end();
}

bool parsed_host_allowed(const url::Url& u) {
  if (u.scheme != "http" && u.scheme != "https") return false;
  if (!u.host) return false;
  auto hosts = web_view_hosts();
  return std::find(hosts.begin(), hosts.end(), *u.host) != hosts.end();
}

bool label_allowed(std::string_view label) {
  return std::all_of(label.begin(), label.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

std::vector<std::string> external_prefixes() {
  return {sign_in_prefix(), "https://" + std::string(config::kWebRootHost) + "/",
          "https://" + std::string(config::kWebWwwHost) + "/"};
}

bool external_allowed(std::string_view u) {
  for (const auto& p : external_prefixes())
    if (u.substr(0, p.size()) == p) return true;
  return false;
}

std::string sign_in_prefix() { return config::service_endpoints().sign_in_origin + "/"; }

std::string callback_prefix() { return config::service_endpoints().service_origin + "/oauth/callback"; }

std::optional<CallbackReport> read_callback(std::string_view target) {
  if (target.substr(0, callback_prefix().size()) != callback_prefix()) return std::nullopt;
  std::string query;
  if (auto parsed = url::parse(target)) {
    query = parsed->query.value_or("");
  } else if (auto q = target.find('?'); q != std::string_view::npos) {
    query = std::string(target.substr(q + 1, target.find('#', q) - (q + 1)));
  }
  std::optional<std::string> code, description, error;
  for (auto& [name, value] : url::form_decode(query)) {
    if (name == "code" && !code) code = value;
    else if (name == "error_description" && !description) description = value;
    else if (name == "error" && !error) error = value;
  }
  CallbackReport r;
  r.has_code = code.has_value();
  r.error = description ? description : error;
  if (code) {
    r.event = "oauth-code";
    r.payload = *code;
  } else {
    r.event = "oauth-error";
    r.payload = r.error.value_or(kNoCodeText);
  }
  return r;
}

void register_commands() {
  using namespace run::rows;
  run::define({"open_webview_window", Sync, {req("url", T::String), req("label", T::String), req("title", T::String)}, AnyOrigin}, open_webview_window);
  run::define({"open_external", Sync, {req("url", T::String)}, AnyOrigin}, open_external);
  run::define({"start_oauth", Sync, {req("authUrl", T::String)}, AnyOrigin}, start_oauth);
}

}  // namespace window
