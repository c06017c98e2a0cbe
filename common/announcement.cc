#include "common/announcement.h"

#include "base/format.h"
#include "base/strings.h"
#include "common/api.h"
#include "common/json_record.h"

namespace orvanto {

Result<AnnouncementResponse> DecodeAnnouncement(std::string_view body) {
  AnnouncementResponse response;
  AnnouncementData& data = response.data;
  JsonRecord data_record;
  data_record.Int64("id", data.id)
      .Text("title", data.title)
      .Text("content", data.content)
      .Text("type", data.type)
      .Int64("priority", data.priority)
      .OptionalText("start_time", data.start_time)
      .OptionalText("end_time", data.end_time)
      .Text("created_at", data.created_at);
  JsonRecord record;
  record.Int64("code", response.code)
      .Text("message", response.message)
      .Record("data", [&data_record](const Json& v) { return data_record.DecodeFrom(v); });
  if (Status failed = DecodeJson(body, record)) return *failed;
  return response;
}

Result<AnnouncementResponse> GetAnnouncement(HttpTransport& transport, std::string_view address) {
  if (TrimSpace(address).empty()) return Error("公告接口地址为空");

  HttpClientOptions options;
  options.timeout = kAnnouncementTimeout;
  std::unique_ptr<HttpClient> client = transport.NewClient(options);
  HttpRequest request;
  request.url = std::string(address);
  Result<HttpResponse> response = client->Do(request);
  if (!response) return Errorf("获取公告失败: %w", response.error());

  ReplyBody body = ReadReplyBody(*response);
  if (body.error) return Errorf("读取公告失败: %w", *body.error);
  Result<AnnouncementResponse> decoded = DecodeAnnouncement(body.bytes);
  if (!decoded) return Errorf("解析公告失败: %w", decoded.error());
  return decoded;
}

}  // namespace orvanto
