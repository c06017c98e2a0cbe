/*
 * Runs the package download against fakes for the network, file system, free space, random source
 * and console, then compares what was sent, stored and printed. A test builds a FakeRun or
 * DownloadRun, sets replies and faults on it, and then calls the download functions through the
 * run's session. Attempts of one download share a held file and the bytes kept so far, so the
 * resume tests queue their replies in the order the requests will come. The temporary package
 * exists only while its HeldFile does, so its contents must be read before that pointer goes.
 */
#include "windows_installer/package_download.h"

#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <set>

#include "base/windows_path.h"

#include "windows_installer/testing/fake_run.h"

namespace orvanto {
namespace {

using std::chrono::milliseconds;

// The fake file system has this folder only after AddDir: DownloadRun adds it in its constructor,
// while a test on a plain FakeRun must add it itself or every name in it is refused.
constexpr char kTempDir[] = "C:\\Temp";
// The first name the fakes' process id (4242) and random bytes (a0 a1 a2 a3) give.
constexpr char kDest[] = "C:\\Temp\\orvanto-installer-package-4242-a0a1a2a3.zip";
const std::string kYellow = "\033[93m", kGreen = "\033[92m", kRed = "\033[91m", kReset = "\033[0m";

// Builds the 50 cells of the expected bar, so one cell stands for two percent. The caller gives
// the filled count itself, which keeps the rounding under test out of the helper.
std::string Bar(int filled) {
  std::string bar;
  for (int i = 0; i < 50; ++i) bar += i < filled ? "█" : "░";
  return bar;
}

// Cells are rounded down and figures to one decimal. 49 percent of 50 cells is 24.5 and fills 24,
// and 1 percent is half a cell and fills none, while a speed of 0.55 prints as 0.6. The percentage
// is passed in on its own and is not worked out from the two sizes.
TEST(ProgressTest, BarCellsAndFormat) {
  struct Case {
    int percent;
    double done, total, speed;
    std::string want;
  } cases[] = {
      {49, 1.0, 2.04, 0.55, "\r" + kYellow + "下载进度: [" + Bar(24) + "] 49%  (1.0MB/2.0MB)  0.6MB/s" + kReset},
      {100, 12.34, 12.34, 3.0, "\r" + kYellow + "下载进度: [" + Bar(50) + "] 100%  (12.3MB/12.3MB)  3.0MB/s" + kReset},
      {1, 0.0, 100.0, 0.0, "\r" + kYellow + "下载进度: [" + Bar(0) + "] 1%  (0.0MB/100.0MB)  0.0MB/s" + kReset},
  };
  for (const Case& c : cases) {
    // A new run for each case, because the console collects its output and the comparison is with
    // the whole text.
    FakeRun run;
    run.terminal.DrawProgress(c.percent, c.done, c.total, c.speed);
    EXPECT_EQ(run.console.out(), c.want);
  }
}

// A body that hands out one listed size per Read, then reports its end with zero bytes. This lets
// a test decide how much arrives between two readings of the clock.
class ChunkedBody : public HttpBody {
 public:
  explicit ChunkedBody(std::vector<size_t> sizes) : sizes_(std::move(sizes)) {}
  Result<size_t> Read(char* buffer, size_t size) override {
    if (next_ >= sizes_.size()) return size_t{0};
    // The index moves on even when the buffer is smaller than the piece, and what did not fit is
    // dropped. Buffers must be at least as large as the largest piece for the totals to add up.
    const size_t n = std::min(size, sizes_[next_++]);
    std::fill(buffer, buffer + n, 'x');
    return n;
  }

 private:
  std::vector<size_t> sizes_;
  size_t next_ = 0;
};

TEST(ProgressTest, RedrawsAtMostEvery120Milliseconds) {
  FakeRun run;
  // The reader's clock captures this variable by reference, so adding to it moves the reader's
  // time and the test needs no sleeping.
  auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  ChunkedBody body({1 << 20, 1 << 20, 1 << 20, 1 << 20});
  ProgressReader reader(run.terminal, body, 4 << 20, 0, [&now] { return now; });
  // As large as one piece, so each of the first four reads passes on a full MiB.
  char buffer[1 << 20];
  const milliseconds steps[] = {milliseconds(0), milliseconds(120), milliseconds(1), milliseconds(500),
                                milliseconds(10)};
  // Five reads for four pieces, at 0, 120, 121, 621 and 631 ms after the start. The fifth gets
  // zero bytes, the end of the body.
  for (milliseconds step : steps) {
    now += step;
    ASSERT_TRUE(reader.Read(buffer, sizeof buffer));
  }
  // The first read draws; 120 ms later is not more than 120 ms, 121 ms is;
  // the reading that reports the end comes too soon to draw.
  const std::string out = run.console.out();
  // Each redraw starts with a carriage return to overwrite the line, so counting those counts the
  // redraws.
  EXPECT_EQ(std::count(out.begin(), out.end(), '\r'), 3) << out;
  // No time has passed at the first draw, and the speed must come out as zero instead of a
  // division by zero.
  EXPECT_NE(out.find("] 25%  (1.0MB/4.0MB)  0.0MB/s"), std::string::npos) << out;
  // Speed is the average since the reader was made, not since the last redraw: 3 MB in 0.121 s is
  // 24.8, and below 4 MB in 0.621 s is 6.4.
  EXPECT_NE(out.find("] 75%  (3.0MB/4.0MB)  24.8MB/s"), std::string::npos) << out;
  EXPECT_NE(out.find("] 100%  (4.0MB/4.0MB)  6.4MB/s"), std::string::npos) << out;
  EXPECT_EQ(reader.downloaded(), 4 << 20);
}

// A percentage needs a total above zero. Both an undeclared length and a declared length of zero
// must therefore pass the bytes on without touching the console.
TEST(ProgressTest, NoDeclaredLengthDrawsNothing) {
  for (int64_t total : {int64_t{-1}, int64_t{0}}) {
    FakeRun run;
    ChunkedBody body({10, 10});
    ProgressReader reader(run.terminal, body, total);
    char buffer[16];
    while (*reader.Read(buffer, sizeof buffer) > 0) {
    }
    EXPECT_EQ(run.console.out(), "");
  }
}

// A run with a default node, no pause between attempts and a place for the package.
struct DownloadRun : FakeRun {
  explicit DownloadRun(bool debug = false, std::string digest = "") : FakeRun(debug) {
    settings.package_file = "p.zip";
    settings.default_node_url = "http://default.invalid///";
    settings.package_sha256 = std::move(digest);
    session.pacing.retry_pause = milliseconds(0);
    files.AddDir("C:\\Temp");
  }
  // The package as the download holds it, for single attempts.
  std::unique_ptr<HeldFile> Hold() { return std::move(files.CreateHeldFile(kDest).value()); }
};

// The error of a download, or none; a failed download leaves no package.
Status FailureOf(DownloadRun& run, Result<std::unique_ptr<HeldFile>> downloaded) {
  // A successful download must hold exactly one file. The result is taken by value, so the package
  // it owns is released when this call is over and a caller cannot go on to read it.
  EXPECT_FALSE(downloaded && run.files.held_files() != 1);
  if (downloaded) return std::nullopt;
  // A failed result has no HeldFile to give back, so the temporary package must already be gone by
  // the time the error arrives.
  EXPECT_FALSE(run.files.Exists(kDest)) << downloaded.error().message();
  return downloaded.error();
}

TEST(DownloadTest, DefaultNodeWhenNoCandidate) {
  DownloadRun run;
  run.settings.package_file = "orvanto server.zip";
  // The space in the package name has to be sent as %20, since the fake answers for the encoded
  // address.
  run.http.Reply("http://default.invalid/orvanto%20server.zip", {.status = 200, .body = "PK-zip-bytes"});
  Result<std::unique_ptr<HeldFile>> package = DownloadPackage(run.session, {}, kTempDir);
  ASSERT_TRUE(package);
  EXPECT_EQ(run.files.Contents(kDest), "PK-zip-bytes");
  // The default node was not measured, so its latency shows as 0s. The two line ends before the
  // success line are printed even though no bar was drawn.
  EXPECT_EQ(run.console.out(), kYellow + "尝试从节点 [默认下载节点] 下载 (延迟: 0s)..." + kReset + "\n" + "\n\n" +
                                    kGreen + "下载完成" + kReset + "\n" + kGreen + "从 [默认下载节点] 下载成功" +
                                    kReset + "\n");
  const auto sent = run.http.sent();
  // One request in all: the default node is used without a probe.
  ASSERT_EQ(sent.size(), 1u);
  // A first attempt has nothing to resume, so it carries neither Range nor If-Range. Compression
  // is asked for through the client option and not through a header of its own.
  EXPECT_EQ(sent[0].request.headers,
            (std::vector<std::pair<std::string, std::string>>{{"User-Agent", "Orvanto-Installer"}}));
  EXPECT_EQ(sent[0].options.proxy, ProxyMode::kNone);
  EXPECT_TRUE(sent[0].options.accept_gzip);
  EXPECT_EQ(sent[0].options.response_timeout, std::chrono::seconds(60));
}

TEST(DownloadTest, RetriesThenFailsOverInOrder) {
  // The marker node fails its probe, so it comes last as the fallback.
  const std::string nodes = "a|http://a.invalid/|甲|;cdn|http://cdn.invalid/|腾讯云CDN|";
  DownloadRun run;
  run.http.Reply("http://a.invalid/", {.status = 200});
  run.http.Reply("http://cdn.invalid/", {.status = 503});
  // A reply set with Reply answers every request for its address until it is replaced, so this one
  // 404 serves all three attempts on the node.
  run.http.Reply("http://a.invalid/p.zip", {.status = 404});
  run.http.Reply("http://cdn.invalid/p.zip", {.status = 200, .body = "zip"});
  Result<std::unique_ptr<HeldFile>> package = DownloadPackage(run.session, ParseDownloadNodes(nodes), kTempDir);
  ASSERT_TRUE(package);
  // Only the measured latency is masked; the fallback shows its zero.
  const std::string out = std::regex_replace(run.console.out(), std::regex(R"(延迟: [^)]*\))"), "延迟: T)",
                                             std::regex_constants::format_first_only);
  const std::string failed = kRed + "下载失败: 服务器返回: 404" + kReset + "\n";
  EXPECT_EQ(out, "正在选择离您最近的下载节点...\n" + kYellow + "尝试从节点 [甲] 下载 (延迟: T)..." + kReset + "\n" +
                     failed + "重试第 2/3 次...\n" + failed + "重试第 3/3 次...\n" + failed + "切换到下一个节点...\n" +
                     kYellow + "尝试从节点 [腾讯云CDN] 下载 (延迟: 0s)..." + kReset + "\n\n\n" + kGreen + "下载完成" +
                     kReset + "\n" + kGreen + "从 [腾讯云CDN] 下载成功" + kReset + "\n");
  EXPECT_EQ(run.files.Contents(kDest), "zip");
}

TEST(DownloadTest, EveryNodeFailing) {
  DownloadRun run(/*debug=*/true);
  run.http.Reply("http://default.invalid/p.zip", {.exchange_error = Error("无法连接到服务器 (WinHTTP 12029)")});
  const Status status = FailureOf(run, DownloadPackage(run.session, {}, kTempDir));
  ASSERT_TRUE(status);
  // The caller gets this general message and not the last node's error; the separate causes appear
  // only on the console.
  EXPECT_EQ(status->message(), "服务器返回无可尝试调用的节点,请检查网络后再试");
  const std::string out = run.console.out();
  // A connection failure carries the prefix twice.
  EXPECT_NE(out.find(kRed + "下载失败: 下载失败: Get \"http://default.invalid/p.zip\": 无法连接到服务器"),
            std::string::npos)
      << out;
  // This line belongs to debug runs: RetriesThenFailsOverInOrder runs without debug, compares its
  // whole output and has no such line.
  EXPECT_NE(out.find(" - 下载URL: http://default.invalid/p.zip"), std::string::npos);
  // The switch message follows the third failure even when no node is left to switch to.
  EXPECT_TRUE(out.ends_with("切换到下一个节点...\n"));
  EXPECT_EQ(run.http.sent().size(), 3u);
}

// A blank file name or node address would fail the same way on every attempt, so its own message
// is returned at once instead of the general one about nodes.
TEST(DownloadTest, AddressErrorsEndTheWholeDownload) {
  DownloadRun run;
  run.settings.package_file = "  ";
  Status status = FailureOf(run, DownloadPackage(run.session, ParseDownloadNodes("a|http://a.invalid/|甲|"), kTempDir));
  ASSERT_TRUE(status);
  EXPECT_EQ(status->message(), "下载文件名为空");

  // Put back to a usable name, so that the second download can fail only on its address.
  run.settings.package_file = "p.zip";
  run.settings.default_node_url = " ";
  status = FailureOf(run, DownloadPackage(run.session, {}, kTempDir));
  ASSERT_TRUE(status);
  EXPECT_EQ(status->message(), "下载节点地址为空");
  // Both downloads used this run, so the two checks cover both: the errors come before any probe,
  // request or console line.
  EXPECT_TRUE(run.http.sent().empty());
  EXPECT_EQ(run.console.out(), "");
}

// Only a 200 answers a request without a range: a 206 fails because no part was asked for, and a
// 204 fails although it is a success status. An error while reading the body comes back with its
// text unchanged.
TEST(DownloadTest, BrokenBodiesAndStatusesFailTheAttempt) {
  struct Case {
    FakeReply reply;
    std::string error;
  } cases[] = {
      {{.status = 206, .body = "zip"}, "服务器返回: 206"},
      {{.status = 204}, "服务器返回: 204"},
      {{.status = 200, .body = "zi", .read_error = Error("Get \"x\": 响应正文意外结束")}, "Get \"x\": 响应正文意外结束"},
  };
  for (const Case& c : cases) {
    DownloadRun fresh;
    fresh.http.Reply("http://default.invalid/p.zip", c.reply);
    // The held file is a temporary that lives to the end of this statement. Its release, not
    // DownloadOnce, is what removes the package before the Exists check below.
    const Status status = DownloadOnce(fresh.session, "http://default.invalid/p.zip", *fresh.Hold()).failed;
    ASSERT_TRUE(status);
    EXPECT_EQ(status->message(), c.error);
    EXPECT_FALSE(fresh.files.Exists(kDest));
  }
}

TEST(DownloadTest, DigestMismatchFailsEveryAttempt) {
  DownloadRun run(false, FakeDigest("published"));
  std::unique_ptr<HeldFile> package = run.Hold();
  run.http.Reply("http://default.invalid/p.zip", {.status = 200, .body = "tampered"});
  const Status status = DownloadOnce(run.session, "http://default.invalid/p.zip", *package).failed;
  ASSERT_TRUE(status);
  EXPECT_EQ(status->message(), "安装包校验失败: SHA-256 应为 " + FakeDigest("published") + "，实际为 " +
                                   FakeDigest("tampered"));
  EXPECT_EQ(run.console.out().find("下载完成"), std::string::npos);

  // The same held file is used again after the mismatch. The attempt must empty it first, or it
  // would hold "tamperedpublished" and fail its digest too.
  run.http.Reply("http://default.invalid/p.zip", {.status = 200, .body = "published"});
  EXPECT_FALSE(DownloadOnce(run.session, "http://default.invalid/p.zip", *package).failed);
  EXPECT_EQ(run.files.Contents(kDest), "published");
}

// A disk that is full or refuses the file is no node's fault: the download
// stops at the first attempt, naming the file, and never claims success.
TEST(DownloadTest, LocalFaultsEndTheDownloadAtOnce) {
  // The three faults strike at different points. Creating the package fails before any package
  // request, hence 0. The space check needs the declared length, so one reply has come, and 1000
  // bytes against 999 free is refused. The write fault comes after 10 bytes of the body.
  struct Case {
    std::string name;
    std::function<void(DownloadRun&)> arrange;
    std::string reason;  // what follows the path
    size_t requests;     // package requests made
  } cases[] = {
      {"write", [](DownloadRun& r) { r.files.FailWritesAfter(kDest, 10); }, "", 1},
      {"create", [](DownloadRun& r) { (void)r.files.RemoveEmptyDir("C:\\Temp"); }, "", 0},
      {"space", [](DownloadRun& r) { r.files.SetFreeSpace("C:\\Temp", 999); },
       "磁盘空间不足，需要 1000 字节，可用 999 字节", 1},
  };
  for (const Case& c : cases) {
    DownloadRun run;
    run.http.Reply("http://default.invalid/p.zip",
                   {.status = 200, .body = std::string(1000, 'z'), .content_length = 1000});
    // Must follow the constructor, which adds the folder that the "create" case removes.
    c.arrange(run);
    Result<std::unique_ptr<HeldFile>> package =
        DownloadPackage(run.session, ParseDownloadNodes("a|http://default.invalid/|甲|"), kTempDir);
    ASSERT_FALSE(package) << c.name << run.console.out();
    const std::string message = package.error().message();
    // A search from position 0 that must also match at 0 checks how the message starts. Whatever
    // the file system adds after the path is left open.
    EXPECT_EQ(message.rfind(std::string("无法保存安装包 ") + kDest + ": " + c.reason, 0), 0u)
        << c.name << ": " << message;
    const std::string out = run.console.out();
    EXPECT_EQ(out.find("重试"), std::string::npos) << c.name;
    EXPECT_EQ(out.find("下载完成"), std::string::npos) << c.name;
    EXPECT_EQ(out.find("下载失败"), std::string::npos) << c.name;
    EXPECT_EQ(run.files.held_files(), 0) << c.name;
    size_t package_requests = 0;
    // Probes use another method, so counting GETs leaves them out and counts package requests
    // alone.
    for (const auto& sent : run.http.sent()) package_requests += sent.request.method == "GET";
    EXPECT_EQ(package_requests, c.requests) << c.name;
  }
}

// The package is made new under this run's own name and held: nothing else
// can write, move or remove it while it is.
TEST(DownloadTest, ThePackageIsMadeNewAndHeldUntilItIsReleased) {
  DownloadRun run;
  run.http.Reply("http://default.invalid/p.zip", {.status = 200, .body = "zip"});
  Result<std::unique_ptr<HeldFile>> package = DownloadPackage(run.session, {}, kTempDir);
  ASSERT_TRUE(package) << run.console.out();
  EXPECT_EQ((*package)->path(), kDest);
  EXPECT_EQ(run.files.Contents(kDest), "zip");
  // The checks read in opposite directions: a Result is true on success, while a Status is true
  // when it holds an error. All three therefore say that the operation was refused.
  EXPECT_FALSE(run.files.CreateFileWriter(kDest, 0666));
  EXPECT_TRUE(run.files.RemoveFile(kDest));
  EXPECT_TRUE(run.files.MoveFileOver(kDest, "C:\\Temp\\elsewhere.zip"));
  package->reset();
  // The reset above goes through the Result to the pointer inside it, and letting go of the
  // HeldFile deletes the file.
  EXPECT_FALSE(run.files.Exists(kDest));
}

// Anyone may create files in the temporary folder, and may guess the name:
// what is found at it is left exactly as it is (never opened, emptied,
// followed or removed) and the next number is taken; after as many names
// as are tried, the last one's refusal.
TEST(TemporaryPackageTest, ANameSomethingHoldsIsLeftForTheNext) {
  // The random bytes give a0a1a2a3 for the first name, so the next number ends in a4.
  const std::string second = "C:\\Temp\\orvanto-installer-package-4242-a0a1a2a4.zip";
  struct Case {
    std::string name;
    std::function<void(FakeRun&)> plant;
  } cases[] = {
      {"a file", [](FakeRun& r) { r.files.AddFile(kDest, "planted"); }},
      {"a folder", [](FakeRun& r) { r.files.AddDir(kDest); }},
      {"a link", [](FakeRun& r) { r.files.AddLink(kDest, "C:\\Windows\\win.ini"); }},
  };
  for (const Case& c : cases) {
    FakeRun run;
    run.files.AddDir("C:\\Temp");
    run.files.AddDir("C:\\Windows");
    run.files.AddFile("C:\\Windows\\win.ini", "system");
    c.plant(run);
    // Taken after the planting, so the comparison at the end shows that releasing the package
    // removed its own file and nothing else.
    const std::set<std::string> before = run.files.Paths();
    Result<std::unique_ptr<HeldFile>> package = CreateTemporaryPackage(run.session, kTempDir);
    ASSERT_TRUE(package) << c.name << ": " << package.error().message();
    EXPECT_EQ((*package)->path(), second) << c.name;
    EXPECT_EQ(run.files.Contents("C:\\Windows\\win.ini"), "system") << c.name;
    EXPECT_TRUE(run.files.removed().empty()) << c.name;
    package->reset();
    EXPECT_EQ(run.files.Paths(), before) << c.name;
    if (c.name == "a file") {
      EXPECT_EQ(run.files.Contents(kDest), "planted");
    }
  }

  FakeRun taken;
  taken.files.AddDir("C:\\Temp");
  // Fills every name that will be tried, a0a1a2a3 up to a0a1a2b2, which is 15 further on.
  for (uint32_t n = 0; n < kTemporaryPackageNames; ++n)
    taken.files.AddFile(JoinWindowsPath({kTempDir, TemporaryPackageName(4242, 0xa0a1a2a3 + n)}), "planted");
  Result<std::unique_ptr<HeldFile>> none = CreateTemporaryPackage(taken.session, kTempDir);
  ASSERT_FALSE(none);
  const std::string last = JoinWindowsPath({kTempDir, TemporaryPackageName(4242, 0xa0a1a2a3 + kTemporaryPackageNames - 1)});
  // The path appears twice: once from the installer's own prefix and once from the file system's
  // error behind it.
  EXPECT_EQ(none.error().message().rfind("无法保存安装包 " + last + ": open " + last + ": ", 0), 0u)
      << none.error().message();

  // A folder that is not there refuses every name alike: one try.
  FakeRun missing;
  Result<std::unique_ptr<HeldFile>> refused = CreateTemporaryPackage(missing.session, kTempDir);
  ASSERT_FALSE(refused);
  // The first name in the message shows that the search stopped there; after sixteen tries it
  // would be the one ending in b2.
  EXPECT_EQ(refused.error().message().rfind(std::string("无法保存安装包 ") + kDest + ": ", 0), 0u)
      << refused.error().message();
}

// The name is the run's own even without the random source, and reads as
// what it is.
TEST(TemporaryPackageTest, TheNameShowsTheProcessAndItsNumber) {
  EXPECT_EQ(TemporaryPackageName(4242, 0xa0a1a2a3), "orvanto-installer-package-4242-a0a1a2a3.zip");
  // The process id is written in decimal without padding, while the number is padded to eight hex
  // digits.
  EXPECT_EQ(TemporaryPackageName(7, 0x1f), "orvanto-installer-package-7-0000001f.zip");
  FakeRun run;
  run.files.AddDir("C:\\Temp");
  // Without random bytes the number cannot be foretold, so only the shape of the name is checked.
  // The download must go on all the same.
  run.system.random_fails = true;
  Result<std::unique_ptr<HeldFile>> package = CreateTemporaryPackage(run.session, kTempDir);
  ASSERT_TRUE(package) << package.error().message();
  EXPECT_TRUE(std::regex_match((*package)->path(),
                               std::regex(R"(C:\\Temp\\orvanto-installer-package-4242-[0-9a-f]{8}\.zip)")))
      << (*package)->path();
}

TEST(DownloadTest, ThePackageDownloadIsLimitedBySilenceAndCrawlNotByLength) {
  DownloadRun run;
  run.http.Reply("http://default.invalid/p.zip", {.status = 200, .body = "zip"});
  ASSERT_FALSE(DownloadOnce(run.session, "http://default.invalid/p.zip", *run.Hold()).failed);
  const HttpClientOptions options = run.http.sent().at(0).options;
  // No limit on the whole transfer: a large package on a slow line may take hours as long as 64
  // KiB, roughly 1.1 KiB a second, arrive in each minute.
  EXPECT_EQ(options.timeout, std::chrono::milliseconds(0));
  EXPECT_EQ(options.response_timeout, std::chrono::seconds(60));
  EXPECT_EQ(options.crawl_limit.min_bytes, 64 * 1024);
  EXPECT_EQ(options.crawl_limit.window, std::chrono::seconds(60));
}

TEST(DownloadTest, ABodyArrivingInSmallPiecesIsWrittenWhole) {
  DownloadRun run;
  std::string body;
  // 300000 bytes in pieces of 8192 make 36 full pieces and one of 5088. As 8192 is not a multiple
  // of 26, neighbouring pieces start on different letters, so swapping two of them would show.
  for (int i = 0; i < 300000; ++i) body += static_cast<char>('a' + i % 26);
  run.http.Reply("http://default.invalid/p.zip", {.status = 200, .body = body, .read_piece = 8192});
  std::unique_ptr<HeldFile> package = run.Hold();
  ASSERT_FALSE(DownloadOnce(run.session, "http://default.invalid/p.zip", *package).failed);
  EXPECT_EQ(run.files.Contents(kDest), body);
}

// A transfer cut short keeps what it wrote; the next attempt asks for the
// rest against the same version of the file and appends it.
TEST(ResumeTest, ACutTransferContinuesWhereItStopped) {
  std::string package;
  for (int i = 0; i < 1000; ++i) package += static_cast<char>('A' + i % 26);
  const std::string etag = "\"v1\"";
  struct Case {
    std::string name;
    FakeReply second;  // the answer to the request after the cut
    std::string want_out;  // a line the run prints, or ""
  } cases[] = {
      {"206 continues",
       {.status = 206, .body = package.substr(600), .content_length = 400,
        .headers = {{"content-range", "bytes 600-999/1000"}, {"etag", etag}}},
       "从 0.0MB 处继续下载...\n"},
      {"200 starts over", {.status = 200, .body = package, .content_length = 1000, .headers = {{"etag", "\"v2\""}}},
       ""},
  };
  for (const Case& c : cases) {
    // With the digest of the whole package pinned, the 206 case passes only if the hash carries on
    // from the first 600 bytes over the next 400 and does not start afresh.
    DownloadRun run(false, FakeDigest(package));
    run.http.ReplyInTurn("http://default.invalid/p.zip",
                         {{.status = 200, .body = package.substr(0, 600), .content_length = 1000,
                           .read_error = Error("连接被重置"), .headers = {{"etag", etag}}},
                          c.second});
    Result<std::unique_ptr<HeldFile>> held = DownloadPackage(run.session, {}, kTempDir);
    ASSERT_TRUE(held) << c.name << run.console.out();
    EXPECT_EQ(run.files.Contents(kDest), package) << c.name;
    const auto sent = run.http.sent();
    ASSERT_EQ(sent.size(), 2u) << c.name;
    // If-Range ties the request to the version already held. A server whose file has changed
    // ignores the range and sends a 200 with all of it, as the second case does with "v2".
    EXPECT_EQ(sent[1].request.headers,
              (std::vector<std::pair<std::string, std::string>>{
                  {"User-Agent", "Orvanto-Installer"}, {"Range", "bytes=600-"}, {"If-Range", etag}}))
        << c.name;
    // Offsets in a range count the bytes as stored on the server, so the rest must arrive
    // uncompressed to fit behind the 600 already written.
    EXPECT_FALSE(sent[1].options.accept_gzip) << c.name;
    EXPECT_NE(run.console.out().find(c.want_out), std::string::npos) << c.name;
  }
}

TEST(ResumeTest, WhatCannotBeTrustedStartsOverFromZero) {
  std::string package(1000, 'p');
  const std::vector<std::pair<std::string, std::string>> etag = {{"etag", "\"v1\""}};
  // 600 of 1000 bytes with an ETag: enough for the next attempt to ask for the rest. The last two
  // cases use cuts of their own that rule this out.
  const FakeReply cut{.status = 200, .body = package.substr(0, 600), .content_length = 1000,
                      .read_error = Error("连接被重置"), .headers = etag};
  const FakeReply whole{.status = 200, .body = package, .content_length = 1000, .headers = etag};
  struct Case {
    std::string name;
    std::vector<FakeReply> replies;
    std::string digest;
    size_t ranged;  // requests that carried a Range
  } cases[] = {
      // The resumed file fails its digest: the third attempt asks for all of it.
      {"digest", {cut, {.status = 206, .body = std::string(400, 'x'), .headers = {{"content-range", "bytes 600-999/1000"}}}, whole},
       FakeDigest(package), 1},
      // The whole file is asked for in the same attempt.
      {"416", {cut, {.status = 416, .headers = {{"content-range", "bytes */1000"}}}, whole}, FakeDigest(package), 1},
      {"no validator", {{.status = 200, .body = package.substr(0, 600), .read_error = Error("连接被重置")}, whole},
       FakeDigest(package), 0},
      {"gzip", {{.status = 200, .body = package.substr(0, 600), .read_error = Error("连接被重置"),
                 .headers = {{"etag", "\"v1\""}, {"content-encoding", "gzip"}}}, whole},
       FakeDigest(package), 0},
  };
  // In the digest case the 206 fits its range and is appended, and only then does the hash differ.
  // The kept bytes must be dropped at that point, or the third attempt would send a second Range.
  // A 416 uses up no attempt of its own, and the cuts with no validator or an inflated body never
  // lead to a Range.
  for (const Case& c : cases) {
    DownloadRun run(false, c.digest);
    run.http.ReplyInTurn("http://default.invalid/p.zip", c.replies);
    Result<std::unique_ptr<HeldFile>> held = DownloadPackage(run.session, {}, kTempDir);
    ASSERT_TRUE(held) << c.name << run.console.out();
    EXPECT_EQ(run.files.Contents(kDest), package) << c.name;
    size_t ranged = 0;
    for (const auto& sent : run.http.sent())
      for (const auto& [name, value] : sent.request.headers) ranged += name == "Range";
    EXPECT_EQ(ranged, c.ranged) << c.name;
    EXPECT_EQ(run.http.sent().back().request.headers.size(), 1u) << c.name << ": the last attempt starts from zero";
    EXPECT_EQ(run.console.out().find("服务器返回: 416"), std::string::npos) << c.name;
  }
}

// A 206 continues what is kept only with exactly the rest of the whole;
// any other is a cut: what is kept stays, and the next attempt asks again.
TEST(ResumeTest, A206OfAnyOtherRangeIsACut) {
  std::string package;
  for (int i = 0; i < 1000; ++i) package += static_cast<char>('a' + i % 26);
  const std::string etag = "\"v1\"";
  const FakeReply cut{.status = 200, .body = package.substr(0, 600), .content_length = 1000,
                      .read_error = Error("连接被重置"), .headers = {{"etag", etag}}};
  // The one answer that fits: it starts at the 600 bytes held, ends at 999, the last byte of 1000,
  // and its length of 400 equals the span.
  const FakeReply rest{.status = 206, .body = package.substr(600), .content_length = 400,
                       .headers = {{"content-range", "bytes 600-999/1000"}, {"etag", etag}}};
  struct Case {
    std::string name;
    FakeReply wrong;
  } cases[] = {
      {"starts elsewhere", {.status = 206, .body = package, .headers = {{"content-range", "bytes 0-999/1000"}}}},
      {"ends short", {.status = 206, .body = package.substr(600, 300), .content_length = 300,
                      .headers = {{"content-range", "bytes 600-899/1000"}}}},
      {"ends before its total", {.status = 206, .body = package.substr(600), .content_length = 400,
                                 .headers = {{"content-range", "bytes 600-999/2000"}}}},
      {"length unlike its range", {.status = 206, .body = package.substr(600, 100), .content_length = 100,
                                   .headers = {{"content-range", "bytes 600-999/1000"}}}},
      {"no range", {.status = 206, .body = package.substr(600), .content_length = 400}},
  };
  for (const Case& c : cases) {
    DownloadRun run(false, FakeDigest(package));
    // The cut, the wrong 206 and the right one use up all three attempts, so success on the third
    // proves that the second did no harm to what was kept.
    run.http.ReplyInTurn("http://default.invalid/p.zip", {cut, c.wrong, rest});
    Result<std::unique_ptr<HeldFile>> held = DownloadPackage(run.session, {}, kTempDir);
    ASSERT_TRUE(held) << c.name << run.console.out();
    EXPECT_EQ(run.files.Contents(kDest), package) << c.name;
    const auto sent = run.http.sent();
    ASSERT_EQ(sent.size(), 3u) << c.name;
    // Header 1 is the Range, after User-Agent. It reads 600 both times, which shows that nothing
    // from the wrong 206 was counted, not even the 100 bytes of the short body.
    for (size_t i : {1, 2}) EXPECT_EQ(sent[i].request.headers.at(1).second, "bytes=600-") << c.name;
    EXPECT_NE(run.console.out().find("下载失败: 服务器返回: 206"), std::string::npos) << c.name;
  }
}

// Bytes kept count only while the package holds exactly them.
TEST(ResumeTest, KeptBytesThePackageDoesNotHoldAreNotResumed) {
  DownloadRun run(/*debug=*/true);
  std::unique_ptr<HeldFile> package = run.Hold();
  ASSERT_FALSE(package->Append("abc", 3));
  // Claims 600 bytes while the file holds the 3 appended above. The ETag is there so that the size
  // alone is the reason not to resume.
  KeptPackage kept{600, "\"v1\"", run.system.NewSha256()};
  run.http.Reply("http://default.invalid/p.zip", {.status = 200, .body = "whole", .headers = {{"etag", "\"v1\""}}});
  ASSERT_FALSE(DownloadOnce(run.session, "http://default.invalid/p.zip", *package, kept).failed);
  // Not "abcwhole": the old bytes are cleared before the new body is written.
  EXPECT_EQ(run.files.Contents(kDest), "whole");
  EXPECT_EQ(run.http.sent().at(0).request.headers.size(), 1u);
  EXPECT_NE(run.console.out().find("已下载部分大小不符 (应为 600 字节，实际为 3 字节)"), std::string::npos);
}

// Starting over gives back the room the kept bytes took: a disk with room
// for one package but not two still takes it.
TEST(ResumeTest, StartingOverCountsTheRoomItGivesBack) {
  const std::string package(1000, 'p');
  DownloadRun run(false, FakeDigest(package));
  // The cut leaves 1500 - 600 = 900 bytes free, less than the 1000 the second reply declares. The
  // space check must count the 600 about to be given back, or the download would stop with a local
  // fault.
  run.files.SetFreeSpace("C:\\Temp", 1500);
  run.http.ReplyInTurn("http://default.invalid/p.zip",
                       {{.status = 200, .body = package.substr(0, 600), .content_length = 1000,
                         .read_error = Error("连接被重置"), .headers = {{"etag", "\"v1\""}}},
                        {.status = 200, .body = package, .content_length = 1000, .headers = {{"etag", "\"v2\""}}}});
  Result<std::unique_ptr<HeldFile>> held = DownloadPackage(run.session, {}, kTempDir);
  ASSERT_TRUE(held) << run.console.out();
  EXPECT_EQ(run.files.Contents(kDest), package);
  // 1500 less one package of 1000: the first 600 bytes were really returned and not just left out
  // of the sum.
  EXPECT_EQ(*run.files.FreeSpace("C:\\Temp"), 500u);
}

}  // namespace
}  // namespace orvanto
