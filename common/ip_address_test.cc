/*
 * Table tests for the address parsers, the text forms and the rules built on them. The tests share
 * no state. V4 and V6 build raw interface bytes for the IpText and LocalIpsFrom cases, and V6
 * itself relies on ParseIpv6, so a fault there can show up in those tests as well. Most tables
 * pair an input with its wanted result and run every row through one loop.
 */
#include "common/ip_address.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvanto {
namespace {

using Strings = std::vector<std::string>;

IpBytes V4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) { return {a, b, c, d}; }

// Uses EXPECT because a fatal ASSERT cannot stand in a function that returns a value. On a parse
// failure the test is marked failed and goes on with empty bytes.
IpBytes V6(const std::string& text) {
  const std::optional<Ipv6Address> parsed = ParseIpv6(text);
  EXPECT_TRUE(parsed) << text;
  return parsed ? IpBytes(parsed->begin(), parsed->end()) : IpBytes();
}

TEST(IsValidIpTest, Table) {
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
  // The brackets in the failure text make leading and trailing white space visible.
  for (const Case& c : cases) EXPECT_EQ(IsValidIp(c.text), c.want) << "[" << c.text << "]";
}

// An accepted row is parsed and then written back with IpText, so it checks both directions. The
// result can differ from the input: "1:2:3:4:5:6:7::" comes back with a final 0, because a single
// zero group is not shortened, and a mapped address comes back as a dotted quad. In
// "1:0:0:2:0:0:0:3" the run of three zero groups wins over the run of two.
TEST(ParseIpv6Test, Table) {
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
    const std::optional<Ipv6Address> parsed = ParseIpv6(c.text);
    if (c.want.empty()) {
      EXPECT_FALSE(parsed) << c.text;
      continue;
    }
    // Has to be fatal, as the next line dereferences the result; rows after a failing one are then
    // not run.
    ASSERT_TRUE(parsed) << c.text;
    EXPECT_EQ(IpText(IpBytes(parsed->begin(), parsed->end())), c.want) << c.text;
  }
}

// IsValidIp answers only yes or no, so the order of the bytes is checked here, together with the
// limit between 255 and 256.
TEST(ParseIpv4Test, FieldsInOrder) {
  EXPECT_EQ(ParseIpv4("203.0.113.9"), (Ipv4Address{203, 0, 113, 9}));
  EXPECT_EQ(ParseIpv4("0.10.100.255"), (Ipv4Address{0, 10, 100, 255}));
  EXPECT_EQ(ParseIpv4("0.10.100.256"), std::nullopt);
}

TEST(IpTextTest, Table) {
  EXPECT_EQ(IpText(V4(192, 168, 1, 20)), "192.168.1.20");
  EXPECT_EQ(IpText(V4(0, 0, 0, 0)), "0.0.0.0");
  EXPECT_EQ(IpText(V4(255, 255, 255, 255)), "255.255.255.255");
  EXPECT_EQ(IpText(V6("::ffff:10.8.0.2")), "10.8.0.2");
  // The groups are fe80, three zeros, abcd, two zeros and 1. Only the longer run becomes "::", and
  // the other is written out.
  EXPECT_EQ(IpText(V6("fe80::abcd:0:0:1")), "fe80::abcd:0:0:1");
  // Each zero group stands alone, so nothing is shortened.
  EXPECT_EQ(IpText(V6("1:0:2:0:3:0:4:0")), "1:0:2:0:3:0:4:0");
  // Lengths other than 4 and 16 give empty text, not an error.
  EXPECT_EQ(IpText({}), "");
  EXPECT_EQ(IpText(IpBytes{1, 2, 3}), "");
}

// The row of five 63-letter labels is 319 characters long with its dots and still matches: the
// length limit applies to each label, not to the whole name. Names made of digits alone match as
// well, so a match does not rule out a malformed IPv4 address such as "10.0.0".
TEST(HostNamePatternTest, Table) {
  // The longest label that is accepted and the shortest one that is refused for its length.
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
  for (const Case& c : cases) EXPECT_EQ(MatchesHostNamePattern(c.text), c.want) << "[" << c.text << "]";
}

// Spaces stand only between entries, so a single address has none.
TEST(IpListTextTest, Brackets) {
  EXPECT_EQ(IpListText({}), "[]");
  EXPECT_EQ(IpListText({"192.168.1.20"}), "[192.168.1.20]");
  EXPECT_EQ(IpListText({"192.168.1.20", "10.8.0.2"}), "[192.168.1.20 10.8.0.2]");
}

TEST(LocalIpsFromTest, Table) {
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
  // Compares whole lists, so a wrong order fails just like a missing or repeated address.
  for (const Case& c : cases) EXPECT_EQ(LocalIpsFrom(c.addresses), c.want) << c.name;
}

}  // namespace
}  // namespace orvanto
