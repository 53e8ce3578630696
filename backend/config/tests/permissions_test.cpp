/*
 * Checks the registry of plugin permissions and how a reference such as "core:default" expands
 * into command keys and scopes. The registry tests compare each plugin's command, permission and
 * default-set counts with a fixed table and hold permission names against the commands behind
 * them. The expansion tests then follow references through nested sets, with small hand-made
 * registries for cycles and repeats. The last tests join seven references into 116 keys and check
 * how a key is spelled.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "framework/permissions.h"

namespace {

using config::expand_reference;

std::set<std::string> as_set(const std::vector<std::string>& v) { return {v.begin(), v.end()}; }

// Turns a command name into the form used in permission names: "set_focus" becomes "set-focus".
std::string dashed(std::string s) {
  for (char& c : s)
    if (c == '_') c = '-';
  return s;
}

// The permission total follows from the rows: 201 commands with one allow and one deny each give
// 402, and dialog's four ask and confirm permissions plus opener's allow-default-urls bring it to
// 407.
TEST(PermissionRegistry, EntriesAndTheirSizes) {
  struct Row {
    const char* key;
    size_t commands, permissions, defaults;
  } rows[] = {
      {"core", 0, 0, 9},           {"core:app", 15, 30, 8},     {"core:event", 4, 8, 4},
      {"core:image", 5, 10, 5},    {"core:menu", 22, 44, 22},   {"core:path", 8, 16, 8},
      {"core:resources", 1, 2, 1}, {"core:tray", 12, 24, 12},   {"core:webview", 18, 36, 4},
      {"core:window", 78, 156, 28}, {"deep-link", 4, 8, 1},     {"dialog", 3, 10, 3},
      {"log", 1, 2, 1},            {"notification", 16, 32, 16}, {"opener", 3, 7, 3},
      {"process", 2, 4, 2},        {"shell", 5, 10, 1},         {"updater", 4, 8, 4},
  };
  const auto& reg = config::plugin_manifests();
  // Has to abort on a mismatch, because the loop takes rows by a running index and would read past
  // the array if the registry had more entries.
  ASSERT_EQ(reg.size(), std::size(rows));
  size_t i = 0, total_perms = 0, total_defaults = 0;
  for (const auto& [key, m] : reg) {
    const Row& r = rows[i++];
    ASSERT_EQ(key, r.key) << "entries come in byte order";
    // A set, because an allow and its deny name the same command: core:event has 8 permissions for
    // 4 commands.
    std::set<std::string> commands;
    for (const auto& [id, p] : m.permissions) {
      EXPECT_EQ(id, p.identifier);
      commands.insert(p.allow_commands.begin(), p.allow_commands.end());
      commands.insert(p.deny_commands.begin(), p.deny_commands.end());
    }
    EXPECT_EQ(commands.size(), r.commands) << key;
    EXPECT_EQ(m.permissions.size(), r.permissions) << key;
    ASSERT_TRUE(m.default_set) << key;
    EXPECT_EQ(m.default_set->identifier, "default");
    EXPECT_TRUE(m.default_set->description.empty());
    EXPECT_EQ(m.default_set->members.size(), r.defaults) << key;
    EXPECT_TRUE(m.named_sets.empty()) << key;
    total_perms += m.permissions.size();
    total_defaults += m.default_set->members.size();
  }
  EXPECT_EQ(total_perms, 407u);
  EXPECT_EQ(total_defaults, 132u);
}

// The skipped names do not match a command of their own: dialog's ask and confirm lead to message,
// and opener's allow-default-urls carries URL scopes without a command.
TEST(PermissionRegistry, EveryPermissionFollowsTheAllowDenyPatternExceptTheKnownOnes) {
  for (const auto& [key, m] : config::plugin_manifests()) {
    for (const auto& [id, p] : m.permissions) {
      if ((key == "dialog" && (id == "allow-ask" || id == "allow-confirm" || id == "deny-ask" ||
                               id == "deny-confirm")) ||
          (key == "opener" && id == "allow-default-urls"))
        continue;
      // Whatever does not start with "allow-" is taken as a deny, so an odd prefix fails in the
      // checks below.
      bool allow = id.rfind("allow-", 0) == 0;
      const auto& own = allow ? p.allow_commands : p.deny_commands;
      const auto& other = allow ? p.deny_commands : p.allow_commands;
      ASSERT_EQ(own.size(), 1u) << key << " " << id;
      EXPECT_TRUE(other.empty()) << key << " " << id;
      EXPECT_EQ(id, (allow ? "allow-" : "deny-") + dashed(own[0])) << key;
      EXPECT_FALSE(p.allow_scope || p.deny_scope) << key << " " << id;
      // Every allow has its deny twin.
      std::string twin = (allow ? "deny-" : "allow-") + id.substr(allow ? 6 : 5);
      // The twin's name drops 6 characters for "allow-" or 5 for "deny-" and puts the other prefix
      // in front.
      EXPECT_TRUE(m.permissions.count(twin)) << key << " " << twin;
    }
    // Default-set members that are not full references name real permissions.
    for (const auto& member : m.default_set->members)
      if (member.find(':') == std::string::npos) {
        EXPECT_TRUE(m.permissions.count(member)) << key << " " << member;
      }
  }
}

TEST(ExpandReference, CoreDefaultGoesThroughTwoLevelsOfSets) {
  auto e = expand_reference("core:default");
  ASSERT_TRUE(e) << e.error();
  // The nine core sets add up to this: 8 + 4 + 5 + 22 + 8 + 1 + 12 + 4 + 28 = 92.
  EXPECT_EQ(e->allowed.size(), 92u);
  EXPECT_TRUE(e->denied.empty());
  std::map<std::string, int> per_plugin;
  for (const auto& k : e->allowed) {
    EXPECT_EQ(k.find("core:"), std::string::npos) << k;
    // "plugin:" has 7 characters, so for "plugin:app|name" the bar is at 10 and the 3 characters
    // from 7 on give "app".
    per_plugin[k.substr(7, k.find('|') - 7)]++;
  }
  EXPECT_EQ(per_plugin, (std::map<std::string, int>{{"app", 8}, {"event", 4}, {"image", 5}, {"menu", 22},
                                                    {"path", 8}, {"resources", 1}, {"tray", 12}, {"webview", 4},
                                                    {"window", 28}}));
  // Members expand in stored order: the aggregate starts with path, whose set
  // starts with resolve_directory.
  EXPECT_EQ(e->allowed.front(), "plugin:path|resolve_directory");
}

TEST(ExpandReference, SingleReferencesAndTheirKeys) {
  struct Case {
    const char* reference;
    std::vector<std::string> allowed, denied;
    size_t allow_scope;
  } cases[] = {
      {"dialog:allow-ask", {"plugin:dialog|message"}, {}, 0},
      {"dialog:allow-confirm", {"plugin:dialog|message"}, {}, 0},
      {"dialog:allow-message", {"plugin:dialog|message"}, {}, 0},
      {"dialog:deny-confirm", {}, {"plugin:dialog|message"}, 0},
      {"opener:allow-default-urls", {}, {}, 4},
      {"core:resources:allow-close", {"plugin:resources|close"}, {}, 0},
      {"core:window:allow-set-focus", {"plugin:window|set_focus"}, {}, 0},
      {"core:menu:allow-set-as-windows-menu-for-nsapp", {"plugin:menu|set_as_windows_menu_for_nsapp"}, {}, 0},
      {"process:allow-restart", {"plugin:process|restart"}, {}, 0},
      {"process:deny-exit", {}, {"plugin:process|exit"}, 0},
      {"updater:default",
       {"plugin:updater|check", "plugin:updater|download", "plugin:updater|install",
        "plugin:updater|download_and_install"},
       {},
       0},
      {"shell:default", {"plugin:shell|open"}, {}, 0},
      {"deep-link:default", {"plugin:deep-link|get_current"}, {}, 0},
  };
  // The keys are compared as vectors, so their order counts too: updater:default must yield
  // install before download_and_install.
  for (const auto& c : cases) {
    auto e = expand_reference(c.reference);
    ASSERT_TRUE(e) << c.reference << ": " << e.error();
    EXPECT_EQ(e->allowed, c.allowed) << c.reference;
    EXPECT_EQ(e->denied, c.denied) << c.reference;
    EXPECT_EQ(e->allow_scope.size(), c.allow_scope) << c.reference;
    EXPECT_TRUE(e->deny_scope.empty()) << c.reference;
  }
}

TEST(ExpandReference, OpenerDefaultUrlsScopeInOrder) {
  auto e = expand_reference("opener:allow-default-urls");
  ASSERT_TRUE(e);
  ASSERT_EQ(e->allow_scope.size(), 4u);
  const char* urls[] = {"mailto:*", "tel:*", "http://*", "https://*"};
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(e->allow_scope[i], fw::Json({{"url", urls[i]}}));
  // Through the default set, the scope comes along with the two commands.
  auto d = expand_reference("opener:default");
  ASSERT_TRUE(d);
  // Compared as a set, so the order of the two commands is left open here.
  EXPECT_EQ(as_set(d->allowed), (std::set<std::string>{"plugin:opener|open_url", "plugin:opener|reveal_item_in_dir"}));
  EXPECT_EQ(d->allow_scope.size(), 4u);
}

// Covers an unknown plugin, permission or set name, a missing colon and empty parts. The error
// repeats the reference unchanged, even for ":default".
TEST(ExpandReference, UnknownReferencesFailWithTheReference) {
  for (const char* bad : {"core:allow-close", "core:nothing:default", "notification:allow-nope", "nocolon",
                          "core:window:", "updater:named-set", ":default"}) {
    auto e = expand_reference(bad);
    ASSERT_FALSE(e) << bad;
    EXPECT_EQ(e.error(), std::string("unknown permission reference: ") + bad);
  }
}

TEST(ExpandReference, SetsReferringToEachOtherAreRefusedNotLooped) {
  config::PluginManifests reg;
  // a:default leads to b:default and back to a:default; expansion has to notice this and return an
  // error instead of recursing without end.
  reg["a"].default_set = config::PermissionGroup{"default", "", {"b:default"}};
  reg["b"].default_set = config::PermissionGroup{"default", "", {"a:default"}};
  auto e = expand_reference(reg, "a:default");
  ASSERT_FALSE(e);
  EXPECT_NE(e.error().find("refer to each other"), std::string::npos) << e.error();
  // A set that reaches the same permission twice is fine and yields it once.
  config::PluginManifests ok;
  // allow-x is reached three times from the default set: twice through s, as a bare name and as
  // the full reference p:allow-x, and once directly. One key comes out.
  ok["p"].permissions["allow-x"] = config::CommandPermission{"allow-x", {"x"}, {}, {}, {}};
  ok["p"].named_sets["s"] = config::PermissionGroup{"s", "", {"allow-x", "p:allow-x"}};
  ok["p"].default_set = config::PermissionGroup{"default", "", {"s", "allow-x"}};
  auto d = expand_reference(ok, "p:default");
  ASSERT_TRUE(d) << d.error();
  EXPECT_EQ(d->allowed, std::vector<std::string>{"plugin:p|x"});
}

// The sum is 92 core keys, 16 notification, 4 updater and 4 from the single permissions.
TEST(ExpandReference, TheSevenCapabilityReferencesGive116Keys) {
  std::set<std::string> allowed, denied;
  for (const char* r : {"core:default", "notification:default", "updater:default", "process:allow-restart",
                        "core:window:allow-set-focus", "core:window:allow-start-dragging",
                        "core:webview:allow-create-webview-window"}) {
    auto e = expand_reference(r);
    ASSERT_TRUE(e) << r;
    EXPECT_TRUE(e->allow_scope.empty() && e->deny_scope.empty()) << r;
    // insert gives false in second for a key already present, so an overlap between the seven
    // references fails here rather than vanishing in the set.
    for (const auto& k : e->allowed) EXPECT_TRUE(allowed.insert(k).second) << "reached twice: " << k;
    denied.insert(e->denied.begin(), e->denied.end());
  }
  EXPECT_EQ(allowed.size(), 116u);
  EXPECT_TRUE(denied.empty());
  for (const char* closed : {"plugin:window|close", "plugin:shell|execute", "plugin:process|exit"})
    EXPECT_FALSE(allowed.count(closed)) << closed;
  for (const auto& k : allowed) EXPECT_EQ(k.find("hot-update"), std::string::npos) << k;
  EXPECT_EQ(config::manifest_for("hot-update"), nullptr);
  EXPECT_NE(config::manifest_for("core:window"), nullptr);
}

// The prefix is "core:" with its colon and not the letters alone, so "corex:thing" is kept whole.
TEST(CommandKey, DropsOnlyALeadingCore) {
  EXPECT_EQ(config::command_key("core:window", "set_focus"), "plugin:window|set_focus");
  EXPECT_EQ(config::command_key("notification", "notify"), "plugin:notification|notify");
  EXPECT_EQ(config::command_key("deep-link", "get_current"), "plugin:deep-link|get_current");
  EXPECT_EQ(config::command_key("corex:thing", "c"), "plugin:corex:thing|c");
}

}  // namespace
