#include "common/url.h"

#include <gtest/gtest.h>

#include <string>

namespace orvanto {
namespace {

TEST(ParseUrlTest, WritesTheUsualForm) {
  const struct {
    std::string in;
    std::string want;
  } cases[] = {
      {"https://api.example.com", "https://api.example.com"},
      {"HTTPS://Api.Example.com/A", "https://Api.Example.com/A"},
      {"http://user:p%40ss@host:8080/p?q=1#f", "http://user:p%40ss@host:8080/p?q=1#f"},
      {"http://[2001:db8::1]:8080/x", "http://[2001:db8::1]:8080/x"},
      {"http://[fe80::1%25eth0]/", "http://[fe80::1%25eth0]/"},
      {"http://[::ffff:192.0.2.1]/", "http://[::ffff:192.0.2.1]/"},
      {"file:///etc/hosts", "file:///etc/hosts"},
      {"mailto:someone@example.com", "mailto:someone@example.com"},
      {"//cdn.example.com/p", "//cdn.example.com/p"},
      {"a/b:c", "a/b:c"},
      // A spelling the default would not choose is kept when it is valid.
      {"http://x/a%2Fb/%41(c)", "http://x/a%2Fb/%41(c)"},
      // What a path must escape is escaped.
      {"http://x/a b/中?k=v", "http://x/a%20b/%E4%B8%AD?k=v"},
      {"http://x/a#b c", "http://x/a#b%20c"},
      {"http://x/p?", "http://x/p?"},
      {"http://x/p#", "http://x/p"},
      {"http://x:/", "http://x:/"},
  };
  for (const auto& c : cases) {
    Result<Url> url = ParseUrl(c.in);
    ASSERT_TRUE(url.ok()) << c.in << ": " << url.error().message();
    EXPECT_EQ(url->String(), c.want) << c.in;
  }
}

TEST(ParseUrlTest, SplitsTheParts) {
  Result<Url> url = ParseUrl("HTTP://us%3Aer:p%40ss@[::1]:8443/a%20b/c?x=1&y=%zz#top%21");
  ASSERT_TRUE(url.ok()) << url.error().message();
  EXPECT_EQ(url->Scheme, "http");
  ASSERT_TRUE(url->User.has_value());
  EXPECT_EQ(url->User->Username, "us:er");
  EXPECT_EQ(url->User->Password, "p@ss");
  EXPECT_EQ(url->Host, "[::1]:8443");
  EXPECT_EQ(url->Hostname(), "::1");
  EXPECT_EQ(url->Port(), "8443");
  EXPECT_EQ(url->Path, "/a b/c");
  EXPECT_EQ(url->RawQuery, "x=1&y=%zz");
  EXPECT_EQ(url->Fragment, "top!");
  EXPECT_EQ(url->RequestTarget(), "/a%20b/c?x=1&y=%zz");
}

TEST(ParseUrlTest, HostnamePortAndRequestTarget) {
  const struct {
    std::string in;
    std::string hostname;
    std::string port;
    std::string target;
  } cases[] = {
      {"https://example.com", "example.com", "", "/"},
      {"http://example.com:8080?a=b", "example.com", "8080", "/?a=b"},
      {"http://[2001:db8::7]/x", "2001:db8::7", "", "/x"},
      {"http://[fe80::1%25en0]:81/", "fe80::1%en0", "81", "/"},
      {"http://u:p@h:/", "h", "", "/"},
  };
  for (const auto& c : cases) {
    Result<Url> url = ParseUrl(c.in);
    ASSERT_TRUE(url.ok()) << c.in << ": " << url.error().message();
    EXPECT_EQ(url->Hostname(), c.hostname) << c.in;
    EXPECT_EQ(url->Port(), c.port) << c.in;
    EXPECT_EQ(url->RequestTarget(), c.target) << c.in;
  }
}

TEST(ParseUrlTest, RefusesMalformedText) {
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
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(ParseUrl(c).ok()) << c;
  }
}

TEST(ParseUrlTest, ErrorNamesTheText) {
  Result<Url> url = ParseUrl("http://x:abc/");
  ASSERT_FALSE(url.ok());
  EXPECT_EQ(url.error().message(), "无法解析地址 \"http://x:abc/\": 主机后的端口无效 \":abc\"");
}

// The examples of RFC 3986 section 5.4.
TEST(ResolveReferenceTest, FollowsRfc3986Examples) {
  const struct {
    std::string ref;
    std::string want;
  } cases[] = {
      {"g:h", "g:h"},
      {"g", "http://a/b/c/g"},
      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},
      {"//g", "http://g"},
      {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},
      {"#s", "http://a/b/c/d;p?q#s"},
      {"g?y#s", "http://a/b/c/g?y#s"},
      {";x", "http://a/b/c/;x"},
      {"", "http://a/b/c/d;p?q"},
      {".", "http://a/b/c/"},
      {"./", "http://a/b/c/"},
      {"..", "http://a/b/"},
      {"../g", "http://a/b/g"},
      {"../..", "http://a/"},
      {"../../g", "http://a/g"},
      {"../../../g", "http://a/g"},
      {"/./g", "http://a/g"},
      {"/../g", "http://a/g"},
      {"g.", "http://a/b/c/g."},
      {"..g", "http://a/b/c/..g"},
      {"./../g", "http://a/b/g"},
      {"g/./h", "http://a/b/c/g/h"},
      {"g/../h", "http://a/b/c/h"},
      {"g;x=1/../y", "http://a/b/c/y"},
      {"g?y/./x", "http://a/b/c/g?y/./x"},
      {"g#s/../x", "http://a/b/c/g#s/../x"},
      {"http:g", "http:g"},
  };
  Result<Url> base = ParseUrl("http://a/b/c/d;p?q");
  ASSERT_TRUE(base.ok());
  for (const auto& c : cases) {
    Result<Url> ref = ParseUrl(c.ref);
    ASSERT_TRUE(ref.ok()) << c.ref << ": " << ref.error().message();
    EXPECT_EQ(ResolveReference(*base, *ref).String(), c.want) << c.ref;
  }
}

TEST(PathEscapeTest, EscapesEverythingASegmentCannotHold) {
  const struct {
    std::string in;
    std::string want;
  } cases[] = {
      {"", ""},
      {"AZaz09-_.~$&+:=@", "AZaz09-_.~$&+:=@"},
      {"a b/c?d#e;f,g%h", "a%20b%2Fc%3Fd%23e%3Bf%2Cg%25h"},
      {"!'()*\"\\", "%21%27%28%29%2A%22%5C"},
      {"é中", "%C3%A9%E4%B8%AD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PathEscape(c.in), c.want) << c.in;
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
    EXPECT_EQ(JoinAPIURL(c.base, c.path), c.want) << "base " << c.base << ", path " << c.path;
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
    Result<std::string> got = BuildDownloadURL(c.node, c.file);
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
    Result<std::string> got = BuildDownloadURL(c.node, c.file);
    ASSERT_FALSE(got.ok()) << c.node << " + " << c.file;
    EXPECT_EQ(got.error().message(), c.want);
  }
  Result<std::string> wrapped = BuildDownloadURL("http://x:y", "p.zip");
  ASSERT_FALSE(wrapped.ok());
  ASSERT_NE(wrapped.error().cause(), nullptr);
  EXPECT_EQ(wrapped.error().cause()->message(), "无法解析地址 \"http://x:y/p.zip\": 主机后的端口无效 \":y\"");
}

}  // namespace
}  // namespace orvanto
