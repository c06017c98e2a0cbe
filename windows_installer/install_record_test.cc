#include "windows_installer/install_record.h"

#include <gtest/gtest.h>

#include <regex>

#include "windows_installer/testing/fake_run.h"

namespace orvanto {
namespace {

constexpr char kKey[] = "C:\\orvanto\\id_ed25519.pub";

// A run whose settings hold the web console's password and the documentation.
struct RecordRun : FakeRun {
  RecordRun() {
    settings.web_password = "Pa55-word";
    settings.docs_url = "https://docs.orvanto.invalid/client";
  }
};

TEST(InstallRecordTest, RecordFileByteForByte) {
  const InstallRecord record{"C:\\orvanto", "203.0.113.9", kKey, "AAAAkey=", "Pa55-word",
                             "https://docs.orvanto.invalid/client", "2026-12-17 10:30:00"};
  const std::string rule(79, '=');
  EXPECT_EQ(InstallRecordText(record),
            rule + "\n" + std::string(25, ' ') + "Orvanto Server 安装信息\n" + rule +
                "\n"
                "\n"
                "安装信息：\n"
                "  • 安装目录: C:\\orvanto\n"
                "  • WebUI地址: http://203.0.113.9:21114/_admin\n"
                "  • 默认账号: admin\n"
                "  • 默认密码: Pa55-word\n"
                "\n"
                "密钥信息：\n"
                "  • 公钥路径: C:\\orvanto\\id_ed25519.pub\n"
                "  • 公钥内容: AAAAkey=\n"
                "\n"
                "注意事项：\n"
                "  • 已创建控制器桌面快捷方式，请在桌面打开并启动服务\n"
                "  • 本软件中的API需要配合二次修改的客户端使用，官方客户端登录会无法连接\n"
                "  • 如果因人为修改相关配置导致无法连接等问题不在支持范围内\n"
                "  • 客户端下载及使用文档请访问: https://docs.orvanto.invalid/client\n"
                "  • 本软件仅供个人学习和研究使用，请勿用于商业用途\n"
                "\n"
                "端口配置：\n"
                "  • 如果您使用云服务器，请在安全组中放行以下端口：\n"
                "    TCP: 21114-21119\n"
                "    UDP: 21116\n"
                "\n" +
                rule + "\n文件保存时间：2026-12-17 10:30:00\n" + rule + "\n");
}

TEST(InstallRecordTest, SaveWritesToTheDesktop) {
  RecordRun run;
  run.system.env["USERPROFILE"] = "C:\\Users\\admin";
  run.files.AddDir("C:\\Users\\admin\\Desktop");
  run.files.AddFile("C:\\Users\\admin\\Desktop\\Orvanto安装信息.txt", std::string(10000, 'o'));
  ASSERT_FALSE(SaveInstallRecord(run.session, "C:\\orvanto", "host.example", {kKey, ""}, true));
  const std::string text = run.files.Contents("C:\\Users\\admin\\Desktop\\Orvanto安装信息.txt");
  EXPECT_NE(text.find("  • 公钥内容: \n"), std::string::npos);  // an empty key ends the line
  EXPECT_TRUE(std::regex_search(text, std::regex("文件保存时间：\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\n")));
  EXPECT_EQ(text.find('o', text.size() - 100), std::string::npos);  // replaced whole, no old tail
  EXPECT_EQ(run.console.out(), "\n安装信息已保存到: C:\\Users\\admin\\Desktop\\Orvanto安装信息.txt\n");

  // A profile without a desktop (SYSTEM's, usually) gets one.
  RecordRun bare;
  bare.system.env["USERPROFILE"] = "C:\\Windows\\system32\\config\\systemprofile";
  bare.files.AddDir("C:\\Windows\\system32\\config\\systemprofile");
  ASSERT_FALSE(SaveInstallRecord(bare.session, "C:\\orvanto", "host.example", {kKey, ""}, true));
  EXPECT_NE(bare.files.Contents("C:\\Windows\\system32\\config\\systemprofile\\Desktop\\Orvanto安装信息.txt"), "");

  run.system.env.erase("USERPROFILE");
  const Status failed = SaveInstallRecord(run.session, "C:\\orvanto", "host.example", {kKey, ""}, true);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->message(), "无法获取用户桌面路径");
}

TEST(InstallRecordTest, SummaryRowsHeadingAndNotices) {
  RecordRun run;
  PrintSummary(run.session, "C:\\orvanto", "203.0.113.9", {kKey, ""}, true);
  EXPECT_EQ(run.console.out(),
            "  \033[2m安装目录        \033[0m C:\\orvanto\n"
            "  \033[2mWebUI       \033[0m http://203.0.113.9:21114/_admin\n"
            "  \033[2m默认账号        \033[0m admin\n"
            "  \033[2m默认密码        \033[0m Pa55-word\n"
            "  \033[2m公钥路径        \033[0m C:\\orvanto\\id_ed25519.pub\n"
            "  \033[2m公钥内容        \033[0m \n"
            "\n\033[1m\033[36m注意事项\033[0m\n"
            "\033[2m────────────\033[0m\n"
            "  \033[33m•\033[0m 已创建控制器桌面快捷方式，请在桌面打开并启动服务。\n"
            "  \033[33m•\033[0m 云服务器请放行 TCP 21114-21119 和 UDP 21116。\n"
            "  \033[33m•\033[0m 客户端下载及使用文档：https://docs.orvanto.invalid/client\n");
}

// Without a shortcut neither the record nor the summary claims one: both
// send the administrator to the control program.
TEST(InstallRecordTest, WithoutAShortcutBothNameTheControlProgram) {
  InstallRecord record{"C:\\orvanto", "203.0.113.9", kKey, "K=", "p", "d", "2026-12-17 10:30:00"};
  record.shortcut_made = false;
  const std::string text = InstallRecordText(record);
  EXPECT_EQ(text.find("已创建控制器桌面快捷方式"), std::string::npos);
  EXPECT_NE(text.find("注意事项：\n  • 未能创建桌面快捷方式，请打开控制器 C:\\orvanto\\control.exe 并启动服务\n"),
            std::string::npos)
      << text;

  RecordRun run;
  PrintSummary(run.session, "C:\\orvanto", "203.0.113.9", {kKey, ""}, false);
  const std::string out = run.console.out();
  EXPECT_EQ(out.find("已创建控制器桌面快捷方式"), std::string::npos);
  EXPECT_NE(out.find("  \033[33m•\033[0m 未能创建桌面快捷方式，请打开控制器 C:\\orvanto\\control.exe 并启动服务。\n"),
            std::string::npos)
      << out;
}

}  // namespace
}  // namespace orvanto
