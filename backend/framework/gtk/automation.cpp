// WebDriver support for tests: only when the process was started with
// WEBKIT_INSPECTOR_SERVER (WebKit then listens for a driver on that address).
// The main view is made controlled by automation, and a driver's session
// gets the main view instead of a new one.
#include <cstdio>

#include "framework/gtk/impl.h"
#include "framework/log.h"

namespace fw::gtk {
namespace {

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
  auto* impl = static_cast<GtkHost::Impl*>(data);
  auto v = impl->find(std::string(main_label()));
  return v ? v->webview : nullptr;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, app_info().product_name.c_str());
  // "major.minor.patch[-pre][+build]": the numbers only.
  unsigned major = 0, minor = 0, patch = 0;
  std::sscanf(app_info().version.c_str(), "%u.%u.%u", &major, &minor, &patch);
  webkit_application_info_set_version(info, major, minor, patch);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), data);
  zlog::info(kLogTarget, "automation session started");
}

}  // namespace

void GtkHost::Impl::enable_automation() {
  webkit_web_context_set_automation_allowed(context, TRUE);
  g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), this);
}

}  // namespace fw::gtk
