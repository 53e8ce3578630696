/*
 * Lets a call through only when the calling view's current address passes is_local_origin; an
 * address that cannot be read fails with its own error, not kBlockedText.
 */
#include "framework/origin_guard.h"

#include "framework/url/url.h"

namespace terminal {

bool is_local_origin(std::string_view text) {
  auto u = url::parse(text);
  if (!u) return false;
  if (u->scheme == kContentScheme || u->scheme == kAssetScheme) return true;
  if (u->scheme != "http" && u->scheme != "https") return false;
  if (!u->host) return false;
  // Compared whole, so "localhost.example" does not pass.
  const std::string& h = *u->host;
  return h == "localhost" || h == "127.0.0.1" || h == kLocalHostName;
}

fw::Status assert_local(const fw::Webview& view) {
  auto u = view.url();
  if (!u) return fw::err(u.error());
  if (!is_local_origin(*u)) return fw::err(fw::ErrorKind::Refused, kBlockedText);
  return {};
}

}  // namespace terminal
