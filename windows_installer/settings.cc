#include "windows_installer/settings.h"

#include "base/strings.h"
#include "windows_installer/build_settings.h"

namespace orvanto {

InstallerSettings BuiltInSettings() {
  namespace s = build_settings;
  InstallerSettings settings;
  settings.apiBase = s::kApiBase;
  settings.shopUrl = s::kShopUrl;
  settings.docsUrl = s::kDocsUrl;
  settings.webPassword = s::kWebPassword;
  settings.defaultNodeUrl = s::kDefaultNodeUrl;
  settings.downloadNodes = s::kDownloadNodes;
  settings.packageFile = s::kPackageFile;
  settings.packageSha256 = s::kPackageSha256;
  settings.publicIpEndpoints = Split(s::kPublicIpEndpoints, ';');
  settings.debugCode = s::kDebugCode;
  return settings;
}

}  // namespace orvanto
