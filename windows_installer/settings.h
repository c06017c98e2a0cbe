// The built-in settings, as the program uses them. Tests build their own.
#ifndef ORVANTO_WINDOWS_INSTALLER_SETTINGS_H_
#define ORVANTO_WINDOWS_INSTALLER_SETTINGS_H_

#include <string>
#include <vector>

namespace orvanto {

struct InstallerSettings {
  std::string apiBase;
  std::string shopUrl;
  std::string docsUrl;
  std::string webPassword;
  std::string defaultNodeUrl;
  std::string downloadNodes;  // ID|URL|Region|Description entries separated by ';'
  std::string packageFile;
  std::string packageSha256;  // lower-case hex, or empty
  std::vector<std::string> publicIpEndpoints;
  std::string debugCode;
};

// The values compiled in from the ORVANTO_* build settings.
InstallerSettings BuiltInSettings();

}  // namespace orvanto

#endif  // ORVANTO_WINDOWS_INSTALLER_SETTINGS_H_
