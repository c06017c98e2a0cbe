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

// Shared records (JSON): fields are capitalised.
struct AnnouncementData {
  int64_t ID = 0;
  std::string Title;
  std::string Content;
  std::string Type;
  int64_t Priority = 0;
  std::optional<std::string> StartTime;
  std::optional<std::string> EndTime;
  std::string CreatedAt;
};

struct AnnouncementResponse {
  int64_t Code = 0;  // 200: an announcement follows
  std::string Message;
  AnnouncementData Data;
};

inline constexpr std::chrono::seconds kAnnouncementTimeout{10};

// Decodes a reply body.
Result<AnnouncementResponse> DecodeAnnouncement(std::string_view body);

// GETs `address` exactly as given, with no header of the installer's own.
// The HTTP status is not examined: any reply whose body decodes is returned.
Result<AnnouncementResponse> GetAnnouncement(HttpTransport& transport, std::string_view address);

}  // namespace orvanto

#endif  // ORVANTO_COMMON_ANNOUNCEMENT_H_
