/*
 * Holds what the main window's pages may call, combines it once with plugin_manifests() into the
 * authority that command_authority() keeps, and offers a short authorize() that passes its
 * arguments and that authority to the framework's overload.
 */
#include "config/capability.h"

#include "config/app_config.h"
#include "framework/panic.h"

namespace config {

// Stops the build when either pair drifts apart, since the pages would then come from an origin
// the command edge does not treat as local.
static_assert(kContentScheme == kAppContentScheme && kContentHost == kAppContentHost,
              "the configured content origin is the one the command edge treats as local");

const Capability& main_capability() {
  static const Capability cap{
      {std::string(kMainWindowLabel)},
      {},
      true,
      {"https://" + std::string(kServiceHost) + "/*", "https://" + std::string(kServiceHost)},
      {"core:default", "notification:default", "updater:default", "process:allow-restart",
       "core:window:allow-set-focus", "core:window:allow-start-dragging", "core:webview:allow-create-webview-window"},
  };
  return cap;
}

const CommandAuthority& command_authority() {
  static const CommandAuthority a = [] {
    auto r = build_command_authority(main_capability(), plugin_manifests());
    if (!r) fw::panic("the command authority does not build: " + r.error());
    return std::move(*r);
  }();
  return a;
}

fw::Status authorize(std::string_view window_label, std::string_view page_url, std::string_view command,
                     std::span<const std::string> registered_schemes, std::optional<std::string_view> webview_label) {
  return authorize(command_authority(), window_label, page_url, command, registered_schemes, webview_label);
}

}  // namespace config
