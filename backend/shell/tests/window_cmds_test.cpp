/*
 * Sends window commands through a test app and checks which URLs they accept, which windows they
 * open and which oauth events they emit. FakeWindows and FakeOpener replace the desktop services,
 * record what the commands ask for and can be told to fail. In the sign-in tests, navigate runs
 * the hook stored with the window; the hook emits the outcome at once but only posts the close, so
 * the window stays open until drain runs the host's queue. The URL rules in the window namespace
 * are also tested directly, without an app.
 */
#include "shell/window_cmds.h"

#include <gtest/gtest.h>

#include <map>

#include "framework/desktop.h"
#include "framework/log.h"
#include "framework/url.h"
#include "testing/test_support.h"

namespace {

using zk_test::TestApp;

// Windows by label, as the GUI host keeps them: create refuses a taken label,
// close runs the close-request hook and then removes the window, destroy
// removes it without asking. A navigation is simulated by calling the
// window's hook, as the web view does before it loads anything.
struct FakeWindows {
  // Holds the options as the command passed them, so a test can read the final URL and run the
  // window's hooks.
  std::map<std::string, fw::desktop::WindowOptions> open;
  std::vector<std::string> calls;
  // An empty text means the call succeeds; any other text is returned as its error.
  std::string fail_create, fail_focus;

  // Each call builds a new service object, but its lambdas all work on this struct. A test can
  // therefore close a window through a second service and the app sees the change. The struct must
  // outlive every service made here.
  std::shared_ptr<fw::desktop::Windows> service() {
    auto w = std::make_shared<fw::desktop::Windows>();
    w->labels = [this] {
      std::vector<std::string> out;
      for (auto& [l, _] : open) out.push_back(l);
      return out;
    };
    w->create = [this](const fw::desktop::WindowOptions& o) -> fw::Status {
      // Recorded before the failure checks, so calls also lists attempts that were refused.
      calls.push_back("create " + o.label);
      if (!fail_create.empty()) return fw::err(fail_create);
      // This refusal gives the replacement test its force: a second sign-in can only succeed if
      // the first window was removed beforehand.
      if (open.count(o.label)) return fw::err("a window with label `" + o.label + "` already exists");
      open[o.label] = o;
      return {};
    };
    w->focus = [this](const std::string& l) -> fw::Status {
      calls.push_back("focus " + l);
      if (!fail_focus.empty()) return fw::err(fail_focus);
      return {};
    };
    w->close = [this](const std::string& l) -> fw::Status {
      calls.push_back("close " + l);
      auto it = open.find(l);
      if (it == open.end()) return fw::err("window `" + l + "` not found");
      // The hook is copied because it may remove the window's entry, and with it the stored
      // function, while running. The erase below goes by label for the same reason: the iterator
      // could be stale by then.
      auto hook = it->second.on_close_requested;
      if (hook) hook();
      open.erase(l);
      return {};
    };
    w->destroy = [this](const std::string& l) -> fw::Status {
      calls.push_back("destroy " + l);
      // No hook runs here, so a window removed this way reports no cancellation. Unlike close, an
      // unknown label counts as success.
      open.erase(l);
      return {};
    };
    return w;
  }

  // True when the window lets the navigation go ahead.
  bool navigate(const std::string& label, const std::string& target) {
    // Throws if the label is not open, so a test cannot navigate a window that is already gone. A
    // window without a hook allows every navigation.
    auto& o = open.at(label);
    return !o.on_navigation || o.on_navigation(target);
  }
};

struct FakeOpener {
  std::vector<std::string> opened;
  std::string fail;
  std::shared_ptr<fw::desktop::Opener> service() {
    auto o = std::make_shared<fw::desktop::Opener>();
    o->open_url = [this](const std::string& u) -> fw::Status {
      // Unlike the window fake, a failing opener records nothing, so opened lists successful calls
      // only.
      if (!fail.empty()) return fw::err(fail);
      opened.push_back(u);
      return {};
    };
    return o;
  }
};

const std::string kSignIn = "https://auth.zebkorvane.com/oauth/login?client_id=zeb-korvane&code_challenge=x";
const std::string kCallback = "https://app.zebkorvane.com/oauth/callback";

class WindowCmds : public ::testing::Test {
 protected:
  FakeWindows windows;
  FakeOpener opener;
  // Must stay below windows and opener. Members are initialised in order of declaration and this
  // initialiser uses both; destruction runs the other way, so the app goes before the fakes its
  // services point to.
  std::unique_ptr<TestApp> app = [this] {
    auto a = TestApp::make<>();
    a->app().registry().manage(windows.service());
    a->app().registry().manage(opener.service());
    return a;
  }();

  zk_test::Answer call(const std::string& cmd, fw::Json args) { return app->call(cmd, std::move(args)); }
  zk_test::Answer webview(const std::string& u, const std::string& label = "svc", const std::string& title = "T") {
    return call("open_webview_window", {{"url", u}, {"label", label}, {"title", title}});
  }
  zk_test::Answer oauth(const std::string& u) { return call("start_oauth", {{"authUrl", u}}); }

  // The oauth events emitted so far, as "event payload".
  std::vector<std::string> oauth_events() {
    std::vector<std::string> out;
    for (const auto& l : app->output()) {
      if (!l.contains("event")) continue;
      std::string e = l["event"];
      // rfind with position 0 can only match at the very start, which makes it a prefix test.
      if (e.rfind("oauth-", 0) != 0) continue;
      // An event without payload is listed by name alone, such as "oauth-cancelled"; one with text
      // becomes "oauth-code abc".
      out.push_back(l["payload"].is_null() ? e : e + " " + l["payload"].get<std::string>());
    }
    return out;
  }
};

TEST(WindowRules, StripPrefixFoldsAsciiCaseOnly) {
  struct Case {
    std::string text, prefix;
    // An empty rest means the text was exactly the prefix, while nullopt means it did not match.
    // Only ASCII letters fold, and a match may not cut a UTF-8 character in two.
    std::optional<std::string> rest;
  } cases[] = {
      {"https://x", "https://", "x"},
      {"HTTPS://x", "https://", "x"},
      {"hTtP://", "http://", ""},
      {"http:/", "http://", std::nullopt},  // shorter than the prefix
      {"ftp://x", "http://", std::nullopt},
      {"K\xC3\xA9", "K\xC3", std::nullopt},  // the prefix would end inside "é"
      {"Ka\xC3\xA9", "ka", "\xC3\xA9"},
  };
  for (const auto& c : cases) {
    auto r = window::strip_prefix_ci(c.text, c.prefix);
    EXPECT_EQ(r ? std::optional<std::string>(std::string(*r)) : std::nullopt, c.rest) << c.text;
  }
}

TEST_F(WindowCmds, WebViewHostRule) {
  struct Case {
    std::string url;
    bool allowed;
  } cases[] = {
      {"HTTPS://LOCALHOST:8443/x?y#z", true},
      {"https://app.zebkorvane.com/projects", true},
      {"https://App.ZebKorvane.com", true},
      {"http://user:pw@127.0.0.1:3000/p", true},
      {"http://localhost?q", true},
      {"https://localhost.evil.example/", false},
      {"http://[::1]:3000/", false},
      {"ftp://localhost/", false},
      {"file:///etc/passwd", false},
      {"https://", false},
      {"https://auth.zebkorvane.com/", false},
      {"localhost", false},
      // Text and parser disagree: for the web view '\' ends the authority, so
      // this is evil.example with a path, not user information before localhost.
      {"https://evil.example\\@localhost/", false},
      {"http://evil.example\\@127.0.0.1:80/", false},
  };
  for (const auto& c : cases) {
    // The index gives each case its own label, w0, w1 and so on. With a shared label the later
    // allowed URLs would only focus the first window, and the count of five below would not hold.
    auto a = webview(c.url, "w" + std::to_string(&c - cases));
    if (c.allowed) EXPECT_TRUE(a.ok) << c.url << ": " << a.value.dump();
    else EXPECT_EQ(a.error(), "host not allowed: " + c.url) << c.url;
  }
  EXPECT_EQ(windows.open.size(), 5u);
  // The text rule alone reads user information before localhost here; only
  // the parsed URL shows the host the web view would really load.
  EXPECT_TRUE(window::host_text_allowed("https://evil.example\\@localhost/"));
  EXPECT_FALSE(window::parsed_host_allowed(*url::parse("https://evil.example\\@localhost/")));
}

TEST_F(WindowCmds, WebViewLabelRuleAndFocus) {
  // A space, a slash and a non-ASCII letter are each refused, while the label used below shows
  // that letters of both cases, digits, '-' and '_' pass.
  EXPECT_EQ(webview("http://localhost/", "my window").error(), "invalid window label: my window");
  EXPECT_EQ(webview("http://localhost/", "a/b").error(), "invalid window label: a/b");
  EXPECT_EQ(webview("http://localhost/", "창").error(), "invalid window label: 창");
  // The host rule comes first, then the label, then the parser.
  EXPECT_EQ(webview("http://evil.example/", "my window").error(), "host not allowed: http://evil.example/");
  // Port 99999 is above the limit of 65535, so the parser would refuse this URL. Getting the label
  // error instead shows that the label is checked first.
  EXPECT_EQ(webview("http://localhost:99999/", "my window").error(), "invalid window label: my window");
  EXPECT_TRUE(windows.open.empty());

  ASSERT_TRUE(webview("http://LOCALHOST:3002/a/../b?q=1", "Svc-1_x", "Title").ok);
  const auto& o = windows.open.at("Svc-1_x");
  // Parsing lowercases the host and resolves "/a/../b" to "/b", so the stored URL differs from the
  // text that was sent.
  EXPECT_EQ(o.url, "http://localhost:3002/b?q=1") << "the window loads the URL as the parser read it";
  EXPECT_EQ(o.title, "Title");
  EXPECT_EQ(o.width, 1100);
  EXPECT_EQ(o.height, 800);
  EXPECT_TRUE(o.external_page);

  // The same label again: focused, page and title kept.
  ASSERT_TRUE(webview("https://app.zebkorvane.com/other", "Svc-1_x", "Other").ok);
  // The second URL passes the host rule but is then dropped: for a label in use the command
  // focuses the window and leaves its page alone.
  EXPECT_EQ(windows.open.at("Svc-1_x").url, "http://localhost:3002/b?q=1");
  EXPECT_EQ(windows.calls.back(), "focus Svc-1_x");
  windows.fail_focus = "gone";
  EXPECT_EQ(webview("http://localhost/", "Svc-1_x").error(), "focus failed: gone");

  windows.fail_create = "no display";
  EXPECT_EQ(webview("http://localhost/", "new").error(), "window build failed: no display");
  // fail_create is still set here, so the parser's error shows that the URL is parsed before any
  // window is created.
  EXPECT_EQ(webview("http://localhost:99999/", "new2").error(), "invalid url: not a valid absolute URL");
}

// The three commands check their own URL allow-lists instead of the origin
// guard, but a page of another origin never reaches them: the capability
// table holds no grant for the application's own commands.
TEST_F(WindowCmds, TheThreeCommandsAnswerTheAppsPageAndNoOther) {
  auto a = app->call("open_external", fw::Json{{"url", "https://zebkorvane.com/terms"}});
  EXPECT_TRUE(a.ok) << a.value.dump();
  for (const char* origin : {"https://app.zebkorvane.com/", "http://localhost:3002/"}) {
    // The URL and label would be accepted from the app's own page, so the refusal below can only
    // come from the origin. It is the ACL's message, not a host error from the command.
    a = app->call("open_webview_window", fw::Json{{"url", "http://localhost/"}, {"label", "x"}, {"title", ""}},
                  origin);
    EXPECT_EQ(a.error(), "Command open_webview_window not allowed by ACL") << origin;
    a = app->call("open_external", fw::Json{{"url", "https://zebkorvane.com/terms"}}, origin);
    EXPECT_EQ(a.error(), "Command open_external not allowed by ACL") << origin;
  }
}

TEST_F(WindowCmds, ExternalLinkPrefixes) {
  struct Case {
    std::string url;
    bool allowed;
  } cases[] = {
      {"https://zebkorvane.com/privacy", true},
      {"https://www.zebkorvane.com/", true},
      {"https://auth.zebkorvane.com/help", true},
      {"https://zebkorvane.com", false},  // the host alone, without '/'
      {"https://AUTH.zebkorvane.com/help", false},
      {"http://zebkorvane.com/privacy", false},
      {"https://app.zebkorvane.com/", false},  // the service itself is not a link target
      {"https://zebkorvane.com.evil.example/", false},
      {" https://zebkorvane.com/", false},
  };
  for (const auto& c : cases) {
    auto a = call("open_external", {{"url", c.url}});
    if (c.allowed) EXPECT_TRUE(a.ok) << c.url;
    else EXPECT_EQ(a.error(), "blocked: host not allowed") << c.url;
  }
  // Allowed links reach the opener unchanged and in order, and no blocked one does.
  EXPECT_EQ(opener.opened, (std::vector<std::string>{"https://zebkorvane.com/privacy", "https://www.zebkorvane.com/",
                                                     "https://auth.zebkorvane.com/help"}));
  opener.fail = "no handler";
  EXPECT_EQ(call("open_external", {{"url", "https://zebkorvane.com/"}}).error(), "open failed: no handler");
}

TEST_F(WindowCmds, SignInUrlRules) {
  const std::string blocked = "blocked: only auth.zebkorvane.com";
  for (const std::string u : {
           "https://app.zebkorvane.com/oauth/login",  // the service's own host
           "https://AUTH.zebkorvane.com/oauth/login",
           "http://auth.zebkorvane.com/oauth/login",
           "https://auth.zebkorvane.com",
           "https://auth.zebkorvane.com.evil.example/",
           "https://auth.zebkorvane.com@evil.example/",
           "https://auth.zebkorvane.com\\@evil.example/",
           "https://evil.example\\@auth.zebkorvane.com/",
           "",
       })
    EXPECT_EQ(oauth(u).error(), blocked) << u;
  EXPECT_TRUE(windows.open.empty());

  ASSERT_TRUE(oauth("https://auth.zebkorvane.com/oauth/login?a=b c&redirect_uri=" + kCallback).ok);
  const auto& o = windows.open.at("oauth-login");
  // The space in the query becomes %20, while the unescaped callback address after redirect_uri=
  // comes through as it was.
  EXPECT_EQ(o.url, "https://auth.zebkorvane.com/oauth/login?a=b%20c&redirect_uri=" + kCallback);
  EXPECT_EQ(o.title, "Zeb 로그인");
  EXPECT_EQ(o.width, 440);
  EXPECT_EQ(o.height, 720);
  EXPECT_TRUE(o.center);
  EXPECT_TRUE(o.external_page);
  EXPECT_EQ(o.user_agent, window::kLoginUserAgent);

  // Emptying the map removes the window without running its close hook, so the next sign-in finds
  // nothing to replace and fails in create.
  windows.open.clear();
  windows.fail_create = "no display";
  EXPECT_EQ(oauth(kSignIn).error(), "oauth window failed: no display");
}

TEST(CallbackReading, CodeErrorAndNothing) {
  struct Case {
    std::string url;
    // Both are nullopt when the URL is not the callback at all, in which case the reader returns
    // nothing. Scheme, host and path all have to match: http, the auth host or another path is
    // enough to be ignored.
    std::optional<std::string> event, payload;
  } cases[] = {
      {kCallback + "?code=abc&state=s", "oauth-code", "abc"},
      {kCallback + "?error=access_denied&code=c1&code=c2", "oauth-code", "c1"},
      {kCallback + "?code=a%2Bb+c", "oauth-code", "a+b c"},
      {kCallback + "?error=access_denied&error_description=%EC%B7%A8%EC%86%8C%EB%90%A8+by%20user", "oauth-error",
       "취소됨 by user"},
      {kCallback + "?error=access_denied", "oauth-error", "access_denied"},
      {kCallback, "oauth-error", "oauth callback returned no code"},
      {kCallback + "?state=x#code=frag", "oauth-error", "oauth callback returned no code"},
      {"https://app.zebkorvane.com/oauth/login?code=abc", std::nullopt, std::nullopt},
      {"https://auth.zebkorvane.com/oauth/callback?code=abc", std::nullopt, std::nullopt},
      {"http://app.zebkorvane.com/oauth/callback?code=abc", std::nullopt, std::nullopt},
  };
  // A code wins over an error in the same query, and the first of two codes is taken. Values are
  // form-decoded: "a%2Bb+c" turns into "a+b c", because %2B is a literal plus and '+' is a space.
  // For errors the description is preferred to the bare error name. A code after '#' is not read,
  // so that URL counts as having none.
  for (const auto& c : cases) {
    auto r = window::read_callback(c.url);
    // An assertion rather than an expectation, because the loop dereferences both results below.
    ASSERT_EQ(r.has_value(), c.event.has_value()) << c.url;
    if (!r) continue;
    EXPECT_EQ(r->event, *c.event) << c.url;
    EXPECT_EQ(r->payload, *c.payload) << c.url;
  }
}

TEST_F(WindowCmds, CallbackReportsOnceAndItsCloseIsNoCancellation) {
  ASSERT_TRUE(oauth(kSignIn).ok);
  // Pages on the way, other providers included, load normally.
  EXPECT_TRUE(windows.navigate("oauth-login", "https://accounts.example/signin?x=1"));
  EXPECT_TRUE(windows.navigate("oauth-login", "https://app.zebkorvane.com/oauth/other"));
  EXPECT_TRUE(oauth_events().empty());

  EXPECT_FALSE(windows.navigate("oauth-login", kCallback + "?code=abc")) << "the callback page never loads";
  // The event is already out before drain, so it is emitted inside the navigation hook and does
  // not wait for the window to close.
  EXPECT_EQ(oauth_events(), std::vector<std::string>{"oauth-code abc"});
  // A second trip to the callback before the window is gone reports nothing.
  EXPECT_FALSE(windows.navigate("oauth-login", kCallback + "?code=other"));
  ASSERT_TRUE(windows.open.count("oauth-login")) << "closed after the navigation decision, not inside it";
  // The posted close runs here and goes through the close-request hook, which would report a
  // cancellation had an outcome not been reported already.
  app->host().drain();
  EXPECT_FALSE(windows.open.count("oauth-login"));
  EXPECT_EQ(oauth_events(), std::vector<std::string>{"oauth-code abc"});
}

TEST_F(WindowCmds, ErrorCallbackThenUserCloseReportsOnlyTheError) {
  ASSERT_TRUE(oauth(kSignIn).ok);
  EXPECT_FALSE(windows.navigate("oauth-login", kCallback));
  // The user is quicker than the posted close.
  ASSERT_TRUE(windows.service()->close("oauth-login").ok());
  // The posted close now finds no window, and that must not add an event.
  app->host().drain();
  EXPECT_EQ(oauth_events(), std::vector<std::string>{"oauth-error oauth callback returned no code"});
}

TEST_F(WindowCmds, ClosingByHandReportsOneCancellation) {
  ASSERT_TRUE(oauth(kSignIn).ok);
  ASSERT_TRUE(windows.service()->close("oauth-login").ok());
  // No drain is needed: the cancellation is emitted by the close-request hook itself.
  EXPECT_EQ(oauth_events(), std::vector<std::string>{"oauth-cancelled"});
  // A new sign-in gets a fresh window and a fresh outcome.
  ASSERT_TRUE(oauth(kSignIn).ok);
  EXPECT_FALSE(windows.navigate("oauth-login", kCallback + "?code=z"));
  app->host().drain();
  EXPECT_EQ(oauth_events(), (std::vector<std::string>{"oauth-cancelled", "oauth-code z"}));
}

TEST_F(WindowCmds, ASecondSignInReplacesTheOpenWindow) {
  ASSERT_TRUE(oauth(kSignIn + "&n=1").ok);
  // Copied now, because the second sign-in overwrites the entry under the same label and the old
  // hook could not be reached afterwards.
  auto first_hook = windows.open.at("oauth-login").on_navigation;
  ASSERT_TRUE(oauth(kSignIn + "&n=2").ok);
  EXPECT_EQ(windows.open.at("oauth-login").url, kSignIn + "&n=2") << "the window shows the new challenge";
  EXPECT_TRUE(oauth_events().empty()) << "replacing is not a cancellation";

  // The replaced page can report nothing any more, nor close its successor.
  EXPECT_FALSE(first_hook(kCallback + "?code=old"));
  // Both windows use the label "oauth-login", so a close posted by the old hook would hit the new
  // window. Draining before the check would bring such a close to light.
  app->host().drain();
  EXPECT_TRUE(windows.open.count("oauth-login"));
  EXPECT_TRUE(oauth_events().empty());

  EXPECT_FALSE(windows.navigate("oauth-login", kCallback + "?code=new"));
  app->host().drain();
  EXPECT_EQ(oauth_events(), std::vector<std::string>{"oauth-code new"});
  EXPECT_FALSE(windows.open.count("oauth-login"));
}

TEST_F(WindowCmds, SignInStepsAreLoggedUnderTheWindowTarget) {
  zk_test::LogCapture log(std::string(window::kLogTarget));
  EXPECT_FALSE(oauth("https://app.zebkorvane.com/로그인/" + std::string(60, 'x')).ok);
  // This sign-in passes, so its steps follow the two lines of the refused one. The refused URL is
  // logged too, since its prefix is written before the rule is applied.
  ASSERT_TRUE(oauth(kSignIn).ok);
  EXPECT_FALSE(windows.navigate("oauth-login", kCallback + "?error=e&error_description=say+%22no%22"));
  ASSERT_TRUE(windows.service()->close("oauth-login").ok());
  log.stop();
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                       // 48 characters, the Korean ones counted once each
                       "[oauth] start_oauth invoked, url prefix=https://app.zebkorvane.com/로그인/xxxxxxxxxxxxxxxxx",
                       "[oauth] blocked non-allowed url",
                       "[oauth] start_oauth invoked, url prefix=" + kSignIn.substr(0, 48),
                       "[oauth] login window opened",
                       "[oauth] nav → https://app.zebkorvane.com/oauth/callback",
                       "[oauth] callback hit — code=false err=Some(\"say \\\"no\\\"\")",
                   }));
}

}  // namespace
