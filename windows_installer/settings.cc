/*
 * Gathers the compiled-in constants into one settings value that its caller owns.
 */
#include "windows_installer/settings.h"

#include "base/strings.h"
#include "windows_installer/build_settings.h"

namespace orvanto {

InstallerSettings BuiltInSettings() {
  namespace s = build_settings;
  InstallerSettings settings;
  settings.api_base = s::kApiBase;
  settings.shop_url = s::kShopUrl;
  settings.docs_url = s::kDocsUrl;
  settings.web_password = s::kWebPassword;
  settings.default_node_url = s::kDefaultNodeUrl;
  settings.download_nodes = s::kDownloadNodes;
  settings.package_file = s::kPackageFile;
  settings.package_sha256 = s::kPackageSha256;
  // Split here, so "a;b" becomes two endpoints, while download_nodes above keeps its separators
  // for whoever reads it.
  settings.public_ip_endpoints = Split(s::kPublicIpEndpoints, ';');
  settings.debug_code = s::kDebugCode;
  return settings;
}

}  // namespace orvanto
