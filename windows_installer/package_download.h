// Downloading the server package from the download nodes, with retries,
// fail-over, a progress bar and a digest check.
#ifndef ORVANTO_WINDOWS_INSTALLER_PACKAGE_DOWNLOAD_H_
#define ORVANTO_WINDOWS_INSTALLER_PACKAGE_DOWNLOAD_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/file_system.h"
#include "platform/http.h"
#include "platform/sha256.h"
#include "windows_installer/node_selection.h"
#include "windows_installer/session.h"
#include "windows_installer/terminal.h"

namespace orvanto {

inline constexpr int kAttemptsPerNode = 3;
inline constexpr std::chrono::seconds kRetryPause{2};
// An attempt fails when no response comes within a minute, or when less than
// 64 KiB arrive in any minute of the body.
inline constexpr std::chrono::seconds kResponseTimeout{60};
inline constexpr CrawlLimit kCrawlLimit{64 * 1024, std::chrono::seconds(60)};
inline constexpr std::chrono::milliseconds kRedrawInterval{120};

// The built-in node tried when no candidate is left.
DownloadNode DefaultDownloadNode(std::string url);

// Counts what passes from the body to the file and redraws the bar at most
// every 120 ms (only when the reply declared a length above zero). The bar
// shows the whole file, `kept` bytes from an earlier attempt included; the
// speed is this attempt's own.
class ProgressReader {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  ProgressReader(Terminal& terminal, HttpBody& reader, int64_t total, int64_t kept = 0,
                 Clock now = std::chrono::steady_clock::now);
  Result<size_t> Read(char* buffer, size_t size);
  int64_t downloaded() const { return downloaded_; }

 private:
  Terminal& terminal_;
  HttpBody& reader_;
  const int64_t total_;  // -1 when the reply declared no length
  const int64_t kept_;
  int64_t downloaded_ = 0;
  Clock now_;
  const std::chrono::steady_clock::time_point started_;
  // None until the first redraw, so the first read always draws.
  std::optional<std::chrono::steady_clock::time_point> last_draw_;
};

// Takes: the digest over a whole package (its HexDigest not yet asked). Gives:
// none when the settings pin no digest or it matches, else the mismatch,
// naming both digests.
Status CheckPublishedDigest(const Session& session, Sha256& digest);

// How many names CreateTemporaryPackage tries before it gives up.
inline constexpr int kTemporaryPackageNames = 16;

// "orvanto-installer-package-<process id>-<8 hex digits>.zip": the
// temporary package's name for this run and `number`.
std::string TemporaryPackageName(uint32_t process_id, uint32_t number);

// Takes: the folder for the temporary package (the temporary folder, where
// other users may create files too). Creates the package there under a name
// of this run's own, held (see HeldFile): the process id and a number drawn
// from the secure random source, the next number when something is at that
// name already. What is there, a file, folder or link that someone else
// made, is never opened, followed or removed. Gives: the empty package; or
// why none could be made ("无法保存安装包 <path>: <why>").
Result<std::unique_ptr<HeldFile>> CreateTemporaryPackage(Session& session, std::string_view folder);

// Takes: the download nodes, the package's name, default node and digest
// from the settings, the folder for the temporary package. Creates the
// package there (CreateTemporaryPackage), probes the nodes, tries each
// candidate three times, or the default node when there is none. Gives: the
// package, still held, checked against the digest, so what is unpacked is
// what was checked; or why no node gave it (the package is then gone).
Result<std::unique_ptr<HeldFile>> DownloadPackage(Session& session, std::vector<DownloadNode> nodes,
                                                  std::string_view folder);

// Takes: an http(s) address named by the administrator (-package), the scheme
// in any letter case, and the folder for the temporary package. The same as
// DownloadPackage with that address as the one node: three attempts with
// resume, the same limits and the digest check; no node is probed, none is
// tried after it. Gives: the package, held and checked; or why the address
// did not give it (the package is then gone).
Result<std::unique_ptr<HeldFile>> DownloadPackageFrom(Session& session, std::string_view address,
                                                      std::string_view folder);

// How one attempt ended. A local fault (the temporary package could not be
// created, written or closed, or its disk is too small) is no node's doing:
// the download stops at once instead of trying again.
struct AttemptOutcome {
  Status failed;
  bool local_fault = false;
};

// What a failed attempt leaves for the next one, on that node or another:
// the bytes it wrote (and hashed) and the version of the file they belong
// to, as the server that sent them named it.
struct KeptPackage {
  int64_t bytes = 0;
  std::string validator;  // the ETag, or else the Last-Modified date
  std::unique_ptr<Sha256> digest;  // over exactly those bytes
};

// One GET of `address` saved into `package`, checked against the digest;
// "下载完成" only once every byte is written. With bytes kept, and the
// package holding exactly those, it asks for the rest (Range and If-Range)
// and appends a 206 that carries exactly that range to the end of the whole;
// a 206 of any other range fails as a cut would, keeping what was kept. A
// 200 starts over from zero, and so does a 416, at once, with a request for
// the whole file. A cut transfer keeps what it wrote in `kept`, unless the
// client inflated the body (its bytes cannot be asked for by range).
AttemptOutcome DownloadOnce(Session& session, const std::string& address, HeldFile& package, KeptPackage& kept);
// The same, from zero.
AttemptOutcome DownloadOnce(Session& session, const std::string& address, HeldFile& package);

}  // namespace orvanto

#endif  // ORVANTO_WINDOWS_INSTALLER_PACKAGE_DOWNLOAD_H_
