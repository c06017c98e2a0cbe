// What the installer relies on in the server bundle and where it puts it: one
// place for the programs, ports and file names that several steps share.
#ifndef ORVANTO_WINDOWS_INSTALLER_BUNDLE_H_
#define ORVANTO_WINDOWS_INSTALLER_BUNDLE_H_

#include <string_view>

namespace orvanto::bundle {

inline constexpr std::string_view kInstallDir = "C:\\orvanto";
// The name an install directory that others could reach into is given,
// beside itself, before it is removed, so a fresh one takes its place at
// once: the directory, this run's process id, and a try number from 1 for
// when a name is taken (C:\orvanto.removing-4242-1).
inline constexpr std::string_view kSetAsideFormat = "%s.removing-%d-%d";
// Names tried before setting aside gives up.
inline constexpr int kSetAsideTries = 16;

// The ID server, started once for its key, and the relay server.
inline constexpr std::string_view kIdServer = "hbbs.exe";
inline constexpr std::string_view kRelayServer = "hbbr.exe";
inline constexpr std::string_view kControlProgram = "control.exe";
// Every program of the bundle, in the order the uninstall stops them.
inline constexpr std::string_view kPrograms[] = {kRelayServer, kIdServer, "apiserver.exe", kControlProgram,
                                                 "orvanto-ctl-web.exe"};
// The Windows service the bundle may have been registered as.
inline constexpr std::string_view kServiceName = "Orvanto";

// The configuration below the install directory, and the address it ships with.
inline constexpr std::string_view kConfigPath[] = {"api", "conf", "config.yaml"};
inline constexpr std::string_view kAddressPlaceholder = "192.168.1.66";
// The key pair the ID server writes into the install directory.
inline constexpr std::string_view kPublicKeyFile = "id_ed25519.pub";
inline constexpr std::string_view kPrivateKeyFile = "id_ed25519";

// The TCP ports the servers listen on; the web console answers on the
// first. The ID server also takes UDP on one of them.
inline constexpr int kFirstPort = 21114;
inline constexpr int kLastPort = 21119;
inline constexpr int kWebConsolePort = kFirstPort;
inline constexpr int kUdpPort = 21116;

// What the installation leaves on the desktop.
inline constexpr std::string_view kShortcutName = "Orvanto控制台.lnk";
inline constexpr std::string_view kRecordName = "Orvanto安装信息.txt";

// The product as Windows lists it among installed programs: the key name
// under Uninstall is the product code deployment tools match on, and never
// changes.
inline constexpr std::string_view kUninstallEntryKey =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Orvanto";
inline constexpr std::string_view kDisplayName = "Orvanto 服务端";
inline constexpr std::string_view kPublisher = "Orvanto";
// The program whose icon the entry shows.
inline constexpr std::string_view kIconProgram = kControlProgram;

// The installer's own folder under the shared data folder, and the copy of
// itself kept there for the entry's uninstall commands.
inline constexpr std::string_view kDataFolderName = "Orvanto";
inline constexpr std::string_view kKeptInstallerName = "orvanto-installer.exe";

// Where a reinstallation or an upgrade keeps the installation it replaces
// until the new one is complete: the install directory beside itself, the
// desktop files beside themselves (a number follows where a name is taken:
// C:\orvanto.previous-2). What is set aside is recorded first under the
// replacement key, which only administrators can write, and only what is
// recorded there is ever put back or deleted.
inline constexpr std::string_view kSetAsideSuffix = ".previous";
// Where an upgrade unpacks the new bundle beside the install directory
// before the two are exchanged.
inline constexpr std::string_view kStagingSuffix = ".upgrade";
inline constexpr std::string_view kReplacementKey = "SOFTWARE\\Orvanto\\Replacement";
// The facts an installation was made with, for an upgrade to keep them,
// under the installer's own key, which the uninstall removes whole.
inline constexpr std::string_view kInstallerKey = "SOFTWARE\\Orvanto";
inline constexpr std::string_view kInstallationKey = "SOFTWARE\\Orvanto\\Installation";

// The firewall rules that let the servers' ports through, kept in one group.
inline constexpr std::string_view kFirewallGroup = "Orvanto";

// The rule of "=" that frames the record file and the uninstall's closing lines.
inline constexpr int kRuleWidth = 79;

}  // namespace orvanto::bundle

#endif  // ORVANTO_WINDOWS_INSTALLER_BUNDLE_H_
