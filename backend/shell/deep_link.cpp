#include "shell/deep_link.h"

#include "framework/url.h"

namespace run {

void on_deep_link(fw::App& app, const std::vector<std::string>& urls) {
  std::vector<std::string> parsed;
  parsed.reserve(urls.size());
  for (const auto& text : urls) {
    auto u = url::parse(text);
    if (!u) return;
    parsed.push_back(u->href());
  }
  for (const auto& href : parsed) {
    // One view that cannot take the event must not hold back the next URL.
    try {
      app.emit(kDeepLinkEvent, fw::Json(href));
    } catch (...) {
    }
  }
}

}  // namespace run
