// The command line: the option parser and the validated choices it yields.
#ifndef ORVANTO_WINDOWS_INSTALLER_OPTIONS_H_
#define ORVANTO_WINDOWS_INSTALLER_OPTIONS_H_

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace orvanto {

// The options as written, before any choice is made from them.
struct CommandLineFlags {
  bool debug = false;
  bool uninstall = false;
  bool reinstall = false;
  bool force = false;
  bool cloud = false;
  bool lan = false;
  std::string domain;
  bool yes = false;
  std::string package;
  // -package was written, even with a blank value.
  bool package_given = false;
  bool firewall = false;
  std::string log;
  bool log_given = false;
  bool upgrade = false;
};

struct ParsedCommandLine {
  enum class Outcome { kParsed, kHelp, kError };
  Outcome outcome = Outcome::kParsed;
  CommandLineFlags flags;
  // For kHelp and kError: what goes to standard error (the error line, if
  // any, then the usage text).
  std::string message;
  // The process's exit status for kHelp (0) and kError (2).
  int exit_status = 0;
};

// Parses the arguments after the program name. Options take one or two
// dashes; parsing stops at the first non-option, a lone "-", or after "--".
ParsedCommandLine ParseCommandLine(std::string_view program, const std::vector<std::string>& args);

std::string UsageText(std::string_view program);

struct InstallOptions {
  bool force = false;
  std::string network_mode;   // "domain", "cloud", "lan" or empty for the menu
  std::string custom_domain;  // set in domain mode only, trimmed
  // Nobody at the keyboard: every question takes its answer, no key is
  // waited for, nothing is read from standard input.
  bool unattended = false;
  // A local or UNC path to the package, or an http(s) address to fetch it
  // from alone; empty: the download nodes. Trimmed.
  std::string package;
  // -package was given; blank, it names nothing and is refused.
  bool package_given = false;
  // Open the servers' ports in the Windows firewall.
  bool firewall = false;
  // The run upgrades in place: -upgrade without -uninstall or -reinstall,
  // which win over it. It keeps the installation's address.
  bool upgrade = false;
  // Where the run's log goes instead of the logs folder; empty: there.
  // Trimmed.
  std::string log;
  bool log_given = false;

  // `installs`: the run installs (install or reinstall), which needs a
  // network mode when nobody can answer the menu. -package is checked alike
  // for every flow: an uninstallation takes no package, but a value that no
  // installation would take is refused there too, so the same command line
  // is never accepted by one flow and refused by another.
  Status Validate(bool installs) const;
  // "lan", "cloud", "domain" or "interactive", as telemetry reports it.
  std::string NetworkType() const;
};

// What -package names.
enum class PackageOrigin {
  kNodes,    // nothing: the download nodes
  kFile,     // a local or UNC path (a drive letter is no scheme)
  kAddress,  // an http:// or https:// address, the scheme in any letter case
  kRefused,  // any other scheme (ftp:, file:); an address with a user name or
             // password, which no request would send and every line would
             // show, or with no host or that does not parse (see
             // ParseHttpAddress); a device path (\\.\ or \\?\ or \??\ first),
             // which path cleaning would turn into another path
};
PackageOrigin PackageOriginOf(std::string_view package);
// Why a kRefused -package is refused.
inline constexpr std::string_view kRefusedPackageMessage =
    "--package 只接受本地路径、UNC 路径或不含用户名和密码的 http(s) 地址";
// Why a device path is refused.
inline constexpr std::string_view kDevicePathPackageMessage =
    "--package 不接受以 \\\\.\\ 或 \\\\?\\ 开头的设备路径，请使用盘符路径或 UNC 路径";
// Why -upgrade with an address option is refused.
inline constexpr std::string_view kUpgradeKeepsAddressMessage =
    "--upgrade 保留原有服务器地址，不能与 --cloud/-c、--lan/-l 或 --domain/-d 同用";
// Why a blank -log is refused.
inline constexpr std::string_view kBlankLogMessage = "--log 需要指定运行日志文件的路径";
// Why a blank -package is refused.
inline constexpr std::string_view kBlankPackageMessage = "--package 需要指定本地安装包路径或 http(s) 下载地址";

// Domain wins over cloud, cloud over lan; a -domain of only blanks counts as
// not given.
InstallOptions ChooseInstallOptions(const CommandLineFlags& flags);

}  // namespace orvanto

#endif  // ORVANTO_WINDOWS_INSTALLER_OPTIONS_H_
