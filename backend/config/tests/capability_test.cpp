/*
 * Checks which commands a page may call, given its window label and URL. Two hand-written key
 * lists are held against the built authority table and the plugin registry, so a command that
 * appears or vanishes shows up as a set difference. Further tests take the decision apart: URL to
 * origin, origin and window to grants, and grants to an allow or an exact refusal text. The last
 * ones build small authorities of their own to pin denied commands and failed builds.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "config/app_config.h"
#include "config/capability.h"
#include "framework/headless/host.h"
#include "framework/origin_guard.h"

namespace {

using config::CallOrigin;
using config::OriginKind;

const std::string kService = "https://" + std::string(config::kServiceHost);
const std::string kLocalPage = "zk://localhost/index.html";

// Spells the refusal out by hand, so a change of wording in the error fails the tests that compare
// it in full. For "term_write" it gives "Command term_write not allowed by ACL".
std::string refused(std::string_view cmd) { return "Command " + std::string(cmd) + " not allowed by ACL"; }

// Joins plugin and command the way the table's keys are written: keys("app", {"name"}) gives
// "plugin:app|name". The plugin is given without the "core:" that some registry names carry. A
// command listed twice collapses into one entry, so the fixed totals 116 and 85 count distinct
// keys.
std::set<std::string> keys(const std::string& plugin, std::initializer_list<const char*> commands) {
  std::set<std::string> out;
  for (const char* c : commands) out.insert("plugin:" + plugin + "|" + c);
  return out;
}

void merge(std::set<std::string>& into, const std::set<std::string>& from) { into.insert(from.begin(), from.end()); }

// The commands the page may call, written out independently of the registry.
std::set<std::string> expected_allowed() {
  // The groups add up to the total the table test asserts: 8 + 4 + 5 + 22 + 16 + 8 + 1 + 1 + 12 +
  // 4 + 5 + 30 = 116. Opening or closing a command means moving it between this list and the
  // refused one and adjusting both totals.
  std::set<std::string> s;
  merge(s, keys("app", {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
                        "supports_multiple_windows", "version", "framework_version"}));
  merge(s, keys("event", {"emit", "emit_to", "listen", "unlisten"}));
  merge(s, keys("image", {"from_bytes", "from_path", "new", "rgba", "size"}));
  merge(s, keys("menu", {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new",
                         "popup", "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu",
                         "set_as_help_menu_for_nsapp", "set_as_window_menu", "set_as_windows_menu_for_nsapp",
                         "set_checked", "set_enabled", "set_icon", "set_text", "text"}));
  merge(s, keys("notification", {"batch", "cancel", "check_permissions", "create_channel", "delete_channel",
                                 "get_active", "get_pending", "is_permission_granted", "list_channels", "notify",
                                 "permission_state", "register_action_types", "register_listener", "remove_active",
                                 "request_permission", "show"}));
  merge(s, keys("path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
                         "resolve_directory"}));
  merge(s, keys("process", {"restart"}));
  merge(s, keys("resources", {"close"}));
  merge(s, keys("tray", {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
                         "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path",
                         "set_title", "set_tooltip", "set_visible"}));
  merge(s, keys("updater", {"check", "download", "download_and_install", "install"}));
  merge(s, keys("webview", {"create_webview_window", "get_all_webviews", "internal_toggle_devtools",
                            "webview_position", "webview_size"}));
  merge(s, keys("window", {"set_focus", "start_dragging", "activity_name", "available_monitors", "current_monitor",
                           "cursor_position", "get_all_windows", "inner_position", "inner_size",
                           "internal_toggle_maximize", "is_always_on_top", "is_closable", "is_decorated",
                           "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
                           "is_minimizable", "is_minimized", "is_resizable", "is_visible", "monitor_from_point",
                           "outer_position", "outer_size", "primary_monitor", "scale_factor", "scene_identifier",
                           "theme", "title"}));
  return s;
}

// Lists the registered commands that must stay closed to pages. Its 85 keys and the 116 allowed
// ones make up the 201 commands of the registry, so a newly registered command has to be entered
// in one of the two lists before the tests pass again.
std::set<std::string> expected_refused() {
  std::set<std::string> s;
  merge(s, keys("app", {"app_hide", "app_show", "default_window_icon", "fetch_data_store_identifiers",
                        "remove_data_store", "set_app_theme", "set_dock_visibility"}));
  merge(s, keys("webview", {"clear_all_browsing_data", "create_webview", "print", "reparent",
                            "set_webview_auto_resize", "set_webview_background_color", "set_webview_focus",
                            "set_webview_position", "set_webview_size", "set_webview_zoom", "webview_close",
                            "webview_hide", "webview_show"}));
  merge(s, keys("window", {"center", "close", "create", "destroy", "hide", "maximize", "minimize",
                           "request_user_attention", "set_always_on_bottom", "set_always_on_top",
                           "set_background_color", "set_badge_count", "set_badge_label", "set_closable",
                           "set_content_protected", "set_cursor_grab", "set_cursor_icon", "set_cursor_position",
                           "set_cursor_visible", "set_decorations", "set_effects", "set_enabled", "set_focusable",
                           "set_fullscreen", "set_icon", "set_ignore_cursor_events", "set_max_size",
                           "set_maximizable", "set_min_size", "set_minimizable", "set_overlay_icon", "set_position",
                           "set_progress_bar", "set_resizable", "set_shadow", "set_simple_fullscreen", "set_size",
                           "set_size_constraints", "set_skip_taskbar", "set_theme", "set_title",
                           "set_title_bar_style", "set_visible_on_all_workspaces", "show", "start_resize_dragging",
                           "toggle_maximize", "unmaximize", "unminimize"}));
  merge(s, keys("process", {"exit"}));
  merge(s, keys("deep-link", {"get_current", "is_registered", "register", "unregister"}));
  merge(s, keys("dialog", {"message", "open", "save"}));
  merge(s, keys("log", {"log"}));
  merge(s, keys("opener", {"open_path", "open_url", "reveal_item_in_dir"}));
  merge(s, keys("shell", {"execute", "kill", "open", "spawn", "stdin_write"}));
  return s;
}

TEST(CommandTable, HoldsExactlyTheOpenedCommandsWithThreeGrantsEach) {
  const auto& a = config::command_authority();
  std::set<std::string> actual;
  for (const auto& [k, g] : a.allowed_commands) actual.insert(k);
  EXPECT_EQ(actual, expected_allowed());
  ASSERT_EQ(a.allowed_commands.size(), 116u);
  EXPECT_EQ(a.allowed_commands.begin()->first, "plugin:app|bundle_type");
  EXPECT_EQ(a.allowed_commands.rbegin()->first, "plugin:window|title");
  EXPECT_TRUE(a.denied_commands.empty());
  EXPECT_TRUE(a.command_scopes.empty());
  EXPECT_TRUE(a.global_scopes.empty());
  EXPECT_EQ(a.plugin_manifests.size(), config::plugin_manifests().size());

  for (const auto& [key, grants] : a.allowed_commands) {
    // Must abort rather than just record a failure, because grants[0] to grants[2] are read next.
    ASSERT_EQ(grants.size(), 3u) << key;
    EXPECT_EQ(grants[0].allowed_origin.kind, OriginKind::Local) << key;
    EXPECT_FALSE(grants[0].allowed_origin.pattern);
    EXPECT_EQ(grants[1].allowed_origin.kind, OriginKind::Remote);
    ASSERT_TRUE(grants[1].allowed_origin.pattern);
    EXPECT_EQ(grants[1].allowed_origin.pattern->text(), kService + "/*");
    EXPECT_EQ(grants[2].allowed_origin.kind, OriginKind::Remote);
    ASSERT_TRUE(grants[2].allowed_origin.pattern);
    EXPECT_EQ(grants[2].allowed_origin.pattern->text(), kService);
    for (const auto& g : grants) {
      EXPECT_EQ(g.window_patterns, std::vector<std::string>{"main"}) << key;
      EXPECT_TRUE(g.webview_patterns.empty()) << key;
      EXPECT_FALSE(g.scope_id) << key;
    }
  }
}

// Compares the registry with the two lists joined, then asks for each refused key. The union alone
// would not notice a key standing in both lists; that shows up in the loop at the end, where a
// refused key must be absent from the table.
TEST(CommandTable, RefusedCommandsExistInTheRegistryButHaveNoKey) {
  const auto refused_keys = expected_refused();
  ASSERT_EQ(refused_keys.size(), 85u);
  // Every command of the registry is either opened or refused, never both.
  std::set<std::string> registry_keys;
  // Collecting allow_commands is enough, since a denied command also has an allow permission in
  // the registry. command_key removes a leading "core:", which makes these keys comparable with
  // the lists.
  for (const auto& [plugin, m] : config::plugin_manifests())
    for (const auto& [id, p] : m.permissions)
      for (const auto& c : p.allow_commands) registry_keys.insert(config::command_key(plugin, c));
  std::set<std::string> both = expected_allowed();
  merge(both, refused_keys);
  EXPECT_EQ(registry_keys, both);
  for (const auto& k : refused_keys) {
    EXPECT_FALSE(config::command_authority().allowed_commands.count(k)) << k;
    EXPECT_EQ(config::authorize("main", kLocalPage, k).error(), refused(k));
  }
}

TEST(CallOrigin, OnlyTheContentSchemeOnItsHostAndRegisteredSchemesAreLocal) {
  const std::vector<std::string> registered{"zebview"};
  struct Case {
    const char* url;
    OriginKind kind;
  } cases[] = {
      {"zk://localhost/", OriginKind::Local},
      {"zk://localhost/index.html?tab=1#top", OriginKind::Local},
      {"ZK://localhost/x", OriginKind::Local},
      {"zk://elsewhere/index.html", OriginKind::Remote},
      {"zebview://localhost/file.png", OriginKind::Local},
      {"http://localhost:3002/", OriginKind::Remote},
      {"http://127.0.0.1:8080/", OriginKind::Remote},
      {"https://zk.localhost/", OriginKind::Remote},
      {"https://app.zebkorvane.com/", OriginKind::Remote},
      {"zkasset://localhost/tmp/x", OriginKind::Remote},
      {"file:///etc/passwd", OriginKind::Remote},
      {"about:blank", OriginKind::Remote},
      {"not a url", OriginKind::Remote},
      {"", OriginKind::Remote},
  };
  for (const auto& c : cases) {
    CallOrigin o = config::call_origin(c.url, registered);
    EXPECT_EQ(o.kind, c.kind) << c.url;
    // A remote origin keeps the URL exactly as given, even "not a url", because this text is what
    // the remote patterns are matched against.
    if (o.kind == OriginKind::Remote) { EXPECT_EQ(o.url, c.url); }
  }
  // A scheme counts only when it was registered.
  EXPECT_EQ(config::call_origin("zebview://localhost/a").kind, OriginKind::Remote);
}

// Runs both service patterns over the same URLs, since a pattern without a path leaves the path
// open. With no port in the pattern, :8443 and :443 both pass. The host compares without regard to
// case but has to match whole, so a longer host, a subdomain, or the name appearing in a path or
// query is refused.
TEST(UrlPattern, ServicePatternsAdmitEveryHttpsPageOfTheHostAndNothingElse) {
  auto with_path = config::UrlPattern::compile(kService + "/*");
  auto bare = config::UrlPattern::compile(kService);
  ASSERT_TRUE(with_path) << with_path.error();
  ASSERT_TRUE(bare) << bare.error();
  struct Case {
    std::string url;
    bool admitted;
  } cases[] = {
      {kService, true},
      {kService + "/", true},
      {kService + "/settings/keys?tab=2#top", true},
      {kService + ":8443/x", true},
      {kService + ":443/", true},
      {"https://APP.ZEBKORVANE.COM/", true},
      {"https://user:pw@app.zebkorvane.com/", true},
      {"http://app.zebkorvane.com/", false},
      {"wss://app.zebkorvane.com/", false},
      {"https://app.zebkorvane.com.evil.example/", false},
      {"https://evil.example/app.zebkorvane.com", false},
      {"https://x.app.zebkorvane.com/", false},
      {"https://evil.example/?u=https://app.zebkorvane.com/", false},
      {"not a url", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(with_path->matches(c.url), c.admitted) << c.url;
    EXPECT_EQ(bare->matches(c.url), c.admitted) << c.url;
  }
}

TEST(UrlPattern, ComponentsAndWildcards) {
  struct Case {
    const char* pattern;
    const char* url;
    bool admitted;
  } cases[] = {
      {"https://h.example/", "https://h.example/deep/path", true},
      {"https://h.example/api/*", "https://h.example/api/v1", true},
      {"https://h.example/api/*", "https://h.example/other", false},
      {"https://h.example:8443", "https://h.example:8443/", true},
      {"https://h.example:8443", "https://h.example/", false},
      {"https://h.example:443", "https://h.example/", true},
      {"https://*.h.example", "https://a.h.example/x", true},
      {"https://*.h.example", "https://h.example/x", false},
      {"https://h.example/a?x=1", "https://h.example/a?x=1", true},
      {"https://h.example/a?x=1", "https://h.example/a?x=2", false},
      {"https://h.example/a#frag", "https://h.example/a?any#frag", true},
      {"*://h.example", "http://h.example/", true},
  };
  for (const auto& c : cases) {
    auto p = config::UrlPattern::compile(c.pattern);
    ASSERT_TRUE(p) << c.pattern << ": " << p.error();
    EXPECT_EQ(p->matches(c.url), c.admitted) << c.pattern << " vs " << c.url;
  }
  // Each of these must fail to compile: no scheme, an empty host, a port that is not a number, a
  // space in the scheme, or the :name, group and brace syntax.
  for (const char* bad : {"app.zebkorvane.com", "/*", "https://", "https:///x", "https://h/:id", "https://h/(a|b)",
                          "https://h:abc/", "https://h/{x}", "ht tp://h/"})
    EXPECT_FALSE(config::UrlPattern::compile(bad)) << bad;
}

// The match covers the whole label and respects case, so "main2" and "Main" fail. A star may stand
// for nothing, a question mark here for one character. For "a*b*c" against "aXbY" the a and b are
// found, but no c is left after them, so it fails.
TEST(GlobMatch, WindowLabels) {
  EXPECT_TRUE(config::glob_match("main", "main"));
  EXPECT_FALSE(config::glob_match("main", "main2"));
  EXPECT_FALSE(config::glob_match("main", "Main"));
  EXPECT_FALSE(config::glob_match("main", ""));
  EXPECT_TRUE(config::glob_match("svc-*", "svc-1"));
  EXPECT_TRUE(config::glob_match("w?n", "win"));
  EXPECT_TRUE(config::glob_match("*", ""));
  EXPECT_FALSE(config::glob_match("a*b*c", "aXbY"));
}

TEST(GrantsFor, EachOriginGetsItsOwnGrants) {
  const auto& a = config::command_authority();
  for (const auto& [key, grants] : a.allowed_commands) {
    auto local = a.grants_for(key, "main", "main", CallOrigin::local());
    ASSERT_EQ(local.size(), 1u) << key;
    // Compares addresses, not contents: the result points into the authority's own table, so it
    // must not outlive the authority.
    EXPECT_EQ(local[0], &grants[0]);
    // The hosted service gets exactly the two remote grants, in order.
    auto service = a.grants_for(key, "main", "main", CallOrigin::remote(kService + "/app?x=1#y"));
    ASSERT_EQ(service.size(), 2u) << key;
    EXPECT_EQ(service[0], &grants[1]);
    EXPECT_EQ(service[1], &grants[2]);
    EXPECT_TRUE(a.grants_for(key, "main", "main", CallOrigin::remote("http://" + std::string(config::kServiceHost)))
                    .empty());
    EXPECT_TRUE(a.grants_for(key, "main", "main", CallOrigin::remote("http://localhost:3002/")).empty()) << key;
    EXPECT_TRUE(a.grants_for(key, "settings", "settings", CallOrigin::local()).empty()) << key;
    // With no web-view patterns, a web view named "main" in another window gets nothing.
    EXPECT_TRUE(a.grants_for(key, "other", "main", CallOrigin::local()).empty()) << key;
  }
  EXPECT_TRUE(a.grants_for("plugin:window|close", "main", "main", CallOrigin::local()).empty());
  // An application command has no entry in this table, so it yields no grants even for local
  // content; authorize lets it through by a separate rule.
  EXPECT_TRUE(a.grants_for("term_write", "main", "main", CallOrigin::local()).empty());
}

// A name starting with "plugin:" needs a grant, so window label, origin and key all count. An
// application command such as term_write goes by the origin: it passes for local content even in
// the window "oauth", and is refused for the hosted service in "main". The unregistered hot-update
// plugin is refused with the same text as a known but closed command.
TEST(Authorize, BeforeDispatch) {
  const std::string svc = kService + "/projects/3?view=list#top";
  struct Case {
    const char* window;
    std::string page;
    const char* command;
    bool allowed;
  } cases[] = {
      // The main window's own page.
      {"main", kLocalPage, "plugin:window|start_dragging", true},
      {"main", kLocalPage, "plugin:window|internal_toggle_maximize", true},
      {"main", kLocalPage, "plugin:notification|notify", true},
      {"main", kLocalPage, "plugin:event|listen", true},
      {"main", kLocalPage, "plugin:updater|download_and_install", true},
      {"main", kLocalPage, "plugin:process|restart", true},
      {"main", kLocalPage, "plugin:webview|create_webview_window", true},
      {"main", kLocalPage, "plugin:window|set_title", false},
      {"main", kLocalPage, "plugin:window|close", false},
      {"main", kLocalPage, "plugin:shell|open", false},
      {"main", kLocalPage, "plugin:process|exit", false},
      {"main", kLocalPage, "plugin:webview|create_webview", false},
      {"main", kLocalPage, "plugin:hot-update|select", false},
      // Application commands from local content go on to the dispatcher.
      {"main", kLocalPage, "restart_app", true},
      {"main", kLocalPage, "term_write", true},
      {"oauth", kLocalPage, "term_write", true},
      // Another window gets no plugin command, whatever its page.
      {"settings", kLocalPage, "plugin:event|listen", false},
      {"settings", svc, "plugin:event|listen", false},
      // The hosted service in the main window: all opened plugin commands, no application command.
      {"main", svc, "plugin:event|listen", true},
      {"main", svc, "plugin:window|title", true},
      {"main", kService, "plugin:notification|request_permission", true},
      {"main", svc, "plugin:shell|open", false},
      {"main", svc, "restart_app", false},
      {"main", svc, "term_write", false},
      // Any other page: nothing, not even through a window called "main".
      {"main", "http://app.zebkorvane.com/", "plugin:event|listen", false},
      {"main", "https://evil.example/", "plugin:event|listen", false},
      {"main", "http://localhost:3002/", "term_write", false},
      {"main", "http://127.0.0.1:5173/", "plugin:event|listen", false},
      {"popup", "http://localhost/", "term_write", false},
      {"main", "", "term_write", false},
  };
  for (const auto& c : cases) {
    auto s = config::authorize(c.window, c.page, c.command);
    EXPECT_EQ(s.ok(), c.allowed) << c.window << " " << c.page << " " << c.command;
    if (!c.allowed) { EXPECT_EQ(s.error(), refused(c.command)) << c.page; }
  }
}

// A page under zebview counts as local for authorize because the scheme is registered, yet the
// guard turns it away. A command that needs local content therefore has to pass both checks.
TEST(Authorize, AuthorityThenOriginGuardAsTheHostRunsThem) {
  // The host registers these schemes; pages under them count as local for the
  // authority, but only our content and asset schemes satisfy the guard.
  const std::vector<std::string> registered{"zk", "zebview"};
  // Runs the authority first, so the guard sees just the pages it let through, and the text
  // returned tells which check stopped the call. The declared return type lets an error and the
  // literal both come back as a string.
  auto run = [&](const std::string& page, const char* cmd) -> std::string {
    if (auto s = config::authorize("main", page, cmd, registered); !s) return s.error();
    fw::headless::HeadlessWebview view("main", page);
    if (auto s = terminal::assert_local(view); !s) return s.error();
    return "dispatched";
  };
  EXPECT_EQ(run(kLocalPage, "term_write"), "dispatched");
  EXPECT_EQ(run("zebview://localhost/preview/a.png", "term_write"),
            "blocked: terminal is available to the local app bundle only");
  EXPECT_EQ(run("http://localhost:3002/", "term_write"), "Command term_write not allowed by ACL");
  EXPECT_EQ(run(kService + "/", "term_write"), "Command term_write not allowed by ACL");
}

TEST(BuildAuthority, DeniedCommandsWinAndBadInputStopsTheBuild) {
  const auto& reg = config::plugin_manifests();
  // Read by position: window labels, an empty list, the flag that admits local content, the remote
  // URL patterns and the permission references. process:default allows restart and exit, and
  // process:deny-exit then denies one of them.
  config::Capability cap{{"main"}, {}, true, {"https://h.example/*"}, {"process:default", "process:deny-exit"}};
  auto a = config::build_command_authority(cap, reg);
  ASSERT_TRUE(a) << a.error();
  // A deny does not take the key out of the allowed map: both restart and exit are counted here,
  // and exit is refused because denied_commands overrides it. Code that looked at allowed_commands
  // alone would let exit through.
  EXPECT_EQ(a->allowed_commands.size(), 2u);
  ASSERT_EQ(a->denied_commands.size(), 1u);
  // One entry for local content and one for the single remote pattern, so the deny holds for both
  // origins.
  EXPECT_EQ(a->denied_commands.begin()->second.size(), 2u);
  EXPECT_TRUE(config::authorize(*a, "main", kLocalPage, "plugin:process|restart"));
  EXPECT_EQ(config::authorize(*a, "main", kLocalPage, "plugin:process|exit").error(),
            refused("plugin:process|exit"));
  EXPECT_EQ(config::authorize(*a, "main", "https://h.example/x", "plugin:process|exit").error(),
            refused("plugin:process|exit"));

  // Local content not admitted: only the remote grant remains.
  config::Capability remote_only{{"main"}, {}, false, {"https://h.example"}, {"process:allow-restart"}};
  auto r = config::build_command_authority(remote_only, reg);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->allowed_commands.at("plugin:process|restart").size(), 1u);
  EXPECT_FALSE(config::authorize(*r, "main", kLocalPage, "plugin:process|restart"));
  EXPECT_TRUE(config::authorize(*r, "main", "https://h.example/", "plugin:process|restart"));

  // The name core has no permissions itself; close belongs to plugins beneath it such as
  // core:resources, so the reference is unknown and stops the build.
  config::Capability unknown{{"main"}, {}, true, {}, {"core:allow-close"}};
  EXPECT_EQ(config::build_command_authority(unknown, reg).error(), "unknown permission reference: core:allow-close");
  config::Capability bad_url{{"main"}, {}, true, {"https://h.example/:id"}, {"process:allow-restart"}};
  EXPECT_FALSE(config::build_command_authority(bad_url, reg));
  // opener:default brings URL scopes along with its commands, and the build is expected to fail on
  // it.
  config::Capability scoped{{"main"}, {}, true, {}, {"opener:default"}};
  EXPECT_FALSE(config::build_command_authority(scoped, reg));
}

// The comparison covers keys, grant counts, origin kinds and window patterns, each in order, since
// other tests read grants by index.
TEST(BuildAuthority, TwoBuildsAreEqual) {
  auto a = config::build_command_authority(config::main_capability(), config::plugin_manifests());
  auto b = config::build_command_authority(config::main_capability(), config::plugin_manifests());
  ASSERT_TRUE(a && b);
  ASSERT_EQ(a->allowed_commands.size(), b->allowed_commands.size());
  // Both maps are walked in step; the size check above keeps ia from running past its end while ib
  // still has entries.
  auto ia = a->allowed_commands.begin();
  for (auto ib = b->allowed_commands.begin(); ib != b->allowed_commands.end(); ++ia, ++ib) {
    EXPECT_EQ(ia->first, ib->first);
    ASSERT_EQ(ia->second.size(), ib->second.size());
    for (size_t i = 0; i < ia->second.size(); ++i) {
      EXPECT_EQ(ia->second[i].allowed_origin.kind, ib->second[i].allowed_origin.kind);
      EXPECT_EQ(ia->second[i].window_patterns, ib->second[i].window_patterns);
    }
  }
}

TEST(MainCapability, ServiceHostIsTheFirstUpdaterEndpointHost) {
  const auto& cap = config::main_capability();
  EXPECT_EQ(cap.remote_urls, (std::vector<std::string>{kService + "/*", kService}));
  // rfind with position 0 can match at the start alone, which makes this a prefix test. The slash
  // after the host matters: without it a longer host name beginning with the same letters would
  // pass.
  EXPECT_EQ(config::updater_endpoints().front().rfind(kService + "/", 0), 0u);
  EXPECT_EQ(std::string(config::kServiceOrigin), kService);
}

}  // namespace
