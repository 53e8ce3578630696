/*
 * Pins the compiled-in configuration by comparing it with values written out here, so a changed
 * constant fails until its expectation is changed too. Other checks compare two views of the same
 * data: the typed window against its JSON, the key id in the comment line against the key line,
 * and one context against another. The accessors return process-wide statics, so the tests share
 * them read-only and may run in any order. Two tests read files outside the program: the source
 * tree and the packaged desktop entry.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sodium.h>
#include <sstream>
#include <string>

#include "config/app_config.h"
#include "config/capability.h"
#include "framework/app.h"
#include "framework/url.h"
#include "testing/source_dir.h"

namespace {

// Decoding never makes the text longer, so the input's size is room enough and len cuts the result
// to fit. A null end pointer makes libsodium refuse trailing characters, and bad input comes back
// as an empty string.
std::string b64decode(std::string_view text) {
  std::string out(text.size(), '\0');
  size_t len = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    return {};
  out.resize(len);
  return out;
}

// Iteration follows insertion order, so comparing the result checks the order of the keys as well
// as their names.
std::vector<std::string> keys_of(const fw::OJson& j) {
  std::vector<std::string> k;
  for (auto it = j.begin(); it != j.end(); ++it) k.push_back(it.key());
  return k;
}

TEST(GeneratedConfig, IdentityAndTopLevelOrder) {
  const auto& c = config::generated_config();
  EXPECT_EQ(keys_of(c), (std::vector<std::string>{"productName", "version", "identifier", "app", "build", "bundle",
                                                    "plugins"}));
  EXPECT_EQ(c["productName"], "Zeb Korvane");
  EXPECT_EQ(c["version"], "1.0.329");
  EXPECT_EQ(c["identifier"], "com.zeb-works.korvane");
  EXPECT_FALSE(c.contains("mainBinaryName"));
  EXPECT_EQ(c["build"]["devUrl"], "http://localhost:3002/");
  EXPECT_EQ(c["build"]["frontendDist"], "../web/out");
  EXPECT_EQ(c["bundle"]["icon"], fw::OJson({"icons/icon.png", "icons/icon.icns"}));
  EXPECT_TRUE(url::parse(c["build"]["devUrl"].get<std::string>()).has_value());
}

TEST(GeneratedConfig, OneMainWindowWithItsSizesAndFlags) {
  const auto& windows = config::generated_config()["app"]["windows"];
  // Fatal, because windows[0] below needs an element.
  ASSERT_EQ(windows.size(), 1u);
  const auto& w = windows[0];
  EXPECT_EQ(w["label"], "main");
  EXPECT_EQ(w["url"], "index.html");
  EXPECT_EQ(w["title"], "Zeb Korvane");
  EXPECT_EQ(w["width"], 1280);
  EXPECT_EQ(w["height"], 840);
  EXPECT_EQ(w["minWidth"], 940);
  EXPECT_EQ(w["minHeight"], 640);
  EXPECT_EQ(w["center"], true);
  EXPECT_EQ(w["dragDropEnabled"], false);
  EXPECT_EQ(w["titleBarStyle"], "Overlay");
  EXPECT_EQ(w["hiddenTitle"], true);
  EXPECT_EQ(w["acceptFirstMouse"], true);
  for (const char* on : {"resizable", "maximizable", "minimizable", "closable", "decorations", "visible", "focus"})
    EXPECT_EQ(w[on], true) << on;
  for (const char* off : {"fullscreen", "maximized", "transparent", "alwaysOnTop", "skipTaskbar", "incognito",
                          "zoomHotkeysEnabled"})
    EXPECT_EQ(w[off], false) << off;
  // No start position and no upper size limit: the window is centred and only its minimum is set.
  EXPECT_FALSE(w.contains("x"));
  EXPECT_FALSE(w.contains("maxWidth"));

  // The typed view the host reads says the same.
  const auto& m = config::main_window();
  // window_json() copies the fields one by one, so looking at both sides catches a key filled from
  // the wrong field.
  EXPECT_EQ(m.label, "main");
  EXPECT_EQ(m.title, std::string(config::kProductName));
  EXPECT_EQ(m.width, 1280);
  EXPECT_EQ(m.height, 840);
  EXPECT_EQ(m.min_width, 940);
  EXPECT_EQ(m.min_height, 640);
  EXPECT_TRUE(m.center && m.hidden_title && m.accept_first_mouse && m.maximizable && m.minimizable && m.closable);
  EXPECT_FALSE(m.drag_drop_enabled);
}

TEST(GeneratedConfig, SecurityIsOnlyTheFixedPolicy) {
  const auto& sec = config::generated_config()["app"]["security"];
  EXPECT_EQ(sec["csp"], "base-uri 'self'; frame-ancestors 'none'");
  // 16 characters for the first directive with its semicolon, a space, and 22 for the second make
  // 39, so nothing has been appended.
  EXPECT_EQ(sec["csp"].get<std::string>().size(), 39u);
  EXPECT_TRUE(sec["devCsp"].is_null());
  EXPECT_EQ(sec["modifyCspPerPage"], false);
  EXPECT_EQ(sec["freezePrototype"], false);
  EXPECT_TRUE(sec["headers"].empty());
  EXPECT_EQ(sec["assetProtocol"]["enable"], false);
  EXPECT_TRUE(sec["assetProtocol"]["scope"].empty());
  EXPECT_TRUE(sec["capabilities"].empty());
  EXPECT_TRUE(config::generated_config()["app"]["trayIcon"].is_null());
}

TEST(GeneratedConfig, PluginSettings) {
  const auto& p = config::generated_config()["plugins"];
  EXPECT_EQ(keys_of(p), (std::vector<std::string>{"deep-link", "shell", "updater"}));
  EXPECT_EQ(p["deep-link"], fw::OJson::parse(R"({"desktop":{"schemes":["zebkorvane"]}})"));
  EXPECT_EQ(p["shell"], fw::OJson::parse(R"({"open":true})"));
  EXPECT_EQ(keys_of(p["updater"]), (std::vector<std::string>{"endpoints", "pubkey"}));
  EXPECT_EQ(p["updater"]["endpoints"].get<std::vector<std::string>>(), config::updater_endpoints());
  EXPECT_EQ(p["updater"]["pubkey"], std::string(config::updater_pubkey()));
  EXPECT_EQ(config::deep_link_schemes(), std::vector<std::string>{"zebkorvane"});
}

TEST(GeneratedConfig, UpdaterEndpointsArePlainHttpsAndTheFirstIsTheService) {
  const auto& e = config::updater_endpoints();
  ASSERT_EQ(e.size(), 3u);
  const char* paths[] = {"/updates/desktop/stable/manifest/latest.json", "/desktop/stable/manifest/latest.json",
                         "/storage/v1/object/public/korvane-updates/latest.json"};
  for (size_t i = 0; i < e.size(); ++i) {
    auto u = url::parse(e[i]);
    ASSERT_TRUE(u) << e[i];
    EXPECT_EQ(u->scheme, "https");
    EXPECT_FALSE(u->port) << "default port only";
    EXPECT_TRUE(u->username.empty() && u->password.empty());
    EXPECT_FALSE(u->query);
    EXPECT_FALSE(u->fragment);
    EXPECT_EQ(u->path, paths[i]);
    EXPECT_EQ(e[i].find('{'), std::string::npos) << "no placeholders";
  }
  // The loop has already asserted that every endpoint parses, so the results are dereferenced
  // unchecked from here on.
  auto first = url::parse(e[0]);
  EXPECT_EQ(first->hostname(), std::string(config::kServiceHost));
  EXPECT_EQ(first->origin(), std::string(config::kServiceOrigin));
  // Three distinct hosts: each is its own fallback.
  EXPECT_NE(url::parse(e[1])->hostname(), url::parse(e[2])->hostname());
  EXPECT_NE(url::parse(e[0])->hostname(), url::parse(e[1])->hostname());
}

TEST(GeneratedConfig, PubkeyIsAMinisignPublicKeyFile) {
  std::string_view key = config::updater_pubkey();
  ASSERT_EQ(key.size(), 152u);
  std::string file = b64decode(key);
  ASSERT_FALSE(file.empty());
  std::istringstream in(file);
  std::string comment, keyline;
  ASSERT_TRUE(std::getline(in, comment));
  // getline() drops the newline, which b64decode() would otherwise refuse in the key line.
  ASSERT_TRUE(std::getline(in, keyline));
  EXPECT_EQ(comment.rfind("untrusted comment: ", 0), 0u);
  std::string raw = b64decode(keyline);
  ASSERT_EQ(raw.size(), 42u) << "algorithm (2) + key id (8) + Ed25519 key (32)";
  EXPECT_EQ(raw.substr(0, 2), "Ed");
  // The key id in the comment is the one in the key line.
  uint64_t id = 0;
  // The id is stored lowest byte first, so the loop starts at raw[9] and ends at raw[2]: bytes 01
  // 02 03 04 05 06 07 08 would give 0807060504030201. The unsigned cast stops a byte above 0x7F
  // from being sign-extended over the bits already gathered.
  for (int i = 7; i >= 0; --i) id = (id << 8) | static_cast<unsigned char>(raw[2 + i]);
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llX", static_cast<unsigned long long>(id));
  EXPECT_NE(comment.find(hex), std::string::npos) << comment;
  EXPECT_NE(comment.find("public key"), std::string::npos) << comment;
}

// No signing secret may ever be committed: every product source and script
// (test folders hold throw-away keys on purpose) is read for the comment
// line of a minisign secret key file and the head of a PEM private key.
TEST(GeneratedConfig, NoSecretKeyInTheTree) {
  namespace fs = std::filesystem;
  const fs::path src = zk_test::source_dir();
  ASSERT_TRUE(fs::exists(src / "backend/config/app_config.h")) << src;
  // Spelled in pieces, so that this file does not hold them itself.
  const std::string minisign_secret = std::string("minisign encrypted ") + "secret key";
  // The pattern wants a key character after the head, with only white space between, so code that
  // merely quotes the head as a string does not match. [A-Z ]* admits a named algorithm before
  // PRIVATE.
  const std::regex pem_private(std::string("^-----BEGIN [A-Z ]*PRIVATE") + " KEY-----\\s*[A-Za-z0-9+/]");
  size_t files = 0;
  for (const char* top : {"backend", "scripts", "tools", "packaging", "web/src", "e2e"}) {
    std::error_code ec;
    // With an error code, a missing folder yields no files instead of throwing; the count at the
    // end guards against a scan that found almost nothing.
    for (auto it = fs::recursive_directory_iterator(src / top, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      const auto name = it->path().filename();
      if (it->is_directory() && (name == "node_modules" || name == "corpus" || name == "tests")) {
        // Must come before the increment that continue leads to, or the walk would enter the
        // folder.
        it.disable_recursion_pending();
        continue;
      }
      if (!it->is_regular_file() || it->file_size() > (4u << 20)) continue;
      std::ifstream in(it->path(), std::ios::binary);
      std::stringstream ss;
      ss << in.rdbuf();
      const std::string text = ss.str();
      ++files;
      EXPECT_EQ(text.find(minisign_secret), std::string::npos) << it->path();
      // The regular expression sees 80 characters from each head, not the whole file. Starting at
      // the head lets its ^ match, and at + 1 moves the search past the one just tested.
      for (size_t at = text.find("-----BEGIN "); at != std::string::npos; at = text.find("-----BEGIN ", at + 1))
        EXPECT_FALSE(std::regex_search(text.substr(at, 80), pem_private)) << it->path();
    }
  }
  EXPECT_GT(files, 100u);
}

TEST(GeneratedConfig, PackageInformation) {
  const auto& p = config::package_info();
  EXPECT_EQ(p.name, "Zeb Korvane");
  EXPECT_EQ(p.version, (config::SemVer{1, 0, 329, "", ""}));
  EXPECT_EQ(p.authors, "Zeb Works");
  EXPECT_EQ(p.description, "Zeb Korvane native desktop shell — wraps the local daemon + web UI");
  EXPECT_EQ(p.package_name, "zeb-korvane-desktop");
}

TEST(SemVer, ParsesStrictlyAndRejectsTheRest) {
  EXPECT_EQ(config::parse_semver("1.0.329"), (config::SemVer{1, 0, 329, "", ""}));
  EXPECT_EQ(config::parse_semver("2.10.0-beta.1+build.7"), (config::SemVer{2, 10, 0, "beta.1", "build.7"}));
  // The list covers missing parts, leading zeros, empty identifiers, a v prefix, a fourth number
  // and a character outside the identifier alphabet. The major number of the last entry exceeds
  // the uint64_t maximum, 18446744073709551615.
  for (const char* bad : {"", "1", "1.0", "1.0.", "01.0.0", "1.0.0-", "1.0.0+", "1..0", "v1.0.0", "1.0.0.0",
                          "1.0.x", "1.0.0-a..b", "1.0.0-01", "1.0.0+a_b", "99999999999999999999.0.0"})
    EXPECT_FALSE(config::parse_semver(bad)) << bad;
}

// Covers parameters, letter case and outer blanks, and text/htmlx shows that the whole type is
// compared, not just its beginning.
TEST(ContentSecurityPolicy, OnlyHtmlResponsesCarryIt) {
  struct Case {
    const char* mime;
    bool has_policy;
  } cases[] = {
      {"text/html", true},
      {"text/html; charset=utf-8", true},
      {"TEXT/HTML;charset=UTF-8", true},
      {" text/html ", true},
      {"application/javascript", false},
      {"text/css", false},
      {"application/xhtml+xml", false},
      {"text/htmlx", false},
      {"", false},
  };
  for (const auto& c : cases) {
    auto v = config::csp_header_for(c.mime);
    EXPECT_EQ(v.has_value(), c.has_policy) << c.mime;
    if (v) { EXPECT_EQ(*v, "base-uri 'self'; frame-ancestors 'none'") << c.mime; }
  }
}

TEST(DefaultIcon, IsRawRgbaOfTheFixedSizeAndOpaqueInTheMiddle) {
  auto icon = config::default_window_icon();
  ASSERT_EQ(icon.size(), 512u * 512u * 4u);
  EXPECT_EQ(icon.data(), config::default_window_icon().data()) << "drawn once, then shared";
  // Four bytes a pixel, alpha last: (256, 256) is at byte (256 × 512 + 256) × 4 + 3 = 525,315.
  auto alpha = [&](int x, int y) { return icon[(static_cast<size_t>(y) * 512 + x) * 4 + 3]; };
  EXPECT_EQ(alpha(256, 256), 0xFF);
  EXPECT_EQ(alpha(0, 0), 0) << "rounded corners are transparent";
}

TEST(Context, CarriesConfigAssetsAndAuthorityAndIsTheSameEveryTime) {
  // Finds nothing: the test only needs a provider whose pointer it can compare.
  struct NoAssets : fw::AssetProvider {
    std::optional<fw::Asset> get(const std::string&) const override { return std::nullopt; }
  };
  auto assets = std::make_shared<NoAssets>();
  fw::Context a = config::build_context(assets);
  fw::Context b = config::build_context(assets);
  EXPECT_EQ(a.config, b.config);
  EXPECT_EQ(a.config, config::generated_config());
  EXPECT_EQ(a.assets, assets);
  ASSERT_TRUE(a.authority);
  // The number comes from main_capability() and the plugin manifests, so a changed grant can
  // change it.
  EXPECT_EQ(a.authority->allowed_commands.size(), 116u);
  EXPECT_EQ(a.authority.get(), b.authority.get());
}

TEST(DesktopEntry, RegistersTheDeepLinkScheme) {
  const char* src = std::getenv("ZK_SOURCE_DIR");
  if (!src) GTEST_SKIP() << "ZK_SOURCE_DIR not set";
  std::ifstream in(std::string(src) + "/packaging/zeb-korvane.desktop");
  ASSERT_TRUE(in) << "packaging/zeb-korvane.desktop missing";
  std::string line, mime, exec;
  bool header = false;
  while (std::getline(in, line)) {
    if (line == "[Desktop Entry]") header = true;
    // rfind() from position 0 tests for a prefix; 9 and 5 are the lengths of MimeType= and Exec=.
    // A repeated key keeps its last value.
    if (line.rfind("MimeType=", 0) == 0) mime = line.substr(9);
    if (line.rfind("Exec=", 0) == 0) exec = line.substr(5);
  }
  EXPECT_TRUE(header);
  // The semicolon ends the list item, so a longer scheme that merely starts with ours does not
  // pass.
  EXPECT_NE(mime.find("x-scheme-handler/" + std::string(config::kDeepLinkScheme) + ";"), std::string::npos) << mime;
  // The opened URL reaches the program only through a field code.
  EXPECT_NE(exec.find("%u"), std::string::npos) << exec;
}

}  // namespace
