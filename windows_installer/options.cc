#include "windows_installer/options.h"

#include "base/format.h"
#include "base/strings.h"
#include "common/url.h"

namespace orvanto {
namespace {

enum class Kind { kSwitch, kText };

struct OptionInfo {
  std::string_view name;
  Kind kind;
  std::string_view usage;
  bool CommandLineFlags::*switch_field;
  std::string CommandLineFlags::*text_field;
  // Set when the option is written, for a text whose blank value means more
  // than its absence.
  bool CommandLineFlags::*given_field = nullptr;
};

// In alphabetical order of the names, which is the order of the usage text.
constexpr OptionInfo kOptions[] = {
    {"c", Kind::kSwitch, "云服务器模式", &CommandLineFlags::cloud, nullptr},
    {"cloud", Kind::kSwitch, "云服务器模式", &CommandLineFlags::cloud, nullptr},
    {"d", Kind::kText, "自定义域名或 IP", nullptr, &CommandLineFlags::domain},
    {"debug", Kind::kSwitch, "启用调试模式", &CommandLineFlags::debug, nullptr},
    {"domain", Kind::kText, "自定义域名或 IP", nullptr, &CommandLineFlags::domain},
    {"f", Kind::kSwitch, "强制安装，清空已有配置", &CommandLineFlags::force, nullptr},
    {"firewall", Kind::kSwitch, "在 Windows 防火墙中放行服务端口（TCP 21114-21119 和 UDP 21116）",
     &CommandLineFlags::firewall, nullptr},
    {"force", Kind::kSwitch, "强制安装，清空已有配置", &CommandLineFlags::force, nullptr},
    {"l", Kind::kSwitch, "内网安装模式", &CommandLineFlags::lan, nullptr},
    {"lan", Kind::kSwitch, "内网安装模式", &CommandLineFlags::lan, nullptr},
    {"log", Kind::kText, "运行日志的保存路径（默认保存在 %ProgramData%\\Orvanto\\logs 中）", nullptr, &CommandLineFlags::log,
     &CommandLineFlags::log_given},
    {"package", Kind::kText, "本地安装包路径或内网下载地址", nullptr, &CommandLineFlags::package,
     &CommandLineFlags::package_given},
    {"reinstall", Kind::kSwitch, "重装 Orvanto", &CommandLineFlags::reinstall, nullptr},
    {"uninstall", Kind::kSwitch, "卸载 Orvanto", &CommandLineFlags::uninstall, nullptr},
    {"upgrade", Kind::kSwitch, "升级 Orvanto：保留连接密钥、配置和数据，只替换服务端程序", &CommandLineFlags::upgrade,
     nullptr},
    {"y", Kind::kSwitch, "无人值守安装：接受使用条款，确认所有提问，不等待按键", &CommandLineFlags::yes, nullptr},
    {"yes", Kind::kSwitch, "无人值守安装：接受使用条款，确认所有提问，不等待按键", &CommandLineFlags::yes, nullptr},
};

const OptionInfo* FindOption(std::string_view name) {
  for (const OptionInfo& option : kOptions)
    if (option.name == name) return &option;
  return nullptr;
}

// The boolean spellings a switch value may take; anything else is refused.
bool ParseBool(std::string_view value, bool& out) {
  for (std::string_view yes : {"1", "t", "T", "TRUE", "true", "True"})
    if (value == yes) return out = true, true;
  for (std::string_view no : {"0", "f", "F", "FALSE", "false", "False"})
    if (value == no) return out = false, true;
  return false;
}

ParsedCommandLine Fail(std::string_view program, std::string line) {
  ParsedCommandLine result;
  result.outcome = ParsedCommandLine::Outcome::kError;
  result.message = line + "\n" + UsageText(program);
  result.exit_status = 2;
  return result;
}

}  // namespace

std::string UsageText(std::string_view program) {
  std::string text = Format("Usage of %s:\n", program);
  for (const OptionInfo& option : kOptions) {
    std::string entry = "  -" + std::string(option.name);
    if (option.kind == Kind::kText) entry += " string";
    // One-letter switches are common enough to keep their text on the line.
    entry += entry.size() <= 4 ? "\t" : "\n    \t";
    text += entry;
    text += option.usage;
    text += '\n';
  }
  return text;
}

ParsedCommandLine ParseCommandLine(std::string_view program, const std::vector<std::string>& args) {
  ParsedCommandLine result;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') break;
    size_t dashes = 1;
    if (arg[1] == '-') {
      if (arg.size() == 2) break;  // "--" ends the options and is consumed
      dashes = 2;
    }
    std::string_view name = std::string_view(arg).substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') return Fail(program, "bad flag syntax: " + arg);

    bool has_value = false;
    std::string_view value;
    if (const size_t eq = name.find('=', 1); eq != std::string_view::npos) {
      has_value = true;
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }

    const OptionInfo* option = FindOption(name);
    if (option == nullptr) {
      if (name == "h" || name == "help") {
        result.outcome = ParsedCommandLine::Outcome::kHelp;
        result.message = UsageText(program);
        result.exit_status = 0;
        return result;
      }
      return Fail(program, Format("flag provided but not defined: -%s", name));
    }

    if (option->kind == Kind::kSwitch) {
      bool on = true;
      if (has_value && !ParseBool(value, on))
        return Fail(program, Format("invalid boolean value %q for -%s: %v", value, name, "parse error"));
      result.flags.*(option->switch_field) = on;
      continue;
    }
    if (!has_value) {
      // A text option takes the next argument, even one that looks like an option.
      if (i + 1 >= args.size()) return Fail(program, Format("flag needs an argument: -%s", name));
      value = args[++i];
    }
    result.flags.*(option->text_field) = std::string(value);
    if (option->given_field != nullptr) result.flags.*(option->given_field) = true;
  }
  return result;
}

namespace {

// "\\.\C:\p.zip", "\\?\C:\p.zip", "\??\C:\p.zip", either slash: a name in the
// system's device namespace, which the path cleaning every file path goes
// through reads as another path ("\C:\p.zip").
bool IsDevicePath(std::string_view path) {
  const auto separator = [](char c) { return c == '\\' || c == '/'; };
  if (path.size() < 4 || !separator(path[0]) || !separator(path[3])) return false;
  return (separator(path[1]) && (path[2] == '.' || path[2] == '?')) || (path[1] == '?' && path[2] == '?');
}

}  // namespace

PackageOrigin PackageOriginOf(std::string_view package) {
  if (package.empty()) return PackageOrigin::kNodes;
  if (IsDevicePath(package)) return PackageOrigin::kRefused;
  if (!HasUrlScheme(package)) return PackageOrigin::kFile;
  return ParseHttpAddress(package) ? PackageOrigin::kAddress : PackageOrigin::kRefused;
}

Status InstallOptions::Validate(bool installs) const {
  if (network_mode == "domain" && TrimSpace(custom_domain).empty())
    return Error("--domain/-d 需要指定自定义域名或 IP");
  if (package_given && package.empty()) return Error(std::string(kBlankPackageMessage));
  if (log_given && log.empty()) return Error(std::string(kBlankLogMessage));
  if (IsDevicePath(package)) return Error(std::string(kDevicePathPackageMessage));
  if (PackageOriginOf(package) == PackageOrigin::kRefused)
    return Error(std::string(kRefusedPackageMessage));
  if (upgrade && !network_mode.empty()) return Error(std::string(kUpgradeKeepsAddressMessage));
  // Nobody is there to answer the network menu.
  if (unattended && installs && !upgrade && network_mode.empty())
    return Error("--yes/-y 安装时需要同时指定 --cloud/-c、--lan/-l 或 --domain/-d");
  return std::nullopt;
}

std::string InstallOptions::NetworkType() const {
  if (network_mode == "lan" || network_mode == "cloud" || network_mode == "domain") return network_mode;
  return "interactive";
}

InstallOptions ChooseInstallOptions(const CommandLineFlags& flags) {
  InstallOptions options;
  options.force = flags.force;
  options.unattended = flags.yes;
  options.package = std::string(TrimSpace(flags.package));
  options.package_given = flags.package_given;
  options.firewall = flags.firewall;
  options.log = std::string(TrimSpace(flags.log));
  options.log_given = flags.log_given;
  options.upgrade = flags.upgrade && !flags.uninstall && !flags.reinstall;
  const std::string_view domain = TrimSpace(flags.domain);
  if (!domain.empty()) {
    options.network_mode = "domain";
    options.custom_domain = std::string(domain);
  } else if (flags.cloud) {
    options.network_mode = "cloud";
  } else if (flags.lan) {
    options.network_mode = "lan";
  }
  return options;
}

}  // namespace orvanto
