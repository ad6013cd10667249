// Command permissions: which permission allows or denies which command, grouped by the owner
// of the commands (the shell's own manifest and the layer's core services).
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tovik/result.h"

namespace tovik::config {

struct PermissionEntry {
  std::string identifier;  // "allow-tts-speak"
  std::vector<std::string> allowed_commands;
  std::vector<std::string> denied_commands;
};

struct PermissionSet {
  std::string identifier;  // always "default"
  std::string description;
  // Members in order: a bare name belongs to the set's own manifest, a full name
  // ("core:app:default") names its manifest first.
  std::vector<std::string> permissions;
};

struct PermissionManifest {
  std::string name;
  std::optional<PermissionSet> default_set;
  std::map<std::string, PermissionEntry> permissions;
};

// Keyed by manifest name; "__app-acl__" sorts first since '_' < 'c'.
using PermissionManifests = std::map<std::string, PermissionManifest>;

inline constexpr char kAppManifest[] = "__app-acl__";

// The shell's own command names, in byte order.
const std::vector<std::string_view>& app_command_names();

PermissionManifests build_permission_manifests();

// The grants of the shell's capability: the core default set and every allow permission of
// the shell's manifest, as names a resolver understands ("core:default", "__app-acl__:allow-...").
std::vector<std::string> granted_permissions();

// Command keys as the channel sees them: the shell's commands under their own names, a core
// service's command C under "plugin:<service>|C".
struct ResolvedCommands {
  std::set<std::string, std::less<>> allowed;
  std::set<std::string, std::less<>> denied;
};

// Expands sets recursively and collects the commands. An unknown manifest, set or permission,
// or a set that contains itself, is an error naming it.
Result<ResolvedCommands> resolve_permissions(const PermissionManifests& manifests,
                                             const std::vector<std::string>& grants);

}  // namespace tovik::config
