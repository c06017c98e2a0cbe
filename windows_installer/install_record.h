// What the installation leaves for the administrator: the record file on the
// desktop and the summary on the console.
#ifndef ORVANTO_WINDOWS_INSTALLER_INSTALL_RECORD_H_
#define ORVANTO_WINDOWS_INSTALLER_INSTALL_RECORD_H_

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "windows_installer/server_key.h"
#include "windows_installer/session.h"

namespace orvanto {

// What the record holds.
struct InstallRecord {
  std::string install_dir;
  std::string server_address;
  std::string key_path;
  std::string key_content;
  std::string web_password;
  std::string docs_url;
  std::string saved_at;  // local YYYY-MM-DD HH:MM:SS
  // Without a shortcut the record points at the control program itself.
  bool shortcut_made = true;
};

// The record file's text: UTF-8, every line ended by a line feed alone.
std::string InstallRecordText(const InstallRecord& record);

// The server address a record file's text names (on its web console line),
// or nothing when it names none.
std::optional<std::string> ServerAddressOfRecord(std::string_view text);

// Takes: the install directory, the server address, the key, whether the
// shortcut was made, the password and documentation address of the settings. Writes the record file to the
// desktop. Gives: the write error, or that there is no desktop.
Status SaveInstallRecord(Session& session, std::string_view install_dir, std::string_view server_address,
                         const ServerKey& key, bool shortcut_made);

// The summary rows and notices after the last step.
void PrintSummary(Session& session, std::string_view install_dir, std::string_view server_address,
                  const ServerKey& key, bool shortcut_made);

}  // namespace orvanto

#endif  // ORVANTO_WINDOWS_INSTALLER_INSTALL_RECORD_H_
