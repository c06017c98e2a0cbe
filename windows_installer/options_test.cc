#include "windows_installer/options.h"

#include <gtest/gtest.h>

namespace orvanto {
namespace {

const char kUsage[] =
    "Usage of C:\\setup\\orvanto-installer.exe:\n"
    "  -c\t云服务器模式\n"
    "  -cloud\n    \t云服务器模式\n"
    "  -d string\n    \t自定义域名或 IP\n"
    "  -debug\n    \t启用调试模式\n"
    "  -domain string\n    \t自定义域名或 IP\n"
    "  -f\t强制安装，清空已有配置\n"
    "  -firewall\n    \t在 Windows 防火墙中放行服务端口（TCP 21114-21119 和 UDP 21116）\n"
    "  -force\n    \t强制安装，清空已有配置\n"
    "  -l\t内网安装模式\n"
    "  -lan\n    \t内网安装模式\n"
    "  -log string\n    \t运行日志的保存路径（默认保存在 %ProgramData%\\Orvanto\\logs 中）\n"
    "  -package string\n    \t本地安装包路径或内网下载地址\n"
    "  -reinstall\n    \t重装 Orvanto\n"
    "  -uninstall\n    \t卸载 Orvanto\n"
    "  -upgrade\n    \t升级 Orvanto：保留连接密钥、配置和数据，只替换服务端程序\n"
    "  -y\t无人值守安装：接受使用条款，确认所有提问，不等待按键\n"
    "  -yes\n    \t无人值守安装：接受使用条款，确认所有提问，不等待按键\n";

ParsedCommandLine Parse(std::vector<std::string> args) {
  return ParseCommandLine("C:\\setup\\orvanto-installer.exe", args);
}

TEST(OptionsTest, UsageTextListsOptionsAlphabetically) {
  EXPECT_EQ(UsageText("C:\\setup\\orvanto-installer.exe"), kUsage);
}

TEST(OptionsTest, ErrorsPrintOneLineThenUsageAndExitTwo) {
  struct Case {
    std::vector<std::string> args;
    std::string line;
  } cases[] = {
      {{"-x"}, "flag provided but not defined: -x"},
      {{"--nope=1"}, "flag provided but not defined: -nope"},
      {{"-f=yes"}, "invalid boolean value \"yes\" for -f: parse error"},
      {{"--debug=ovt-dev8"}, "invalid boolean value \"ovt-dev8\" for -debug: parse error"},
      {{"-debug="}, "invalid boolean value \"\" for -debug: parse error"},
      {{"-c=\"on\\"}, "invalid boolean value \"\\\"on\\\\\" for -c: parse error"},
      {{"-d"}, "flag needs an argument: -d"},
      {{"-c", "--domain"}, "flag needs an argument: -domain"},
      {{"---force"}, "bad flag syntax: ---force"},
      {{"-=x"}, "bad flag syntax: -=x"},
      {{"--=x"}, "bad flag syntax: --=x"},
  };
  for (const Case& c : cases) {
    const ParsedCommandLine parsed = Parse(c.args);
    EXPECT_EQ(parsed.outcome, ParsedCommandLine::Outcome::kError) << c.line;
    EXPECT_EQ(parsed.exit_status, 2);
    EXPECT_EQ(parsed.message, c.line + "\n" + kUsage);
  }
}

TEST(OptionsTest, HelpPrintsUsageAndExitsZero) {
  for (const char* arg : {"-h", "--h", "-help", "--help", "-help=x"}) {
    const ParsedCommandLine parsed = Parse({"-c", arg, "-x"});
    EXPECT_EQ(parsed.outcome, ParsedCommandLine::Outcome::kHelp) << arg;
    EXPECT_EQ(parsed.exit_status, 0);
    EXPECT_EQ(parsed.message, kUsage);
  }
}

TEST(OptionsTest, ValuesAndStopRules) {
  struct Case {
    std::vector<std::string> args;
    CommandLineFlags want;
  } cases[] = {
      {{}, {}},
      {{"--force", "-l"}, {.force = true, .lan = true}},
      {{"-cloud=false", "-lan"}, {.cloud = false, .lan = true}},
      {{"-c", "-cloud=F"}, {.cloud = false}},  // last value wins; alias is the same option
      {{"-f=T", "-debug=1"}, {.debug = true, .force = true}},
      {{"-d", "-cloud"}, {.domain = "-cloud"}},  // a text option takes the next argument
      {{"-d=a.example", "--domain", "b.example"}, {.domain = "b.example"}},
      {{"-d="}, {.domain = ""}},
      {{"x", "-c"}, {}},           // stops at the first non-option
      {{"-", "-c"}, {}},           // a lone dash is not an option
      {{"--", "-c"}, {}},          // "--" is consumed and ends the options
      {{"-l", "--", "-x"}, {.lan = true}},
      {{"-uninstall", "-reinstall"}, {.uninstall = true, .reinstall = true}},
      {{"-y", "-package", "D:\\pkg.zip"}, {.yes = true, .package = "D:\\pkg.zip"}},
      {{"--yes=false", "-package=http://mirror.invalid/p.zip"}, {.package = "http://mirror.invalid/p.zip"}},
  };
  for (const Case& c : cases) {
    const ParsedCommandLine parsed = Parse(c.args);
    ASSERT_EQ(parsed.outcome, ParsedCommandLine::Outcome::kParsed) << parsed.message;
    EXPECT_EQ(parsed.flags.debug, c.want.debug);
    EXPECT_EQ(parsed.flags.uninstall, c.want.uninstall);
    EXPECT_EQ(parsed.flags.reinstall, c.want.reinstall);
    EXPECT_EQ(parsed.flags.force, c.want.force);
    EXPECT_EQ(parsed.flags.cloud, c.want.cloud);
    EXPECT_EQ(parsed.flags.lan, c.want.lan);
    EXPECT_EQ(parsed.flags.domain, c.want.domain);
    EXPECT_EQ(parsed.flags.yes, c.want.yes);
    EXPECT_EQ(parsed.flags.package, c.want.package);
  }
}

TEST(OptionsTest, ModePrecedenceAndNetworkType) {
  struct Case {
    CommandLineFlags flags;
    std::string mode, domain, type;
  } cases[] = {
      {{}, "", "", "interactive"},
      {{.cloud = true, .lan = true}, "cloud", "", "cloud"},
      {{.lan = true}, "lan", "", "lan"},
      {{.cloud = true, .domain = "   "}, "cloud", "", "cloud"},
      {{.cloud = true, .domain = " host.example "}, "domain", "host.example", "domain"},
  };
  for (const Case& c : cases) {
    const InstallOptions options = ChooseInstallOptions(c.flags);
    EXPECT_EQ(options.network_mode, c.mode);
    EXPECT_EQ(options.custom_domain, c.domain);
    EXPECT_EQ(options.NetworkType(), c.type);
    EXPECT_FALSE(options.Validate(true));
  }
}

TEST(OptionsTest, RefusedOptionSets) {
  const std::string unattended = "--yes/-y 安装时需要同时指定 --cloud/-c、--lan/-l 或 --domain/-d";
  struct Case {
    CommandLineFlags flags;
    bool installs;
    std::string refusal;  // empty: accepted
  } cases[] = {
      {{.domain = " \t"}, true, ""},  // blanks count as no domain at all
      {{.yes = true}, true, unattended},
      {{.domain = " ", .yes = true}, true, unattended},
      {{.yes = true}, false, ""},  // an uninstall asks for no address
      {{.cloud = true, .yes = true}, true, ""},
      {{.lan = true, .yes = true}, true, ""},
      {{.domain = "h.invalid", .yes = true}, true, ""},
      // An upgrade keeps the address it finds and asks for none; given one, it refuses.
      {{.yes = true, .upgrade = true}, true, ""},
      {{.cloud = true, .upgrade = true}, true, std::string(kUpgradeKeepsAddressMessage)},
      {{.lan = true, .yes = true, .upgrade = true}, true, std::string(kUpgradeKeepsAddressMessage)},
      {{.domain = "h.invalid", .upgrade = true}, true, std::string(kUpgradeKeepsAddressMessage)},
      {{.domain = "  ", .upgrade = true}, true, ""},
      // -reinstall wins over -upgrade, and takes the address.
      {{.reinstall = true, .cloud = true, .upgrade = true}, true, ""},
      {{.uninstall = true, .cloud = true, .upgrade = true}, false, ""},
  };
  for (const Case& c : cases) {
    const Status status = ChooseInstallOptions(c.flags).Validate(c.installs);
    EXPECT_EQ(status ? status->message() : "", c.refusal);
  }
  InstallOptions options;
  options.network_mode = "domain";
  options.custom_domain = " \t";
  const Status status = options.Validate(true);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->message(), "--domain/-d 需要指定自定义域名或 IP");
}

// A drive letter is no scheme; http and https in any case are addresses; any
// other scheme, or an address that would carry a password to every line and
// report, is refused before the run begins.
TEST(OptionsTest, WhatThePackageOptionNames) {
  struct Case {
    std::string package;
    PackageOrigin origin;
  } cases[] = {
      {"", PackageOrigin::kNodes},
      {"C:\\pkgs\\orvanto-server.zip", PackageOrigin::kFile},
      {"c:/pkgs/orvanto-server.zip", PackageOrigin::kFile},
      {"C://pkgs//p.zip", PackageOrigin::kFile},
      {"\\\\fileserver\\share\\p.zip", PackageOrigin::kFile},
      {"p.zip", PackageOrigin::kFile},
      {"..\\p.zip", PackageOrigin::kFile},
      {"http://mirror.invalid/p.zip", PackageOrigin::kAddress},
      {"HTTPS://mirror.invalid:8443/a/p.zip?x=1", PackageOrigin::kAddress},
      {"http://mirror.invalid/p@2.zip", PackageOrigin::kAddress},  // an @ in the path is no user
      {"http://user:secret@mirror.invalid/p.zip", PackageOrigin::kRefused},
      {"https://user@mirror.invalid/p.zip", PackageOrigin::kRefused},
      {"ftp://mirror.invalid/p.zip", PackageOrigin::kRefused},
      {"file:///C:/pkgs/p.zip", PackageOrigin::kRefused},
      {"file:C:\\pkgs\\p.zip", PackageOrigin::kRefused},
      {"http:\\\\mirror\\p.zip", PackageOrigin::kRefused},
      // No host to ask: nothing to try three times.
      {"http://", PackageOrigin::kRefused},
      {"https:///p.zip", PackageOrigin::kRefused},
      {"http://:8080/p.zip", PackageOrigin::kRefused},
      {"http://mirror invalid/p.zip", PackageOrigin::kRefused},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PackageOriginOf(c.package), c.origin) << c.package;
    const Status status = ChooseInstallOptions({.package = "  " + c.package + " "}).Validate(true);
    EXPECT_EQ(status ? status->message() : "", c.origin == PackageOrigin::kRefused ? kRefusedPackageMessage : "")
        << c.package;
  }
}

// Every -package value as the run takes it, from the command line on: the
// same refusal whatever the flow, an uninstallation included (it takes no
// package, but never lets pass what an installation would refuse).
TEST(OptionsTest, PackageValuesRefusedOrTakenAlikeByEveryFlow) {
  const std::string refused(kRefusedPackageMessage), device(kDevicePathPackageMessage),
      blank(kBlankPackageMessage);
  struct Case {
    std::vector<std::string> args;
    std::string refusal;  // empty: taken
  } cases[] = {
      {{}, ""},
      {{"-package", "D:\\p.zip"}, ""},
      {{"-package", "\\\\files\\share\\p.zip"}, ""},
      {{"-package", "http://mirror.invalid/p.zip?token=1"}, ""},
      {{"-package", ""}, blank},
      {{"-package", " \t"}, blank},
      {{"--package="}, blank},
      {{"-package", "ftp://mirror.invalid/p.zip"}, refused},
      {{"-package", "http://"}, refused},
      {{"-package", "http:///p.zip"}, refused},
      {{"-package", "\\\\.\\C:\\p.zip"}, device},
      {{"-package", "\\\\?\\C:\\p.zip"}, device},
      {{"-package", "//./C:/p.zip"}, device},
      {{"-package", "\\??\\C:\\p.zip"}, device},
      // Not device paths: a UNC server named ".x", a relative "?" folder.
      {{"-package", "\\\\.x\\share\\p.zip"}, ""},
      {{"-package", "?\\p.zip"}, ""},
  };
  for (const Case& c : cases) {
    for (const bool uninstall : {false, true}) {
      std::vector<std::string> args = c.args;
      if (uninstall) args.insert(args.begin(), "-uninstall");
      const ParsedCommandLine parsed = ParseCommandLine("orvanto-installer.exe", args);
      ASSERT_EQ(parsed.outcome, ParsedCommandLine::Outcome::kParsed) << parsed.message;
      const Status status = ChooseInstallOptions(parsed.flags).Validate(!parsed.flags.uninstall);
      EXPECT_EQ(status ? status->message() : "", c.refusal)
          << (c.args.empty() ? "(none)" : c.args.back()) << (uninstall ? " -uninstall" : "");
    }
  }
}

}  // namespace
}  // namespace orvanto
