#include "windows_installer/announcement_display.h"

#include <gtest/gtest.h>

#include "windows_installer/testing/fake_run.h"

namespace orvanto {
namespace {

const std::string kUrl = std::string(kTestApiBase) + "/api/public/announcement";

const std::string kFrame =
    "\n\033[93m\033[1m╭────────────────────────────────────────────────────────────────╮\033[0m\n"
    "\033[93m\033[1m│                      平 台 公 告                               │\033[0m\n"
    "\033[93m\033[1m╰────────────────────────────────────────────────────────────────╯\033[0m\n";
const std::string kRuleAndKey =
    "\n\033[96m──────────────────────────────────────────────────────────────────\033[0m\n"
    "\n\033[92m按任意键继续...\033[0m\n";

std::string Warning(const std::string& text) {
  return "\033[93m\033[1m[WARNING] Get Announcement Error : " + text + "\033[0m\n";
}

TEST(ShowAnnouncementTest, WhatIsShownForEachReply) {
  struct Case {
    std::string name;
    std::optional<FakeReply> reply;  // none: the service is unreachable
    std::string out;
    bool waits;
  } cases[] = {
      {"shown", FakeReply{.body = R"({"code":200,"data":{"title":"不显示的标题","content":"第一行\n第二行"}})"},
       kFrame + "\n\033[96m\033[1m第一行\n第二行\033[0m\n" + kRuleAndKey, true},
      {"shown on status 500", FakeReply{.status = 500, .body = R"({"code":200,"data":{"content":" "}})"},
       kFrame + "\n\033[96m\033[1m \033[0m\n" + kRuleAndKey, true},
      {"past end time", FakeReply{.body = R"({"code":200,"data":{"content":"x","end_time":"2000-01-01"}})"},
       kFrame + "\n\033[96m\033[1mx\033[0m\n" + kRuleAndKey, true},
      {"code 404", FakeReply{.body = R"({"code":404,"message":"暂无公告"})"}, Warning("暂无公告"), false},
      {"empty message", FakeReply{.body = R"({"code":500})"}, Warning(""), false},
      {"empty content", FakeReply{.body = R"({"code":200,"data":{"content":""}})"}, "", false},
      {"null data", FakeReply{.body = R"({"code":200,"data":null})"}, "", false},
      {"unreachable", std::nullopt,
       Warning("获取公告失败: Get \"" + kUrl + "\": 无法连接到服务器 (WinHTTP 12029)"), false},
      {"bad body", FakeReply{.body = "<html>"}, Warning("解析公告失败: JSON 格式无效"), false},
  };
  for (const Case& c : cases) {
    FakeRun run;
    if (c.reply) run.http.Reply(kUrl, *c.reply);
    run.settings.api_base = kTestApiBase;
    ShowAnnouncement(run.session);
    EXPECT_EQ(run.console.out(), c.out) << c.name;
    EXPECT_EQ(run.console.key_waits(), c.waits ? 1 : 0) << c.name;
  }
}

TEST(ShowAnnouncementTest, BlankBaseGivesTheEmptyAddressWarning) {
  FakeRun run;
  run.settings.api_base = " ";
  ShowAnnouncement(run.session);
  EXPECT_EQ(run.console.out(), Warning("公告接口地址为空"));
  EXPECT_TRUE(run.http.sent().empty());
}

}  // namespace
}  // namespace orvanto
