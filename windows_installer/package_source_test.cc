#include "windows_installer/package_source.h"

#include <gtest/gtest.h>

#include <functional>

#include "windows_installer/testing/fake_run.h"

namespace orvanto {
namespace {

constexpr char kTempDir[] = "C:\\Temp";
// The temporary package's first name on the fakes.
constexpr char kTemp[] = "C:\\Temp\\orvanto-installer-package-4242-a0a1a2a3.zip";
constexpr char kNodes[] = "a|http://a.invalid/|甲|;cdn|http://cdn.invalid/|腾讯云CDN|";
const std::string kYellow = "\033[93m", kGreen = "\033[92m", kRed = "\033[91m", kReset = "\033[0m";

// A run whose settings pin the digest of "published" and list nodes that
// would answer, so that a request to any of them shows.
struct SourceRun : FakeRun {
  explicit SourceRun(std::string package) {
    settings.package_file = "p.zip";
    settings.download_nodes = kNodes;
    settings.default_node_url = "http://default.invalid/";
    settings.package_sha256 = FakeDigest("published");
    session.options.package = std::move(package);
    session.pacing.retry_pause = std::chrono::milliseconds(0);
    files.AddDir("C:\\Temp");
    for (const char* url : {"http://a.invalid/", "http://cdn.invalid/", "http://a.invalid/p.zip",
                            "http://cdn.invalid/p.zip", "http://default.invalid/p.zip"})
      http.Reply(url, {.body = "published"});
  }

  std::string ReadAll(RandomAccessFile& file) {
    std::string bytes(file.Size(), '\0');
    EXPECT_FALSE(ReadFullAt(file, 0, bytes.data(), bytes.size()));
    return bytes;
  }
};

// The file is found where the administrator means it, said in one line,
// read as it is and left as it was: nothing else is asked of the network.
TEST(LocalPackageTest, ANamedFileIsCheckedAndLeftAlone) {
  struct Case {
    std::string named, current_dir, opened;
  } cases[] = {
      {"D:\\pkgs\\p.zip", "C:\\", "D:\\pkgs\\p.zip"},
      {"..\\pkgs\\.\\p.zip", "D:\\setup", "D:\\pkgs\\p.zip"},
      {"\\\\files\\share\\p.zip", "C:\\", "\\\\files\\share\\p.zip"},
  };
  for (const Case& c : cases) {
    SourceRun run(c.named);
    run.files.SetCurrentDir(c.current_dir);
    run.files.AddFile(c.opened, "published");
    Result<std::unique_ptr<RandomAccessFile>> package = ObtainPackage(run.session, kTempDir);
    ASSERT_TRUE(package) << c.named << ": " << package.error().message();
    EXPECT_EQ(run.ReadAll(**package), "published");
    EXPECT_EQ(run.console.out(), "使用本地安装包: " + c.opened + "\n");
    // What is unpacked is the copy that was hashed, held as a download is.
    EXPECT_EQ(run.files.held_files(), 1);
    EXPECT_EQ(run.files.Contents(kTemp), "published");
    package->reset();
    EXPECT_EQ(run.files.Contents(c.opened), "published");
    // Only the copy went, with its handle.
    EXPECT_EQ(run.files.removed(), std::vector<std::string>{kTemp});
    EXPECT_FALSE(run.files.Exists(kTemp));
    EXPECT_TRUE(run.http.sent().empty());
  }
}

TEST(LocalPackageTest, AFileThatIsNotThePublishedOneIsRefused) {
  SourceRun run("D:\\p.zip");
  run.files.AddFile("D:\\p.zip", "tampered");
  Result<std::unique_ptr<RandomAccessFile>> package = ObtainPackage(run.session, kTempDir);
  ASSERT_FALSE(package);
  EXPECT_EQ(package.error().message(),
            "安装包校验失败: SHA-256 应为 " + FakeDigest("published") + "，实际为 " + FakeDigest("tampered"));
  EXPECT_EQ(run.files.Contents("D:\\p.zip"), "tampered");
  EXPECT_TRUE(run.http.sent().empty());

  // A build that pins no digest takes the file as it is.
  run.settings.package_sha256 = "";
  EXPECT_TRUE(ObtainPackage(run.session, kTempDir));
}

TEST(LocalPackageTest, AFileThatCannotBeOpenedNamesItself) {
  SourceRun run("D:\\missing.zip");
  run.files.AddDir("D:\\folder.zip");
  for (const std::string named : {"D:\\missing.zip", "D:\\folder.zip"}) {
    run.session.options.package = named;
    Result<std::unique_ptr<RandomAccessFile>> package = ObtainPackage(run.session, kTempDir);
    ASSERT_FALSE(package);
    EXPECT_EQ(package.error().message().rfind("无法打开安装包 " + named + ": open " + named + ": ", 0), 0u)
        << package.error().message();
  }
  EXPECT_TRUE(run.http.sent().empty());
}

// The copy's disk is checked before a byte is copied, and a copy that cannot
// be written ends the step naming the copy; either way no copy is left and
// the named file is as it was.
TEST(LocalPackageTest, ACopyThatCannotBeMadeNamesTheCopy) {
  const std::string big(3 << 20, 'p');
  struct Case {
    std::string name;
    std::function<void(SourceRun&)> arrange;
    std::string reason;  // after "无法保存安装包 <copy>: "
  } cases[] = {
      {"space", [](SourceRun& r) { r.files.SetFreeSpace(kTempDir, 1000); },
       "磁盘空间不足，需要 3145728 字节，可用 1000 字节"},
      {"write", [](SourceRun& r) { r.files.FailWritesAfter(kTemp, 1 << 20); }, ""},
  };
  for (const Case& c : cases) {
    SourceRun run("D:\\p.zip");
    run.files.AddFile("D:\\p.zip", big);
    c.arrange(run);
    Result<std::unique_ptr<RandomAccessFile>> package = ObtainPackage(run.session, kTempDir);
    ASSERT_FALSE(package) << c.name;
    EXPECT_EQ(package.error().message().rfind(std::string("无法保存安装包 ") + kTemp + ": " + c.reason, 0), 0u)
        << c.name << ": " << package.error().message();
    EXPECT_EQ(run.files.held_files(), 0) << c.name;
    EXPECT_FALSE(run.files.Exists(kTemp)) << c.name;
    EXPECT_EQ(run.files.Contents("D:\\p.zip"), big) << c.name;
  }
}

// The one address, in any letter case, with a node's retries and check but
// no probe and nothing to fall back on.
TEST(AddressPackageTest, OnlyTheNamedAddressIsAsked) {
  SourceRun run("HTTP://mirror.invalid/pkgs/p.zip");
  run.http.Reply("http://mirror.invalid/pkgs/p.zip", {.body = "published"});
  Result<std::unique_ptr<RandomAccessFile>> package = ObtainPackage(run.session, kTempDir);
  ASSERT_TRUE(package) << package.error().message();
  EXPECT_EQ(run.ReadAll(**package), "published");
  EXPECT_EQ(run.console.out(), "正在下载 Orvanto...\n" + kYellow + "尝试从 [http://mirror.invalid/pkgs/p.zip] 下载..." +
                                   kReset + "\n\n\n" + kGreen + "下载完成" + kReset + "\n" + kGreen +
                                   "从 [http://mirror.invalid/pkgs/p.zip] 下载成功" + kReset + "\n");
  const auto sent = run.http.sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].request.method, "GET");
  EXPECT_EQ(sent[0].request.url, "http://mirror.invalid/pkgs/p.zip");
  // Downloaded, it is the temporary package, which goes with its handle.
  EXPECT_EQ(run.files.held_files(), 1);
  package->reset();
  EXPECT_EQ(run.files.held_files(), 0);
  EXPECT_FALSE(run.files.Exists(kTemp));
}

TEST(AddressPackageTest, ThreeFailedAttemptsEndTheDownload) {
  SourceRun run("https://mirror.invalid/p.zip");
  run.http.ReplyInTurn("https://mirror.invalid/p.zip", {{.status = 503}, {.body = "tampered"}, {.status = 404}});
  Result<std::unique_ptr<RandomAccessFile>> package = ObtainPackage(run.session, kTempDir);
  ASSERT_FALSE(package);
  EXPECT_EQ(package.error().message(), "无法从 https://mirror.invalid/p.zip 下载安装包，请检查地址和网络后再试");
  const std::string mismatch =
      "安装包校验失败: SHA-256 应为 " + FakeDigest("published") + "，实际为 " + FakeDigest("tampered");
  EXPECT_EQ(run.console.out(), "正在下载 Orvanto...\n" + kYellow + "尝试从 [https://mirror.invalid/p.zip] 下载..." +
                                   kReset + "\n" + kRed + "下载失败: 服务器返回: 503" + kReset + "\n重试第 2/3 次...\n" +
                                   kRed + "下载失败: " + mismatch + kReset + "\n重试第 3/3 次...\n" + kRed +
                                   "下载失败: 服务器返回: 404" + kReset + "\n");
  for (const auto& sent : run.http.sent()) EXPECT_EQ(sent.request.url, "https://mirror.invalid/p.zip");
  EXPECT_EQ(run.http.sent().size(), 3u);
  EXPECT_FALSE(run.files.Exists(kTemp));
}

TEST(AddressPackageTest, ACutTransferIsResumedFromTheSameAddress) {
  SourceRun run("http://mirror.invalid/p.zip");
  run.http.ReplyInTurn("http://mirror.invalid/p.zip",
                       {{.body = "publ", .content_length = 9, .read_error = Error("响应正文意外结束"),
                         .headers = {{"etag", "\"v1\""}}},
                        {.status = 206, .body = "ished", .content_length = 5,
                         .headers = {{"content-range", "bytes 4-8/9"}, {"etag", "\"v1\""}}}});
  Result<std::unique_ptr<RandomAccessFile>> package = ObtainPackage(run.session, kTempDir);
  ASSERT_TRUE(package) << run.console.out();
  EXPECT_EQ(run.ReadAll(**package), "published");
  const auto sent = run.http.sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].request.url, "http://mirror.invalid/p.zip");
  EXPECT_NE(std::find(sent[1].request.headers.begin(), sent[1].request.headers.end(),
                      std::pair<std::string, std::string>{"Range", "bytes=4-"}),
            sent[1].request.headers.end());
}

TEST(PackageSourceTest, WithoutThePackageOptionTheNodesAreProbed) {
  SourceRun run("");
  Result<std::unique_ptr<RandomAccessFile>> package = ObtainPackage(run.session, kTempDir);
  ASSERT_TRUE(package) << package.error().message();
  EXPECT_EQ(run.console.out().rfind("正在下载 Orvanto...\n正在选择离您最近的下载节点...\n", 0), 0u);
  EXPECT_EQ(run.http.sent().front().request.method, "HEAD");
}

// Whatever reaches the publisher's report (printed lines, the step's error,
// the run's last error) shows a UNC path without its server; the console and
// the run log show it whole.
TEST(LocalPackageTest, AUncServerIsShownButNotReported) {
  for (const std::string named : {"\\\\files\\share\\p.zip", "//files/share/missing.zip"}) {
    SourceRun run(named);
    run.files.AddFile("\\\\files\\share\\p.zip", "published");
    run.OpenTelemetry();
    Result<std::unique_ptr<RandomAccessFile>> package = ObtainPackage(run.session, kTempDir);
    const std::string absolute = named[0] == '/' ? "\\\\files\\share\\missing.zip" : named;
    EXPECT_EQ(run.console.out(), "使用本地安装包: " + absolute + "\n");
    const std::string error = package ? "" : package.error().message();
    run.session.RecordStep("下载Orvanto", package ? Status() : package.error(), std::chrono::milliseconds(1));
    run.session.FinishTelemetry(package ? "success" : "failed", error);

    std::string reported;
    for (const LogEntry& entry : run.telemetry->Logs()) reported += entry.message + "\n";
    EXPECT_EQ(reported.find("files"), std::string::npos) << reported;
    EXPECT_NE(reported.find("使用本地安装包: \\\\…\\share\\"), std::string::npos) << reported;
    const auto sent = run.http.sent();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back().request.method, "POST");
    EXPECT_EQ(sent.back().request.body.find("files"), std::string::npos) << sent.back().request.body;
    if (!package) {
      EXPECT_NE(error.find("files"), std::string::npos) << error;  // as the console shows it
      EXPECT_NE(sent.back().request.body.find("无法打开安装包 \\\\\\\\…\\\\share\\\\missing.zip"), std::string::npos)
          << sent.back().request.body;
    }
  }
}

// An address's query and fragment may carry a secret: every line and the
// error show "?…" in their place, on screen and in the report, while the
// request goes to the whole address.
TEST(AddressPackageTest, AQueryIsShownAsAnEllipsisAndRequestedWhole) {
  const std::string whole = "https://mirror.invalid/p.zip?token=s3cret#part";
  const std::string shown = "https://mirror.invalid/p.zip?…";
  for (const bool succeeds : {true, false}) {
    SourceRun run(whole);
    run.session.terminal.SetDebug(true);
    run.OpenTelemetry();
    // Unanswered, the client's error names the address it asked.
    if (succeeds) run.http.Reply(whole, {.body = "published"});
    Result<std::unique_ptr<RandomAccessFile>> package = ObtainPackage(run.session, kTempDir);
    ASSERT_EQ(bool(package), succeeds);
    for (const auto& sent : run.http.sent()) EXPECT_EQ(sent.request.url, whole);
    const std::string out = run.console.out();
    EXPECT_NE(out.find("尝试从 [" + shown + "] 下载..."), std::string::npos) << out;
    EXPECT_NE(out.find("下载URL: " + shown + "\033[0m\n"), std::string::npos) << out;
    if (succeeds) {
      EXPECT_NE(out.find("从 [" + shown + "] 下载成功"), std::string::npos) << out;
    } else {
      EXPECT_NE(out.find("Get \"" + shown + "\": 无法连接到服务器"), std::string::npos) << out;
      EXPECT_EQ(package.error().message(), "无法从 " + shown + " 下载安装包，请检查地址和网络后再试");
    }
    EXPECT_EQ(out.find("s3cret"), std::string::npos) << out;
    for (const LogEntry& entry : run.telemetry->Logs())
      EXPECT_EQ(entry.message.find("s3cret"), std::string::npos) << entry.message;
  }
}

}  // namespace
}  // namespace orvanto
