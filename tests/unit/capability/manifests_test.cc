/*
 * Pins the built-in permission manifests and what granting from them yields. The first tests
 * compare names, counts, commands and default sets with values written out here; the later ones
 * pass manifests and a list of grants to resolve_permissions and look at the allowed keys, the
 * denied keys or the error. Each test builds its own manifests, so one that damages a copy does
 * not disturb the others. The numbers hang together: a new command changes the total, its
 * manifest's row and, if granted, the resolved counts.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "capability/permissions.h"

namespace tovik::config {
namespace {

// Commands are spelled with underscores and permission identifiers with dashes: tts_speak becomes
// tts-speak, as in allow-tts-speak.
std::string dashed(std::string_view command) {
  std::string out(command);
  std::replace(out.begin(), out.end(), '_', '-');
  return out;
}

TEST(PermissionManifests, ElevenManifestsInByteOrderWith362Permissions) {
  const PermissionManifests manifests = build_permission_manifests();
  std::vector<std::string> names;
  std::size_t total = 0;
  for (const auto& [name, manifest] : manifests) {
    // Collected in iteration order, so the comparison below checks the order as well as the names.
    names.push_back(name);
    EXPECT_EQ(manifest.name, name);
    total += manifest.permissions.size();
  }
  // The underscore sorts before lower-case letters, which puts __app-acl__ first, and core comes
  // before the longer names it is a prefix of.
  EXPECT_EQ(names, (std::vector<std::string>{"__app-acl__", "core", "core:app", "core:event",
                                             "core:image", "core:menu", "core:path",
                                             "core:resources", "core:tray", "core:webview",
                                             "core:window"}));
  // The sum of the permissions column in the next test's table.
  EXPECT_EQ(total, 362u);
}

// Per manifest: permissions, distinct commands they name, and members of the default set.
TEST(PermissionManifests, CountsOfEveryManifest) {
  // Permissions are twice the commands, one allow and one deny for each: 78 window commands make
  // 156. An empty default_members means the manifest has no default set at all, which is not the
  // same as a set of size 0.
  struct Row {
    const char* name;
    std::size_t permissions, commands;
    std::optional<std::size_t> default_members;
  };
  const Row rows[] = {
      {"__app-acl__", 36, 18, std::nullopt}, {"core", 0, 0, 9},
      {"core:app", 30, 15, 8},              {"core:event", 8, 4, 4},
      {"core:image", 10, 5, 5},             {"core:menu", 44, 22, 22},
      {"core:path", 16, 8, 8},              {"core:resources", 2, 1, 1},
      {"core:tray", 24, 12, 12},            {"core:webview", 36, 18, 4},
      {"core:window", 156, 78, 28},
  };
  const PermissionManifests manifests = build_permission_manifests();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const PermissionManifest& manifest = manifests.at(row.name);
    EXPECT_EQ(manifest.permissions.size(), row.permissions);
    // A set, so that the allow and the deny of one command count once.
    std::set<std::string> commands;
    for (const auto& [id, entry] : manifest.permissions) {
      EXPECT_EQ(entry.identifier, id);
      // Exactly one command, on the side its prefix says.
      const bool allow = id.rfind("allow-", 0) == 0;
      // Stops the test here, because an identifier with neither prefix would be taken for a deny
      // below.
      ASSERT_TRUE(allow || id.rfind("deny-", 0) == 0) << id;
      const auto& named = allow ? entry.allowed_commands : entry.denied_commands;
      const auto& other = allow ? entry.denied_commands : entry.allowed_commands;
      // Must hold before named[0] is read.
      ASSERT_EQ(named.size(), 1u) << id;
      EXPECT_TRUE(other.empty()) << id;
      EXPECT_EQ(id, (allow ? "allow-" : "deny-") + dashed(named[0]));
      EXPECT_EQ(named[0].find(':'), std::string::npos) << "commands carry no prefix: " << id;
      commands.insert(named[0]);
    }
    EXPECT_EQ(commands.size(), row.commands);
    // Both sides must agree on whether there is a default set before the expected size is
    // dereferenced.
    ASSERT_EQ(manifest.default_set.has_value(), row.default_members.has_value());
    if (manifest.default_set) {
      EXPECT_EQ(manifest.default_set->identifier, "default");
      EXPECT_EQ(manifest.default_set->description, "");
      EXPECT_EQ(manifest.default_set->permissions.size(), *row.default_members);
    }
  }
}

TEST(PermissionManifests, AppManifestHasAnAllowAndADenyForEachShellCommand) {
  const PermissionManifests manifests = build_permission_manifests();
  const PermissionManifest& app = manifests.at("__app-acl__");
  // Fixes the count first, so that the loop cannot pass by having nothing to look at.
  ASSERT_EQ(app_command_names().size(), 18u);
  for (std::string_view command : app_command_names()) {
    SCOPED_TRACE(std::string(command));
    // at() throws when the permission is missing, which fails the test.
    const PermissionEntry& allow = app.permissions.at("allow-" + dashed(command));
    EXPECT_EQ(allow.allowed_commands, std::vector<std::string>{std::string(command)});
    const PermissionEntry& deny = app.permissions.at("deny-" + dashed(command));
    EXPECT_EQ(deny.denied_commands, std::vector<std::string>{std::string(command)});
  }
  // Written out in full, so that the spelling of identifiers is also checked without going through
  // dashed().
  EXPECT_TRUE(app.permissions.count("allow-tovik-signin-forget-here"));
  EXPECT_TRUE(app.permissions.count("deny-pelu-private-window"));
}

TEST(PermissionManifests, DefaultSetsNameTheirMembersInOrder) {
  const PermissionManifests manifests = build_permission_manifests();
  // The members of core are references to the default sets of the nine other core manifests, not
  // permissions of its own.
  EXPECT_EQ(manifests.at("core").default_set->permissions,
            (std::vector<std::string>{"core:path:default", "core:event:default",
                                      "core:window:default", "core:webview:default",
                                      "core:app:default", "core:image:default",
                                      "core:resources:default", "core:menu:default",
                                      "core:tray:default"}));
  const auto& app = manifests.at("core:app").default_set->permissions;
  // Guards the indexing up to app[7].
  ASSERT_EQ(app.size(), 8u);
  EXPECT_EQ(app[0], "allow-version");
  EXPECT_EQ(app[1], "allow-name");
  EXPECT_EQ(app[7], "allow-supports-multiple-windows");
  // Members of a service set are bare names that the manifest itself holds.
  for (const auto& [name, manifest] : manifests) {
    // core is left out because its members do carry a colon and live in other manifests;
    // __app-acl__ drops out for want of a default set.
    if (name == "core" || !manifest.default_set) continue;
    for (const std::string& member : manifest.default_set->permissions) {
      EXPECT_EQ(member.find(':'), std::string::npos) << name << " " << member;
      EXPECT_TRUE(manifest.permissions.count(member)) << name << " " << member;
    }
  }
}

TEST(PermissionResolution, GrantsResolveTo110AllowedKeysAndNoDeniedKey) {
  auto resolved = resolve_permissions(build_permission_manifests(), granted_permissions());
  ASSERT_TRUE(resolved) << resolved.error();
  EXPECT_EQ(resolved->allowed.size(), 110u);
  EXPECT_TRUE(resolved->denied.empty());
  std::size_t shell = 0, core = 0;
  // The conditional picks which counter to increment: core keys start with plugin: and shell
  // commands are bare names.
  for (const std::string& key : resolved->allowed) (key.rfind("plugin:", 0) == 0 ? core : shell)++;
  EXPECT_EQ(shell, 18u);
  // The sum of the nine service default sets: 8 + 4 + 5 + 22 + 8 + 1 + 12 + 4 + 28.
  EXPECT_EQ(core, 92u);
  // Permissions that exist but that no grant names stay out of the table.
  for (const char* absent : {"plugin:window|close", "plugin:window|set_title",
                             "plugin:webview|create_webview", "plugin:app|hide",
                             "plugin:webview|clear_all_browsing_data", "window|title", "title"})
    EXPECT_FALSE(resolved->allowed.count(absent)) << absent;
}

TEST(PermissionResolution, DenyPermissionsLandInTheDeniedPart) {
  auto resolved = resolve_permissions(
      build_permission_manifests(),
      {"__app-acl__:deny-tovik-open-window", "core:window:deny-close", "core:event:default"});
  ASSERT_TRUE(resolved) << resolved.error();
  // The key depends on the manifest: core:window:deny-close gives plugin:window|close, while a
  // permission of __app-acl__ gives the bare command with its underscores.
  EXPECT_EQ(resolved->denied,
            (std::set<std::string, std::less<>>{"plugin:window|close", "tovik_open_window"}));
  // One granted set expands to its four members, and the two denies add nothing here.
  EXPECT_EQ(resolved->allowed,
            (std::set<std::string, std::less<>>{"plugin:event|emit", "plugin:event|emit_to",
                                                "plugin:event|listen", "plugin:event|unlisten"}));
}

TEST(PermissionResolution, UnresolvableNamesAreErrorsThatNameThem) {
  PermissionManifests looping = build_permission_manifests();
  // Closes a circle: core:default leads to core:tray:default, which now leads back to
  // core:default.
  looping.at("core:tray").default_set->permissions.push_back("core:default");
  PermissionManifests missing_member = build_permission_manifests();
  // The default set of core still names core:menu:default, so the failure appears only while that
  // set is being expanded.
  missing_member.erase("core:menu");
  struct Row {
    // Points at one of the three locals, which must therefore outlive the rows.
    const PermissionManifests* manifests;
    std::vector<std::string> grants;
    std::string error;
  };
  // The manifest name is what stands before the last colon: core:nothing:default looks for
  // core:nothing, and a grant without a colon looks for the empty name.
  const PermissionManifests manifests = build_permission_manifests();
  const Row rows[] = {
      {&manifests, {"core:nothing:default"}, "unknown permission manifest `core:nothing`"},
      {&manifests, {"__app-acl__:allow-tts-shout"},
       "unknown permission `allow-tts-shout` in manifest `__app-acl__`"},
      {&manifests, {"allow-tts-speak"}, "unknown permission manifest ``"},
      {&looping, {"core:default"}, "permission set `core:default` contains itself"},
      {&missing_member, {"core:default"}, "unknown permission manifest `core:menu`"},
  };
  for (const Row& row : rows) {
    auto resolved = resolve_permissions(*row.manifests, row.grants);
    ASSERT_FALSE(resolved) << row.error;
    // Looks for the text anywhere in the error, so words around it may change.
    EXPECT_NE(resolved.error().find(row.error), std::string::npos) << resolved.error();
  }
}

}  // namespace
}  // namespace tovik::config
