/*
 * Answers requests for the app's own pages from an asset provider. A request passes the method and
 * host checks, then its path is decoded and turned into candidate asset names, and the first one
 * the provider has becomes the response. The reverse step builds the address of a page in the
 * short form that this lookup maps back.
 */
#include "framework/gtk/content.h"

#include <fmt/format.h>

#include "framework/url/url.h"

namespace fw::gtk {
namespace {

std::optional<std::string> percent_decode(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    // Both hex digits must lie inside the string: "%4" at the end has size 2, so i + 2 >= 2
    // refuses it.
    if (i + 2 >= s.size() || !std::isxdigit(static_cast<unsigned char>(s[i + 1])) ||
        !std::isxdigit(static_cast<unsigned char>(s[i + 2])))
      return std::nullopt;
    out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
    i += 2;
  }
  return out;
}

SchemeResponse text_response(int status, const std::string& text) {
  SchemeResponse r;
  r.status = status;
  r.headers = {{"Content-Type", "text/plain; charset=utf-8"}};
  r.body = text;
  return r;
}

}  // namespace

// Decoding comes before the segment check, so "%2e%2e" is refused like ".." and "%2F" splits
// segments. An empty result means refused.
std::vector<std::string> content_candidates(const std::string& url_path) {
  auto decoded = percent_decode(url_path);
  if (!decoded || decoded->find('\0') != std::string::npos || decoded->find('\\') != std::string::npos) return {};
  std::string p = *decoded;
  while (!p.empty() && p.front() == '/') p.erase(p.begin());
  while (!p.empty() && p.back() == '/') p.pop_back();
  // Segment by segment: "." and ".." and empty segments are refused rather
  // than resolved, so no spelling reaches outside the build's folder.
  size_t start = 0;
  while (start <= p.size() && !p.empty()) {
    size_t end = p.find('/', start);
    if (end == std::string::npos) end = p.size();
    std::string seg = p.substr(start, end - start);
    if (seg.empty() || seg == "." || seg == "..") return {};
    start = end + 1;
  }
  if (p.empty()) return {"index.html"};
  // Order is precedence: "docs" tries "docs", then "docs.html", then "docs/index.html".
  return {p, p + ".html", p + "/index.html"};
}

SchemeResponse serve_content(const AssetProvider& assets, const SchemeRequest& request,
                             const std::function<std::optional<std::string>(std::string_view)>& csp_for) {
  if (request.method != "GET" && request.method != "HEAD") {
    auto r = text_response(405, "method not allowed");
    r.headers.emplace_back("Allow", "GET, HEAD");
    return r;
  }
  auto u = url::parse(request.uri);
  if (!u || u->hostname() != kContentHost) return text_response(404, "not found");
  for (const auto& path : content_candidates(u->path)) {
    auto asset = assets.get(path);
    if (!asset) continue;
    SchemeResponse r;
    r.headers.emplace_back("Content-Type", asset->mime);
    if (csp_for) {
      if (auto csp = csp_for(asset->mime)) r.headers.emplace_back("Content-Security-Policy", *csp);
    }
    // HEAD gets the same headers as GET, but no body.
    if (request.method == "GET") r.body = std::move(asset->bytes);
    return r;
  }
  return text_response(404, "not found");
}

std::string content_url(const std::string& page) {
  std::string p = page;
  while (!p.empty() && p.front() == '/') p.erase(p.begin());
  // Dropping 10 characters keeps the slash: "docs/index.html" becomes "docs/".
  if (p == "index.html") p.clear();
  else if (p.size() > 11 && p.ends_with("/index.html")) p.resize(p.size() - 10);
  return fmt::format("{}://{}/{}", kContentScheme, kContentHost, p);
}

}  // namespace fw::gtk
