/*
 * Decides whether a command key may be called from a given window, web view and page.
 * build_capability_table() resolves the granted permissions into keys, compiles the patterns into
 * one grant list and lets every key point to it; allows() then looks a key up and tests its grants
 * in turn. A key without an entry is refused, and a matching denied grant outweighs an allowed
 * one.
 */
#include "capability_table.h"

#include <cstdio>
#include <cstdlib>

#include "tovik/build_settings.h"

namespace tovik::config {
namespace {

bool any_matches(const std::vector<weburl::Glob>& globs, std::string_view label) {
  for (const weburl::Glob& glob : globs)
    if (glob.matches(label)) return true;
  return false;
}

// The page is tested first: a grant with a remote pattern needs a non-local page whose address is
// known and fits, and a grant without one needs a local page. After that either label is enough.
// With `webviews` empty, as build_grants() leaves it, the window label alone decides: "private-7"
// fits "private-*", while "settings" fits none of the window patterns.
bool grant_matches(const CommandGrant& grant, std::string_view window_label,
                   std::string_view webview_label, const webshell::CallerPage& page) {
  if (grant.remote) {
    if (page.local || !page.address || !grant.remote->pattern.matches(*page.address))
      return false;
  } else if (!page.local) {
    return false;
  }
  return any_matches(grant.windows, window_label) || any_matches(grant.webviews, webview_label);
}

bool any_grant_matches(const CapabilityTable::Keys& keys, std::string_view key,
                       std::string_view window_label, std::string_view webview_label,
                       const webshell::CallerPage& page) {
  auto found = keys.find(key);
  if (found == keys.end()) return false;
  for (const CommandGrant& grant : *found->second)
    if (grant_matches(grant, window_label, webview_label, page)) return true;
  return false;
}

[[noreturn]] void abort_with(const std::string& message) {
  std::fprintf(stderr, "capability table: %s\n", message.c_str());
  std::fflush(stderr);
  std::abort();
}

}  // namespace

const std::vector<std::string>& remote_origin_patterns() {
  static const std::vector<std::string> patterns = {
      std::string("https://") + settings::kPlatformHost,
      std::string("https://") + settings::kMediaHost,
      std::string("https://*.") + settings::kPlatformDomain,
  };
  return patterns;
}

CapabilityTable::CapabilityTable(Keys allowed, Keys denied)
    : allowed_(std::move(allowed)), denied_(std::move(denied)) {}

bool CapabilityTable::allows(std::string_view key, std::string_view window_label,
                             std::string_view webview_label,
                             const webshell::CallerPage& page) const {
  // Denials carry window and page conditions too, so a denied key blocks a call just where one of
  // its grants matches.
  if (!denied_.empty() && any_grant_matches(denied_, key, window_label, webview_label, page))
    return false;
  return any_grant_matches(allowed_, key, window_label, webview_label, page);
}

Result<GrantList> build_grants(const std::vector<std::string>& remote_patterns) {
  auto windows = [] {
    std::vector<weburl::Glob> globs;
    for (std::string_view pattern : kCapabilityWindowPatterns) globs.emplace_back(std::string(pattern));
    return globs;
  };
  GrantList grants;
  grants.push_back(CommandGrant{std::nullopt, windows(), {}});
  for (const std::string& text : remote_patterns) {
    auto compiled = weburl::UrlPattern::compile(text);
    if (!compiled)
      return Err_text("remote origin pattern \"" + text + "\" does not compile: " +
                      compiled.error());
    grants.push_back(
        CommandGrant{RemoteOriginPattern{std::move(compiled).value(), text}, windows(), {}});
  }
  return grants;
}

std::unique_ptr<CapabilityTable> build_capability_table(const PermissionManifests& manifests) {
  auto resolved = resolve_permissions(manifests, granted_permissions());
  if (!resolved) abort_with(resolved.error());
  auto grants = build_grants(remote_origin_patterns());
  if (!grants) abort_with(grants.error());

  // One immutable list serves both maps; the shared pointers keep it alive, and no pattern is
  // compiled or copied per key.
  auto shared = std::make_shared<const GrantList>(std::move(grants).value());
  CapabilityTable::Keys allowed, denied;
  for (const std::string& key : resolved->allowed) allowed.emplace(key, shared);
  for (const std::string& key : resolved->denied) denied.emplace(key, shared);
  return std::make_unique<CapabilityTable>(std::move(allowed), std::move(denied));
}

}  // namespace tovik::config
