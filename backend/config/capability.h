// The application's capability: what its main window's pages may call. The
// check itself is the command edge's (framework/capability.h).
#pragma once
#include "framework/capability.h"

namespace config {

// The main window's capability: window "main", local content, the hosted
// service over https (two patterns), seven permission references.
const Capability& main_capability();

// The application's authority (main_capability() over plugin_manifests()),
// built on first use; a build failure is a panic.
const CommandAuthority& command_authority();

// authorize() against the application's authority.
fw::Status authorize(std::string_view window_label, std::string_view page_url, std::string_view command,
                     std::span<const std::string> registered_schemes = {},
                     std::optional<std::string_view> webview_label = std::nullopt);

}  // namespace config
