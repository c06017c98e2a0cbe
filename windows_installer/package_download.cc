#include "windows_installer/package_download.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/strings.h"
#include "base/thread.h"
#include "base/windows_path.h"
#include "common/api.h"
#include "common/duration.h"
#include "common/palette.h"
#include "common/url.h"

namespace orvanto {
namespace {

constexpr double kMB = 1024.0 * 1024.0;
constexpr size_t kChunkSize = 1024 * 1024;

// Writes and hashes each piece, each on a thread of its own, while the next
// one comes off the network, so the slowest of the three sets the pace, not
// their sum.
class WriteBehind {
 public:
  WriteBehind(HeldFile& file, Sha256& digest) : file_(file), digest_(digest) {}
  ~WriteBehind() { (void)Finish(); }

  // The writing thread, without which there is no attempt, and the hashing
  // one, without which the writing thread hashes too.
  Status Start() {
    StartHasher();
    Result<std::thread> writer = StartThread([this] { Run(kWrite | (hasher_.joinable() ? 0 : kHash)); });
    if (!writer) return writer.error();
    writer_ = std::move(*writer);
    return std::nullopt;
  }
  WriteBehind(const WriteBehind&) = delete;
  WriteBehind& operator=(const WriteBehind&) = delete;

  // Takes the first `size` bytes of `piece` and hands back a buffer of the
  // same capacity to fill next. Fails with the first write error.
  Status Submit(std::string& piece, size_t size) {
    std::unique_lock<std::mutex> lock(mu_);
    idle_.wait(lock, [this] { return busy_ == 0; });
    if (failed_) return failed_;
    std::swap(piece, work_);
    if (piece.size() < work_.size()) piece.resize(work_.size());
    work_size_ = size;
    busy_ = workers_;
    ++piece_number_;
    ready_.notify_all();
    return std::nullopt;
  }

  // Waits for the last piece; the first write error, if any.
  Status Finish() {
    {
      std::unique_lock<std::mutex> lock(mu_);
      idle_.wait(lock, [this] { return busy_ == 0; });
      stopping_ = true;
      ready_.notify_all();
    }
    if (writer_.joinable()) writer_.join();
    if (hasher_.joinable()) hasher_.join();
    return failed_;
  }

 private:
  static constexpr int kWrite = 1;
  static constexpr int kHash = 2;

  // A hasher that cannot be started leaves the hashing to the writer.
  void StartHasher() {
    Result<std::thread> hasher = StartThread([this] { Run(kHash); });
    if (hasher) {
      hasher_ = std::move(*hasher);
      workers_ = 2;
    }
  }

  // A digest left behind by a failed write is never used: the attempt ends
  // there and takes no bytes of it into a later one.
  void Run(int jobs) {
    std::unique_lock<std::mutex> lock(mu_);
    for (uint64_t done = 0;;) {
      ready_.wait(lock, [this, done] { return piece_number_ != done || stopping_; });
      if (piece_number_ == done) return;
      done = piece_number_;
      lock.unlock();
      // Submit hands over nothing after a failure, so this never writes past one.
      Status written;
      if (jobs & kWrite) written = file_.Append(work_.data(), work_size_);
      if ((jobs & kHash) && !written) digest_.Update(work_.data(), work_size_);
      lock.lock();
      if (written) failed_ = std::move(written);
      if (--busy_ == 0) idle_.notify_one();
    }
  }

  HeldFile& file_;
  Sha256& digest_;
  std::mutex mu_;
  std::condition_variable ready_;
  std::condition_variable idle_;
  std::string work_;
  size_t work_size_ = 0;
  uint64_t piece_number_ = 0;  // of the last piece handed over
  int workers_ = 1;
  int busy_ = 0;  // workers still at the last piece
  bool stopping_ = false;
  Status failed_;
  std::thread hasher_;
  std::thread writer_;
};

std::optional<std::string> Header(const HttpResponse& response, std::string_view name) {
  for (const auto& [key, value] : response.headers)
    if (key == name) return value;
  return std::nullopt;
}

// "bytes FIRST-LAST/LENGTH".
struct ContentRange {
  int64_t first = 0;
  int64_t last = 0;
  int64_t length = -1;  // -1 for "*"
};

std::optional<ContentRange> ParseContentRange(std::string_view text) {
  constexpr std::string_view kUnit = "bytes ";
  if (!StartsWith(text, kUnit)) return std::nullopt;
  text.remove_prefix(kUnit.size());
  const size_t dash = text.find('-');
  const size_t slash = text.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) return std::nullopt;
  const std::optional<int64_t> first = ParseDecimalInt(text.substr(0, dash));
  const std::optional<int64_t> last = ParseDecimalInt(text.substr(dash + 1, slash - dash - 1));
  const std::string_view length_text = text.substr(slash + 1);
  const std::optional<int64_t> length = length_text == "*" ? std::optional<int64_t>(-1) : ParseDecimalInt(length_text);
  if (!first || !last || !length || *first < 0 || *last < *first) return std::nullopt;
  return ContentRange{*first, *last, *length};
}

// The name the server gives this version of the file, if any; a range is
// only asked for against it.
std::string Validator(const HttpResponse& response) {
  if (std::optional<std::string> etag = Header(response, "etag"); etag && !etag->empty()) return *etag;
  return Header(response, "last-modified").value_or("");
}

}  // namespace

DownloadNode DefaultDownloadNode(std::string url) {
  return {"default", std::move(url), "默认下载节点", "内置默认下载地址", std::chrono::nanoseconds(0), true};
}

ProgressReader::ProgressReader(Terminal& terminal, HttpBody& reader, int64_t total, int64_t kept, Clock now)
    : terminal_(terminal), reader_(reader), total_(total), kept_(kept), now_(std::move(now)), started_(now_()) {}

Result<size_t> ProgressReader::Read(char* buffer, size_t size) {
  Result<size_t> n = reader_.Read(buffer, size);
  if (n) downloaded_ += static_cast<int64_t>(*n);
  const auto now = now_();
  if (total_ > 0 && (!last_draw_ || now - *last_draw_ > kRedrawInterval)) {
    const int64_t have = kept_ + downloaded_;
    const int percent =
        std::min(100, static_cast<int>(100.0 * static_cast<double>(have) / static_cast<double>(total_)));
    const double seconds = std::chrono::duration<double>(now - started_).count();
    const double this_attempt_mb = static_cast<double>(downloaded_) / kMB;
    terminal_.DrawProgress(percent, static_cast<double>(have) / kMB, static_cast<double>(total_) / kMB,
                           seconds > 0 ? this_attempt_mb / seconds : 0.0);
    last_draw_ = now;
  }
  return n;
}

Status CheckPublishedDigest(const Session& session, Sha256& digest) {
  // The installer runs programs from the package as administrator: a
  // package that is not the published one never gets unpacked.
  const std::string& published = session.settings.package_sha256;
  if (published.empty()) return std::nullopt;
  const std::string actual = digest.HexDigest();
  if (actual != published) return Errorf("安装包校验失败: SHA-256 应为 %s，实际为 %s", published, actual);
  return std::nullopt;
}

AttemptOutcome DownloadOnce(Session& session, const std::string& address, HeldFile& package, KeptPackage& kept) {
  Terminal& terminal = session.terminal;
  FileSystem& fs = *session.host.files;
  terminal.Debug("下载URL: %s", AddressShown(address));
  // Nothing else can write the package, so a size other than what was kept
  // means an attempt of ours went wrong: those bytes are not trusted.
  if (kept.bytes > 0 && package.Size() != static_cast<uint64_t>(kept.bytes)) {
    terminal.Debug("已下载部分大小不符 (应为 %d 字节，实际为 %d 字节)，从头下载", kept.bytes, package.Size());
    kept = {};
  }
  const bool resuming = kept.bytes > 0 && kept.digest != nullptr && !kept.validator.empty();
  HttpRequest request;
  request.url = address;
  request.headers.emplace_back("User-Agent", kAgentName);
  HttpClientOptions options;
  options.proxy = ProxyMode::kNone;
  options.accept_gzip = true;
  if (resuming) {
    request.headers.emplace_back("Range", Format("bytes=%d-", kept.bytes));
    request.headers.emplace_back("If-Range", kept.validator);
    // A range counts the bytes as the server stores them, not as gzip sends them.
    options.accept_gzip = false;
  }
  // A slow link that keeps moving may take as long as it needs; silence or
  // a crawl ends the attempt.
  options.response_timeout = kResponseTimeout;
  options.crawl_limit = kCrawlLimit;
  std::unique_ptr<HttpClient> client = session.host.http->NewClient(options);
  Result<HttpResponse> response = client->Do(request);
  if (!response) return {Errorf("下载失败: %w", response.error())};

  int64_t offset = 0;
  int64_t total = response->content_length.value_or(-1);
  if (response->status == 206 && resuming) {
    // Only exactly the rest continues what is kept: from the first byte
    // asked for to the last of the whole, its length as the range says.
    // Anything else is treated as a cut, and what is kept stays kept.
    const std::optional<ContentRange> range = ParseContentRange(Header(*response, "content-range").value_or(""));
    if (!range || range->first != kept.bytes || range->length <= kept.bytes || range->last != range->length - 1 ||
        (response->content_length && *response->content_length != range->length - range->first))
      return {Errorf("服务器返回: %d", response->status)};
    offset = kept.bytes;
    total = range->length;
    terminal.Print("从 %.1fMB 处继续下载...\n", static_cast<double>(offset) / kMB);
  } else if (response->status == 416 && resuming) {
    // What was kept does not fit the file any more: ask for all of it.
    kept = {};
    response->body.reset();
    return DownloadOnce(session, address, package, kept);
  } else if (response->status != 200) {
    return {Errorf("服务器返回: %d", response->status)};
  }

  // No node can help a disk that is full or refuses the file.
  const auto local_fault = [&package](const Error& reason) {
    return AttemptOutcome{Errorf("无法保存安装包 %s: %w", package.path(), reason), true};
  };
  if (response->content_length) {
    // Starting over gives back what the package holds now.
    const uint64_t freed = offset > 0 ? 0 : package.Size();
    Result<uint64_t> free = fs.FreeSpace(WindowsDirName(package.path()));
    if (free && static_cast<uint64_t>(*response->content_length) > *free + freed)
      return local_fault(Errorf("磁盘空间不足，需要 %d 字节，可用 %d 字节", *response->content_length, *free + freed));
  }

  if (offset == 0) {
    if (Status emptied = package.Truncate()) return local_fault(*emptied);
  }
  std::unique_ptr<Sha256> digest = offset > 0 ? std::move(kept.digest) : session.host.system->NewSha256();
  // Bytes a gzip body was undone into cannot be asked for by range later.
  const bool keepable = !response->inflated;
  const std::string validator = Validator(*response);
  kept = {};
  ProgressReader reader(terminal, *response->body, total, offset);
  std::string chunk(kChunkSize, '\0');
  Status received;
  Status written;
  {
    WriteBehind sink(package, *digest);
    if (Status started = sink.Start()) return {started};
    for (bool ended = false; !ended && !received && !written;) {
      // Reads hand out what has arrived, often a few KiB; the writer gets
      // whole chunks so that its hand-over costs nothing on a fast link.
      size_t filled = 0;
      while (filled < chunk.size()) {
        Result<size_t> n = reader.Read(chunk.data() + filled, chunk.size() - filled);
        if (!n) {
          received = n.error();
          break;
        }
        if (*n == 0) {
          ended = true;
          break;
        }
        filled += *n;
      }
      if (filled > 0) written = sink.Submit(chunk, filled);
    }
    if (Status last = sink.Finish(); !written) written = std::move(last);
  }
  if (written) return local_fault(*written);
  if (received) {
    // Everything received was written and hashed: the next attempt goes on
    // from there.
    if (keepable && !validator.empty()) kept = {offset + reader.downloaded(), validator, std::move(digest)};
    return {received};
  }
  if (Status mismatch = CheckPublishedDigest(session, *digest)) return {mismatch};
  terminal.Print("\n\n%s下载完成%s\n", palette::kBrightGreen, palette::kReset);
  return {};
}

AttemptOutcome DownloadOnce(Session& session, const std::string& address, HeldFile& package) {
  KeptPackage nothing;
  return DownloadOnce(session, address, package, nothing);
}

namespace {

// Up to three attempts at `address`, each failure shown; `name` is what the
// success line calls the source. The client's errors name the address they
// asked: they show it as AddressShown does. Gives whether one succeeded, or
// the local fault that ended the tries at once.
Result<bool> TryAddress(Session& session, const std::string& address, std::string_view name, HeldFile& package,
                        KeptPackage& kept) {
  Terminal& terminal = session.terminal;
  const std::string shown = AddressShown(address);
  const auto as_shown = [&](const Error& error) {
    return shown == address ? error : Error(ReplaceAll(error.message(), address, shown));
  };
  for (int attempt = 1; attempt <= kAttemptsPerNode; ++attempt) {
    if (attempt > 1) {
      terminal.Print("重试第 %d/%d 次...\n", attempt, kAttemptsPerNode);
      std::this_thread::sleep_for(session.pacing.retry_pause);
    }
    const AttemptOutcome outcome = DownloadOnce(session, address, package, kept);
    if (!outcome.failed) {
      terminal.Print("%s从 [%s] 下载成功%s\n", palette::kBrightGreen, name, palette::kReset);
      return true;
    }
    if (outcome.local_fault) return as_shown(*outcome.failed);
    terminal.Print("%s下载失败: %v%s\n", palette::kBrightRed, as_shown(*outcome.failed), palette::kReset);
  }
  return false;
}

}  // namespace

std::string TemporaryPackageName(uint32_t process_id, uint32_t number) {
  return Format("orvanto-installer-package-%d-%08x.zip", process_id, number);
}

Result<std::unique_ptr<HeldFile>> CreateTemporaryPackage(Session& session, std::string_view folder) {
  FileSystem& fs = *session.host.files;
  // A number nobody can foresee, so no name can be taken ahead of the run;
  // without the random source, the clock's, which still differs per run.
  unsigned char bytes[4];
  uint32_t number = 0;
  if (session.host.system->RandomBytes(bytes, sizeof bytes)) {
    number = static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  } else {
    for (unsigned char b : bytes) number = number << 8 | b;
  }
  const uint32_t process_id = session.host.system->ProcessId();
  std::string path;
  Error failed("");
  for (int attempt = 0; attempt < kTemporaryPackageNames; ++attempt, ++number) {
    path = JoinWindowsPath({folder, TemporaryPackageName(process_id, number)});
    Result<std::unique_ptr<HeldFile>> package = fs.CreateHeldFile(path);
    if (package) return package;
    failed = package.error();
    // Only a name that something holds is worth another try; a folder that
    // refuses every name gives its reason at once.
    Result<PathKind> there = fs.Kind(path);
    if (!there || *there == PathKind::kMissing) break;
  }
  return Errorf("无法保存安装包 %s: %w", path, failed);
}

Result<std::unique_ptr<HeldFile>> DownloadPackage(Session& session, std::vector<DownloadNode> nodes,
                                                  std::string_view folder) {
  Terminal& terminal = session.terminal;
  const std::string& package_file = session.settings.package_file;
  if (TrimSpace(package_file).empty()) return Error("下载文件名为空");
  Result<std::unique_ptr<HeldFile>> package = CreateTemporaryPackage(session, folder);
  if (!package) return package.error();
  nodes = SelectDownloadNodes(session, std::move(nodes));
  if (nodes.empty()) nodes.push_back(DefaultDownloadNode(session.settings.default_node_url));

  KeptPackage kept;
  for (const DownloadNode& node : nodes) {
    Result<std::string> address = BuildDownloadUrl(node.url, package_file);
    if (!address) return address.error();
    terminal.Print("%s尝试从节点 [%s] 下载 (延迟: %v)...%s\n", palette::kBrightYellow, node.region,
                   CompactDuration(node.latency), palette::kReset);
    Result<bool> got = TryAddress(session, *address, node.region, **package, kept);
    if (!got) return got.error();
    if (*got) return std::move(*package);
    terminal.Print("切换到下一个节点...\n");
  }
  return Error("服务器返回无可尝试调用的节点,请检查网络后再试");
}

Result<std::unique_ptr<HeldFile>> DownloadPackageFrom(Session& session, std::string_view address,
                                                      std::string_view folder) {
  Result<HttpAddress> parsed = ParseHttpAddress(address);
  if (!parsed) return parsed.error();
  const std::string& url = parsed->url;
  const std::string shown = AddressShown(url);
  Result<std::unique_ptr<HeldFile>> package = CreateTemporaryPackage(session, folder);
  if (!package) return package.error();
  session.terminal.Print("%s尝试从 [%s] 下载...%s\n", palette::kBrightYellow, shown, palette::kReset);
  KeptPackage kept;
  Result<bool> got = TryAddress(session, url, shown, **package, kept);
  if (!got) return got.error();
  if (*got) return std::move(*package);
  return Errorf("无法从 %s 下载安装包，请检查地址和网络后再试", shown);
}

}  // namespace orvanto
