/*
 * Checks how announcement replies are decoded and how a fetch reports its outcome. The first test
 * hands JSON text straight to DecodeAnnouncement; the other two go through GetAnnouncement with a
 * FakeHttpTransport, which must be given its reply for the address before the fetch that uses it.
 */
#include "common/announcement.h"

#include <gtest/gtest.h>

#include "platform/testing/fake_http.h"

namespace orvanto {
namespace {

constexpr char kAddress[] = "https://api.orvanto.invalid/api/public/announcement";

TEST(AnnouncementTest, DecodesEveryFieldAndTreatsNullAsNone) {
  // In the raw string \n stays a JSON escape, so it is the decoder that has to turn it into the
  // real line break expected in content.
  Result<AnnouncementResponse> r = DecodeAnnouncement(R"({"code":200,"message":"ok","data":{
      "id":7,"title":"标题","content":"第一行\n第二行","type":"info","priority":2,
      "start_time":"2026-01-01T00:00:00Z","end_time":null,"created_at":"2025-12-31"}})");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->code, 200);
  EXPECT_EQ(r->message, "ok");
  EXPECT_EQ(r->data.id, 7);
  EXPECT_EQ(r->data.title, "标题");
  EXPECT_EQ(r->data.content, "第一行\n第二行");
  EXPECT_EQ(r->data.priority, 2);
  EXPECT_EQ(r->data.start_time, "2026-01-01T00:00:00Z");
  EXPECT_EQ(r->data.end_time, std::nullopt);

  // A null data and a missing one both decode successfully and leave content empty.
  for (const char* json : {R"({"code":200,"data":null})", R"({"code":200})"}) {
    Result<AnnouncementResponse> empty = DecodeAnnouncement(json);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->data.content, "");
  }
  // Each of these has one value of the wrong JSON type: text for an object, a fraction for an
  // integer, a quoted number for an integer.
  EXPECT_FALSE(DecodeAnnouncement(R"({"code":200,"data":"text"})"));
  EXPECT_FALSE(DecodeAnnouncement(R"({"code":200,"data":{"id":1.5}})"));
  EXPECT_FALSE(DecodeAnnouncement(R"({"code":"200"})"));
}

TEST(AnnouncementTest, FetchWrapsEachKindOfFailure) {
  FakeHttpTransport http;
  http.Reply(kAddress, {.status = 200, .body = "<html>"});
  Result<AnnouncementResponse> r = GetAnnouncement(http, kAddress);
  ASSERT_FALSE(r);
  // Searching backwards from position 0 can match only at the start, so this tests the prefix and
  // leaves the parser's own wording open.
  EXPECT_EQ(r.error().message().rfind("解析公告失败: ", 0), 0u) << r.error().message();
  EXPECT_NE(r.error().cause(), nullptr);

  // Some bytes arrive before the read breaks off. The read error has to be reported, not the parse
  // error the cut-off JSON would cause.
  http.Reply(kAddress, {.status = 200, .body = "{\"co", .read_error = Error("unexpected EOF")});
  r = GetAnnouncement(http, kAddress);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "读取公告失败: unexpected EOF");

  // Here the exchange itself fails, and the expected message also carries the method and the
  // quoted address.
  http.Reply(kAddress, {.exchange_error = Error("请求超时 (WinHTTP 12002)")});
  r = GetAnnouncement(http, kAddress);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), std::string("获取公告失败: Get \"") + kAddress + "\": 请求超时 (WinHTTP 12002)");
  ASSERT_NE(r.error().cause(), nullptr);

  // White space alone counts as a blank address, just like the empty string.
  for (const char* blank : {"", "  \t"}) {
    r = GetAnnouncement(http, blank);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "公告接口地址为空");
  }
}

TEST(AnnouncementTest, StatusIsNotExaminedAndNoOwnHeadersAreSent) {
  FakeHttpTransport http;
  // The body decides the result: a decodable one succeeds even with status 500.
  http.Reply(kAddress, {.status = 500, .body = R"({"code":200,"data":{"content":"维护通知"}})"});
  Result<AnnouncementResponse> r = GetAnnouncement(http, kAddress);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->data.content, "维护通知");

  const auto sent = http.sent();
  // Stops the test here if nothing was sent, since the lines below index the first element.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].request.method, "GET");
  EXPECT_TRUE(sent[0].request.headers.empty());
  EXPECT_EQ(sent[0].options.timeout, std::chrono::seconds(10));
}

}  // namespace
}  // namespace orvanto
