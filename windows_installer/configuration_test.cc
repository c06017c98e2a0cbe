#include "windows_installer/configuration.h"

#include <gtest/gtest.h>

#include "windows_installer/testing/fake_run.h"

namespace orvanto {
namespace {

constexpr char kConfig[] = "C:\\orvanto\\api\\conf\\config.yaml";

TEST(ConfigurationTest, ReplacesEveryPlaceholder) {
  struct Case {
    std::string before, after;
  } cases[] = {
      {"host: 192.168.1.66\nurl: http://192.168.1.66:21114\n", "host: 10.0.0.7\nurl: http://10.0.0.7:21114\n"},
      {"ip: 192.168.1.660\r\n", "ip: 10.0.0.70\r\n"},
      {"nothing to change\n", "nothing to change\n"},
  };
  for (const Case& c : cases) {
    FakeRun fresh;
    fresh.files.AddFile(kConfig, c.before);
    ASSERT_FALSE(UpdateConfiguration(fresh.session, "C:\\orvanto", "10.0.0.7"));
    EXPECT_EQ(fresh.files.Contents(kConfig), c.after);
    EXPECT_FALSE(fresh.files.ReadOnly(kConfig));
    EXPECT_EQ(fresh.console.out(), "\033[92m配置文件中的IP地址已更新为 10.0.0.7\033[0m\n");
  }
}

TEST(ConfigurationTest, MissingFileIsANoticeNotAFailure) {
  FakeRun run;
  ASSERT_FALSE(UpdateConfiguration(run.session, "C:\\orvanto", "10.0.0.7"));
  EXPECT_EQ(run.console.out(), "\033[91m未找到相关配置文件。\033[0m\n");
}

}  // namespace
}  // namespace orvanto
