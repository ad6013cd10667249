// The capability table: which command keys may be called from which windows and pages.
// Built once at start-up from the granted permissions; read-only afterwards.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "permissions.h"
#include "tovik/result.h"
#include "webshell/access.h"
#include "weburl/pattern.h"

namespace tovik::config {

// Window labels that may call granted commands ("*" any run, "?" one character, with case).
inline constexpr std::string_view kCapabilityWindowPatterns[] = {"main", "tovik-battle-*",
                                                                 "private-*"};

// "https://" + the platform host, "https://" + the media host, "https://*." + the domain.
const std::vector<std::string>& remote_origin_patterns();

struct RemoteOriginPattern {
  weburl::UrlPattern pattern;
  std::string text;
};

struct CommandGrant {
  std::optional<RemoteOriginPattern> remote;  // nothing: pages the shell serves itself
  std::vector<weburl::Glob> windows;
  std::vector<weburl::Glob> webviews;
};

using GrantList = std::vector<CommandGrant>;

class CapabilityTable final : public webshell::CommandAccess {
 public:
  // Every key of `allowed` / `denied` shares the grant list paired with it.
  using Keys = std::map<std::string, std::shared_ptr<const GrantList>, std::less<>>;

  CapabilityTable(Keys allowed, Keys denied);

  bool allows(std::string_view key, std::string_view window_label,
              std::string_view webview_label, const webshell::CallerPage& page) const override;

  const Keys& allowed() const { return allowed_; }
  const Keys& denied() const { return denied_; }

 private:
  Keys allowed_;
  Keys denied_;
};

// The four grants every key holds: local pages, then each remote origin pattern in order, all
// with the window patterns above and no web-view pattern. Fails with the text that does not
// compile.
Result<GrantList> build_grants(const std::vector<std::string>& remote_patterns);

// Resolves the shell's grants against `manifests` and compiles every pattern once. A
// manifest or pattern that does not resolve or compile is a fault of the build: the message
// goes to standard error and the process aborts.
std::unique_ptr<CapabilityTable> build_capability_table(const PermissionManifests& manifests);

}  // namespace tovik::config
