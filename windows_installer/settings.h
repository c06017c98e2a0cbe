// The built-in settings, as the program uses them. Tests build their own.
#ifndef ORVANTO_WINDOWS_INSTALLER_SETTINGS_H_
#define ORVANTO_WINDOWS_INSTALLER_SETTINGS_H_

#include <string>
#include <vector>

namespace orvanto {

struct InstallerSettings {
  std::string api_base;
  std::string shop_url;
  std::string docs_url;
  std::string web_password;
  std::string default_node_url;
  std::string download_nodes;  // ID|URL|Region|Description entries separated by ';'
  std::string package_file;
  std::string package_sha256;  // lower-case hex, or empty
  std::vector<std::string> public_ip_endpoints;
  std::string debug_code;
};

// The values compiled in from the ORVANTO_* build settings.
InstallerSettings BuiltInSettings();

}  // namespace orvanto

#endif  // ORVANTO_WINDOWS_INSTALLER_SETTINGS_H_
