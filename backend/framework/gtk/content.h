// The content scheme: the front end's files served by path from the asset
// provider (the hot-update overlay over the embedded build).
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "framework/app.h"

namespace fw::gtk {

inline constexpr const char* kContentScheme = "zk";
inline constexpr const char* kContentHost = "localhost";

// The asset paths a request path may name, in the order they are tried:
// the path itself, then as a page ("about" → "about.html", "about/index.html").
// Empty when the path cannot name an asset (it climbs out with "..", holds a
// NUL or is not valid percent-encoding).
std::vector<std::string> content_candidates(const std::string& url_path);

// Answers one request of the content scheme. Every candidate is asked of the
// provider each time, so a page that only a hot bundle has is found too.
// `csp_for` gives the Content-Security-Policy of a response by MIME type.
SchemeResponse serve_content(const AssetProvider& assets, const SchemeRequest& request,
                             const std::function<std::optional<std::string>(std::string_view)>& csp_for);

// The first page of a window: the configured page under the content scheme;
// "index.html" is addressed as its folder, the way the front end routes it.
std::string content_url(const std::string& page);

}  // namespace fw::gtk
