#include "windows_installer/install_sequence.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <regex>

#include "platform/testing/zip_builder.h"
#include "windows_installer/testing/fake_run.h"

namespace orvanto {
namespace {

using Strings = std::vector<std::string>;

constexpr char kPackage[] = "C:\\Temp\\orvanto-installer-package-4242-a0a1a2a3.zip";
constexpr char kPackageUrl[] = "http://default.invalid/p.zip";
constexpr char kVersionUrl[] = "https://api.orvanto.invalid/api/version";

const Strings kAllSteps = {"检查版本",   "检查运行进程", "检查端口",         "检查安装目录", "下载Orvanto",
                           "解压文件",   "更新配置文件", "设置环境变量",     "创建桌面快捷方式",
                           "生成连接密钥", "保存安装信息"};

// A machine on which a whole installation succeeds once the administrator
// accepts the terms: every service answers, the address comes from -domain.
struct InstallRun : FakeRun {
  explicit InstallRun(bool unattended = false) : FakeRun(false, unattended) {
    settings.api_base = kTestApiBase;
    settings.package_file = "p.zip";
    settings.default_node_url = "http://default.invalid/";
    session.options.network_mode = "domain";
    session.options.custom_domain = "10.0.0.7";
    session.pacing.retry_pause = std::chrono::milliseconds(0);
    session.pacing.key_wait_limit = std::chrono::milliseconds(50);
    session.pacing.key_poll_interval = std::chrono::milliseconds(5);
    system.temp_dir = "C:\\Temp";
    system.env["USERPROFILE"] = "C:\\Users\\admin";
    files.AddDir("C:\\Temp");
    files.AddDir("C:\\Users\\admin\\Desktop");
    http.Reply(kPackageUrl, {.body = BuildTestZip({{.name = "api/conf/config.yaml", .content = "host: 192.168.1.66\n"},
                                                   {.name = "hbbs.exe", .content = "MZ"}})});
    processes.on_start = [this] { files.AddFile("C:\\orvanto\\id_ed25519.pub", "KEY=\n"); };
    OpenTelemetry();
  }
};

// The labels of the step start lines, in the order printed.
Strings StartedSteps(const std::string& out) {
  Strings labels;
  const std::regex start("\n\033\\[36m→\033\\[0m \033\\[1m([^\033]*)\033\\[0m\n");
  for (auto it = std::sregex_iterator(out.begin(), out.end(), start); it != std::sregex_iterator(); ++it)
    labels.push_back((*it)[1]);
  return labels;
}

// The telemetry's step records, as "label: outcome".
Strings RecordedSteps(const TelemetryRecorder& recorder) {
  Strings steps;
  const std::regex record("\\[Step\\] (.*): (success|failed).*");
  std::smatch match;
  for (const LogEntry& entry : recorder.Logs())
    if (std::regex_match(entry.message, match, record)) steps.push_back(match[1].str() + ": " + match[2].str());
  return steps;
}

TEST(InstallSequenceTest, AWholeInstallationRunsEveryStepInOrder) {
  InstallRun run;
  run.console.FeedInput("y\n");
  const Result<Ending> ended = Install(run.session);
  ASSERT_TRUE(ended);
  EXPECT_EQ(*ended, Ending::kCompleted);
  const std::string out = run.console.out();
  EXPECT_EQ(StartedSteps(out), kAllSteps);

  Strings want;
  for (const std::string& step : Strings(kAllSteps.begin(), kAllSteps.begin() + 3)) want.push_back(step + ": success");
  want.push_back("配置网络: success");
  for (const std::string& step : Strings(kAllSteps.begin() + 3, kAllSteps.end())) want.push_back(step + ": success");
  EXPECT_EQ(RecordedSteps(*run.telemetry), want);

  EXPECT_EQ(run.files.Contents("C:\\orvanto\\api\\conf\\config.yaml"), "host: 10.0.0.7\n");
  EXPECT_TRUE(run.files.Exists("C:\\Users\\admin\\Desktop\\Orvanto安装信息.txt"));
  EXPECT_FALSE(run.files.Exists(kPackage));
  EXPECT_NE(out.find("\n\033[1m\033[36m安装进度\033[0m\n"), std::string::npos);
  // The report and the closing wait are the end of the run's, not the flow's.
  const std::string last_line = out.substr(out.rfind('\n', out.size() - 2) + 1);
  EXPECT_NE(last_line.find("Orvanto 服务端部署完成，耗时 "), std::string::npos) << out;
  for (const auto& sent : run.http.sent()) EXPECT_NE(sent.request.url, "https://api.orvanto.invalid/api/telemetry");
  // The announcement's wait is the only one of the flow's.
  EXPECT_EQ(run.console.key_waits(), out.find("按任意键继续") == std::string::npos ? 0 : 1);
}

TEST(InstallSequenceTest, TheFirstFailureEndsTheInstallation) {
  struct Case {
    std::string failing;  // the step that fails; "配置网络" prints no step lines
    std::function<void(InstallRun&)> arrange;
    std::string error;  // the start of the error's message
  } cases[] = {
      {"检查版本",
       [](InstallRun& r) { r.http.Reply(kVersionUrl, {.body = R"({"orvanto_windows_version":"9.0"})"}); },
       "当前版本不是最新版本"},
      {"检查运行进程", [](InstallRun& r) { r.processes.results["tasklist"] = {"hbbs.exe 4\n", std::nullopt}; },
       "检测到 Orvanto 服务器程序正在运行"},
      {"检查端口", [](InstallRun& r) { r.processes.results["netstat"] = {"0.0.0.0:21116\n", std::nullopt}; },
       "端口 21116 已被占用"},
      {"配置网络", [](InstallRun& r) { r.session.options.custom_domain = "bad_host"; }, "无效的域名或IP: bad_host"},
      {"检查安装目录", [](InstallRun& r) { r.files.AddFile("C:\\orvanto"); }, "readdir C:\\orvanto"},
      {"下载Orvanto", [](InstallRun& r) { r.http.Reply(kPackageUrl, {.status = 404}); },
       "服务器返回无可尝试调用的节点"},
      {"解压文件", [](InstallRun& r) { r.http.Reply(kPackageUrl, {.body = "<html>502</html>"}); }, ""},
      {"设置环境变量", [](InstallRun& r) { r.system.set_env_fails = true; }, ""},
      {"创建桌面快捷方式", [](InstallRun& r) { r.system.env.erase("USERPROFILE"); }, "无法获取用户桌面路径"},
      {"生成连接密钥", [](InstallRun& r) { r.processes.start_error = Error("系统找不到指定的文件。"); },
       "系统找不到指定的文件。"},
      {"保存安装信息",
       [](InstallRun& r) {
         (void)r.files.RemoveEmptyDir("C:\\Users\\admin\\Desktop");
         r.files.AddFile("C:\\Users\\admin\\Desktop", "a file where the desktop should be");
       },
       ""},
  };
  for (const Case& c : cases) {
    InstallRun run;
    run.console.FeedInput("y\n");
    c.arrange(run);
    const Status status = FailureOf(Install(run.session));
    ASSERT_TRUE(status) << c.failing;
    EXPECT_EQ(status->message().rfind(c.error, 0), 0u) << c.failing << ": " << status->message();

    // Steps up to the failing one ran, none after it.
    const auto failing = std::find(kAllSteps.begin(), kAllSteps.end(), c.failing);
    const bool network = c.failing == "配置网络";
    const Strings want_started(kAllSteps.begin(), network ? kAllSteps.begin() + 3 : failing + 1);
    const std::string out = run.console.out();
    EXPECT_EQ(StartedSteps(out), want_started) << c.failing;
    if (!network) {
      EXPECT_NE(out.find(c.failing + " 失败: "), std::string::npos) << c.failing;
    }
    const Strings recorded = RecordedSteps(*run.telemetry);
    ASSERT_FALSE(recorded.empty());
    EXPECT_EQ(recorded.back(), c.failing + ": failed");
    EXPECT_EQ(recorded.size(), want_started.size() + (network || failing >= kAllSteps.begin() + 3 ? 1 : 0))
        << c.failing;

    EXPECT_FALSE(run.files.Exists(kPackage)) << c.failing;
    EXPECT_EQ(out.find("安装完成"), std::string::npos) << c.failing;
  }
}

TEST(InstallSequenceTest, RefusedRightsOrTermsStopBeforeAnyStep) {
  InstallRun without_rights;
  without_rights.system.admin = false;
  const Status refused = FailureOf(Install(without_rights.session));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->message(), "此程序需要以管理员身份运行");
  EXPECT_EQ(without_rights.console.out(), "");

  InstallRun declined;
  declined.console.FeedInput("maybe\nn\n");
  const Status status = FailureOf(Install(declined.session));
  ASSERT_TRUE(status);
  EXPECT_EQ(status->message(), "用户不同意协议，安装已取消");
  EXPECT_EQ(StartedSteps(declined.console.out()), Strings{"检查版本"});
  EXPECT_NE(declined.console.out().find("\033[91m无效的选项，请重试\033[0m\n"), std::string::npos);
}

// The checks' programs run only in a run sure to reach the checks: never
// before the version gate's verdict, nor before terms someone may still
// decline; each once, and both once either starts.
TEST(InstallSequenceTest, TheChecksProgramsRunOnlyWhereTheChecksAreReached) {
  struct Case {
    std::string name;
    bool unattended;
    std::function<void(InstallRun&)> arrange;
    Strings programs;  // the checks' programs that ran, sorted
  } cases[] = {
      {"whole, unattended", true, [](InstallRun&) {}, {"netstat", "tasklist"}},
      {"whole", false, [](InstallRun& r) { r.console.FeedInput("y\n"); }, {"netstat", "tasklist"}},
      {"outdated, unattended", true,
       [](InstallRun& r) { r.http.Reply(kVersionUrl, {.body = R"({"orvanto_windows_version":"9.0"})"}); }, {}},
      {"declined", false, [](InstallRun& r) { r.console.FeedInput("n\n"); }, {}},
      {"a server running", false,
       [](InstallRun& r) {
         r.console.FeedInput("y\n");
         r.processes.results["tasklist"] = {"hbbs.exe 4\n", std::nullopt};
       },
       {"netstat", "tasklist"}},
  };
  for (const Case& c : cases) {
    InstallRun run(c.unattended);
    run.processes.results["tasklist"] = {"", std::nullopt};
    run.processes.results["netstat"] = {"", std::nullopt};
    c.arrange(run);
    (void)Install(run.session);
    Strings programs;
    for (const FakeProcesses::Call& call : run.processes.calls)
      if (call.program == "tasklist" || call.program == "netstat") programs.push_back(call.program);
    std::sort(programs.begin(), programs.end());
    EXPECT_EQ(programs, c.programs) << c.name;
  }
}

// A package the administrator names takes the download's place: the same
// steps, no node asked, the file read and left where and as it was; one
// that is not the published package stops before anything is unpacked.
TEST(InstallSequenceTest, ANamedPackageFileIsUnpackedAndKept) {
  const std::string zip = BuildTestZip({{.name = "hbbs.exe", .content = "MZ"}});
  for (const bool published : {true, false}) {
    InstallRun run;
    run.settings.package_sha256 = FakeDigest(zip);
    run.session.options.package = "D:\\pkgs\\p.zip";
    run.files.AddFile("D:\\pkgs\\p.zip", published ? zip : zip + "x");
    run.console.FeedInput("y\n");
    const Status status = FailureOf(Install(run.session));
    EXPECT_EQ(!status, published) << (status ? status->message() : "");
    const std::string out = run.console.out();
    EXPECT_NE(out.find("\n使用本地安装包: D:\\pkgs\\p.zip\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("正在下载 Orvanto"), std::string::npos);
    EXPECT_EQ(StartedSteps(out), published ? kAllSteps : Strings(kAllSteps.begin(), kAllSteps.begin() + 5));
    EXPECT_EQ(run.files.Exists("C:\\orvanto\\hbbs.exe"), published);
    EXPECT_EQ(run.files.Contents("D:\\pkgs\\p.zip"), published ? zip : zip + "x");
    EXPECT_FALSE(run.files.Exists(kPackage));
    for (const auto& sent : run.http.sent()) EXPECT_NE(sent.request.url.rfind("http://default.invalid", 0), 0u);
  }
}

}  // namespace
}  // namespace orvanto
