/*
 * Runs the address search and the dialogue against a scripted machine and compares what comes
 * back. Each test fills the fake network, the HTTP replies and the console input before the call,
 * because the code under test reads them while it runs. Afterwards it checks the returned address
 * or error message, and in most tests the exact console text, the requests sent or the "config_ip"
 * fact as well. Table tests build a new run per case where input, output or requests would
 * otherwise pile up. Expected texts are spelled out here instead of taken from the header, so a
 * changed message fails a test.
 */
#include "windows_installer/server_address.h"

#include <gtest/gtest.h>

#include <regex>

#include "common/ip_address.h"
#include "windows_installer/testing/fake_run.h"

namespace orvanto {
namespace {

using Strings = std::vector<std::string>;

constexpr char kInstallDir[] = "C:\\orvanto";

IpBytes V4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) { return {a, b, c, d}; }

// Turns IPv6 text into its 16 bytes. A text that does not parse marks the test as failed and
// yields an empty address, so the empty optional is not dereferenced. EXPECT is needed here
// because ASSERT returns without a value and so works only in void functions.
IpBytes V6(const std::string& text) {
  const std::optional<std::array<uint8_t, 16>> parsed = ParseIpv6(text);
  EXPECT_TRUE(parsed) << text;
  return parsed ? IpBytes(parsed->begin(), parsed->end()) : IpBytes();
}

// The order matters: tests pair reply i with endpoint i and expect the requests to go out in this
// order.
const Strings kEndpoints = {"https://ip1.orvanto.invalid", "https://ip2.orvanto.invalid",
                            "https://ip3.orvanto.invalid", "http://ip4.orvanto.invalid/ip"};

// A run whose settings name the four public address endpoints.
struct AddressRun : FakeRun {
  // Only the debug flag is passed on. Tests that need an unattended run build FakeRun(false, true)
  // directly and, where they need the endpoints, set them by hand.
  explicit AddressRun(bool debug = false) : FakeRun(debug) { settings.public_ip_endpoints = kEndpoints; }
  // Replies for the four endpoints, in order; missing ones refuse.
  void Endpoints(std::vector<std::optional<FakeReply>> replies) {
    // The index runs over the replies, so a test may give at most as many as kEndpoints has
    // entries. An empty optional is skipped, which leaves that endpoint without a reply: its
    // request then fails instead of returning a status.
    for (size_t i = 0; i < replies.size(); ++i)
      if (replies[i]) http.Reply(kEndpoints[i], *replies[i]);
  }
};

// For runs with debug output, whose lines carry a time that must be masked before they can equal
// DebugLine's text. Tests without debug output compare console.out() as it is.
std::string Out(const FakeRun& run) { return MaskDebugTimes(run.console.out()); }
// Keeps three situations apart: "(no recorder)" when the test did not call OpenTelemetry,
// "pending" while no address has been settled, and the address once it has been recorded.
std::string ConfigIP(const FakeRun& run) {
  if (run.telemetry == nullptr) return "(no recorder)";
  return run.telemetry->Facts()["config_ip"];
}

// The line feed comes after the colour reset. Errors shown by the menu loop and refusals printed
// through PrintColored both have to end in these same bytes.
std::string Red(const std::string& message) { return "\033[91m" + message + "\033[0m\n"; }
// The caller pads the label. The padding counts characters, not screen columns: a four-character
// label takes 8 spaces and a five-character one takes 7, so both come to 12.
std::string Row(const std::string& padded_label, const std::string& value) {
  return "  \033[2m" + padded_label + "\033[0m " + value + "\n";
}

const std::string kMenu =
    "\n===========================================\n"
    "  网络环境配置:\n\n"
    "  1) 云服务器（自动获取公网IP）\n"
    "  2) 内网环境（手动配置内网IP）\n"
    "  3) 自定义域名或IP\n"
    "  q) 退出安装\n"
    "==========================================\n";
const std::string kMenuPrompt = "\n请输入选项（1/2/3/q）: ";
// One complete showing of the menu. The number of times it occurs in an expected output is the
// number of times the menu was asked. It must stay below its two parts, since constants at this
// level are initialised in the order they are written.
const std::string kAsk = kMenu + kMenuPrompt;
const std::string kConfirmPrompt = "确认使用此配置？(y: 确认, n: 重新配置, q: 退出): ";
const std::string kPickPrompt = "\n请选择IP地址 (输入序号): ";
const std::string kHostPrompt = "\n请输入域名或IP: ";
const std::string kRetryPrompt = "\n是否重试？(y/n): ";
// This and kInvalidPick differ in a single character but come from different places: this one from
// Choose, for an answer outside its list, the other from SelectLocalAddress, for a number it
// cannot use.
const std::string kInvalidOption = Red("无效的选项，请重试");
const std::string kInvalidPick = Red("无效的选择，请重试");

// The confirmation prompt is part of the text because the summary is directly followed by that
// question. The directory is written out and has to agree with kInstallDir.
std::string Settings(const std::string& address) {
  return "\n当前设置:\n  • 服务器地址: " + address + "\n  • 安装目录: C:\\orvanto\n\n" + kConfirmPrompt;
}

std::string Listing(const Strings& ips) {
  std::string text = "\n可用的本地IP地址:\n";
  // Numbers start at 1, as the user types them; the code under test subtracts 1 again before it
  // indexes the list.
  for (size_t i = 0; i < ips.size(); ++i) text += "  " + std::to_string(i + 1) + ") " + ips[i] + "\n";
  return text;
}

TEST(ServerAddressTest, FindLocalAddressesUsesTheInterfaceListWithoutTheRouteProbe) {
  AddressRun run;
  run.network.addresses = {V4(127, 0, 0, 1), V4(192, 168, 1, 20), V6("fe80::1"), V4(192, 168, 1, 20),
                            V4(10, 8, 0, 2)};
  // A route is on offer, so a probe would succeed; the empty route_probes below shows that it was
  // not even tried.
  run.network.route = V4(172, 16, 0, 9);
  EXPECT_EQ(FindLocalAddresses(run.session), (Strings{"192.168.1.20", "10.8.0.2"}));
  EXPECT_TRUE(run.network.route_probes.empty());
  EXPECT_EQ(run.console.out(), "");
}

TEST(ServerAddressTest, FindLocalAddressesFallsBackToTheRouteProbe) {
  AddressRun run;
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
    AddressRun fresh;
    fresh.network.addresses = c.addresses;
    fresh.network.addresses_fail = c.query_fails;
    fresh.network.route = c.route;
    EXPECT_EQ(FindLocalAddresses(fresh.session), c.want) << c.name;
    // ASSERT, because the next lines read element 0, which does not exist if no probe was made.
    ASSERT_EQ(fresh.network.route_probes.size(), 1u) << c.name;
    EXPECT_EQ(fresh.network.route_probes[0].first, V4(8, 8, 8, 8));
    EXPECT_EQ(fresh.network.route_probes[0].second, 80);
    EXPECT_EQ(fresh.console.out(), "") << c.name;
  }
}

TEST(ServerAddressTest, FindLocalAddressesDebugLine) {
  AddressRun run(/*debug=*/true);
  run.network.addresses = {V4(192, 168, 1, 20), V4(10, 8, 0, 2)};
  FindLocalAddresses(run.session);
  EXPECT_EQ(Out(run), DebugLine("获取到的本地IP列表: [192.168.1.20 10.8.0.2]"));

  // With neither an interface address nor a route set, the line still appears, showing an empty
  // list: it is written after the fallback and whatever the result.
  AddressRun fresh(/*debug=*/true);
  FindLocalAddresses(fresh.session);
  EXPECT_EQ(Out(fresh), DebugLine("获取到的本地IP列表: []"));
}

// ---------------------------------------------------------------------------
// The public address.

TEST(ServerAddressTest, FindPublicAddressTakesTheFirstGoodAnswer) {
  AddressRun run;
  // The count in asked proves that the search stops at the first good answer. In the status case
  // 500, 204 and 201 are passed over, although two of them carry an address, and the fourth
  // endpoint supplies 203.0.113.4. The mapped forms come back letter for letter, since the trimmed
  // reply itself is returned and not a reformatted address. A body is taken whole or not at all,
  // so the address inside the HTML page does not count.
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
        FakeReply{.exchange_error = Error("操作超时 (WinHTTP 12002)")}, FakeReply{200, "198.51.100.4"}},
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
    AddressRun fresh;
    for (size_t i = 0; i < c.replies.size(); ++i)
      if (c.replies[i]) fresh.http.Reply(kEndpoints[i], *c.replies[i]);
    Result<std::string> address = FindPublicAddress(fresh.session);
    if (c.want.empty()) {
      ASSERT_FALSE(address) << c.name;
      EXPECT_EQ(address.error().message(), "无法获取公网IP，请检查网络连接");
      // The final error stands alone: the failures of the single endpoints are not attached to it
      // as a cause.
      EXPECT_EQ(address.error().cause(), nullptr);
    } else {
      ASSERT_TRUE(address) << c.name;
      EXPECT_EQ(*address, c.want) << c.name;
    }
    const auto sent = fresh.http.sent();
    // Must stop the test on a mismatch, because the loop below uses the same index for kEndpoints.
    ASSERT_EQ(sent.size(), c.asked) << c.name;
    for (size_t i = 0; i < sent.size(); ++i) {
      EXPECT_EQ(sent[i].request.method, "GET");
      EXPECT_EQ(sent[i].request.url, kEndpoints[i]);
      EXPECT_TRUE(sent[i].request.headers.empty()) << "the client's own agent goes out";
      EXPECT_EQ(sent[i].request.body, "");
      // The timeout is the one option FindPublicAddress sets. The checks after it pin the defaults
      // it relies on, so a changed default in the client options shows up here.
      EXPECT_EQ(sent[i].options.timeout, std::chrono::seconds(5));
      EXPECT_EQ(sent[i].options.connect_timeout, std::chrono::milliseconds(0));
      EXPECT_EQ(sent[i].options.proxy, ProxyMode::kSystemDefault);
      EXPECT_FALSE(sent[i].options.accept_gzip);
    }
    EXPECT_EQ(fresh.console.out(), "") << "failures are silent";
  }
}

TEST(ServerAddressTest, FindPublicAddressDebugLinesNameEachEndpointTried) {
  AddressRun run(/*debug=*/true);
  // The debug line is written before the request, so the endpoint that answers 404 is named too.
  // The second answer ends the search, and the last two endpoints leave no line.
  run.Endpoints({FakeReply{404, "no"}, FakeReply{200, "203.0.113.7"}});
  ASSERT_TRUE(FindPublicAddress(run.session));
  EXPECT_EQ(Out(run), DebugLine("尝试从 https://ip1.orvanto.invalid 获取公网IP") +
                       DebugLine("尝试从 https://ip2.orvanto.invalid 获取公网IP"));
}

// ---------------------------------------------------------------------------
// Host names.

TEST(ServerAddressTest, IsValidHost) {
  AddressRun run;
  run.network.resolvable = {"localhost", "Server.Example.INVALID", "10.0.0"};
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
      {"localrun.", false, false},
      {"my_host.invalid", false, false},
      {" localhost", false, false},
      {"", false, false},
      {"fe80::1", false, false},
      {"010.0.0.1", false, true},  // not an address, but shaped like a name
  };
  for (const Case& c : cases) {
    // One run serves all the cases, so the lookups of the previous case must go before the next is
    // counted.
    run.network.lookups.clear();
    EXPECT_EQ(IsValidHost(run.session, c.text), c.want) << c.text;
    EXPECT_EQ(run.network.lookups, c.looked_up ? Strings{c.text} : Strings{}) << c.text;
  }
  EXPECT_EQ(run.console.out(), "");
}

// ---------------------------------------------------------------------------
// Preset modes.

TEST(ServerAddressTest, PresetLanTakesTheFirstAddressWithoutAsking) {
  AddressRun run;
  run.OpenTelemetry();
  run.network.addresses = {V4(192, 168, 1, 20), V4(10, 8, 0, 2)};
  // Bait: had the dialogue been opened, this line would have picked its second entry. The first
  // address in the result shows that the input was left alone.
  run.console.FeedInput("2\n");
  run.session.options.network_mode = "lan";
  Result<std::string> address = ChooseServerAddress(run.session, kInstallDir);
  ASSERT_TRUE(address);
  EXPECT_EQ(*address, "192.168.1.20");
  EXPECT_EQ(run.console.out(), "  \033[2m网络模式        \033[0m 内网安装\n"
                                "  \033[2m服务器地址       \033[0m 192.168.1.20\n");
  EXPECT_EQ(ConfigIP(run), "192.168.1.20");
}

TEST(ServerAddressTest, UnattendedLanTakesTheRoutesAddressWhenItIsAmongThem) {
  struct Case {
    std::vector<IpBytes> addresses;
    std::optional<IpBytes> route;
    std::string want, said;
  } cases[] = {
      {{V4(192, 168, 1, 20), V4(10, 8, 0, 2)}, V4(10, 8, 0, 2), "10.8.0.2",
       "检测到 2 个本地IP地址，使用默认路由的地址: 10.8.0.2\n"},
      {{V4(192, 168, 1, 20), V4(10, 8, 0, 2)}, V4(172, 16, 0, 9), "192.168.1.20",
       "检测到 2 个本地IP地址，使用第一个地址: 192.168.1.20\n"},
      {{V4(192, 168, 1, 20), V4(10, 8, 0, 2)}, std::nullopt, "192.168.1.20",
       "检测到 2 个本地IP地址，使用第一个地址: 192.168.1.20\n"},
      {{V4(192, 168, 1, 20)}, V4(10, 8, 0, 2), "192.168.1.20", ""},  // one address: nothing to choose
  };
  for (const Case& c : cases) {
    FakeRun run(false, true);
    run.network.addresses = c.addresses;
    run.network.route = c.route;
    run.session.options.network_mode = "lan";
    Result<std::string> address = ChooseServerAddress(run.session, kInstallDir);
    ASSERT_TRUE(address);
    EXPECT_EQ(*address, c.want);
    // The message stands before the rows because the address has to be chosen before Preset can
    // print it.
    EXPECT_EQ(run.console.out(), c.said + Row("网络模式        ", "内网安装") + Row("服务器地址       ", c.want));
  }
}

TEST(ServerAddressTest, PresetCloud) {
  AddressRun run;
  run.OpenTelemetry();
  run.Endpoints({FakeReply{200, "203.0.113.7\n"}});
  run.session.options.network_mode = "cloud";
  Result<std::string> address = ChooseServerAddress(run.session, kInstallDir);
  ASSERT_TRUE(address);
  EXPECT_EQ(*address, "203.0.113.7");
  EXPECT_EQ(run.console.out(), Row("网络模式        ", "云服务器") + Row("服务器地址       ", "203.0.113.7"));
  EXPECT_EQ(ConfigIP(run), "203.0.113.7");
}

TEST(ServerAddressTest, PresetDomainIsTrimmedValidatedShownAndReturned) {
  AddressRun run;
  run.OpenTelemetry();
  run.network.resolvable = {"Orvanto.Example.invalid"};
  run.session.options.network_mode = "domain";
  run.session.options.custom_domain = "  Orvanto.Example.invalid \t";
  Result<std::string> address = ChooseServerAddress(run.session, kInstallDir);
  ASSERT_TRUE(address);
  EXPECT_EQ(*address, "Orvanto.Example.invalid");
  // One lookup, with the blanks already gone and the capitals kept: the name is trimmed before it
  // is checked, and the same trimmed text is shown, recorded and returned.
  EXPECT_EQ(run.network.lookups, Strings{"Orvanto.Example.invalid"});
  EXPECT_EQ(run.console.out(),
            Row("网络模式        ", "自定义域名/IP") + Row("服务器地址       ", "Orvanto.Example.invalid"));
  EXPECT_EQ(ConfigIP(run), "Orvanto.Example.invalid");

  // An IP address passes as a domain without a lookup. This run has no recorder, and the preset
  // has to work all the same.
  AddressRun fresh;
  fresh.session.options.network_mode = "domain";
  fresh.session.options.custom_domain = " 10.0.0.1 ";
  Result<std::string> ip = ChooseServerAddress(fresh.session, kInstallDir);
  ASSERT_TRUE(ip);
  EXPECT_EQ(*ip, "10.0.0.1");
  EXPECT_TRUE(fresh.network.lookups.empty());
  EXPECT_EQ(ConfigIP(fresh), "(no recorder)");
}

TEST(ServerAddressTest, PresetFailures) {
  AddressRun run;
  struct Case {
    // The domain messages quote the trimmed host, as " bad_name.invalid " shows. The cloud case
    // fails because no reply is registered for the endpoints.
    std::string mode, domain, want;
  } cases[] = {
      {"lan", "", "未找到可用的本地IP地址"},
      {"cloud", "", "无法获取公网IP，请检查网络连接"},
      {"domain", " bad_name.invalid ", "无效的域名或IP: bad_name.invalid"},
      {"domain", "nowhere.invalid", "无效的域名或IP: nowhere.invalid"},
      {"domain", "example.com.", "无效的域名或IP: example.com."},
  };
  for (const Case& c : cases) {
    AddressRun fresh;
    fresh.OpenTelemetry();
    // Loopback alone, with no route to fall back on, leaves the LAN mode without an address.
    fresh.network.addresses = {V4(127, 0, 0, 1)};
  fresh.session.options.network_mode = c.mode;
  fresh.session.options.custom_domain = c.domain;
    Result<std::string> address = ChooseServerAddress(fresh.session, kInstallDir);
    ASSERT_FALSE(address) << c.mode;
    EXPECT_EQ(address.error().message(), c.want);
    // The rows and the telemetry fact both come from Preset, which is reached only with an address
    // in hand. A failure must therefore print nothing and leave the fact at "pending".
    EXPECT_EQ(fresh.console.out(), "") << c.mode;
    EXPECT_EQ(ConfigIP(fresh), "pending") << c.mode;
  }
}

// Every answer to the menu and to the confirmation, with what is shown,
// what comes back and what the telemetry is told.
TEST(ServerAddressTest, MenuDialogue) {
  // Cases name only the fields they need, and these must be given in the order declared here. The
  // defaults describe a dialogue that settles nothing: the fact stays "pending" and no public
  // request is made. That last number is compared in each case, the address queries only when a
  // case sets them.
  struct Case {
    std::string name;
    std::string input;
    std::string want;  // the address, or "error:" and the message
    std::string out;
    std::string config_ip = "pending";
    std::string mode;
    std::optional<std::string> read_error;  // after the input, instead of EOF
    std::optional<FakeReply> public_reply;  // from the first endpoint; none refuses
    std::vector<IpBytes> addresses;
    int address_queries = -1;  // -1: not counted
    size_t public_requests = 0;
  };
  // Stops at the prompt, since the cases go on to pick different entries; the text for one address
  // already includes the pick.
  const std::string two = Listing({"192.168.1.20", "10.8.0.2"}) + kPickPrompt;
  const std::string one = Listing({"192.168.1.20"}) + kPickPrompt + "\n已选择IP: 192.168.1.20\n";
  // The long confirmation case goes through the menu five times: "n", an empty line, "yes" and " y
  // x" each lead back, and " y " finally accepts. Three of the passes choose the cloud, hence
  // three public requests. When input ends at the confirmation it counts as "n", so the menu
  // appears once more and its own read returns EOF.
  const Case cases[] = {
      {.name = "a local address, trimmed choice",
       .input = " 2 \n2\ny\n",
       .want = "10.8.0.2",
       .out = kAsk + two + "\n已选择IP: 10.8.0.2\n" + Settings("10.8.0.2"),
       .config_ip = "10.8.0.2",
       .addresses = {V4(192, 168, 1, 20), V4(10, 8, 0, 2)}},
      {.name = "invalid answers show the menu again",
       .input = "12\na\n\n \n4\n0\nqq\n１\nQ\n",
       .want = "error:用户取消安装",
       .out = [] {
         // Nine lines are fed in. Eight are refused, among them the full-width digit, and each
         // refusal brings the whole menu back. The ninth, a capital Q, is accepted as q and
         // cancels, so the last menu has no refusal after it.
         std::string want;
         for (int i = 0; i < 8; ++i) want += kAsk + kInvalidOption;
         return want + kAsk;
       }()},
      {.name = "input ending at the menu", .input = "", .want = "error:EOF", .out = kAsk},
      {.name = "a read error at the menu",
       .input = "",
       .want = "error:句柄无效。",
       .out = kAsk,
       .read_error = "句柄无效。"},
      {.name = "the mode is compared exactly",
       .input = "",
       .want = "error:EOF",
       .out = kAsk,
       .mode = " lan",
       .addresses = {V4(192, 168, 1, 20)}},
      {.name = "the cloud without network: the error, then the menu",
       .input = "1\nq\n",
       .want = "error:用户取消安装",
       .out = kAsk + Red("无法获取公网IP，请检查网络连接") + kAsk,
       .public_requests = 4},
      {.name = "the cloud confirmed",
       .input = "1\nY\n",
       .want = "203.0.113.7",
       .out = kAsk + Settings("203.0.113.7"),
       .config_ip = "203.0.113.7",
       .public_reply = FakeReply{200, "203.0.113.7\n"},
       .public_requests = 1},
      {.name = "a confirmation other than yes or q starts afresh",
       // n, an empty line, "yes", " y x": each back to the menu without a word.
       .input = "1\nn\n2\n1\n\n3\nlocalhost\nyes\n1\n y x\n1\n y \n",
       .want = "203.0.113.7",
       .out = kAsk + Settings("203.0.113.7") + kAsk + one + Settings("192.168.1.20") + kAsk + kHostPrompt +
              Settings("localhost") + kAsk + Settings("203.0.113.7") + kAsk + Settings("203.0.113.7"),
       .config_ip = "203.0.113.7",
       .public_reply = FakeReply{200, "203.0.113.7"},
       .addresses = {V4(192, 168, 1, 20)},
       .public_requests = 3},
      {.name = "q at the confirmation cancels",
       .input = "1\n Q \n",
       .want = "error:用户取消安装",
       .out = kAsk + Settings("203.0.113.7"),
       .public_reply = FakeReply{200, "203.0.113.7"},
       .public_requests = 1},
      {.name = "input ending at the confirmation: the menu, then its error",
       .input = "1\n",
       .want = "error:EOF",
       .out = kAsk + Settings("203.0.113.7") + kAsk,
       .public_reply = FakeReply{200, "203.0.113.7"},
       .public_requests = 1},
      {.name = "a last line without a line feed is still an answer",
       .input = "1\ny",
       .want = "203.0.113.7",
       .out = kAsk + Settings("203.0.113.7"),
       .config_ip = "203.0.113.7",
       .public_reply = FakeReply{200, "203.0.113.7"},
       .public_requests = 1},
      {.name = "each pass asks afresh",
       .input = "2\n1\nn\n2\n2\ny\n",
       .want = "10.8.0.2",
       .out = kAsk + two + "\n已选择IP: 192.168.1.20\n" + Settings("192.168.1.20") + kAsk + two +
              "\n已选择IP: 10.8.0.2\n" + Settings("10.8.0.2"),
       .config_ip = "10.8.0.2",
       .addresses = {V4(192, 168, 1, 20), V4(10, 8, 0, 2)},
       .address_queries = 2},
      {.name = "choice errors show in red and the menu comes back",
       // No local address; input ending inside a choice; a cancelled custom host.
       .input = "2\n3\nbad_host\nn\n3\n",
       .want = "error:EOF",
       .out = kAsk + Red("未找到可用的本地IP地址") + kAsk + kHostPrompt + Red("无效的域名或IP，请重试") +
              kRetryPrompt + Red("用户取消自定义域名或IP配置") + kAsk + kHostPrompt + Red("EOF") + kAsk},
  };
  for (const Case& c : cases) {
    AddressRun run;
    // Has to come before the call: the recorder must exist when the address is confirmed, or
    // ConfigIP would report that there is none.
    run.OpenTelemetry();
    run.session.options.network_mode = c.mode;
    if (c.public_reply) run.http.Reply(kEndpoints[0], *c.public_reply);
    run.network.addresses = c.addresses;
    run.network.resolvable = {"localhost"};
    run.console.FeedInput(c.input);
    if (c.read_error) run.console.FailReadsWith(*c.read_error);
    Result<std::string> address = ChooseServerAddress(run.session, kInstallDir);
    // Folds address and error into one string, so a single comparison covers both the outcome and
    // its text.
    EXPECT_EQ(address ? *address : "error:" + address.error().message(), c.want) << c.name;
    EXPECT_EQ(run.console.out(), c.out) << c.name;
    EXPECT_EQ(ConfigIP(run), c.config_ip) << c.name;
    EXPECT_EQ(run.http.sent().size(), c.public_requests) << c.name;
    if (c.address_queries >= 0) {
      // Two passes through the local choice mean two queries: the list is fetched anew each time,
      // not kept from the pass before.
      EXPECT_EQ(run.network.address_queries, c.address_queries) << c.name;
    }
  }
}

TEST(ServerAddressTest, InteractivePathHasNoSummaryRowsAndLogsEveryLine) {
  AddressRun run;
  run.OpenTelemetry();
  run.Endpoints({FakeReply{200, "203.0.113.7"}});
  run.console.FeedInput("1\ny\n");
  ASSERT_TRUE(ChooseServerAddress(run.session, kInstallDir));
  std::string logged;
  for (const LogEntry& entry : run.telemetry->Logs()) logged += entry.message;
  // The log messages joined together must equal the console text exactly, so a prompt printed past
  // the log would be noticed.
  EXPECT_EQ(logged, run.console.out());
  EXPECT_EQ(logged.find("网络模式"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Choosing a local address.

TEST(ServerAddressTest, SelectLocalAddressRefusesUntilAValidNumber) {
  AddressRun run;
  // The first input has eight lines: seven are refused and "+2" is accepted. Signs and leading
  // zeros are allowed, so "02" also means the second entry. "-0" is refused, and so is the
  // twenty-digit number, which does not fit 64 bits. When the input runs out, the read error ends
  // the loop.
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
    AddressRun fresh;
    fresh.network.addresses = {V4(192, 168, 1, 20), V4(10, 8, 0, 2)};
    fresh.console.FeedInput(c.input);
    Result<std::string> address = SelectLocalAddress(fresh.session);
    std::string want = Listing({"192.168.1.20", "10.8.0.2"}) + kPickPrompt;
    // A refusal repeats the prompt but not the list of addresses.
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

TEST(ServerAddressTest, SelectLocalAddressAsksEvenForOneAddress) {
  AddressRun run;
  run.network.addresses = {V4(192, 168, 1, 20)};
  // With one address, 2 is already out of range. The question is still put here, whereas the LAN
  // preset takes a single address without asking.
  run.console.FeedInput("2\n1\n");
  Result<std::string> address = SelectLocalAddress(run.session);
  ASSERT_TRUE(address);
  EXPECT_EQ(*address, "192.168.1.20");
  EXPECT_EQ(run.console.out(), Listing({"192.168.1.20"}) + kPickPrompt + kInvalidPick + kPickPrompt +
                                    "\n已选择IP: 192.168.1.20\n");
}

TEST(ServerAddressTest, SelectLocalAddressWithoutAddresses) {
  AddressRun run;
  // An answer is waiting, yet nothing may be printed: the empty list is noticed before the heading
  // and the prompt.
  run.console.FeedInput("1\n");
  Result<std::string> address = SelectLocalAddress(run.session);
  ASSERT_FALSE(address);
  EXPECT_EQ(address.error().message(), "未找到可用的本地IP地址");
  EXPECT_EQ(run.console.out(), "");
}

TEST(ServerAddressTest, SelectLocalAddressFromTheRouteProbe) {
  AddressRun run;
  // Loopback is filtered out, so the route's address becomes the sole entry and is picked by
  // number like any other.
  run.network.addresses = {V4(127, 0, 0, 1)};
  run.network.route = V4(10, 0, 0, 7);
  run.console.FeedInput("1\n");
  Result<std::string> address = SelectLocalAddress(run.session);
  ASSERT_TRUE(address);
  EXPECT_EQ(*address, "10.0.0.7");
}

// ---------------------------------------------------------------------------
// Typing a custom run.

TEST(ServerAddressTest, AskCustomHost) {
  AddressRun run;
  // A blank line leads straight back to the host prompt, while an invalid host first raises the
  // retry question. There " Y " counts as yes, but "yes" is not in the list and falls back to "n".
  // The end of input differs by place: at the host prompt it comes back as EOF, at the retry
  // question it reads as "n" and gives the cancellation message.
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
    AddressRun fresh;
    fresh.network.resolvable = {"localhost", "Orvanto.Example.INVALID"};
    fresh.console.FeedInput(c.input);
    Result<std::string> address = AskCustomHost(fresh.session);
    EXPECT_EQ(address ? *address : "error:" + address.error().message(), c.want) << c.name;
    EXPECT_EQ(fresh.console.out(), c.want_out) << c.name;
  }
}

TEST(ServerAddressTest, AskCustomHostDebugLine) {
  AddressRun run(/*debug=*/true);
  run.network.resolvable = {"localhost"};
  run.console.FeedInput("localhost\n");
  ASSERT_TRUE(AskCustomHost(run.session));
  EXPECT_EQ(Out(run), kHostPrompt + DebugLine("验证域名/IP成功: localhost"));
}

TEST(ServerAddressTest, WithoutARecorderTheAddressIsStillChosen) {
  // OpenTelemetry is left out on purpose: recording the confirmed address must do no harm when
  // there is no recorder.
  AddressRun run;
  run.Endpoints({FakeReply{200, "203.0.113.7"}});
  run.console.FeedInput("1\ny\n");
  Result<std::string> address = ChooseServerAddress(run.session, kInstallDir);
  ASSERT_TRUE(address);
  EXPECT_EQ(*address, "203.0.113.7");
}

// Unattended, every question of the dialogue would be answered "y", which is
// neither a choice that can fail for good, a number nor a host: each part of
// the dialogue ends at once instead of asking again and again.
TEST(ServerAddressTest, UnattendedTheDialogueRefusesRatherThanAsks) {
  // The menu also needs the install directory, so a lambda without captures brings it to the same
  // pointer type as the other two functions.
  const struct {
    const char* name;
    Result<std::string> (*ask)(Session&);
  } cases[] = {
      {"menu", [](Session& s) { return ChooseServerAddress(s, kInstallDir); }},
      {"local addresses", SelectLocalAddress},
      {"custom host", AskCustomHost},
  };
  for (const auto& c : cases) {
    FakeRun unattended(false, true);
    unattended.settings.public_ip_endpoints = kEndpoints;  // none answers
    unattended.network.addresses = {V4(192, 168, 1, 10), V4(10, 0, 0, 7)};
    // Makes "y" a valid host, so a custom host question answered with "y" would succeed. Only the
    // early refusal yields the expected error, and the two addresses above likewise rule out the
    // error for an empty list.
    unattended.network.resolvable = {"y"};
    Result<std::string> address = c.ask(unattended.session);
    // The message dereferences the result, which is fine here: it is evaluated only when the
    // assertion fails, that is, when there is an address.
    ASSERT_FALSE(address) << c.name << ": " << *address;
    EXPECT_EQ(address.error().message(), kUnattendedDialogueMessage) << c.name;
    EXPECT_EQ(unattended.console.out(), "") << c.name;
    EXPECT_TRUE(unattended.http.sent().empty()) << c.name;
  }
}

}  // namespace
}  // namespace orvanto
