// The application's generated configuration: identity, the main window, the
// content security policy, the deep-link scheme and the updater's endpoints
// and key. Everything here is compiled in; nothing is read from disk, the
// environment or the network, so every run sees the same values (test builds
// alone let the environment move the hosted service: see service_endpoints).
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/json.h"

namespace fw {
class AssetProvider;
struct Context;
}  // namespace fw

namespace config {

inline constexpr std::string_view kProductName = "Zeb Korvane";
inline constexpr std::string_view kVersion = "1.0.329";
inline constexpr std::string_view kIdentifier = "com.zeb-works.korvane";

// The whole policy, sent unchanged with every HTML page the content scheme
// serves; no hashes or nonces are ever added to it.
inline constexpr std::string_view kContentSecurityPolicy = "base-uri 'self'; frame-ancestors 'none'";

// The URL scheme the application answers to (opened URLs become the
// "oauth-callback" event).
inline constexpr std::string_view kDeepLinkScheme = "zebkorvane";

// The maker's hosted web service. Its https origin is the front end's
// serviceOrigin inside the application, the first updater endpoint's host and
// the capability's remote host.
inline constexpr std::string_view kServiceHost = "app.zebkorvane.com";
inline constexpr std::string_view kServiceOrigin = "https://app.zebkorvane.com";

// The hosted service's sign-in host, and the maker's web presence: its root
// domain and that domain's www host.
inline constexpr std::string_view kSignInHost = "auth.zebkorvane.com";
inline constexpr std::string_view kWebRootHost = "zebkorvane.com";
inline constexpr std::string_view kWebWwwHost = "www.zebkorvane.com";

// Where this run finds the hosted service and its sign-in pages. Release
// builds always answer the compiled-in https origins above. Test builds read
// ZK_TEST_SERVICE_ORIGIN (an https origin such as "https://127.0.0.1:8443"),
// which then stands for both the service and the sign-in host, so that a
// stand-in of the service can run on loopback; ZK_TEST_TLS_CERT names the PEM
// certificate of that stand-in, which the web views then trust for its host.
struct ServiceEndpoints {
  std::string service_origin;  // "https://app.zebkorvane.com"
  std::string service_host;    // "app.zebkorvane.com"
  std::string sign_in_origin;  // "https://auth.zebkorvane.com"
  std::string sign_in_host;    // "auth.zebkorvane.com"
  std::string test_certificate_file;  // empty outside test builds
};
// Read once; thread-safe.
const ServiceEndpoints& service_endpoints();

// Where a development build loads its pages from; the shipped build never
// contacts it.
inline constexpr std::string_view kDevUrl = "http://localhost:3002/";
inline constexpr std::string_view kFrontendDist = "../web/out";

// The framework's content scheme (the front end lives at zk://localhost/),
// its asset scheme for local files, and its local host name for http serving.
inline constexpr std::string_view kContentScheme = "zk";
inline constexpr std::string_view kContentHost = "localhost";
inline constexpr std::string_view kAssetScheme = "zkasset";
inline constexpr std::string_view kLocalHostName = "zk.localhost";

inline constexpr std::string_view kMainWindowLabel = "main";

// The one window the application creates at start. Fields not listed keep
// the framework's defaults; those that shape behaviour are spelled out so the
// host does not have to guess.
struct WindowConfig {
  std::string label;
  std::string url;  // relative to the application: served by the asset provider
  std::string title;
  double width = 0, height = 0;          // initial inner size, logical pixels
  double min_width = 0, min_height = 0;  // the window cannot get smaller
  bool center = false;
  bool drag_drop_enabled = true;  // false: file drops reach the page as HTML drag-and-drop
  std::string title_bar_style;    // "Visible", "Transparent" or "Overlay" (compare case-insensitively)
  bool hidden_title = false;
  bool accept_first_mouse = false;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool decorations = true, shadow = true;
  bool visible = true, focus = true, focusable = true;
  bool fullscreen = false, maximized = false, transparent = false;
  bool always_on_top = false, always_on_bottom = false;
  bool visible_on_all_workspaces = false, content_protected = false, skip_taskbar = false;
  bool incognito = false;  // false: web storage persists between runs
  bool zoom_hotkeys_enabled = false;
};

struct SemVer {
  uint64_t major = 0, minor = 0, patch = 0;
  std::string pre;    // pre-release part, empty when none
  std::string build;  // build metadata, empty when none
  friend bool operator==(const SemVer&, const SemVer&) = default;
};

// Strict "MAJOR.MINOR.PATCH[-pre][+build]" (semver::parse); no leading zeros
// in numbers.
std::optional<SemVer> parse_semver(std::string_view text);

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;
};

// The generated configuration as JSON, keys in a fixed order: productName,
// version, identifier, app {windows, security, globalScripts,
// macOSPrivateApi, trayIcon}, build {devUrl, frontendDist}, bundle {icon,
// macOS}, plugins {"deep-link", shell, updater}. Built once; thread-safe.
const fw::OJson& generated_config();

const WindowConfig& main_window();
const PackageInfo& package_info();
// ["zebkorvane"]
const std::vector<std::string>& deep_link_schemes();
// The three update manifest URLs, in the order the updater tries them; the
// first is on the hosted service.
const std::vector<std::string>& updater_endpoints();
// Base64 of a minisign public-key file (comment line and key line), 152
// characters. Only the public half of the signing key exists in this tree.
std::string_view updater_pubkey();

// The value of the Content-Security-Policy header for a response of this
// MIME type: the policy for HTML ("text/html", any case, parameters such as
// charset ignored), nothing for everything else. The content-scheme handler
// calls it for every response it serves.
std::optional<std::string_view> csp_header_for(std::string_view mime_type);

// The default window icon: 512 × 512 RGBA, 8 bits a channel, rows top to
// bottom, no header (1,048,576 bytes). Drawn once, then shared.
inline constexpr int kIconSize = 512;
std::span<const uint8_t> default_window_icon();

// The application context around the asset provider handed in by start-up:
// the generated configuration, the assets, and the command authority the
// edge checks calls against.
// run::generated_context() wraps the embedded front end with it.
fw::Context build_context(std::shared_ptr<fw::AssetProvider> assets);

}  // namespace config
