/*
 * Checks the address parsers and the network dialogue of the installer against fixed tables of
 * inputs, exact console output and recorded fake calls. The pure functions are tested first with
 * plain values. The rest run against a FakeHost that supplies interfaces, HTTP replies, name
 * lookups and typed input. MakeInstaller takes no host argument: the installer works with the
 * FakeHost constructed last, so a local one inside a test takes over from the fixture's and must
 * exist before the call under test. Scripted replies, input and addresses likewise have to be set
 * before that call. Expected output is assembled from the small text builders below, so a changed
 * prompt, colour or order fails the comparison.
 */
#include "windows_installer/network.h"

#include <gtest/gtest.h>

#include <regex>

#include "windows_installer/installer.h"
#include "windows_installer/telemetry.h"
#include "windows_installer/testing/fake_host.h"

namespace orvanto {
namespace {

using Strings = std::vector<std::string>;

IpBytes V4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) { return {a, b, c, d}; }

// A failed parse is reported with EXPECT because ASSERT cannot be used in a function that returns
// a value. The empty result then lets the test run on without reading an absent optional.
IpBytes V6(const std::string& text) {
  const std::optional<std::array<uint8_t, 16>> parsed = parseIPv6(text);
  EXPECT_TRUE(parsed) << text;
  return parsed ? IpBytes(parsed->begin(), parsed->end()) : IpBytes();
}

// The order matters: getPublicIP asks them from first to last, and the tests match the request at
// index i with the entry at index i. A table row can script at most these four.
const Strings kEndpoints = {"https://ip1.orvanto.invalid", "https://ip2.orvanto.invalid",
                            "https://ip3.orvanto.invalid", "http://ip4.orvanto.invalid/ip"};

// An empty mode leads configureNetwork to the menu, while "lan", "cloud" and "domain" select the
// preset paths. The debug flag goes to both the node selector and the installer, and the endpoints
// are replaced so that requests can be matched with scripted replies.
Installer MakeInstaller(std::string mode = "", std::string domain = "", bool debug = false) {
  InstallOptions options;
  options.networkMode = std::move(mode);
  options.customDomain = std::move(domain);
  InstallerSettings settings;
  settings.publicIpEndpoints = kEndpoints;
  return NewInstaller(options, debug, NewNodeSelector(debug), settings);
}

// Debug lines carry the time of the run, which no fixed expectation could match. Only the stamp
// that follows "[DEBUG] " is replaced, so the blank line before it, the colour codes and the
// message are still compared exactly.
std::string MaskDebugTimes(const std::string& text) {
  return std::regex_replace(text, std::regex(R"(\[DEBUG\] \d{4}-\d\d-\d\d \d\d:\d\d:\d\d - )"),
                            "[DEBUG] T - ");
}

std::string DebugLine(const std::string& message) { return "\n\033[97m[DEBUG] T - " + message + "\033[0m\n"; }
std::string Red(const std::string& message) { return "\033[91m" + message + "\033[0m\n"; }
// The label arrives already padded, because the padding lies inside the dim escape codes and is
// part of the compared text.
std::string Row(const std::string& padded_label, const std::string& value) {
  return "  \033[2m" + padded_label + "\033[0m " + value + "\n";
}

// The menu is spelled out again instead of using kNetworkMenu, so an unintended edit of the
// header's text makes these tests fail instead of changing both sides at once.
const std::string kMenu =
    "\n===========================================\n"
    "  网络环境配置:\n\n"
    "  1) 云服务器（自动获取公网IP）\n"
    "  2) 内网环境（手动配置内网IP）\n"
    "  3) 自定义域名或IP\n"
    "  q) 退出安装\n"
    "==========================================\n";
const std::string kMenuPrompt = "\n请输入选项（1/2/3/q）: ";
// One full showing of the menu. Counting how often it occurs in the output tells how many passes
// the dialogue made.
const std::string kAsk = kMenu + kMenuPrompt;
const std::string kConfirmPrompt = "确认使用此配置？(y: 确认, n: 重新配置, q: 退出): ";
const std::string kPickPrompt = "\n请选择IP地址 (输入序号): ";
const std::string kHostPrompt = "\n请输入域名或IP: ";
const std::string kRetryPrompt = "\n是否重试？(y/n): ";
const std::string kInvalidOption = Red("无效的选项，请重试");
const std::string kInvalidPick = Red("无效的选择，请重试");

// The text ends with the confirmation prompt and no line feed, since typed input is not echoed
// into the captured output. Whatever the installer prints next follows directly.
std::string Settings(const std::string& address) {
  return "\n当前设置:\n  • 服务器地址: " + address + "\n  • 安装目录: C:\\orvanto\n\n" + kConfirmPrompt;
}

// Numbers start at 1 and are the ones the pick prompt accepts, so entry i of the list is chosen by
// typing i + 1.
std::string Listing(const Strings& ips) {
  std::string text = "\n可用的本地IP地址:\n";
  for (size_t i = 0; i < ips.size(); ++i) text += "  " + std::to_string(i + 1) + ") " + ips[i] + "\n";
  return text;
}

// ---------------------------------------------------------------------------
// Address texts.

TEST(IsValidIPTest, Table) {
  struct Case {
    std::string text;
    bool want;
  } cases[] = {
      {"10.0.0.1", true},
      {"0.0.0.0", true},
      {"127.0.0.1", true},
      {"255.255.255.255", true},
      {"192.168.1.20", true},
      {"203.0.113.9", true},
      {"1.2.3.0", true},
      {"010.0.0.1", false},
      {"10.00.0.1", false},
      {"10.0.0.01", false},
      {"00.0.0.0", false},
      {"10.0.0", false},
      {"10.0", false},
      {"10", false},
      {"167772161", false},
      {"10.0.0.1.5", false},
      {"256.1.1.1", false},
      {"1.1.1.256", false},
      {"1000.1.1.1", false},
      {" 10.0.0.1", false},
      {"10.0.0.1 ", false},
      {"10.0.0.1\n", false},
      {"10.0 .0.1", false},
      {"+10.0.0.1", false},
      {"-1.0.0.1", false},
      {"0x0a.0.0.1", false},
      {"10.0.0.", false},
      {".10.0.0.1", false},
      {"10..0.1", false},
      {"", false},
      {"a.b.c.d", false},
      {"１.２.３.４", false},
      {"::1", false},
      {"::", false},
      {"fe80::1", false},
      {"2001:db8::1", false},
      {"::ffff:10.0.0.1", true},
      {"::ffff:1.2.3.4", true},
      {"::FFFF:1.2.3.4", true},
      {"::ffff:102:304", true},
      {"::ffff:0:0", true},
      {"::ffff:203.0.113.9", true},
      {"0:0:0:0:0:ffff:1.2.3.4", true},
      {"0:0:0:0:0:ffff:102:304", true},
      {"0000:0000:0000:0000:0000:FFFF:0102:0304", true},
      {"0::ffff:1.2.3.4", true},
      {"0:0::ffff:102:304", true},
      {"::0:ffff:1.2.3.4", true},
      {"::0:0:0:0:0:ffff:1.2.3.4", false},  // "::" standing for no group
      {"0:0:0:0:0:0:ffff:1.2.3.4", false},
      {"::ffff:1.2.3", false},
      {"::ffff:01.2.3.4", false},
      {"::ffff:1.2.3.4.5", false},
      {"::ffff:256.2.3.4", false},
      {"::ffff:1.2.3.4%eth0", false},
      {"::ffff:102:304%1", false},
      {"fe80::1%eth0", false},
      {"[::ffff:1.2.3.4]", false},
      {" ::ffff:1.2.3.4", false},
      {"::ffff:1.2.3.4 ", false},
      {"::fffe:1.2.3.4", false},
      {"::1.2.3.4", false},            // IPv4-compatible, not mapped
      {"1::ffff:1.2.3.4", false},
      {"::ffff:00102:304", false},     // five hex digits
      {":::ffff:1.2.3.4", false},
      {"::ffff::1.2.3.4", false},
      {"::ffff:1.2.3.4:", false},
      {"ffff:1.2.3.4", false},
      {":ffff:1.2.3.4", false},
  };
  // The brackets in the failure message make blanks and line feeds at the ends of the text
  // visible.
  for (const Case& c : cases) EXPECT_EQ(isValidIP(c.text), c.want) << "[" << c.text << "]";
}

// Parsing and formatting are checked in one round trip. The longest run of zero groups becomes
// "::", so "1:0:0:2:0:0:0:3" gives "1:0:0:2::3". The first run wins a tie, as in
// "2001:db8::1:0:0:1", and a single zero group stays "0". A mapped address comes back as a dotted
// quad, but the one under 64:ff9b:: keeps its hex groups.
TEST(ParseIPv6Test, Table) {
  struct Case {
    std::string text;
    std::string want;  // the compressed text form; empty: refused
  } cases[] = {
      {"::", "::"},
      {"::1", "::1"},
      {"1::", "1::"},
      {"1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8"},
      {"1:2:3:4:5:6:7::", "1:2:3:4:5:6:7:0"},
      {"::2:3:4:5:6:7:8", "0:2:3:4:5:6:7:8"},
      {"2001:DB8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},
      {"2001:db8:0:0:0:0:2:1", "2001:db8::2:1"},
      {"2001:0db8:0000:0000:0000:0000:0002:0001", "2001:db8::2:1"},
      {"fe80::1", "fe80::1"},
      {"0:0:0:0:0:0:0:0", "::"},
      {"1:0:0:2:0:0:0:3", "1:0:0:2::3"},
      {"::ffff:1.2.3.4", "1.2.3.4"},
      {"64:ff9b::1.2.3.4", "64:ff9b::102:304"},
      {"1:2:3:4:5:6:1.2.3.4", "1:2:3:4:5:6:102:304"},
      {"1:2:3:4:5::1.2.3.4", "1:2:3:4:5:0:102:304"},
      {"1:2:3:4:5:6:7:8:9", ""},
      {"1:2:3:4:5:6:7", ""},
      {"1:2:3:4:5:6:7:8::", ""},
      {"::1:2:3:4:5:6:7:8", ""},
      {"1::2::3", ""},
      {":1", ""},
      {"1:", ""},
      {"1::2:", ""},
      {":::", ""},
      {"12345::", ""},
      {"g::", ""},
      {"1:2:3:4:5:6:7:1.2.3.4", ""},
      {"1:2:3:4:5:1.2.3.4", ""},
      {"1.2.3.4::", ""},
      {"::1.2.3.4:5", ""},
      {"", ""},
      {"::%1", ""},
  };
  for (const Case& c : cases) {
    const std::optional<std::array<uint8_t, 16>> parsed = parseIPv6(c.text);
    // An empty string can stand for a refusal because ipText gives a non-empty text for any
    // 16-byte address.
    if (c.want.empty()) {
      EXPECT_FALSE(parsed) << c.text;
      continue;
    }
    // ASSERT stops the test here, since the next line dereferences the optional.
    ASSERT_TRUE(parsed) << c.text;
    EXPECT_EQ(ipText(IpBytes(parsed->begin(), parsed->end())), c.want) << c.text;
  }
}

TEST(IpTextTest, Table) {
  EXPECT_EQ(ipText(V4(192, 168, 1, 20)), "192.168.1.20");
  EXPECT_EQ(ipText(V4(0, 0, 0, 0)), "0.0.0.0");
  EXPECT_EQ(ipText(V4(255, 255, 255, 255)), "255.255.255.255");
  EXPECT_EQ(ipText(V6("::ffff:10.8.0.2")), "10.8.0.2");
  // Here "::" covers three zero groups and the later run has two, so the longer one is compressed
  // and the other is written out. In the next check no run is longer than one group, so nothing is
  // compressed.
  EXPECT_EQ(ipText(V6("fe80::abcd:0:0:1")), "fe80::abcd:0:0:1");
  EXPECT_EQ(ipText(V6("1:0:2:0:3:0:4:0")), "1:0:2:0:3:0:4:0");
  EXPECT_EQ(ipText({}), "");
  // Only 4 and 16 bytes make an address, so three bytes give an empty text just as none do.
  EXPECT_EQ(ipText({1, 2, 3}), "");
}

TEST(HostNamePatternTest, Table) {
  // These two sit on either side of the label limit. Five labels of 63 with four dots make 319
  // characters and still match, so the pattern limits each label but not the whole name.
  const std::string label63(63, 'a');
  const std::string label64(64, 'a');
  struct Case {
    std::string text;
    bool want;
  } cases[] = {
      {"localhost", true},
      {"a", true},
      {"1", true},
      {"example.com", true},
      {"Orvanto-1.Example.COM", true},
      {"a-b.c-d", true},
      {"a--b", true},
      {"10.0.0", true},  // shaped like a name; the resolver decides
      {"1.2.3.4.5", true},
      {label63 + ".com", true},
      {label63 + "." + label63 + "." + label63 + "." + label63 + "." + label63, true},
      {label64 + ".com", false},
      {"com." + label64, false},
      {"example.com.", false},
      {".example.com", false},
      {"example..com", false},
      {"my_host.com", false},
      {"-host.com", false},
      {"host-.com", false},
      {"host.-com", false},
      {"", false},
      {".", false},
      {"host name", false},
      {" host", false},
      {"host\n", false},
      {"主机.com", false},
      {"host.com:80", false},
      {"*.example.com", false},
  };
  for (const Case& c : cases) EXPECT_EQ(matchesHostNamePattern(c.text), c.want) << "[" << c.text << "]";
}

// The values next to both 64-bit limits show that overflow yields none instead of wrapping or
// clamping. "0009" is 9, so leading zeros do not switch to octal, and the full-width digit is
// refused because only ASCII digits count.
TEST(ParseDecimalIntTest, Table) {
  struct Case {
    std::string text;
    std::optional<int64_t> want;
  } cases[] = {
      {"2", 2},
      {"+2", 2},
      {"02", 2},
      {"-1", -1},
      {"0", 0},
      {"-0", 0},
      {"0009", 9},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"1.5", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"+-1", std::nullopt},
      {"1e2", std::nullopt},
      {"0x1", std::nullopt},
      {"1_000", std::nullopt},
      {" 1", std::nullopt},
      {"two", std::nullopt},
      {"２", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parseDecimalInt(c.text), c.want) << "[" << c.text << "]";
}

TEST(IpListTextTest, Brackets) {
  EXPECT_EQ(ipListText({}), "[]");
  EXPECT_EQ(ipListText({"192.168.1.20"}), "[192.168.1.20]");
  EXPECT_EQ(ipListText({"192.168.1.20", "10.8.0.2"}), "[192.168.1.20 10.8.0.2]");
}

// ---------------------------------------------------------------------------
// The machine's LAN addresses.

TEST(LocalIPsFromTest, Table) {
  struct Case {
    std::string name;
    std::vector<IpBytes> addresses;
    Strings want;
  } cases[] = {
      {"empty", {}, {}},
      {"one adapter, masked and bare", {V4(192, 168, 1, 20), V4(192, 168, 1, 20)}, {"192.168.1.20"}},
      {"order kept", {V4(192, 168, 1, 20), V4(10, 8, 0, 2)}, {"192.168.1.20", "10.8.0.2"}},
      {"loopback dropped",
       {V4(127, 0, 0, 1), V4(127, 255, 3, 4), V6("::1"), V6("::ffff:127.0.0.1"), V4(10, 0, 0, 5)},
       {"10.0.0.5"}},
      {"only loopback", {V4(127, 0, 0, 1), V6("::1")}, {}},
      {"mapped reduced", {V6("::ffff:192.168.1.20"), V4(192, 168, 1, 20), V4(10, 1, 1, 1)},
       {"192.168.1.20", "10.1.1.1"}},
      {"true IPv6 skipped",
       {V6("fe80::1"), V6("2001:db8::5"), V6("::"), V6("::192.168.1.1"), V6("64:ff9b::1.2.3.4"), V4(10, 0, 0, 1)},
       {"10.0.0.1"}},
      {"link-local, private, public, unspecified all kept",
       {V4(169, 254, 10, 20), V4(172, 16, 0, 1), V4(203, 0, 113, 9), V4(0, 0, 0, 0)},
       {"169.254.10.20", "172.16.0.1", "203.0.113.9", "0.0.0.0"}},
      {"no address carried", {{}, {1, 2, 3}, IpBytes(6, 1), V4(10, 0, 0, 1)}, {"10.0.0.1"}},
      {"repeat keeps first place", {V4(10, 0, 0, 1), V4(10, 0, 0, 2), V4(10, 0, 0, 1), V4(10, 0, 0, 3)},
       {"10.0.0.1", "10.0.0.2", "10.0.0.3"}},
      {"126 and 128 are not loopback", {V4(126, 0, 0, 1), V4(128, 0, 0, 1)}, {"126.0.0.1", "128.0.0.1"}},
  };
  for (const Case& c : cases) EXPECT_EQ(localIPsFrom(c.addresses), c.want) << c.name;
}

// Each test gets a new fixture object and with it a new FakeHost, so scripted replies and recorded
// calls do not carry over from one test to the next.
class NetworkTest : public ::testing::Test {
 protected:
  // Replies for the four endpoints, in order; missing ones refuse.
  void Endpoints(std::vector<std::optional<FakeReply>> replies) {
    // The index is kept for absent entries, so {nullopt, reply} leaves the first endpoint refusing
    // and scripts the second.
    for (size_t i = 0; i < replies.size(); ++i)
      if (replies[i]) host.http.Reply(kEndpoints[i], *replies[i]);
  }
  std::string Out() const { return MaskDebugTimes(host.console.out()); }
  // The marker text keeps a missing session apart from a session whose address is still unset.
  // Reading the value without this check would dereference null.
  std::string ConfigIP() const {
    if (Telemetry() == nullptr) return "(no session)";
    return Telemetry()->CustomDataSnapshot()["config_ip"];
  }
  // The session begins with "pending" as its config_ip. A test that still reads "pending"
  // afterwards has shown that no address was handed over.
  void StartSession() { InitTelemetry(host.system, kTestApiBase, "install", "pending", "interactive"); }

  FakeHost host;
};

TEST_F(NetworkTest, GetLocalIPsUsesTheInterfaceListWithoutTheRouteProbe) {
  host.network.addresses = {V4(127, 0, 0, 1), V4(192, 168, 1, 20), V6("fe80::1"), V4(192, 168, 1, 20),
                            V4(10, 8, 0, 2)};
  host.network.route = V4(172, 16, 0, 9);
  EXPECT_EQ(MakeInstaller().getLocalIPs(), (Strings{"192.168.1.20", "10.8.0.2"}));
  EXPECT_TRUE(host.network.route_probes.empty());
  EXPECT_EQ(host.console.out(), "");
}

// The probe is used when filtering leaves nothing and also when the query itself fails, even if
// the fake holds a usable address. Its answer bypasses the interface filter, so a loopback address
// or IPv6 text comes back as it is. With no route either, the result is an empty list and not an
// error.
TEST_F(NetworkTest, GetLocalIPsFallsBackToTheRouteProbe) {
  struct Case {
    std::string name;
    std::vector<IpBytes> addresses;
    bool query_fails;
    std::optional<IpBytes> route;
    Strings want;
  } cases[] = {
      {"no non-loopback IPv4", {V4(127, 0, 0, 1), V6("fe80::1")}, false, V4(10, 0, 0, 7), {"10.0.0.7"}},
      {"empty list", {}, false, V4(10, 0, 0, 7), {"10.0.0.7"}},
      {"query failed", {V4(192, 168, 1, 20)}, true, V4(10, 0, 0, 7), {"10.0.0.7"}},
      {"route address not filtered", {}, false, V4(127, 0, 0, 1), {"127.0.0.1"}},
      {"route address as IPv6 text", {}, true, V6("2001:db8::7"), {"2001:db8::7"}},
      {"no route", {V4(127, 0, 0, 1)}, false, std::nullopt, {}},
      {"neither", {}, true, std::nullopt, {}},
  };
  for (const Case& c : cases) {
    // A new host for each row keeps the probe count at exactly one, and the size check must come
    // before element 0 is read.
    FakeHost fresh;
    fresh.network.addresses = c.addresses;
    fresh.network.addresses_fail = c.query_fails;
    fresh.network.route = c.route;
    EXPECT_EQ(MakeInstaller().getLocalIPs(), c.want) << c.name;
    ASSERT_EQ(fresh.network.route_probes.size(), 1u) << c.name;
    EXPECT_EQ(fresh.network.route_probes[0].first, V4(8, 8, 8, 8));
    EXPECT_EQ(fresh.network.route_probes[0].second, 80);
    EXPECT_EQ(fresh.console.out(), "") << c.name;
  }
}

TEST_F(NetworkTest, GetLocalIPsDebugLine) {
  host.network.addresses = {V4(192, 168, 1, 20), V4(10, 8, 0, 2)};
  MakeInstaller("", "", true).getLocalIPs();
  EXPECT_EQ(Out(), DebugLine("获取到的本地IP列表: [192.168.1.20 10.8.0.2]"));

  // With no addresses and no route set, the debug line is still written and shows "[]".
  FakeHost fresh;
  MakeInstaller("", "", true).getLocalIPs();
  EXPECT_EQ(MaskDebugTimes(fresh.console.out()), DebugLine("获取到的本地IP列表: []"));
}

// ---------------------------------------------------------------------------
// The public address.

TEST_F(NetworkTest, GetPublicIPTakesTheFirstGoodAnswer) {
  // The count of requests proves that the search stops at the first acceptable answer. An answer
  // needs status 200, a body read without error and, once trimmed, an IPv4 text: the 500 and 201
  // replies are passed over although they carry addresses. The text is returned as the service
  // wrote it, so "::FFFF:cb00:7109" is not rewritten to 203.0.113.9.
  struct Case {
    std::string name;
    std::vector<std::optional<FakeReply>> replies;
    std::string want;  // empty: the error
    size_t asked;
  } cases[] = {
      {"line break trimmed", {FakeReply{200, "203.0.113.7\n"}}, "203.0.113.7", 1},
      {"blanks trimmed", {FakeReply{200, " \t203.0.113.7\r\n \n"}}, "203.0.113.7", 1},
      {"html, time-out, address",
       {FakeReply{200, "<html><body>203.0.113.7</body></html>"},
        FakeReply{.exchangeError = Error("操作超时 (WinHTTP 12002)")}, FakeReply{200, "198.51.100.4"}},
       "198.51.100.4",
       3},
      {"mapped form as typed", {FakeReply{200, "::ffff:203.0.113.9\n"}}, "::ffff:203.0.113.9", 1},
      {"mapped hex form as typed", {FakeReply{200, "::FFFF:cb00:7109"}}, "::FFFF:cb00:7109", 1},
      {"status not 200 even with an address",
       {FakeReply{500, "203.0.113.1"}, FakeReply{204, ""}, FakeReply{201, "203.0.113.2"}, FakeReply{200, "203.0.113.4"}},
       "203.0.113.4",
       4},
      {"read failure", {FakeReply{200, "203.0.113.1", {}, {}, Error("连接中断")}, FakeReply{200, "203.0.113.2"}},
       "203.0.113.2",
       2},
      {"refused then good", {std::nullopt, FakeReply{200, "203.0.113.2"}}, "203.0.113.2", 2},
      {"not IPv4", {FakeReply{200, "2001:db8::1"}, FakeReply{200, "010.0.0.1"}, FakeReply{200, "1.2.3"},
                    FakeReply{200, "1.2.3.4 5"}},
       "", 4},
      {"every endpoint down", {}, "", 4},
      {"empty bodies", {FakeReply{200, ""}, FakeReply{200, "\n"}, FakeReply{200, " "}, FakeReply{200, ""}}, "", 4},
  };
  for (const Case& c : cases) {
    FakeHost fresh;
    for (size_t i = 0; i < c.replies.size(); ++i)
      if (c.replies[i]) fresh.http.Reply(kEndpoints[i], *c.replies[i]);
    Result<std::string> address = MakeInstaller().getPublicIP();
    if (c.want.empty()) {
      ASSERT_FALSE(address) << c.name;
      EXPECT_EQ(address.error().message(), "无法获取公网IP，请检查网络连接");
      // The final error has no cause: the separate failures of the endpoints are not attached to
      // it.
      EXPECT_EQ(address.error().cause(), nullptr);
    } else {
      ASSERT_TRUE(address) << c.name;
      EXPECT_EQ(*address, c.want) << c.name;
    }
    const auto sent = fresh.http.sent();
    // The size must be settled first, because the loop below uses the same index for the requests
    // and for kEndpoints.
    ASSERT_EQ(sent.size(), c.asked) << c.name;
    for (size_t i = 0; i < sent.size(); ++i) {
      EXPECT_EQ(sent[i].request.method, "GET");
      EXPECT_EQ(sent[i].request.url, kEndpoints[i]);
      EXPECT_TRUE(sent[i].request.headers.empty()) << "the client's own agent goes out";
      EXPECT_EQ(sent[i].request.body, "");
      // The limit applies to each request, so with four silent endpoints the search could take
      // about 20 seconds. The literal 5 pins kPublicIPTimeout.
      EXPECT_EQ(sent[i].options.timeout, std::chrono::seconds(5));
      EXPECT_EQ(sent[i].options.connectTimeout, std::chrono::milliseconds(0));
      EXPECT_EQ(sent[i].options.proxy, ProxyMode::kSystemDefault);
      EXPECT_FALSE(sent[i].options.acceptGzip);
    }
    EXPECT_EQ(fresh.console.out(), "") << "failures are silent";
  }
}

// The line is written for each endpoint as it is tried, and the 404 adds no line of its own. The
// third and fourth endpoints are not named because the second one answered.
TEST_F(NetworkTest, GetPublicIPDebugLinesNameEachEndpointTried) {
  Endpoints({FakeReply{404, "no"}, FakeReply{200, "203.0.113.7"}});
  ASSERT_TRUE(MakeInstaller("", "", true).getPublicIP());
  EXPECT_EQ(Out(), DebugLine("尝试从 https://ip1.orvanto.invalid 获取公网IP") +
                       DebugLine("尝试从 https://ip2.orvanto.invalid 获取公网IP"));
}

// ---------------------------------------------------------------------------
// Host names.

TEST_F(NetworkTest, IsValidHost) {
  // The mixed-case entry checks that the name reaches the resolver as typed, without being
  // lower-cased. "10.0.0" is listed because it is no address but has the shape of a name, so the
  // resolver's answer decides.
  host.network.resolvable = {"localhost", "Server.Example.INVALID", "10.0.0"};
  struct Case {
    std::string text;
    bool want;
    bool looked_up;
  } cases[] = {
      {"10.0.0.1", true, false},
      {"::ffff:10.0.0.1", true, false},
      {"localhost", true, true},
      {"Server.Example.INVALID", true, true},
      {"10.0.0", true, true},  // the resolver's own reading of it
      {"no-such-host.invalid", false, true},
      {std::string(64, 'a') + ".invalid", false, false},
      {"localhost.", false, false},
      {"my_host.invalid", false, false},
      {" localhost", false, false},
      {"", false, false},
      {"fe80::1", false, false},
      {"010.0.0.1", false, true},  // not an address, but shaped like a name
  };
  for (const Case& c : cases) {
    // The rows share one host, so earlier lookups have to be cleared before this row's are
    // compared. An empty list proves that an address or a malformed name was settled without the
    // resolver.
    host.network.lookups.clear();
    EXPECT_EQ(isValidHost(c.text), c.want) << c.text;
    EXPECT_EQ(host.network.lookups, c.looked_up ? Strings{c.text} : Strings{}) << c.text;
  }
  EXPECT_EQ(host.console.out(), "");
}

// ---------------------------------------------------------------------------
// Preset modes.

TEST_F(NetworkTest, PresetLanTakesTheFirstAddressWithoutAsking) {
  StartSession();
  host.network.addresses = {V4(192, 168, 1, 20), V4(10, 8, 0, 2)};
  // If the preset path asked anything, this line would pick the second address. The result is the
  // first one, so the input was left unread.
  host.console.FeedInput("2\n");
  Result<std::string> address = MakeInstaller("lan").configureNetwork();
  ASSERT_TRUE(address);
  EXPECT_EQ(*address, "192.168.1.20");
  EXPECT_EQ(host.console.out(), "  \033[2m网络模式        \033[0m 内网安装\n"
                                "  \033[2m服务器地址       \033[0m 192.168.1.20\n");
  EXPECT_EQ(ConfigIP(), "192.168.1.20");
}

// No input is fed, so a menu or confirmation would end in a read error. The line feed in the reply
// is gone from both the printed row and the telemetry value.
TEST_F(NetworkTest, PresetCloud) {
  StartSession();
  Endpoints({FakeReply{200, "203.0.113.7\n"}});
  Result<std::string> address = MakeInstaller("cloud").configureNetwork();
  ASSERT_TRUE(address);
  EXPECT_EQ(*address, "203.0.113.7");
  EXPECT_EQ(host.console.out(), Row("网络模式        ", "云服务器") + Row("服务器地址       ", "203.0.113.7"));
  EXPECT_EQ(ConfigIP(), "203.0.113.7");
}

TEST_F(NetworkTest, PresetDomainIsTrimmedValidatedShownAndReturned) {
  StartSession();
  host.network.resolvable = {"Orvanto.Example.invalid"};
  Result<std::string> address = MakeInstaller("domain", "  Orvanto.Example.invalid \t").configureNetwork();
  ASSERT_TRUE(address);
  EXPECT_EQ(*address, "Orvanto.Example.invalid");
  // The lookup sees the trimmed text, which shows that trimming comes before validation.
  EXPECT_EQ(host.network.lookups, Strings{"Orvanto.Example.invalid"});
  EXPECT_EQ(host.console.out(),
            Row("网络模式        ", "自定义域名/IP") + Row("服务器地址       ", "Orvanto.Example.invalid"));
  EXPECT_EQ(ConfigIP(), "Orvanto.Example.invalid");

  FakeHost fresh;
  Result<std::string> ip = MakeInstaller("domain", " 10.0.0.1 ").configureNetwork();
  ASSERT_TRUE(ip);
  EXPECT_EQ(*ip, "10.0.0.1");
  EXPECT_TRUE(fresh.network.lookups.empty());
  // The session started above is no longer current once the second host is in place, yet the run
  // succeeds without one.
  EXPECT_EQ(ConfigIP(), "(no session)");
}

// A preset that fails returns its error instead of falling back to the menu, and it prints
// nothing: the mode row appears only once the address is settled. The message quotes the domain
// after trimming, so " bad_name.invalid " is reported without its blanks.
TEST_F(NetworkTest, PresetFailures) {
  struct Case {
    std::string mode, domain, want;
  } cases[] = {
      {"lan", "", "未找到可用的本地IP地址"},
      {"cloud", "", "无法获取公网IP，请检查网络连接"},
      {"domain", " bad_name.invalid ", "无效的域名或IP: bad_name.invalid"},
      {"domain", "nowhere.invalid", "无效的域名或IP: nowhere.invalid"},
      {"domain", "example.com.", "无效的域名或IP: example.com."},
  };
  for (const Case& c : cases) {
    FakeHost fresh;
    // The session has to be started after the new host is constructed, because an earlier one does
    // not remain current.
    StartSession();
    fresh.network.addresses = {V4(127, 0, 0, 1)};
    Result<std::string> address = MakeInstaller(c.mode, c.domain).configureNetwork();
    ASSERT_FALSE(address) << c.mode;
    EXPECT_EQ(address.error().message(), c.want);
    EXPECT_EQ(fresh.console.out(), "") << c.mode;
    EXPECT_EQ(ConfigIP(), "pending") << c.mode;
  }
}

// Other letter case or a leading blank makes these values miss the presets. They lead to the menu,
// where the missing input ends the run with the read error, and the menu in the output shows which
// path was taken.
TEST_F(NetworkTest, ModeIsComparedExactly) {
  for (const std::string mode : {"LAN", " lan", "Cloud", "interactive", "x"}) {
    FakeHost fresh;
    fresh.network.addresses = {V4(192, 168, 1, 20)};
    Result<std::string> address = MakeInstaller(mode).configureNetwork();
    ASSERT_FALSE(address);
    EXPECT_EQ(address.error().message(), "EOF");
    EXPECT_EQ(fresh.console.out(), kAsk) << mode;
  }
}

// ---------------------------------------------------------------------------
// The menu.

TEST_F(NetworkTest, MenuAnswers) {
  host.network.addresses = {V4(192, 168, 1, 20), V4(10, 8, 0, 2)};
  // The first 2 chooses the LAN entry of the menu and the second picks address number 2. The
  // blanks around the first show that menu answers are trimmed.
  host.console.FeedInput(" 2 \n2\ny\n");
  Result<std::string> address = MakeInstaller().configureNetwork();
  ASSERT_TRUE(address);
  EXPECT_EQ(*address, "10.8.0.2");
  EXPECT_EQ(host.console.out(), kAsk + Listing({"192.168.1.20", "10.8.0.2"}) + kPickPrompt +
                                    "\n已选择IP: 10.8.0.2\n" + Settings("10.8.0.2"));
}

TEST_F(NetworkTest, InvalidMenuAnswersShowTheMenuAgain) {
  StartSession();
  // Eight answers are refused, among them the empty line, the blank line and the full-width digit
  // one. "12" and "qq" fail because the whole answer is compared, not its first character. The
  // final Q cancels, so upper case is accepted.
  host.console.FeedInput("12\na\n\n \n4\n0\nqq\n１\nQ\n");
  Result<std::string> address = MakeInstaller().configureNetwork();
  ASSERT_FALSE(address);
  EXPECT_EQ(address.error().message(), "用户取消安装");
  std::string want;
  for (int i = 0; i < 8; ++i) want += kAsk + kInvalidOption;
  EXPECT_EQ(host.console.out(), want + kAsk);
  EXPECT_EQ(ConfigIP(), "pending");
}

// A failed read at the menu ends the dialogue with that read's own error. Showing the menu again
// would loop without end, since the next read would fail too.
TEST_F(NetworkTest, InputEndingAtTheMenuReturnsTheReadError) {
  Result<std::string> address = MakeInstaller().configureNetwork();
  ASSERT_FALSE(address);
  EXPECT_EQ(address.error().message(), "EOF");

  FakeHost fresh;
  fresh.console.FailReadsWith("句柄无效。");
  Result<std::string> failed = MakeInstaller().configureNetwork();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "句柄无效。");
}

// The same failure that ends a preset run is only displayed here, and the menu returns. Four
// requests mean a single pass over the endpoints, without an automatic second attempt.
TEST_F(NetworkTest, CloudChoiceWithoutNetworkShowsTheErrorAndTheMenu) {
  host.console.FeedInput("1\nq\n");
  Result<std::string> address = MakeInstaller().configureNetwork();
  ASSERT_FALSE(address);
  EXPECT_EQ(address.error().message(), "用户取消安装");
  EXPECT_EQ(host.console.out(), kAsk + Red("无法获取公网IP，请检查网络连接") + kAsk);
  EXPECT_EQ(host.http.sent().size(), 4u);
}

TEST_F(NetworkTest, CloudChoiceConfirmed) {
  StartSession();
  Endpoints({FakeReply{200, "203.0.113.7\n"}});
  host.console.FeedInput("1\nY\n");
  Result<std::string> address = MakeInstaller().configureNetwork();
  ASSERT_TRUE(address);
  EXPECT_EQ(*address, "203.0.113.7");
  EXPECT_EQ(host.console.out(), kAsk + Settings("203.0.113.7"));
  EXPECT_EQ(ConfigIP(), "203.0.113.7");
}

// Five passes are made. The first four are answered with "n", an empty line, "yes" and " y x", and
// each returns to the menu. Only " y ", which trims to exactly "y", is taken. The menu choice is
// asked anew in each pass, so nothing from a declined address carries over.
TEST_F(NetworkTest, ConfirmationOtherThanYesOrQStartsAfresh) {
  StartSession();
  Endpoints({FakeReply{200, "203.0.113.7"}});
  host.network.addresses = {V4(192, 168, 1, 20)};
  host.network.resolvable = {"localhost"};
  // n, an empty line, "yes", " y x": each back to the menu without a word.
  host.console.FeedInput("1\nn\n2\n1\n\n3\nlocalhost\nyes\n1\n y x\n1\n y \n");
  Result<std::string> address = MakeInstaller().configureNetwork();
  ASSERT_TRUE(address);
  EXPECT_EQ(*address, "203.0.113.7");
  const std::string pick = Listing({"192.168.1.20"}) + kPickPrompt + "\n已选择IP: 192.168.1.20\n";
  EXPECT_EQ(host.console.out(), kAsk + Settings("203.0.113.7") +       //
                                    kAsk + pick + Settings("192.168.1.20") +  //
                                    kAsk + kHostPrompt + Settings("localhost") +  //
                                    kAsk + Settings("203.0.113.7") +      //
                                    kAsk + Settings("203.0.113.7"));
  EXPECT_EQ(ConfigIP(), "203.0.113.7");
}

TEST_F(NetworkTest, QAtTheConfirmationCancels) {
  StartSession();
  Endpoints({FakeReply{200, "203.0.113.7"}});
  host.console.FeedInput("1\n Q \n");
  Result<std::string> address = MakeInstaller().configureNetwork();
  ASSERT_FALSE(address);
  EXPECT_EQ(address.error().message(), "用户取消安装");
  EXPECT_EQ(host.console.out(), kAsk + Settings("203.0.113.7"));
  EXPECT_EQ(ConfigIP(), "pending");
}

// The end of input at the confirmation counts as an answer other than yes, so the address is not
// accepted by default. The menu is shown once more, and its own read then returns the error.
TEST_F(NetworkTest, InputEndingAtTheConfirmationLeadsToTheMenuThenItsError) {
  StartSession();
  Endpoints({FakeReply{200, "203.0.113.7"}});
  host.console.FeedInput("1\n");
  Result<std::string> address = MakeInstaller().configureNetwork();
  ASSERT_FALSE(address);
  EXPECT_EQ(address.error().message(), "EOF");
  EXPECT_EQ(host.console.out(), kAsk + Settings("203.0.113.7") + kAsk);
  EXPECT_EQ(ConfigIP(), "pending");

  // A last line without a line feed is still an answer.
  FakeHost fresh;
  fresh.http.Reply(kEndpoints[0], FakeReply{200, "203.0.113.7"});
  fresh.console.FeedInput("1\ny");
  Result<std::string> taken = MakeInstaller().configureNetwork();
  ASSERT_TRUE(taken);
  EXPECT_EQ(*taken, "203.0.113.7");
}

TEST_F(NetworkTest, EachPassAsksAfresh) {
  host.network.addresses = {V4(192, 168, 1, 20), V4(10, 8, 0, 2)};
  host.console.FeedInput("2\n1\nn\n2\n2\ny\n");
  Result<std::string> address = MakeInstaller().configureNetwork();
  ASSERT_TRUE(address);
  EXPECT_EQ(*address, "10.8.0.2");
  // Two queries for two passes show that the interface list is read again each time, so an adapter
  // connected in between can appear.
  EXPECT_EQ(host.network.address_queries, 2);
  const std::string listing = Listing({"192.168.1.20", "10.8.0.2"}) + kPickPrompt;
  EXPECT_EQ(host.console.out(), kAsk + listing + "\n已选择IP: 192.168.1.20\n" + Settings("192.168.1.20") +  //
                                    kAsk + listing + "\n已选择IP: 10.8.0.2\n" + Settings("10.8.0.2"));
}

// The input covers three failing choices. An end of input inside a choice is displayed like its
// other errors and leads back to the menu. It is the following read, made by the menu itself, that
// ends the dialogue.
TEST_F(NetworkTest, ChoiceErrorsShowInRedAndTheMenuComesBack) {
  // No local address; input ending inside a choice; a cancelled custom host.
  host.console.FeedInput("2\n3\nbad_host\nn\n3\n");
  Result<std::string> address = MakeInstaller().configureNetwork();
  ASSERT_FALSE(address);
  EXPECT_EQ(address.error().message(), "EOF");
  EXPECT_EQ(host.console.out(), kAsk + Red("未找到可用的本地IP地址") +  //
                                    kAsk + kHostPrompt + Red("无效的域名或IP，请重试") + kRetryPrompt +
                                    Red("用户取消自定义域名或IP配置") +  //
                                    kAsk + kHostPrompt + Red("EOF") +   //
                                    kAsk);
}

TEST_F(NetworkTest, InteractivePathHasNoSummaryRowsAndLogsEveryLine) {
  StartSession();
  Endpoints({FakeReply{200, "203.0.113.7"}});
  host.console.FeedInput("1\ny\n");
  ASSERT_TRUE(MakeInstaller().configureNetwork());
  std::string logged;
  for (const logEntry& entry : Telemetry()->LogsSnapshot()) logged += entry.Message;
  // Joining the log messages must reproduce the console output byte for byte, so a line printed
  // without being logged, or logged in another order, fails here.
  EXPECT_EQ(logged, host.console.out());
  EXPECT_EQ(logged.find("网络模式"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Choosing a local address.

TEST_F(NetworkTest, SelectLocalIPRefusesUntilAValidNumber) {
  // In the first row 0, 3, -1, 1.5, zwei, the empty line and 2x are the seven refusals, then +2
  // picks the second address. "-0" parses as 0 and lies below the range, and the 20-digit number
  // does not fit 64 bits, so both are refused in the same way.
  struct Case {
    std::string input;
    int refusals;
    std::string want;  // empty: the read error
  } cases[] = {
      {"0\n3\n-1\n1.5\nzwei\n\n 2x\n+2\n", 7, "10.8.0.2"},
      {"02\n", 0, "10.8.0.2"},
      {" 1 \n", 0, "192.168.1.20"},
      {"+1\n", 0, "192.168.1.20"},
      {"-0\n99999999999999999999\n2\n", 2, "10.8.0.2"},
      {"0\n", 1, ""},
      {"", 0, ""},
  };
  for (const Case& c : cases) {
    FakeHost fresh;
    fresh.network.addresses = {V4(192, 168, 1, 20), V4(10, 8, 0, 2)};
    fresh.console.FeedInput(c.input);
    Result<std::string> address = MakeInstaller().selectLocalIP();
    std::string want = Listing({"192.168.1.20", "10.8.0.2"}) + kPickPrompt;
    // A refusal repeats only the message and the prompt. The list of addresses is printed once,
    // before the loop.
    for (int i = 0; i < c.refusals; ++i) want += kInvalidPick + kPickPrompt;
    if (c.want.empty()) {
      ASSERT_FALSE(address) << c.input;
      EXPECT_EQ(address.error().message(), "EOF");
    } else {
      ASSERT_TRUE(address) << c.input;
      EXPECT_EQ(*address, c.want);
      want += "\n已选择IP: " + c.want + "\n";
    }
    EXPECT_EQ(fresh.console.out(), want) << c.input;
  }
}

// A single address is not chosen automatically: 2 is out of range and refused, and 1 has to be
// typed.
TEST_F(NetworkTest, SelectLocalIPAsksEvenForOneAddress) {
  host.network.addresses = {V4(192, 168, 1, 20)};
  host.console.FeedInput("2\n1\n");
  Result<std::string> address = MakeInstaller().selectLocalIP();
  ASSERT_TRUE(address);
  EXPECT_EQ(*address, "192.168.1.20");
  EXPECT_EQ(host.console.out(), Listing({"192.168.1.20"}) + kPickPrompt + kInvalidPick + kPickPrompt +
                                    "\n已选择IP: 192.168.1.20\n");
}

TEST_F(NetworkTest, SelectLocalIPWithoutAddresses) {
  host.console.FeedInput("1\n");
  Result<std::string> address = MakeInstaller().selectLocalIP();
  ASSERT_FALSE(address);
  EXPECT_EQ(address.error().message(), "未找到可用的本地IP地址");
  // The empty check comes before any output, so neither a heading without entries nor a prompt
  // appears, and the fed line stays unread.
  EXPECT_EQ(host.console.out(), "");
}

// The loopback entry is filtered out, so the route probe's address becomes entry 1 of the list and
// can be picked like an interface address.
TEST_F(NetworkTest, SelectLocalIPFromTheRouteProbe) {
  host.network.addresses = {V4(127, 0, 0, 1)};
  host.network.route = V4(10, 0, 0, 7);
  host.console.FeedInput("1\n");
  Result<std::string> address = MakeInstaller().selectLocalIP();
  ASSERT_TRUE(address);
  EXPECT_EQ(*address, "10.0.0.7");
}

// ---------------------------------------------------------------------------
// Typing a custom host.

TEST_F(NetworkTest, ValidateCustomHost) {
  // An empty entry is asked again at once, while an invalid one first needs a "y" at the retry
  // prompt. Anything else there, including "yes" and the end of input, cancels with its own
  // message. The end of input at the host prompt instead returns the read error.
  struct Case {
    std::string name;
    std::string input;
    std::string want_out;
    std::string want;  // "error:" and the message, or the address
  } cases[] = {
      {"as typed, trimmed", "  Orvanto.Example.INVALID \n", kHostPrompt, "Orvanto.Example.INVALID"},
      {"an address without lookup", "10.0.0.1\n", kHostPrompt, "10.0.0.1"},
      {"empty then valid", "\n  \nlocalhost\n",
       kHostPrompt + Red("域名或IP不能为空") + kHostPrompt + Red("域名或IP不能为空") + kHostPrompt, "localhost"},
      {"invalid then n", "my_host\nn\n", kHostPrompt + Red("无效的域名或IP，请重试") + kRetryPrompt,
       "error:用户取消自定义域名或IP配置"},
      {"invalid then retry", "nowhere.invalid\n Y \nlocalhost\n",
       kHostPrompt + Red("无效的域名或IP，请重试") + kRetryPrompt + kHostPrompt, "localhost"},
      {"invalid then yes is no", "nowhere.invalid\nyes\n",
       kHostPrompt + Red("无效的域名或IP，请重试") + kRetryPrompt, "error:用户取消自定义域名或IP配置"},
      {"invalid then the end", "nowhere.invalid\n", kHostPrompt + Red("无效的域名或IP，请重试") + kRetryPrompt,
       "error:用户取消自定义域名或IP配置"},
      {"the end at once", "", kHostPrompt, "error:EOF"},
      {"empty then the end", "\n", kHostPrompt + Red("域名或IP不能为空") + kHostPrompt, "error:EOF"},
  };
  for (const Case& c : cases) {
    FakeHost fresh;
    fresh.network.resolvable = {"localhost", "Orvanto.Example.INVALID"};
    fresh.console.FeedInput(c.input);
    Result<std::string> address = MakeInstaller().validateCustomHost();
    // Success and failure are folded into one string so that a single column of the table can
    // describe both.
    EXPECT_EQ(address ? *address : "error:" + address.error().message(), c.want) << c.name;
    EXPECT_EQ(fresh.console.out(), c.want_out) << c.name;
  }
}

// The debug line is written after the check has succeeded and names the accepted text.
TEST_F(NetworkTest, ValidateCustomHostDebugLine) {
  host.network.resolvable = {"localhost"};
  host.console.FeedInput("localhost\n");
  ASSERT_TRUE(MakeInstaller("", "", true).validateCustomHost());
  EXPECT_EQ(Out(), kHostPrompt + DebugLine("验证域名/IP成功: localhost"));
}

TEST_F(NetworkTest, WithoutASessionNothingIsHandedOver) {
  Endpoints({FakeReply{200, "203.0.113.7"}});
  host.console.FeedInput("1\ny\n");
  // The test means something only if no session exists beforehand. The same check at the end shows
  // that settling an address does not create one.
  ASSERT_EQ(Telemetry(), nullptr);
  Result<std::string> address = MakeInstaller().configureNetwork();
  ASSERT_TRUE(address);
  EXPECT_EQ(Telemetry(), nullptr);
}

}  // namespace
}  // namespace orvanto
