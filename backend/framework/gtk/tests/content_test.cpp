// The content scheme over a fake provider: which files a path names, what
// headers go with them, and what is refused.
#include <gtest/gtest.h>

#include <map>

#include "config/app_config.h"
#include "framework/gtk/content.h"

using namespace fw::gtk;

namespace {

class Fake : public fw::AssetProvider {
 public:
  std::map<std::string, fw::Asset> files;
  mutable std::vector<std::string> asked;
  std::optional<fw::Asset> get(const std::string& path) const override {
    asked.push_back(path);
    auto it = files.find(path);
    if (it == files.end()) return std::nullopt;
    return it->second;
  }
};

fw::SchemeRequest get(const std::string& uri, const std::string& method = "GET") {
  fw::SchemeRequest r;
  r.uri = uri;
  r.method = method;
  return r;
}

std::string header(const fw::SchemeResponse& r, const std::string& name) {
  for (const auto& [k, v] : r.headers)
    if (k == name) return v;
  return "";
}

// The application's policy, as start-up hands it to the host.
std::optional<std::string> csp(std::string_view mime) {
  if (auto c = config::csp_header_for(mime)) return std::string(*c);
  return std::nullopt;
}

}  // namespace

TEST(Content, CandidatesForAPath) {
  using V = std::vector<std::string>;
  EXPECT_EQ(content_candidates("/"), V{"index.html"});
  EXPECT_EQ(content_candidates(""), V{"index.html"});
  EXPECT_EQ(content_candidates("/about"), (V{"about", "about.html", "about/index.html"}));
  EXPECT_EQ(content_candidates("/oauth/callback/"), (V{"oauth/callback", "oauth/callback.html", "oauth/callback/index.html"}));
  EXPECT_EQ(content_candidates("/_next/static/a%20b.js")[0], "_next/static/a b.js");
  for (const char* bad : {"/../etc/passwd", "/a/../../b", "/%2e%2e/x", "/a//b", "/./a", "/a%00b", "/a%zz", "/a%2", "/a\\b"})
    EXPECT_TRUE(content_candidates(bad).empty()) << bad;
}

TEST(Content, ServesPagesWithTheirTypeAndPolicy) {
  Fake f;
  f.files["index.html"] = {"<html>home</html>", "text/html"};
  f.files["about.html"] = {"<html>about</html>", "text/html"};
  f.files["docs/index.html"] = {"<html>docs</html>", "text/html"};
  f.files["_next/static/app.js"] = {"console.log(1)", "text/javascript"};

  auto r = serve_content(f, get("zk://localhost/"), csp);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "<html>home</html>");
  EXPECT_EQ(header(r, "Content-Type"), "text/html");
  EXPECT_EQ(header(r, "Content-Security-Policy"), "base-uri 'self'; frame-ancestors 'none'");

  // Query strings (the router's ?_rsc=) and fragments do not change the file.
  EXPECT_EQ(serve_content(f, get("zk://localhost/about?_rsc=1x2#top"), csp).body, "<html>about</html>");
  EXPECT_EQ(serve_content(f, get("zk://localhost/docs/"), csp).body, "<html>docs</html>");

  r = serve_content(f, get("zk://localhost/_next/static/app.js"), csp);
  EXPECT_EQ(r.body, "console.log(1)");
  EXPECT_EQ(header(r, "Content-Security-Policy"), "");  // the policy goes with pages only

  r = serve_content(f, get("zk://localhost/about", "HEAD"), csp);
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(r.body.empty());
  EXPECT_EQ(header(r, "Content-Type"), "text/html");
}

TEST(Content, EveryCandidateIsAskedEachTime) {
  // A page only a hot bundle has appears between two requests: the provider
  // is asked again, nothing is remembered.
  Fake f;
  EXPECT_EQ(serve_content(f, get("zk://localhost/new"), csp).status, 404);
  EXPECT_EQ(f.asked, (std::vector<std::string>{"new", "new.html", "new/index.html"}));
  f.files["new/index.html"] = {"<p>hot</p>", "text/html"};
  EXPECT_EQ(serve_content(f, get("zk://localhost/new"), csp).body, "<p>hot</p>");
}

TEST(Content, RefusesOtherHostsMethodsAndEscapes) {
  Fake f;
  f.files["index.html"] = {"x", "text/html"};
  EXPECT_EQ(serve_content(f, get("zk://other/"), csp).status, 404);
  // The URL parser resolves dot segments (also "%2e%2e") before any file is named.
  EXPECT_EQ(serve_content(f, get("zk://localhost/../index.html"), csp).status, 200);
  EXPECT_EQ(serve_content(f, get("zk://localhost/%2e%2e/index.html"), csp).status, 200);
  // An encoded slash survives the parser: it is refused here.
  EXPECT_EQ(serve_content(f, get("zk://localhost/x%2f..%2findex.html"), csp).status, 404);
  auto r = serve_content(f, get("zk://localhost/", "POST"), csp);
  EXPECT_EQ(r.status, 405);
  EXPECT_EQ(header(r, "Allow"), "GET, HEAD");
  EXPECT_EQ(serve_content(f, get("not a url"), csp).status, 404);
}

TEST(Content, FirstPageUrl) {
  EXPECT_EQ(content_url("index.html"), "zk://localhost/");
  EXPECT_EQ(content_url("/index.html"), "zk://localhost/");
  EXPECT_EQ(content_url("about"), "zk://localhost/about");
  EXPECT_EQ(content_url("docs/index.html"), "zk://localhost/docs/");
  EXPECT_EQ(content_url(""), "zk://localhost/");
}
