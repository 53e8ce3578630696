/*
 * Builds a registry of plugin permissions from a table and expands a permission reference into the
 * command keys and scope entries it stands for. build_registry turns each command into an allow
 * and a deny permission, then adds the default sets and a few special permissions;
 * plugin_manifests keeps the result. An expansion splits the reference into plugin and identifier,
 * walks sets recursively, and gathers single permissions in a Collector. An unknown name or a
 * cycle anywhere below a reference fails the whole expansion. Allowed and denied keys are
 * collected separately, and neither cancels the other here.
 */
#include "framework/permissions.h"

#include <set>

namespace config {
namespace {

// One plugin as data: every command it answers (each gets an allow-/deny-
// permission pair) and the members of its default set.
struct PluginData {
  // Includes the "core:" prefix where there is one; lookups need it, while command_key drops it.
  std::string_view key;
  // Written with underscores, as commands are called; dashed() derives the permission names.
  std::vector<std::string_view> commands;
  // Permission identifiers, not command names, so they use dashes and carry the allow- prefix.
  std::vector<std::string_view> default_members;
};

// Adding a command here creates its permission pair but does not put it in the default set, which
// is listed separately: "print" of core:webview is reached only through core:webview:allow-print.
// Each default member must match a permission that build_registry creates. A misspelt one shows up
// only on expansion, where it fails the plugin's default and, for a core plugin, core:default too.
// The string views point at literals, so they stay valid.
const std::vector<PluginData>& plugin_data() {
  static const std::vector<PluginData> data = {
      {"core:app",
       {"app_hide", "app_show", "bundle_type", "default_window_icon", "fetch_data_store_identifiers",
        "framework_version", "identifier", "name", "register_listener", "remove_data_store", "remove_listener",
        "set_app_theme", "set_dock_visibility", "supports_multiple_windows", "version"},
       {"allow-version", "allow-name", "allow-framework-version", "allow-identifier", "allow-bundle-type",
        "allow-register-listener", "allow-remove-listener", "allow-supports-multiple-windows"}},
      {"core:event",
       {"emit", "emit_to", "listen", "unlisten"},
       {"allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"}},
      {"core:image",
       {"from_bytes", "from_path", "new", "rgba", "size"},
       {"allow-new", "allow-from-bytes", "allow-from-path", "allow-rgba", "allow-size"}},
      {"core:menu",
       {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend",
        "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
        "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon", "set_text",
        "text"},
       {"allow-new", "allow-append", "allow-prepend", "allow-insert", "allow-remove", "allow-remove-at",
        "allow-items", "allow-get", "allow-popup", "allow-create-default", "allow-set-as-app-menu",
        "allow-set-as-window-menu", "allow-text", "allow-set-text", "allow-is-enabled", "allow-set-enabled",
        "allow-set-accelerator", "allow-set-as-windows-menu-for-nsapp", "allow-set-as-help-menu-for-nsapp",
        "allow-is-checked", "allow-set-checked", "allow-set-icon"}},
      {"core:path",
       {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"},
       {"allow-resolve-directory", "allow-resolve", "allow-normalize", "allow-join", "allow-dirname",
        "allow-extname", "allow-basename", "allow-is-absolute"}},
      {"core:resources", {"close"}, {"allow-close"}},
      {"core:tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
        "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"},
       {"allow-new", "allow-get-by-id", "allow-remove-by-id", "allow-set-icon", "allow-set-menu",
        "allow-set-tooltip", "allow-set-title", "allow-set-visible", "allow-set-temp-dir-path",
        "allow-set-icon-as-template", "allow-set-icon-with-as-template", "allow-set-show-menu-on-left-click"}},
      {"core:webview",
       {"clear_all_browsing_data", "create_webview", "create_webview_window", "get_all_webviews",
        "internal_toggle_devtools", "print", "reparent", "set_webview_auto_resize", "set_webview_background_color",
        "set_webview_focus", "set_webview_position", "set_webview_size", "set_webview_zoom", "webview_close",
        "webview_hide", "webview_position", "webview_show", "webview_size"},
       {"allow-get-all-webviews", "allow-webview-position", "allow-webview-size",
        "allow-internal-toggle-devtools"}},
      {"core:window",
       {"activity_name", "available_monitors", "center", "close", "create", "current_monitor", "cursor_position",
        "destroy", "get_all_windows", "hide", "inner_position", "inner_size", "internal_toggle_maximize",
        "is_always_on_top", "is_closable", "is_decorated", "is_enabled", "is_focused", "is_fullscreen",
        "is_maximizable", "is_maximized", "is_minimizable", "is_minimized", "is_resizable", "is_visible",
        "maximize", "minimize", "monitor_from_point", "outer_position", "outer_size", "primary_monitor",
        "request_user_attention", "scale_factor", "scene_identifier", "set_always_on_bottom", "set_always_on_top",
        "set_background_color", "set_badge_count", "set_badge_label", "set_closable", "set_content_protected",
        "set_cursor_grab", "set_cursor_icon", "set_cursor_position", "set_cursor_visible", "set_decorations",
        "set_effects", "set_enabled", "set_focus", "set_focusable", "set_fullscreen", "set_icon",
        "set_ignore_cursor_events", "set_max_size", "set_maximizable", "set_min_size", "set_minimizable",
        "set_overlay_icon", "set_position", "set_progress_bar", "set_resizable", "set_shadow",
        "set_simple_fullscreen", "set_size", "set_size_constraints", "set_skip_taskbar", "set_theme", "set_title",
        "set_title_bar_style", "set_visible_on_all_workspaces", "show", "start_dragging", "start_resize_dragging",
        "theme", "title", "toggle_maximize", "unmaximize", "unminimize"},
       {"allow-get-all-windows", "allow-scale-factor", "allow-inner-position", "allow-outer-position",
        "allow-inner-size", "allow-outer-size", "allow-is-fullscreen", "allow-is-minimized", "allow-is-maximized",
        "allow-is-focused", "allow-is-decorated", "allow-is-resizable", "allow-is-maximizable",
        "allow-is-minimizable", "allow-is-closable", "allow-is-visible", "allow-is-enabled", "allow-title",
        "allow-current-monitor", "allow-primary-monitor", "allow-monitor-from-point", "allow-available-monitors",
        "allow-cursor-position", "allow-theme", "allow-is-always-on-top", "allow-activity-name",
        "allow-scene-identifier", "allow-internal-toggle-maximize"}},
      {"deep-link", {"get_current", "is_registered", "register", "unregister"}, {"allow-get-current"}},
      {"dialog", {"message", "open", "save"}, {"allow-message", "allow-save", "allow-open"}},
      {"log", {"log"}, {"allow-log"}},
      {"notification",
       {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active", "get_pending",
        "is_permission_granted", "list_channels", "notify", "permission_state", "register_action_types",
        "register_listener", "remove_active", "request_permission", "show"},
       {"allow-is-permission-granted", "allow-request-permission", "allow-notify", "allow-register-action-types",
        "allow-register-listener", "allow-cancel", "allow-get-pending", "allow-remove-active", "allow-get-active",
        "allow-check-permissions", "allow-show", "allow-batch", "allow-list-channels", "allow-delete-channel",
        "allow-create-channel", "allow-permission-state"}},
      {"opener",
       {"open_path", "open_url", "reveal_item_in_dir"},
       {"allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls"}},
      {"process", {"exit", "restart"}, {"allow-exit", "allow-restart"}},
      {"shell", {"execute", "kill", "open", "spawn", "stdin_write"}, {"allow-open"}},
      {"updater",
       {"check", "download", "download_and_install", "install"},
       {"allow-check", "allow-download", "allow-install", "allow-download-and-install"}},
  };
  return data;
}

// Gives "set-icon" for "set_icon".
std::string dashed(std::string_view command) {
  std::string out(command);
  for (char& ch : out)
    if (ch == '_') ch = '-';
  return out;
}

// Builds a permission without scopes; the caller sets those afterwards where needed.
CommandPermission single(std::string identifier, std::vector<std::string> allow, std::vector<std::string> deny) {
  return CommandPermission{std::move(identifier), std::move(allow), std::move(deny), std::nullopt, std::nullopt};
}

PermissionGroup default_group(std::vector<std::string> members) {
  return PermissionGroup{"default", "", std::move(members)};
}

// Set members are stored as plain text and looked up only during expansion, so "core" can name
// plugins that are not registered yet at that point.
PluginManifests build_registry() {
  PluginManifests reg;
  // The aggregate: no permissions of its own, only the nine core defaults.
  reg["core"].default_set =
      default_group({"core:path:default", "core:event:default", "core:window:default", "core:webview:default",
                     "core:app:default", "core:image:default", "core:resources:default", "core:menu:default",
                     "core:tray:default"});

  for (const PluginData& p : plugin_data()) {
    PluginManifest& m = reg[std::string(p.key)];
    for (std::string_view c : p.commands) {
      // For "set_icon" this makes allow-set-icon, which allows set_icon, and deny-set-icon, which
      // denies it. The command keeps its underscores inside both, because command_key needs the
      // name as it is called.
      std::string allow = "allow-" + dashed(c), deny = "deny-" + dashed(c);
      m.permissions[allow] = single(allow, {std::string(c)}, {});
      m.permissions[deny] = single(deny, {}, {std::string(c)});
    }
    m.default_set = default_group(std::vector<std::string>(p.default_members.begin(), p.default_members.end()));
  }

  // The message dialog answers three permission names.
  auto& dialog = reg["dialog"].permissions;
  // Both names stand for the command "message", so allow-ask yields plugin:dialog|message, the
  // same key as allow-message. For the same reason deny-confirm denies that shared key and not
  // confirm alone.
  for (const char* alias : {"ask", "confirm"}) {
    std::string allow = std::string("allow-") + alias, deny = std::string("deny-") + alias;
    dialog[allow] = single(allow, {"message"}, {});
    dialog[deny] = single(deny, {}, {"message"});
  }

  // A scope-only permission: the URL kinds the opener may open by default.
  CommandPermission urls = single("allow-default-urls", {}, {});
  // Each entry becomes an object such as {"url":"mailto:*"}. The permission names no command, so
  // expanding it adds scope entries and no keys. The opener's default set lists it, and without
  // this entry opener:default would fail as unknown.
  urls.allow_scope = std::vector<fw::Json>{
      {{"url", "mailto:*"}}, {{"url", "tel:*"}}, {{"url", "http://*"}}, {{"url", "https://*"}}};
  reg["opener"].permissions["allow-default-urls"] = std::move(urls);
  return reg;
}

// Keys and scope entries collected across one expansion, each key once.
struct Collector {
  Expansion out;
  // These sets only detect repeats; the vectors in out keep the keys in the order they were first
  // met.
  std::set<std::string> seen_allowed, seen_denied;
  std::vector<std::string> active;  // references being expanded, to stop cycles

  // Turns the commands into full keys, each recorded once per list however many permissions lead
  // to it. Allow and deny are tracked apart, so one key may end up in both.
  void add_permission(std::string_view plugin, const CommandPermission& p) {
    for (const auto& c : p.allow_commands) {
      std::string k = command_key(plugin, c);
      // insert copies k, so it can still be moved into the list afterwards.
      if (seen_allowed.insert(k).second) out.allowed.push_back(std::move(k));
    }
    for (const auto& c : p.deny_commands) {
      std::string k = command_key(plugin, c);
      if (seen_denied.insert(k).second) out.denied.push_back(std::move(k));
    }
    // Scope entries are appended without a check for repeats: a permission reached along two paths
    // adds its entries twice.
    if (p.allow_scope) out.allow_scope.insert(out.allow_scope.end(), p.allow_scope->begin(), p.allow_scope->end());
    if (p.deny_scope) out.deny_scope.insert(out.deny_scope.end(), p.deny_scope->begin(), p.deny_scope->end());
  }

  fw::Status expand(const PluginManifests& reg, std::string_view reference) {
    // Splits at the last colon because plugin keys may contain one: "core:window:allow-close"
    // gives "core:window" and "allow-close", and "core:default" gives "core" and "default".
    size_t colon = reference.rfind(':');
    if (colon == std::string_view::npos) return fw::err("unknown permission reference: " + std::string(reference));
    return expand_local(reg, reference.substr(0, colon), reference.substr(colon + 1), reference);
  }

  // Tries "default" first, then named sets, then single permissions, so a named set hides a
  // permission of the same name, and "default" never falls through to the later lookups. The
  // reference argument serves only the error text. Take core:default: its member core:path:default
  // has a colon and goes back through expand, whose member allow-join has none and is looked up in
  // core:path, giving plugin:path|join.
  fw::Status expand_local(const PluginManifests& reg, std::string_view plugin, std::string_view id,
                          std::string_view reference) {
    auto unknown = [&] { return fw::err("unknown permission reference: " + std::string(reference)); };
    auto it = reg.find(std::string(plugin));
    if (it == reg.end()) return unknown();
    const PluginManifest& m = it->second;

    const PermissionGroup* group = nullptr;
    if (id == "default") {
      if (!m.default_set) return unknown();
      group = &*m.default_set;
    } else if (auto s = m.named_sets.find(std::string(id)); s != m.named_sets.end()) {
      group = &s->second;
    }
    if (!group) {
      auto p = m.permissions.find(std::string(id));
      if (p == m.permissions.end()) return unknown();
      add_permission(plugin, p->second);
      return {};
    }

    // active holds the path from the starting reference to this set, not every set visited. Two
    // sets may therefore share a member set, which is simply expanded twice; only a set met again
    // inside itself is an error, as when a:default lists b:default and that lists a:default.
    std::string self = std::string(plugin) + ":" + std::string(id);
    for (const auto& a : active)
      if (a == self) return fw::err("permission sets refer to each other: " + self);
    active.push_back(self);
    for (const std::string& member : group->members) {
      // A member with a colon is a full reference and may belong to another plugin; one without is
      // looked up in this plugin. The string built for the error text is a temporary that lives
      // until the nested call returns, so the view passed down stays valid.
      fw::Status s = member.find(':') != std::string::npos ? expand(reg, member)
                                                           : expand_local(reg, plugin, member, std::string(plugin) + ":" + member);
      // Stops at the first failure. The entry is popped on this path too, so active stays
      // balanced, but what was already collected remains in out.
      if (!s) {
        active.pop_back();
        return s;
      }
    }
    active.pop_back();
    return {};
  }
};

}  // namespace

// Built on first use and never changed afterwards, so references and the pointers from
// manifest_for stay valid until static objects are destroyed at exit.
const PluginManifests& plugin_manifests() {
  static const PluginManifests reg = build_registry();
  return reg;
}

// Needs the full key: "core:event" is found, while "event" gives null.
const PluginManifest* manifest_for(std::string_view plugin_key) {
  const auto& reg = plugin_manifests();
  auto it = reg.find(std::string(plugin_key));
  return it == reg.end() ? nullptr : &it->second;
}

// Builds the name a page calls: "core:event" with "listen" gives "plugin:event|listen", and
// "dialog" with "open" gives "plugin:dialog|open". Only a leading "core:" is removed, so the bare
// key "core" stays as it is.
std::string command_key(std::string_view plugin_key, std::string_view command) {
  constexpr std::string_view core = "core:";
  if (plugin_key.substr(0, core.size()) == core) plugin_key.remove_prefix(core.size());
  std::string k = "plugin:";
  k.append(plugin_key).append("|").append(command);
  return k;
}

fw::Result<Expansion> expand_reference(const PluginManifests& registry, std::string_view reference) {
  // A fresh Collector for each call, so repeats are removed within one reference only; a caller
  // that joins several expansions can meet the same key again.
  Collector c;
  // On failure only the error leaves the function, and anything collected before it is dropped
  // with c.
  if (auto s = c.expand(registry, reference); !s) return fw::err(s.error());
  // The move is spelled out because out is a member of a local, which a return statement would
  // otherwise copy.
  return std::move(c.out);
}

fw::Result<Expansion> expand_reference(std::string_view reference) {
  return expand_reference(plugin_manifests(), reference);
}

}  // namespace config
