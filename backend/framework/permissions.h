// The permission registry of the framework's plugins: for each plugin, the
// permissions it offers (which commands each allows or denies, any scope
// entries) and its default set. A capability grants permissions by reference;
// expanding the references gives the command keys the page may call.
//
// References and keys:
//   reference   "<plugin key>:<identifier>", split at the LAST colon, so
//               "core:window:allow-set-focus" is permission "allow-set-focus"
//               of plugin "core:window"; identifier "default" is the default set.
//   command key "plugin:<plugin key without a leading 'core:'>|<command>",
//               e.g. "plugin:window|set_focus", "plugin:notification|notify".
#pragma once
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/json.h"
#include "framework/result.h"

namespace config {

struct CommandPermission {
  std::string identifier;  // equal to its key in PluginManifest::permissions
  std::vector<std::string> allow_commands;
  std::vector<std::string> deny_commands;
  std::optional<std::vector<fw::Json>> allow_scope;
  std::optional<std::vector<fw::Json>> deny_scope;
};

struct PermissionGroup {
  std::string identifier;
  std::string description;  // always empty here
  // Permission identifiers of the set's own plugin, or full references
  // (with a colon) into other plugins; expanded in this order.
  std::vector<std::string> members;
};

struct PluginManifest {
  std::optional<PermissionGroup> default_set;
  std::map<std::string, CommandPermission> permissions;
  std::map<std::string, PermissionGroup> named_sets;
};

// Ordered by the byte order of the plugin key.
using PluginManifests = std::map<std::string, PluginManifest>;

// The registry of every plugin the application is built with: the nine core
// plugins, the aggregate "core", and notification, updater, process, opener,
// shell, dialog, deep-link and log. Built once; thread-safe.
const PluginManifests& plugin_manifests();

// The plugin's manifest in the registry, or nullptr.
const PluginManifest* manifest_for(std::string_view plugin_key);

// "plugin:" + key without a leading "core:" + "|" + command.
std::string command_key(std::string_view plugin_key, std::string_view command);

// What a reference grants. Keys come in the order of expansion, each once.
struct Expansion {
  std::vector<std::string> allowed;
  std::vector<std::string> denied;
  std::vector<fw::Json> allow_scope;
  std::vector<fw::Json> deny_scope;
};

// Expands a reference: a default set, a named set or a single permission.
// Set members expand in their stored order; a member with a colon is a
// reference of its own. Fails with "unknown permission reference: <R>" when
// the plugin, set or permission does not exist (the aggregate "core" answers
// only to "default"), and refuses sets that refer to each other in a cycle.
fw::Result<Expansion> expand_reference(const PluginManifests& registry, std::string_view reference);
fw::Result<Expansion> expand_reference(std::string_view reference);  // against plugin_manifests()

}  // namespace config
