/*
 * Tries each candidate node in turn, several times if needed, until one attempt delivers the whole
 * package. Within an attempt, bytes pass from the response body through progressReader, which
 * counts them and draws the bar, into a buffer that WriteBehind trades with its worker thread for
 * writing and hashing. The file and the digest belong to that worker until Finish has joined it,
 * so the digest is compared only afterwards. A mismatch is an ordinary failed attempt and is
 * retried like a network error.
 */
#include "windows_installer/package_fetch.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/strings.h"
#include "common/api.h"
#include "common/duration.h"
#include "common/url.h"
#include "windows_installer/installer.h"
#include "windows_installer/telemetry.h"
#include "windows_installer/ui.h"
#include "windows_installer/utils.h"

namespace orvanto {
namespace {

constexpr double kMB = 1024.0 * 1024.0;
constexpr int kBarCells = 50;
constexpr size_t kChunkSize = 1024 * 1024;

// Writes and hashes each piece on a second thread while the next one comes
// off the network, so the slower of the two sets the pace, not their sum.
class WriteBehind {
 public:
  WriteBehind(FileWriter& file, Sha256& digest) : file_(file), digest_(digest), worker_([this] { Run(); }) {}
  ~WriteBehind() { (void)Finish(); }
  WriteBehind(const WriteBehind&) = delete;
  WriteBehind& operator=(const WriteBehind&) = delete;

  // Takes the first `size` bytes of `piece` and hands back a buffer of the
  // same capacity to fill next. Fails with the first write error.
  Status Submit(std::string& piece, size_t size) {
    std::unique_lock<std::mutex> lock(mu_);
    // While pending_ is true the worker reads work_ without the lock, so the buffers may not be
    // swapped before it clears. This also limits the queue to one piece.
    idle_.wait(lock, [this] { return !pending_; });
    if (failed_) return failed_;
    std::swap(piece, work_);
    // On the first call work_ is still empty, so the caller would get a buffer of size 0 back; it
    // is grown to the size just handed in. After that the same two buffers alternate.
    if (piece.size() < work_.size()) piece.resize(work_.size());
    workSize_ = size;
    pending_ = true;
    ready_.notify_one();
    return std::nullopt;
  }

  // Waits for the last piece; the first write error, if any.
  Status Finish() {
    {
      // Can run twice, once from downloadOne and again from the destructor. The second call finds
      // nothing pending and no thread to join, and returns the same result.
      std::unique_lock<std::mutex> lock(mu_);
      idle_.wait(lock, [this] { return !pending_; });
      stopping_ = true;
      ready_.notify_one();
    }
    if (worker_.joinable()) worker_.join();
    // Read without the lock, since the worker has ended by now.
    return failed_;
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      ready_.wait(lock, [this] { return pending_ || stopping_; });
      // Only stopping_ can have ended the wait here, so no piece is left behind.
      if (!pending_) return;
      // pending_ stays true during the unlocked write, which keeps Submit and Finish away from
      // work_ and workSize_.
      lock.unlock();
      // Submit hands over nothing after a failure, so this never writes past one.
      Status written = file_.Write(work_.data(), workSize_);
      // Only pieces that were written are hashed, so the digest describes what went to the file.
      if (!written) digest_.Update(work_.data(), workSize_);
      lock.lock();
      if (written) failed_ = std::move(written);
      pending_ = false;
      idle_.notify_one();
    }
  }

  FileWriter& file_;
  Sha256& digest_;
  std::mutex mu_;
  std::condition_variable ready_;
  std::condition_variable idle_;
  std::string work_;
  size_t workSize_ = 0;
  bool pending_ = false;
  bool stopping_ = false;
  Status failed_;
  std::thread worker_;  // last, so that it starts after everything it uses
};

}  // namespace

DownloadNode DefaultDownloadNode(std::string url) {
  return {"default", std::move(url), "默认下载节点", "内置默认下载地址", std::chrono::nanoseconds(0), true};
}

void printProgress(int percent, double downloadedMB, double totalMB, double speed) {
  // Integer division rounds down: 49 percent gives 49 * 50 / 100 = 24 filled cells, and the last
  // cell fills only at 100.
  const int filled = percent * kBarCells / 100;
  std::string bar;
  for (int i = 0; i < kBarCells; ++i) bar += i < filled ? "█" : "░";
  AppendLog("\r%s下载进度: [%s] %d%%  (%.1fMB/%.1fMB)  %.1fMB/s%s", bright::kYellow, bar, percent,
            downloadedMB, totalMB, speed, bright::kReset);
}

// started_ is set by calling now_, so now_ must stay declared before started_ in the class.
progressReader::progressReader(HttpBody& reader, int64_t total, Clock now)
    : reader_(reader), total_(total), now_(std::move(now)), started_(now_()) {}

Result<size_t> progressReader::Read(char* buffer, size_t size) {
  Result<size_t> n = reader_.Read(buffer, size);
  if (n) downloaded_ += static_cast<int64_t>(*n);
  const auto now = now_();
  if (total_ > 0 && (!lastDraw_ || now - *lastDraw_ > kRedrawInterval)) {
    // Capped because a body may run past its declared length. With 1 MiB of 2 MiB read after two
    // seconds, this draws 50% and 0.5MB/s; the speed is the average since construction, not the
    // current rate.
    const int percent = std::min(100, static_cast<int>(100.0 * static_cast<double>(downloaded_) /
                                                       static_cast<double>(total_)));
    const double seconds = std::chrono::duration<double>(now - started_).count();
    const double downloadedMB = static_cast<double>(downloaded_) / kMB;
    printProgress(percent, downloadedMB, static_cast<double>(total_) / kMB,
                  seconds > 0 ? downloadedMB / seconds : 0.0);
    lastDraw_ = now;
  }
  return n;
}

Status Installer::downloadOne(const std::string& address, const std::string& destPath) const {
  debugLog("下载URL: %s", address);
  HttpRequest request;
  request.url = address;
  request.headers.emplace_back("User-Agent", kAgentName);
  HttpClientOptions options;
  options.proxy = ProxyMode::kNone;
  options.acceptGzip = true;
  options.timeout = kDownloadTimeout;
  std::unique_ptr<HttpClient> client = ProcessHost().http->NewClient(options);
  Result<HttpResponse> response = client->Do(request);
  if (!response) return Errorf("下载失败: %w", response.error());
  // Any other status is a failure, even another success code such as 206.
  if (response->status != 200) return Errorf("服务器返回: %d", response->status);

  Result<std::unique_ptr<FileWriter>> file = ProcessHost().files->CreateFileWriter(destPath, 0666);
  if (!file) return file.error();
  std::unique_ptr<Sha256> digest = ProcessHost().system->NewSha256();
  // Without a declared length the total becomes -1, which turns the bar off.
  progressReader reader(*response->body, response->contentLength.value_or(-1));
  std::string chunk(kChunkSize, '\0');
  Status failed;
  {
    // The inner block makes sure the worker is gone before the code below closes the file or reads
    // the digest.
    WriteBehind sink(**file, *digest);
    for (;;) {
      Result<size_t> n = reader.Read(chunk.data(), chunk.size());
      if (!n) {
        failed = n.error();
        break;
      }
      if (*n == 0) break;
      // A write error shows up one call late: the piece that failed was accepted, and the next
      // Submit, or Finish for the last piece, reports it.
      if ((failed = sink.Submit(chunk, *n))) break;
    }
    Status written = sink.Finish();
    // A read error is kept over a write error found while finishing.
    if (!failed) failed = std::move(written);
  }
  if (failed) {
    (void)(*file)->Close();
    return failed;
  }
  // The installer runs programs from this package as administrator: a
  // package that is not the published one never gets unpacked.
  if (!settings.packageSha256.empty()) {
    const std::string actual = digest->HexDigest();
    if (actual != settings.packageSha256) {
      (void)(*file)->Close();
      return Errorf("安装包校验失败: SHA-256 应为 %s，实际为 %s", settings.packageSha256, actual);
    }
  }
  // The leading newlines leave the bar's line, which is redrawn with \r and never ended.
  AppendLog("\n\n%s下载完成%s\n", bright::kGreen, bright::kReset);
  (void)(*file)->Close();
  return std::nullopt;
}

Status Installer::downloadFileWithRetry(std::string_view packageFile, const std::string& destPath) {
  if (TrimSpace(packageFile).empty()) return Error("下载文件名为空");
  // Parsed only while the selector has no nodes; the list then stays in nodeSelector for later
  // calls.
  if (nodeSelector.nodes.empty()) nodeSelector.nodes = ParseDownloadNodes(settings.downloadNodes);
  std::vector<DownloadNode> candidates = nodeSelector.GetDownloadNodeCandidates();
  // The fallback's latency is a fixed zero, not a measurement.
  if (candidates.empty()) candidates.push_back(DefaultDownloadNode(settings.defaultNodeUrl));

  for (const DownloadNode& node : candidates) {
    Result<std::string> address = BuildDownloadURL(node.URL, packageFile);
    if (!address) return address.error();
    AppendLog("%s尝试从节点 [%s] 下载 (延迟: %v)...%s\n", bright::kYellow, node.Region,
              CompactDuration(node.Latency), bright::kReset);
    for (int attempt = 1; attempt <= kAttemptsPerNode; ++attempt) {
      // The pause comes before the second and third attempts only, so moving to the next node
      // costs no wait.
      if (attempt > 1) {
        AppendLog("重试第 %d/%d 次...\n", attempt, kAttemptsPerNode);
        std::this_thread::sleep_for(retryPause);
      }
      const Status failed = downloadOne(*address, destPath);
      if (!failed) {
        AppendLog("%s从 [%s] 下载成功%s\n", bright::kGreen, node.Region, bright::kReset);
        return std::nullopt;
      }
      AppendLog("%s下载失败: %v%s\n", bright::kRed, *failed, bright::kReset);
    }
    AppendLog("切换到下一个节点...\n");
  }
  return Error("服务器返回无可尝试调用的节点,请检查网络后再试");
}

}  // namespace orvanto
