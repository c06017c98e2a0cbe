// Fetching the publisher's current announcement.
#ifndef ORVANTO_COMMON_ANNOUNCEMENT_H_
#define ORVANTO_COMMON_ANNOUNCEMENT_H_

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/http.h"

namespace orvanto {

// The reply's records, field for field.
struct AnnouncementData {
  int64_t id = 0;
  std::string title;
  std::string content;
  std::string type;
  int64_t priority = 0;
  std::optional<std::string> start_time;
  std::optional<std::string> end_time;
  std::string created_at;
};

struct AnnouncementResponse {
  int64_t code = 0;  // 200: an announcement follows
  std::string message;
  AnnouncementData data;
};

inline constexpr std::chrono::seconds kAnnouncementTimeout{10};

// Decodes a reply body.
Result<AnnouncementResponse> DecodeAnnouncement(std::string_view body);

// GETs `address` exactly as given, with no header of the installer's own.
// The HTTP status is not examined: any reply whose body decodes is returned.
Result<AnnouncementResponse> GetAnnouncement(HttpTransport& transport, std::string_view address);

}  // namespace orvanto

#endif  // ORVANTO_COMMON_ANNOUNCEMENT_H_
