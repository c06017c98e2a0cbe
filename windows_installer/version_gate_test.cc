/*
 * Drives the version parser, the comparison and the whole gate against a fake run whose HTTP
 * replies are scripted and whose console output is captured. A gate test scripts its reply first,
 * then calls Check, which fills in the settings and runs CheckVersion, and afterwards reads the
 * status, the console or the recorded request. A Status that tests true holds an error and stops
 * the installation. The expected results assume that the running installer is 2.0.0, so raising
 * that version means revising the cases here.
 */
#include "windows_installer/version_gate.h"

#include <gtest/gtest.h>

#include <regex>

#include "base/strings.h"
#include "windows_installer/testing/fake_run.h"

namespace orvanto {
namespace {

const std::string kVersionUrl = std::string(kTestApiBase) + "/api/version";
// An array rather than a pointer, so that sizeof minus the final NUL gives the length in bytes for
// cutting this prefix off the output.
constexpr char kChecking[] = "\n\033[96m正在检查版本...\033[0m\n";

TEST(VersionTest, PartsCompareAsNumbers) {
  EXPECT_EQ(ParseVersionParts("2.0.0"), (std::vector<int64_t>{2, 0, 0}));
  EXPECT_EQ(ParseVersionParts(""), (std::vector<int64_t>{0}));
  EXPECT_EQ(ParseVersionParts("1..+3.-4"), (std::vector<int64_t>{1, 0, 3, -4}));
  EXPECT_EQ(ParseVersionParts("v2.1.0"), (std::vector<int64_t>{0, 1, 0}));
  EXPECT_EQ(ParseVersionParts("2.0.0-beta"), (std::vector<int64_t>{2, 0, 0}));
  // The leading space and the lone sign each make their part 0. 9223372036854775808 is one above
  // INT64_MAX and becomes 0 instead of being clamped.
  EXPECT_EQ(ParseVersionParts(" 2.+.9223372036854775808.9223372036854775807"),
            (std::vector<int64_t>{0, 0, 0, INT64_MAX}));

  struct Case {
    const char* a;
    const char* b;
    int want;
  } cases[] = {{"2.0.0", "2.0.0", 0},   {"2.0.0", "2.0", 0},     {"2.0.0", "2.0.1", -1},
               {"2.0.0", "2.1", -1},    {"2.0.0", "3", -1},      {"2.0.0", "2.0.0.1", -1},
               {"9.9.9", "10.0.0", -1}, {"2.0.0", "v2.1.0", 1},  {"2.0.0", "2.0.0-beta", 0},
               {"2.0.0", "1.99", 1}};
  for (const Case& c : cases) EXPECT_EQ(CompareVersions(c.a, c.b), c.want) << c.a << " vs " << c.b;
}

Status Check(FakeRun& run, std::string api_base = kTestApiBase) {
  run.settings.api_base = std::move(api_base);
  run.settings.shop_url = "https://shop.orvanto.invalid/%E4%B8%8B%E8%BD%BD";
  return CheckVersion(run.session);
}

TEST(CheckVersionTest, NewerVersionStopsWithFourLines) {
  // The padded entry needs trimming before the comparison: left as it is, " 2.0.1 " would parse as
  // 0.0.0 and look older.
  for (const char* reported : {"2.0.1", "2.1", "3", "2.0.0.1", " 2.0.1 "}) {
    FakeRun fresh;
    fresh.http.Reply(kVersionUrl, {.body = std::string(R"({"orvanto_windows_version":")") + reported + "\"}"});
    const Status status = Check(fresh);
    ASSERT_TRUE(status) << reported;
    EXPECT_EQ(status->message(), "当前版本不是最新版本");
    const std::string latest(TrimSpace(reported));
    EXPECT_EQ(fresh.console.out(),
              std::string(kChecking) + "\n\033[91m发现新版本！\033[0m\n" + "\033[93m当前版本: 2.0.0\n" +
                  "最新版本: " + latest + "\n" +
                  "\n请从 https://shop.orvanto.invalid/%E4%B8%8B%E8%BD%BD 获取最新版本的安装工具。\033[0m\n");
  }
}

TEST(CheckVersionTest, EverythingElseLetsTheInstallationGoOn) {
  struct Case {
    FakeReply reply;
  } cases[] = {
      {{.body = R"({"orvanto_windows_version":"2.0.0"})"}},
      {{.body = R"({"orvanto_windows_version":"2.0"})"}},
      {{.body = R"({"orvanto_windows_version":"1.9.9"})"}},
      {{.body = R"({"ORVANTO_WINDOWS_VERSION":"v2.1.0"})"}},
      {{.status = 500, .body = R"({"orvanto_windows_version":"9.0.0"})"}},
      {{.body = "<html><body>502</body></html>"}},
      {{.body = R"({"orvanto_windows_version":9})"}},
      {{.body = R"({"orvanto_windows_version":"   "})"}},
      {{.body = R"({"orvanto_windows_version":"9.0.0"})", .read_error = Error("unexpected EOF")}},
  };
  // Several replies name 9.0.0, which would stop the run if a failed status or a broken read were
  // ignored.
  for (const Case& c : cases) {
    FakeRun fresh;
    fresh.http.Reply(kVersionUrl, c.reply);
    EXPECT_FALSE(Check(fresh)) << c.reply.body;
    EXPECT_EQ(fresh.console.out(), kChecking) << c.reply.body;
  }
}

TEST(CheckVersionTest, RequestCarriesTheAgentAndTheLimit) {
  FakeRun run;
  run.http.Reply(kVersionUrl, {.body = R"({"orvanto_windows_version":"2.0.0"})"});
  // The extra slashes must be dropped, since the URL expected below has just one before the path.
  ASSERT_FALSE(Check(run, std::string(kTestApiBase) + "//"));
  const auto sent = run.http.sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].request.url, kVersionUrl);
  EXPECT_EQ(sent[0].request.method, "GET");
  EXPECT_EQ(sent[0].request.headers,
            (std::vector<std::pair<std::string, std::string>>{{"User-Agent", "Orvanto-Installer"}}));
  EXPECT_EQ(sent[0].options.timeout, std::chrono::seconds(10));
}

TEST(CheckVersionTest, FailedExchangeLeavesOnlyADebugLine) {
  // No reply scripted: the connection is refused.
  FakeRun run(/*debug=*/true);
  EXPECT_FALSE(Check(run));
  const std::string out = run.console.out();
  // Must be an ASSERT: with shorter output, the substr below would throw std::out_of_range.
  ASSERT_EQ(out.substr(0, sizeof kChecking - 1), kChecking);
  EXPECT_TRUE(std::regex_match(
      out.substr(sizeof kChecking - 1),
      std::regex("\n\033\\[97m\\[DEBUG\\] [-0-9]{10} [:0-9]{8} - 版本检查失败: Get "
                 "\"https://api\\.orvanto\\.invalid/api/version\": "
                 "无法连接到服务器 \\(WinHTTP 12029\\)\033\\[0m\n")))
      << out;

  FakeRun blank;
  EXPECT_FALSE(Check(blank, "  "));
  EXPECT_EQ(blank.console.out(), kChecking);
}

TEST(CheckVersionTest, DebugShowsBothVersions) {
  FakeRun run(/*debug=*/true);
  run.http.Reply(kVersionUrl, {.body = R"({"orvanto_windows_version":"1.0.0"})"});
  EXPECT_FALSE(Check(run));
  const std::string out = run.console.out();
  EXPECT_NE(out.find(" - 当前版本: 2.0.0\033[0m\n"), std::string::npos) << out;
  EXPECT_LT(out.find("当前版本: 2.0.0"), out.find(" - 最新版本: 1.0.0\033[0m\n"));
}

}  // namespace
}  // namespace orvanto
