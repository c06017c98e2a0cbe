// Fetching the server package from the download nodes, with retries,
// fail-over, a progress bar and a digest check.
#ifndef ORVANTO_WINDOWS_INSTALLER_PACKAGE_FETCH_H_
#define ORVANTO_WINDOWS_INSTALLER_PACKAGE_FETCH_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/error.h"
#include "platform/http.h"
#include "windows_installer/node_selector.h"

namespace orvanto {

inline constexpr int kAttemptsPerNode = 3;
inline constexpr std::chrono::seconds kRetryPause{2};
inline constexpr std::chrono::seconds kDownloadTimeout{60};
inline constexpr std::chrono::milliseconds kRedrawInterval{120};

// The built-in node tried when no candidate is left.
DownloadNode DefaultDownloadNode(std::string url);

// One state of the bar: "\r[yellow]下载进度: [███░░…] 49%  (1.0MB/2.0MB)  0.5MB/s[reset]".
void printProgress(int percent, double downloadedMB, double totalMB, double speed);

// Counts what passes from the body to the file and redraws the bar at most
// every 120 ms (only when the reply declared a length above zero).
class progressReader {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  progressReader(HttpBody& reader, int64_t total, Clock now = std::chrono::steady_clock::now);
  Result<size_t> Read(char* buffer, size_t size);
  int64_t downloaded() const { return downloaded_; }

 private:
  HttpBody& reader_;
  const int64_t total_;  // -1 when the reply declared no length
  int64_t downloaded_ = 0;
  Clock now_;
  const std::chrono::steady_clock::time_point started_;
  // None until the first redraw, so the first read always draws.
  std::optional<std::chrono::steady_clock::time_point> lastDraw_;
};

}  // namespace orvanto

#endif  // ORVANTO_WINDOWS_INSTALLER_PACKAGE_FETCH_H_
