// The publisher service's endpoints and the common way of reading a reply.
#ifndef ORVANTO_COMMON_API_H_
#define ORVANTO_COMMON_API_H_

#include <string>
#include <string_view>

#include "base/error.h"
#include "common/url.h"  // JoinApiUrl
#include "platform/http.h"

namespace orvanto {

inline constexpr std::string_view kVersionPath = "/api/version";
inline constexpr std::string_view kAnnouncementPath = "/api/public/announcement";
inline constexpr std::string_view kTelemetryPath = "/api/telemetry";

// The User-Agent of the installer's own requests.
inline constexpr std::string_view kAgentName = "Orvanto-Installer";

struct ReplyBody {
  std::string bytes;  // everything read, also when reading failed
  Status error;       // the read's failure, if any
};

// Reads the reply's body to its end, without a size limit. After a failed
// read it drains what remains, as far as it goes, so the exchange ends
// cleanly. The caller still owns (and closes) the body.
ReplyBody ReadReplyBody(HttpResponse& response);

}  // namespace orvanto

#endif  // ORVANTO_COMMON_API_H_
