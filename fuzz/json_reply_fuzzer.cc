// The input is a reply body from the publisher service: decoded as an
// announcement, and through a record that binds every kind of field.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/announcement.h"
#include "common/json_record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orvanto;
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  DecodeAnnouncement(body);

  std::string text;
  std::optional<std::string> optional_text;
  int64_t number = 0;
  std::string inner_text;
  int64_t inner_number = 0;
  JsonRecord record;
  record.Text("message", text)
      .OptionalText("end_time", optional_text)
      .Int64("code", number)
      .Record("data", [&](const Json& value) {
        return JsonRecord().Text("title", inner_text).Int64("id", inner_number).DecodeFrom(value);
      });
  DecodeJson(body, record);
  return 0;
}
