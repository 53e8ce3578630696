/*
 * Builds the compiled-in settings and hands them out in two forms: typed values, and one ordered
 * JSON document made from the same values. The accessors for compound values keep them in
 * function-local statics, so the first call does the work, threads that arrive meanwhile wait, and
 * later calls get the same object. build_config() calls main_window(), deep_link_schemes() and
 * updater_endpoints() while the static in generated_config() is being filled, so none of those may
 * call generated_config() in turn. build_context() then joins the JSON, the caller's assets and
 * the command authority.
 */
#include "config/app_config.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cctype>
#include <cstdlib>

#include "config/capability.h"
#include "framework/app.h"
#include "framework/log.h"
#include "framework/panic.h"
#include "framework/url.h"
#include "platform/semver.h"

namespace config {
namespace {

// Updater endpoints: the hosted service first, then the media host, then the
// public object store of the hosted database project.
constexpr std::array<std::string_view, 3> kEndpoints = {
    "https://app.zebkorvane.com/updates/desktop/stable/manifest/latest.json",
    "https://media.zebkorvane.com/desktop/stable/manifest/latest.json",
    "https://zbkvprojstore.supabase.co/storage/v1/object/public/korvane-updates/latest.json",
};

// Public half of the update signing key (minisign format, Base64 of the
// two-line file). The secret half is kept by release engineering only.
constexpr std::string_view kPubkey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNkVCOEMxMEU3MDA3RUIwMApSV1FBNndkd0RzRzRicU03"
    "VUNNQTJYK2pFNmdBeGx0VGxubGttMDFoRDNuOTBlRlhZc0lSNjIvNAo=";

// Runs once, from main_window(). Fields left out here keep the initialisers in WindowConfig, and
// window_json() still writes them out, so a changed default there reaches the JSON as well.
WindowConfig build_main_window() {
  WindowConfig w;
  w.label = std::string(kMainWindowLabel);
  w.url = "index.html";
  w.title = std::string(kProductName);
  w.width = 1280;
  w.height = 840;
  w.min_width = 940;
  w.min_height = 640;
  w.center = true;
  w.drag_drop_enabled = false;
  w.title_bar_style = "Overlay";
  w.hidden_title = true;
  w.accept_first_mouse = true;
  return w;
}

fw::OJson window_json(const WindowConfig& w) {
  fw::OJson j;
  j["label"] = w.label;
  j["create"] = true;
  j["url"] = w.url;
  j["title"] = w.title;
  j["width"] = w.width;
  j["height"] = w.height;
  j["minWidth"] = w.min_width;
  j["minHeight"] = w.min_height;
  j["center"] = w.center;
  j["dragDropEnabled"] = w.drag_drop_enabled;
  j["titleBarStyle"] = w.title_bar_style;
  j["hiddenTitle"] = w.hidden_title;
  j["acceptFirstMouse"] = w.accept_first_mouse;
  j["resizable"] = w.resizable;
  j["maximizable"] = w.maximizable;
  j["minimizable"] = w.minimizable;
  j["closable"] = w.closable;
  j["decorations"] = w.decorations;
  j["shadow"] = w.shadow;
  j["visible"] = w.visible;
  j["focus"] = w.focus;
  j["focusable"] = w.focusable;
  j["fullscreen"] = w.fullscreen;
  j["maximized"] = w.maximized;
  j["transparent"] = w.transparent;
  j["alwaysOnTop"] = w.always_on_top;
  j["alwaysOnBottom"] = w.always_on_bottom;
  j["visibleOnAllWorkspaces"] = w.visible_on_all_workspaces;
  j["contentProtected"] = w.content_protected;
  j["skipTaskbar"] = w.skip_taskbar;
  j["incognito"] = w.incognito;
  j["zoomHotkeysEnabled"] = w.zoom_hotkeys_enabled;
  // These last six keys have no field in WindowConfig: they are fixed for every window this
  // function writes, and the typed view does not show them.
  j["browserExtensionsEnabled"] = false;
  j["useHttpsScheme"] = false;
  j["javascriptDisabled"] = false;
  j["disableInputAccessoryView"] = false;
  j["allowLinkPreview"] = true;
  j["generalAutofillEnabled"] = true;
  return j;
}

fw::OJson build_config() {
  fw::OJson c;
  c["productName"] = kProductName;
  c["version"] = kVersion;
  c["identifier"] = kIdentifier;

  fw::OJson app;
  app["windows"] = fw::OJson::array({window_json(main_window())});
  fw::OJson sec;
  sec["csp"] = kContentSecurityPolicy;
  sec["devCsp"] = nullptr;
  // The policy goes out exactly as written: no per-page hashes or nonces.
  sec["modifyCspPerPage"] = false;
  sec["freezePrototype"] = false;
  sec["headers"] = fw::OJson::object();
  sec["assetProtocol"] = {{"enable", false}, {"scope", fw::OJson::array()}};
  sec["pattern"] = "plain";
  // Left empty because the grants travel separately, in the command authority that build_context()
  // attaches.
  sec["capabilities"] = fw::OJson::array();
  app["security"] = std::move(sec);
  app["globalScripts"] = true;
  app["macOSPrivateApi"] = false;
  app["trayIcon"] = nullptr;
  c["app"] = std::move(app);

  c["build"] = {{"devUrl", kDevUrl}, {"frontendDist", kFrontendDist}};

  fw::OJson bundle;
  // Two plain strings in braces make a JSON array; the nested pairs in the lines around it make
  // objects.
  bundle["icon"] = {"icons/icon.png", "icons/icon.icns"};
  bundle["macOS"] = {{"minimumSystemVersion", "10.13"}};
  c["bundle"] = std::move(bundle);

  fw::OJson plugins;
  plugins["deep-link"] = {{"desktop", {{"schemes", deep_link_schemes()}}}};
  plugins["shell"] = {{"open", true}};
  fw::OJson updater;
  updater["endpoints"] = updater_endpoints();
  updater["pubkey"] = updater_pubkey();
  plugins["updater"] = std::move(updater);
  c["plugins"] = std::move(plugins);
  return c;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  // The cast matters: std::tolower is undefined for a negative char, which bytes above 0x7F can
  // be.
  for (char& ch : out) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return out;
}

// A rounded square with a diagonal gradient and a white "Z" stroke: enough
// for window managers and task switchers, which show it small.
std::vector<uint8_t> draw_icon() {
  constexpr int n = kIconSize;
  // Zero fill means fully transparent, so the loop below can simply skip the pixels outside the
  // shape.
  std::vector<uint8_t> px(static_cast<size_t>(n) * n * 4, 0);
  const double r = 96, inset = 24, lo = inset, hi = n - inset;
  // Clamps the point to the inner rectangle 120..392 and accepts it within 96 of the result. (25,
  // 256) clamps to (120, 256), 95 away, and is inside; (25, 25) clamps to (120, 120), about 134
  // away, and is outside.
  auto inside_rounded = [&](double x, double y) {
    if (x < lo || x > hi || y < lo || y > hi) return false;
    double cx = std::clamp(x, lo + r, hi - r), cy = std::clamp(y, lo + r, hi - r);
    return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r;
  };
  auto on_z = [&](double x, double y) {
    const double a = 150, b = n - 150, t = 34;
    if (x < a - 4 || x > b + 4) return false;
    if (y >= a && y <= a + t) return true;  // top bar
    if (y >= b - t && y <= b) return true;  // bottom bar
    if (y < a || y > b) return false;
    // Diagonal from top-right to bottom-left.
    double fx = b - (y - a);
    // The distance is horizontal, so the stroke spans 51 pixels across, about 36 measured square
    // to a 45-degree line, close to the 34 of the bars. At y = 256, fx is 362 - 106 = 256.
    return std::abs(x - fx) <= t * 0.75;
  };
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) {
      double cx = x + 0.5, cy = y + 0.5;
      if (!inside_rounded(cx, cy)) continue;
      uint8_t* p = &px[(static_cast<size_t>(y) * n + x) * 4];
      if (on_z(cx, cy)) {
        p[0] = p[1] = p[2] = 0xF4;
      } else {
        // t runs from just above 0 at the top left to just below 1 at the bottom right, so each
        // channel stays between its two end values. At t = 0.5 red is 58 + 0.5 × (18 - 58) = 38.
        double t = (cx + cy) / (2.0 * n);
        p[0] = static_cast<uint8_t>(0x3A + t * (0x12 - 0x3A));
        p[1] = static_cast<uint8_t>(0x2F + t * (0x8C - 0x2F));
        p[2] = static_cast<uint8_t>(0xC8 + t * (0xB0 - 0xC8));
      }
      p[3] = 0xFF;
    }
  }
  return px;
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
  auto v = semver::parse(text);
  if (!v) return std::nullopt;
  auto join = [](const std::vector<std::string>& ids) {
    std::string out;
    // The dot goes in only once out has text, so the identifiers beta and 1 give beta.1. This
    // relies on the parser refusing empty identifiers, as in 1.0.0-a..b.
    for (const auto& id : ids) out += (out.empty() ? "" : ".") + id;
    return out;
  };
  return SemVer{v->major, v->minor, v->patch, join(v->pre), join(v->build)};
}

const WindowConfig& main_window() {
  static const WindowConfig w = build_main_window();
  return w;
}

const PackageInfo& package_info() {
  static const PackageInfo p = [] {
    auto v = parse_semver(kVersion);
    if (!v) fw::panic("the compiled-in version does not parse: " + std::string(kVersion));
    return PackageInfo{std::string(kProductName), *v, "Zeb Works",
                       "Zeb Korvane native desktop shell — wraps the local daemon + web UI", "zeb-korvane-desktop"};
  }();
  return p;
}

const std::vector<std::string>& deep_link_schemes() {
  static const std::vector<std::string> s{std::string(kDeepLinkScheme)};
  return s;
}

const std::vector<std::string>& updater_endpoints() {
  static const std::vector<std::string> e(kEndpoints.begin(), kEndpoints.end());
  return e;
}

std::string_view updater_pubkey() { return kPubkey; }

const fw::OJson& generated_config() {
  static const fw::OJson c = build_config();
  return c;
}

std::optional<std::string_view> csp_header_for(std::string_view mime_type) {
  // Without a semicolon find() gives npos and substr() keeps the whole text.
  // TEXT/HTML;charset=UTF-8 becomes TEXT/HTML here and matches once lowered; an empty type matches
  // nothing.
  std::string_view essence = mime_type.substr(0, mime_type.find(';'));
  while (!essence.empty() && (essence.back() == ' ' || essence.back() == '\t')) essence.remove_suffix(1);
  while (!essence.empty() && (essence.front() == ' ' || essence.front() == '\t')) essence.remove_prefix(1);
  if (ascii_lower(essence) != "text/html") return std::nullopt;
  return kContentSecurityPolicy;
}

std::span<const uint8_t> default_window_icon() {
  static const std::vector<uint8_t> icon = draw_icon();
  return icon;
}

const ServiceEndpoints& service_endpoints() {
  static const ServiceEndpoints e = [] {
    ServiceEndpoints e;
    e.service_origin = std::string(kServiceOrigin);
    e.service_host = std::string(kServiceHost);
    e.sign_in_origin = "https://" + std::string(kSignInHost);
    e.sign_in_host = std::string(kSignInHost);
#ifdef ZK_TEST_BUILD
    const char* origin = std::getenv("ZK_TEST_SERVICE_ORIGIN");
    if (origin && *origin) {
      auto u = url::parse(origin);
      // Only a bare https origin is accepted: a path other than /, a query, a fragment or a user
      // name is refused. On refusal the error is logged and the compiled-in origins stay.
      if (u && u->scheme == "https" && u->host && u->path == "/" && !u->query && !u->fragment && u->username.empty()) {
        e.service_origin = e.sign_in_origin = u->origin();
        e.service_host = e.sign_in_host = *u->host;
      } else {
        zlog::error("zeb_korvane_desktop_lib::config", "ZK_TEST_SERVICE_ORIGIN is not an https origin: {}", origin);
      }
    }
    if (const char* cert = std::getenv("ZK_TEST_TLS_CERT"); cert && *cert) e.test_certificate_file = cert;
#endif
    return e;
  }();
  return e;
}

// Every context points at the one static authority, so it must not be used after static objects
// are destroyed at exit.
fw::Context build_context(std::shared_ptr<fw::AssetProvider> assets) {
  fw::Context ctx;
  ctx.config = generated_config();
  ctx.assets = std::move(assets);
  // The authority lives for the whole process: share it without ownership.
  ctx.authority = std::shared_ptr<const CommandAuthority>(&command_authority(), [](const CommandAuthority*) {});
  return ctx;
}

}  // namespace config
