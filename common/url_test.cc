#include "common/url.h"

#include <gtest/gtest.h>

#include <string>

namespace orvanto {
namespace {

// What a node address is written back as, seen through a package on it.
TEST(NodeAddressTest, WritesTheUsualForm) {
  const struct {
    std::string in;
    std::string want;
  } cases[] = {
      {"https://api.example.com", "https://api.example.com"},
      {"HTTPS://Api.Example.com/A", "https://Api.Example.com/A"},
      {"http://user:p%40ss@host:8080/p", "http://user:p%40ss@host:8080/p"},
      {"HTTP://us%3Aer:p%40ss@[::1]:8443/a%20b/c", "http://us%3Aer:p%40ss@[::1]:8443/a%20b/c"},
      // Name and password are escaped each on its own.
      {"http://a@b:c:d@h/", "http://a%40b:c%3Ad@h"},
      {"http://[2001:db8::1]:8080/x", "http://[2001:db8::1]:8080/x"},
      {"http://[::ffff:192.0.2.1]/", "http://[::ffff:192.0.2.1]"},
      {"http://%E4%B8%AD.example/", "http://%E4%B8%AD.example"},
      {"http://中.example", "http://%E4%B8%AD.example"},
      {"file:///etc/hosts", "file:///etc/hosts"},
      {"mailto:someone@example.com", "mailto:someone@example.com"},
      {"//cdn.example.com/p", "//cdn.example.com/p"},
      {"a/b:c", "a/b:c"},
      {"/", ""},
      // A spelling the default would not choose is kept when it is valid.
      {"http://x/a%2Fb/%41(c)", "http://x/a%2Fb/%41(c)"},
      // What a path must escape is escaped.
      {"http://x/a b/中", "http://x/a%20b/%E4%B8%AD"},
      {"http://x:/", "http://x:"},
      // Escaping afresh decodes "%3A" and "%2F"; such a path is written so
      // that it does not read back as a scheme or an authority.
      {"a%3Ab c", "./a:b%20c"},
      {"http:%2F%2Fx y", "http:/.//x%20y"},
  };
  for (const auto& c : cases) {
    Result<NodeAddress> node = ParseNodeAddress(c.in);
    ASSERT_TRUE(node.ok()) << c.in << ": " << node.error().message();
    EXPECT_EQ(node->PackageAddress("p.zip"), c.want + "/p.zip") << c.in;
  }
}

TEST(NodeAddressTest, RefusesMalformedText) {
  const std::string cases[] = {
      "http://x/\x01",
      "http://x/\x7f",
      "http://x/a\nb",
      "http://x/%zz",
      "http://x/%4",
      "http://x/a#%g0",
      "://x",
      "1http://x/",
      "127.0.0.1:8080",
      "http://exa mple.com/",
      "http://a<b/",
      "http://%41/",
      "http://x:80a/",
      "http://x:port/",
      "http://a:b:80/",
      "http://[::1/",
      "http://[::1]x/",
      "http://[::g]/",
      "http://[1.2.3.4]/",
      "http://[1::2::3]/",
      "http://[fe80::1%en0]/",
      "http://us er@x/",
      "http://u%zz@x/",
      // Literals are IPv6 addresses as the installer reads them everywhere:
      // no zone, no future forms.
      "http://[fe80::1%25eth0]/",
      "http://[v1.x]/",
  };
  for (const auto& c : cases) {
    Result<NodeAddress> node = ParseNodeAddress(c);
    ASSERT_FALSE(node.ok()) << c;
    EXPECT_TRUE(node.error().message().starts_with("无法解析地址 ")) << node.error().message();
    // The same reading decides the API base.
    EXPECT_EQ(JoinApiUrl(c, "/api/version"), "") << c;
  }
}

TEST(NodeAddressTest, ErrorNamesTheText) {
  const struct {
    std::string in;
    std::string want;
  } cases[] = {
      {"http://x:abc/", "无法解析地址 \"http://x:abc/\": 主机后的端口无效 \":abc\""},
      {"http://bad url/", "无法解析地址 \"http://bad url/\": 主机名含有无效字符 \" \""},
      {"", "下载节点地址为空"},
      {" \t", "下载节点地址为空"},
      // A package named after these would not be in the path.
      {"http://x/dl?token=1", "下载节点地址不能含有查询或片段 \"http://x/dl?token=1\""},
      {"http://x/dl#", "下载节点地址不能含有查询或片段 \"http://x/dl#\""},
  };
  for (const auto& c : cases) {
    Result<NodeAddress> node = ParseNodeAddress(c.in);
    ASSERT_FALSE(node.ok()) << c.in;
    EXPECT_EQ(node.error().message(), c.want);
  }
}

TEST(NodeAddressTest, NamesEachPackageFromOneReading) {
  Result<NodeAddress> node = ParseNodeAddress("https://dl.example.com/files/v2///");
  ASSERT_TRUE(node.ok()) << node.error().message();
  EXPECT_EQ(node->PackageAddress("orvanto.zip"), "https://dl.example.com/files/v2/orvanto.zip");
  EXPECT_EQ(node->PackageAddress("C:\\Temp\\other pkg.zip"), "https://dl.example.com/files/v2/other%20pkg.zip");

  // A path that needed escaping is spelled afresh with the package in it,
  // as a whole, so the package name's escapes follow the path's rules.
  Result<NodeAddress> spaced = ParseNodeAddress("http://x/a b/%41");
  ASSERT_TRUE(spaced.ok()) << spaced.error().message();
  EXPECT_EQ(spaced->PackageAddress("c;d,e.zip"), "http://x/a%20b/A/c;d,e.zip");
  EXPECT_EQ(spaced->PackageAddress("c?d.zip"), "http://x/a%20b/A/c%3Fd.zip");
}

TEST(PackageAddressTest, EscapesEverythingASegmentCannotHold) {
  const struct {
    std::string in;
    std::string want;
  } cases[] = {
      {"AZaz09-_.~$&+:=@", "AZaz09-_.~$&+:=@"},
      {"a b?d#e;f,g%h", "a%20b%3Fd%23e%3Bf%2Cg%25h"},
      {"!'()*\"", "%21%27%28%29%2A%22"},
      {"é中", "%C3%A9%E4%B8%AD"},
      {"\x01\x7f", "%01%7F"},
  };
  Result<NodeAddress> node = ParseNodeAddress("https://dl.example.com");
  ASSERT_TRUE(node.ok());
  for (const auto& c : cases) {
    EXPECT_EQ(node->PackageAddress(c.in), "https://dl.example.com/" + c.want) << c.in;
  }
}

TEST(JoinAPIURLTest, FormsTheEndpointAddress) {
  const struct {
    std::string base;
    std::string path;
    std::string want;
  } cases[] = {
      {"https://api.example.com", "/api/version", "https://api.example.com/api/version"},
      {"https://api.example.com///", "api/version", "https://api.example.com/api/version"},
      {"https://api.example.com/", "///api/version", "https://api.example.com/api/version"},
      {" \thttps://api.example.com\n", "  /api/version ", "https://api.example.com/api/version"},
      {"HTTPS://API.example.com", "/api/version", "https://API.example.com/api/version"},
      // The base keeps only scheme, user information, host and port.
      {"https://api.example.com/prefix/v1/", "/api/version", "https://api.example.com/api/version"},
      {"https://api.example.com/p?x=1#y", "/api/version", "https://api.example.com/api/version"},
      {"https://user:secret@api.example.com:8443/base", "/api/version",
       "https://user:secret@api.example.com:8443/api/version"},
      {"http://[2001:db8::1]:8080", "/api/version", "http://[2001:db8::1]:8080/api/version"},
      // Leading slashes never turn the path into an authority.
      {"https://x.example", "//evil.example/api", "https://x.example/evil.example/api"},
      {"https://x.example", "/api/./a/../version", "https://x.example/api/version"},
      {"https://x.example", "/../../api/version", "https://x.example/api/version"},
      {"https://x.example", "/api/公告 1", "https://x.example/api/%E5%85%AC%E5%91%8A%201"},
      {"https://x.example", "/api/a%2Fb", "https://x.example/api/a%2Fb"},
      {"https://x.example", "/api/telemetry?lang=zh#top", "https://x.example/api/telemetry?lang=zh#top"},
      {"http://x", "/a%20b/c?x=1&y=%zz#top%21", "http://x/a%20b/c?x=1&y=%zz#top%21"},
      {"http://x", "/a#b c", "http://x/a#b%20c"},
      {"http://x", "/p?", "http://x/p?"},
      {"http://x", "/p#", "http://x/p"},
      // Dot segments as RFC 3986 section 5.2.4 removes them; the query and
      // fragment keep theirs.
      {"http://a", "/a/b/c/./../../g", "http://a/a/g"},
      {"http://a", "mid/content=5/../6", "http://a/mid/6"},
      {"http://a", "/b/c/g;x=1/../y", "http://a/b/c/y"},
      {"http://a", "/b/c/g./..g/.", "http://a/b/c/g./..g/"},
      {"http://a", "/b/c/g?y/./x", "http://a/b/c/g?y/./x"},
      {"http://a", "/b/c/g#s/../x", "http://a/b/c/g#s/../x"},
      {"http://a", "/%2E%2E/g", "http://a/%2E%2E/g"},
      {"api.example.com", ".//api", "/.//api"},
      // No scheme and host: the endpoint path alone.
      {"api.example.com", "/api/version", "/api/version"},
      {"/", "/api/version", "/api/version"},
      // Blank or unparsable input gives the empty text.
      {"", "/api/version", ""},
      {" \t ", "/api/version", ""},
      {"https://x.example", "", ""},
      {"https://x.example", "  ", ""},
      {"127.0.0.1:8080", "/api/version", ""},
      {"https://x.example:port", "/api/version", ""},
      {"https://x.example", "/api/%zz", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(JoinApiUrl(c.base, c.path), c.want) << "base " << c.base << ", path " << c.path;
  }
}

TEST(BuildDownloadURLTest, FormsThePackageAddress) {
  const struct {
    std::string node;
    std::string file;
    std::string want;
  } cases[] = {
      {"https://dl.example.com", "orvanto.zip", "https://dl.example.com/orvanto.zip"},
      {"https://dl.example.com///", "orvanto.zip", "https://dl.example.com/orvanto.zip"},
      {"https://dl.example.com/files/v2/", "orvanto.zip", "https://dl.example.com/files/v2/orvanto.zip"},
      {"https://dl.example.com", "server pkg.zip", "https://dl.example.com/server%20pkg.zip"},
      {"https://dl.example.com", "服务端.zip", "https://dl.example.com/%E6%9C%8D%E5%8A%A1%E7%AB%AF.zip"},
      {"https://dl.example.com", "a?b#c%d;e,f.zip", "https://dl.example.com/a%3Fb%23c%25d%3Be%2Cf.zip"},
      {"https://dl.example.com", "$&+:=@-_.~!.zip", "https://dl.example.com/$&+:=@-_.~%21.zip"},
      {"http://u:p@[::1]:8080", "p.zip", "http://u:p@[::1]:8080/p.zip"},
      // Only the last path element names the package.
      {"https://dl.example.com", "builds/2.0/orvanto.zip", "https://dl.example.com/orvanto.zip"},
      {"https://dl.example.com", "C:\\Temp\\orvanto.zip\\", "https://dl.example.com/orvanto.zip"},
      {"https://dl.example.com", "D:orvanto.zip", "https://dl.example.com/orvanto.zip"},
      {"https://dl.example.com", "/", "https://dl.example.com/%5C"},
  };
  for (const auto& c : cases) {
    Result<std::string> got = BuildDownloadUrl(c.node, c.file);
    ASSERT_TRUE(got.ok()) << c.node << " + " << c.file << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.node << " + " << c.file;
  }
}

TEST(BuildDownloadURLTest, ReportsWhatIsWrong) {
  const struct {
    std::string node;
    std::string file;
    std::string want;
  } cases[] = {
      {"", "", "下载节点地址为空"},
      {" \t", "orvanto.zip", "下载节点地址为空"},
      {"https://dl.example.com", "\u3000 ", "下载文件名为空"},
      {"https://dl example.com", "orvanto.zip",
       "下载地址无效: 无法解析地址 \"https://dl example.com/orvanto.zip\": 主机名含有无效字符 \" \""},
      // Only trailing slashes are trimmed from the node address.
      {" https://dl.example.com", "orvanto.zip",
       "下载地址无效: 无法解析地址 \" https://dl.example.com/orvanto.zip\": 相对地址的第一段含有冒号"},
  };
  for (const auto& c : cases) {
    Result<std::string> got = BuildDownloadUrl(c.node, c.file);
    ASSERT_FALSE(got.ok()) << c.node << " + " << c.file;
    EXPECT_EQ(got.error().message(), c.want);
  }
  Result<std::string> wrapped = BuildDownloadUrl("http://x:y", "p.zip");
  ASSERT_FALSE(wrapped.ok());
  ASSERT_NE(wrapped.error().cause(), nullptr);
  EXPECT_EQ(wrapped.error().cause()->message(), "无法解析地址 \"http://x:y/p.zip\": 主机后的端口无效 \":y\"");
}

TEST(HttpAddressTest, ASchemeIsTwoCharactersOrMore) {
  const struct {
    std::string text;
    bool scheme;
  } cases[] = {
      {"http://h/p.zip", true}, {"ftp://h/p.zip", true}, {"file:C:\\p.zip", true}, {"a+b-c.d:x", true},
      {"C:\\p.zip", false},    {"c:/p.zip", false},      {"p.zip", false},         {"\\\\h\\s\\p.zip", false},
      {":x", false},            {"1a:x", false},          {"a b:x", false},         {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(HasUrlScheme(c.text), c.scheme) << c.text;
}

// Requested as a node address is written back: the scheme in lower case,
// the rest as given where that is a valid spelling.
TEST(HttpAddressTest, ReadsOnlyHttpAndHttpsWithoutUserInformation) {
  const struct {
    std::string text;
    std::string url;  // empty: refused
  } cases[] = {
      {"http://mirror.invalid/p.zip", "http://mirror.invalid/p.zip"},
      {"HTTPS://Mirror.invalid:8443/a/p.zip?x=1#f", "https://Mirror.invalid:8443/a/p.zip?x=1#f"},
      {"http://mirror.invalid/p@2.zip", "http://mirror.invalid/p@2.zip"},
      {"http://mirror.invalid/a b.zip", "http://mirror.invalid/a%20b.zip"},
      {"http://user:secret@mirror.invalid/p.zip", ""},
      {"https://user@mirror.invalid/p.zip", ""},
      {"http://@mirror.invalid/p.zip", ""},
      {"ftp://mirror.invalid/p.zip", ""},
      {"file:///C:/p.zip", ""},
      {"http:p.zip", ""},
      {"http:\\\\mirror\\p.zip", ""},
      {"http://mirror invalid/p.zip", ""},
      {"http://mirror.invalid/%zz", ""},
      {"C:\\p.zip", ""},
  };
  for (const auto& c : cases) {
    Result<HttpAddress> got = ParseHttpAddress(c.text);
    EXPECT_EQ(got ? got->url : "", c.url) << c.text;
  }
}

}  // namespace
}  // namespace orvanto
