// URLs of the application's own scheme that the desktop opens with it.
#pragma once
#include <string>
#include <vector>

#include "framework/app.h"

namespace run {

inline constexpr const char* kDeepLinkEvent = "oauth-callback";

// Forwards each opened URL, in order, to every web view as "oauth-callback"
// with the URL's normalised text. A list with a text that is not a URL is
// dropped whole.
void on_deep_link(fw::App& app, const std::vector<std::string>& urls);

}  // namespace run
