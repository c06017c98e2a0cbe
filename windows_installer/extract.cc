#include "windows_installer/extract.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/format.h"
#include "base/strings.h"
#include "base/thread.h"
#include "base/windows_path.h"
#include "platform/zip_reader.h"

namespace orvanto {
namespace {

// One ring for the whole archive: decompressed bytes wait in it between the
// two threads, so memory stays flat whatever an entry's size. Under Wine the
// writing side (a Wine server round trip to create, to write and to close
// each file) is the slower one, and this much lets the decompressing side
// run ahead across many small files.
constexpr size_t kRingSize = 2 * 1024 * 1024;
// The most bytes one piece carries, and so one write.
constexpr size_t kPieceSize = 256 * 1024;
// The most pieces waiting at once: a run of tiny files fills this long
// before the ring, and each piece is a few dozen bytes of bookkeeping.
constexpr size_t kMaxPieces = 1024;

bool IsPathSeparator(char c) { return c == '/' || c == '\\'; }

// Windows opens these as devices in any directory, whatever follows a dot.
bool IsDeviceName(std::string_view element) {
  std::string_view base = element.substr(0, element.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  static constexpr std::array<std::string_view, 6> kPlain = {"con", "prn", "aux", "nul", "conin$", "conout$"};
  const std::string lower = AsciiLower(base);
  for (std::string_view name : kPlain)
    if (lower == name) return true;
  if (lower.size() < 4 || (lower.compare(0, 3, "com") != 0 && lower.compare(0, 3, "lpt") != 0)) return false;
  const std::string_view number = std::string_view(lower).substr(3);
  // A digit, or a superscript one, two or three in UTF-8.
  return (number.size() == 1 && number[0] >= '0' && number[0] <= '9') || number == "\xC2\xB9" ||
         number == "\xC2\xB2" || number == "\xC2\xB3";
}

// Names that Windows would not read as a plain path below the destination,
// whatever the containment test says of their text.
bool IsUnsafeEntryName(std::string_view name) {
  // A colon makes a drive ("C:x") or an alternate data stream ("a:b"); a NUL
  // byte would cut the path short at the system call.
  if (name.find(':') != std::string_view::npos || name.find('\0') != std::string_view::npos) return true;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = start;
    while (end < name.size() && !IsPathSeparator(name[end])) ++end;
    const std::string_view element = name.substr(start, end - start);
    if (!element.empty() && element != "." && element != "..") {
      // Windows strips trailing dots and blanks, so "x." would land on "x"
      // and ".. " could climb; such elements are never taken.
      if (element.back() == '.' || element.back() == ' ') return true;
      if (IsDeviceName(element)) return true;
    }
    start = end + 1;
  }
  return false;
}

bool IsInside(std::string_view target, std::string_view destination) {
  if (target == destination) return true;
  return target.size() > destination.size() && target.compare(0, destination.size(), destination) == 0 &&
         target[destination.size()] == '\\';
}

// How a piece stands in its entry.
enum class PieceEnd {
  kMore,        // more of the entry follows
  kEnd,         // the entry ends here, its CRC-32 and size matched
  kReadFailed,  // reading on failed with the piece's error
  kOpenFailed,  // the entry could not be opened: no bytes, and no file is made
};

// A run of one entry's decompressed bytes, held in the ring.
struct Piece {
  size_t entry = 0;       // index in the central directory
  uint64_t position = 0;  // of its first byte in the stream through the ring
  size_t size = 0;
  PieceEnd end = PieceEnd::kMore;
  Status error;
};

// Decompressed content on its way from the decompressing thread to the
// writing one, in entry order. With MinGW's threads every wait and wake is a
// round trip to the Wine server, so each side sleeps only when it has
// nothing to do, and is woken once half the ring (or of the list of pieces)
// is ready for it rather than for each piece: a hundred thousand tiny files
// cost a few hundred wakes, not a hundred thousand.
class PieceQueue {
 public:
  struct Space {
    char* data;
    uint64_t position;
    size_t size;  // at least one byte
  };

  PieceQueue() : ring_(kRingSize) {}
  PieceQueue(const PieceQueue&) = delete;
  PieceQueue& operator=(const PieceQueue&) = delete;

  // Contiguous room for up to `size` bytes at the end of the stream. When
  // the ring or the list of pieces is full, waits until the writer has
  // freed half of it; nothing once the writer has gone.
  std::optional<Space> Reserve(size_t size) {
    std::unique_lock<std::mutex> lock(mu_);
    if (!cancelled_ && Full()) {
      if (writer_waiting_) writer_wake_.notify_one();
      decoder_waiting_ = true;
      decoder_wake_.wait(lock, [this] { return cancelled_ || HalfFree(); });
      decoder_waiting_ = false;
    }
    if (cancelled_) return std::nullopt;
    const size_t offset = static_cast<size_t>(produced_ % kRingSize);
    const size_t free = kRingSize - static_cast<size_t>(produced_ - released_);
    return Space{ring_.data() + offset, produced_, std::min({size, free, kRingSize - offset})};
  }

  // Hands over a piece written into the space Reserve gave.
  void Publish(Piece piece) {
    std::lock_guard<std::mutex> lock(mu_);
    produced_ += piece.size;
    queued_bytes_ += piece.size;
    pieces_.push_back(std::move(piece));
    if (writer_waiting_ && (queued_bytes_ >= kRingSize / 2 || pieces_.size() >= kMaxPieces / 2))
      writer_wake_.notify_one();
  }

  // No more pieces come.
  void Finish() {
    std::lock_guard<std::mutex> lock(mu_);
    finished_ = true;
    if (writer_waiting_) writer_wake_.notify_one();
  }

  bool Empty() {
    std::lock_guard<std::mutex> lock(mu_);
    return pieces_.empty();
  }

  // The next piece, waiting for it; nothing when no more will come.
  std::optional<Piece> Take() {
    std::unique_lock<std::mutex> lock(mu_);
    if (pieces_.empty() && !finished_) {
      if (decoder_waiting_) decoder_wake_.notify_one();
      writer_waiting_ = true;
      writer_wake_.wait(lock, [this] { return !pieces_.empty() || finished_; });
      writer_waiting_ = false;
    }
    if (pieces_.empty()) return std::nullopt;
    Piece piece = std::move(pieces_.front());
    pieces_.pop_front();
    queued_bytes_ -= piece.size;
    return piece;
  }

  // Reserve hands out contiguous room, so a piece's bytes are too.
  const char* Data(const Piece& piece) const { return ring_.data() + piece.position % kRingSize; }

  // The piece's bytes are written and their room may be used again.
  void Release(const Piece& piece) {
    std::lock_guard<std::mutex> lock(mu_);
    released_ += piece.size;
    if (decoder_waiting_ && HalfFree()) decoder_wake_.notify_one();
  }

  // The writer has stopped: Reserve gives no more room, now or later.
  void Cancel() {
    std::lock_guard<std::mutex> lock(mu_);
    cancelled_ = true;
    if (decoder_waiting_) decoder_wake_.notify_one();
  }

 private:
  bool Full() const { return produced_ - released_ == kRingSize || pieces_.size() >= kMaxPieces; }
  bool HalfFree() const { return produced_ - released_ <= kRingSize / 2 && pieces_.size() <= kMaxPieces / 2; }

  std::vector<char> ring_;
  std::mutex mu_;
  std::condition_variable decoder_wake_;
  std::condition_variable writer_wake_;
  std::deque<Piece> pieces_;
  uint64_t produced_ = 0;  // bytes handed over since the start
  uint64_t released_ = 0;  // bytes written since the start
  size_t queued_bytes_ = 0;
  bool decoder_waiting_ = false;
  bool writer_waiting_ = false;
  bool finished_ = false;
  bool cancelled_ = false;
};

// Opens the file entries in directory order and decompresses them into the
// queue. It stops after the first entry that fails to open or to read: the
// writer stops there, or at an earlier entry of its own.
class Decoder {
 public:
  Decoder(ZipReader& zip, PieceQueue& queue) : zip_(zip), queue_(queue) {}

  // One piece, or one entry that cannot be opened; false once nothing more
  // comes.
  bool Step() {
    if (done_) return false;
    const std::vector<ZipEntry>& entries = zip_.entries();
    if (!content_) {
      while (next_ < entries.size() && entries[next_].IsDir()) ++next_;
      if (next_ == entries.size()) return Stop();
      Result<std::unique_ptr<ZipEntryReader>> opened = zip_.OpenEntry(entries[next_]);
      if (!opened) {
        Piece failed;
        failed.entry = next_;
        failed.end = PieceEnd::kOpenFailed;
        failed.error = opened.error();
        queue_.Publish(std::move(failed));
        return Stop();
      }
      content_ = std::move(*opened);
    }
    const std::optional<PieceQueue::Space> space = queue_.Reserve(kPieceSize);
    if (!space) return Stop();
    Piece piece;
    piece.entry = next_;
    piece.position = space->position;
    while (piece.size < space->size) {
      Result<size_t> n = content_->Read(space->data + piece.size, space->size - piece.size);
      if (!n) {
        piece.end = PieceEnd::kReadFailed;
        piece.error = n.error();
        break;
      }
      if (*n == 0) {
        piece.end = PieceEnd::kEnd;
        break;
      }
      piece.size += *n;
    }
    const PieceEnd end = piece.end;
    queue_.Publish(std::move(piece));
    if (end == PieceEnd::kReadFailed) return Stop();
    if (end == PieceEnd::kEnd) {
      content_.reset();
      ++next_;
    }
    return true;
  }

 private:
  bool Stop() {
    content_.reset();
    done_ = true;
    queue_.Finish();
    return false;
  }

  ZipReader& zip_;
  PieceQueue& queue_;
  size_t next_ = 0;  // the entry being decompressed, or the next to open
  std::unique_ptr<ZipEntryReader> content_;
  bool done_ = false;
};

// The entries' content as the writer takes it: decompressed ahead on a
// thread of its own when one could be started, else by the writer itself
// whenever it runs out. Going out of scope stops and joins that thread, so
// nothing runs on after the extraction has returned, whichever way.
class DecompressAhead {
 public:
  DecompressAhead(ZipReader& zip, const ThreadStarter& start_thread) : decoder_(zip, queue_) {
    Result<std::thread> thread = StartThread(
        [this] {
          while (decoder_.Step()) {
          }
        },
        start_thread);
    if (thread) thread_ = std::move(*thread);
  }
  ~DecompressAhead() {
    if (!thread_.joinable()) return;
    queue_.Cancel();
    thread_.join();
  }
  DecompressAhead(const DecompressAhead&) = delete;
  DecompressAhead& operator=(const DecompressAhead&) = delete;

  std::optional<Piece> Next() {
    // Alone, the writer decompresses only once it has written everything:
    // the ring is then empty, so Reserve never waits.
    if (!thread_.joinable())
      while (queue_.Empty() && decoder_.Step()) {
      }
    return queue_.Take();
  }
  const char* Data(const Piece& piece) const { return queue_.Data(piece); }
  void Release(const Piece& piece) { queue_.Release(piece); }

 private:
  PieceQueue queue_;
  Decoder decoder_;
  std::thread thread_;
};

// The directories on the entries' way, made or found one level at a time
// from the destination down, so that none of them is ever a link or
// junction: one found there stops the extraction, where writing through it
// would land the bundle wherever it points. Each is looked at once, when it
// is first reached; for a new directory that is its creation alone.
class DirectoriesOnTheWay {
 public:
  DirectoriesOnTheWay(FileSystem& fs, std::string destination) : fs_(fs), destination_(std::move(destination)) {}

  // `dir`, the destination or a directory below it, is there.
  Status Reach(const std::string& dir) {
    // Entries come grouped by directory, so most need nothing at all.
    if (dir == last_) return std::nullopt;
    if (reached_.count(dir) > 0) {
      last_ = dir;
      return std::nullopt;
    }
    if (dir.size() <= destination_.size()) {
      // The destination, made with its parents as any other folder. An
      // existing link there fails it too.
      if (Status made = fs_.MakeDirs(dir)) return made;
    } else {
      if (Status parent = Reach(WindowsDirName(dir))) return parent;
      if (Status made = fs_.MakeDir(dir)) return made;
    }
    reached_.insert(dir);
    last_ = dir;
    return std::nullopt;
  }

 private:
  FileSystem& fs_;
  const std::string destination_;
  std::unordered_set<std::string> reached_;
  std::string last_;
};

// The next piece of the entry at `index`. The decoder hands over every
// entry the writer reaches, so a gap is a fault of this file, reported
// rather than written over.
Result<Piece> NextPieceOf(DecompressAhead& content, size_t index, const ZipEntry& entry) {
  std::optional<Piece> piece = content.Next();
  if (!piece || piece->entry != index) return Error(Format("ZIP 条目 %q 的内容缺失", entry.name));
  return std::move(*piece);
}

// Creates the file of the entry at `index`, writes its content as it comes
// and closes the file.
Status WriteEntry(FileSystem& fs, DecompressAhead& content, size_t index, const ZipEntry& entry,
                  const std::string& target) {
  Result<Piece> piece = NextPieceOf(content, index, entry);
  if (!piece) return piece.error();
  if (piece->end == PieceEnd::kOpenFailed) return piece->error;
  Result<std::unique_ptr<FileWriter>> file = fs.CreateFileWriter(target, entry.mode & kZipModePermissions);
  if (!file) return file.error();

  Status copied;
  for (;;) {
    if (piece->size > 0) copied = (*file)->Write(content.Data(*piece), piece->size);
    content.Release(*piece);
    if (copied) break;
    if (piece->end == PieceEnd::kReadFailed) copied = piece->error;
    if (piece->end != PieceEnd::kMore) break;
    piece = NextPieceOf(content, index, entry);
    if (!piece) {
      copied = piece.error();
      break;
    }
  }
  const Status closed = (*file)->Close();
  if (copied) return copied;
  return closed;
}

}  // namespace

namespace {

// The archive as the reader takes it, borrowed: whoever opened it closes it.
class BorrowedFile : public RandomAccessFile {
 public:
  explicit BorrowedFile(RandomAccessFile& file) : file_(file) {}
  uint64_t Size() const override { return file_.Size(); }
  Result<size_t> ReadAt(uint64_t offset, char* buffer, size_t size) override {
    return file_.ReadAt(offset, buffer, size);
  }

 private:
  RandomAccessFile& file_;
};

}  // namespace

Status ExtractArchive(FileSystem& fs, std::string_view zip_path, std::string_view dest_dir,
                      const ThreadStarter& start_thread) {
  Result<std::unique_ptr<RandomAccessFile>> file = fs.OpenRandomAccessFile(zip_path);
  if (!file) return file.error();
  return ExtractArchive(fs, **file, dest_dir, start_thread);
}

Status ExtractArchive(FileSystem& fs, RandomAccessFile& zip, std::string_view dest_dir,
                      const ThreadStarter& start_thread) {
  // Released on every way out, as the reader goes with this scope, after
  // the thread that reads it.
  Result<std::unique_ptr<ZipReader>> archive = ZipReader::Open(std::make_unique<BorrowedFile>(zip));
  if (!archive) return archive.error();
  const std::vector<ZipEntry>& entries = (*archive)->entries();

  Result<std::string> destination = fs.Absolute(dest_dir);
  if (!destination) return destination.error();

  DecompressAhead content(**archive, start_thread);
  DirectoriesOnTheWay directories(fs, *destination);
  for (size_t index = 0; index < entries.size(); ++index) {
    const ZipEntry& entry = entries[index];
    const std::string target = JoinWindowsPath({*destination, entry.name});
    if (!IsInside(target, *destination) || IsUnsafeEntryName(entry.name))
      return Errorf("压缩包包含非法路径: %s", entry.name);

    if (entry.IsDir()) {
      if (Status made = directories.Reach(target)) return made;
      continue;
    }
    if (Status made = directories.Reach(WindowsDirName(target))) return made;
    if (Status written = WriteEntry(fs, content, index, entry, target)) return written;
  }
  return std::nullopt;
}

namespace {

std::thread StartStdThread(std::function<void()> body) { return std::thread(std::move(body)); }

}  // namespace

Status ExtractArchive(FileSystem& fs, std::string_view zip_path, std::string_view dest_dir) {
  return ExtractArchive(fs, zip_path, dest_dir, StartStdThread);
}

Status ExtractArchive(FileSystem& fs, RandomAccessFile& zip, std::string_view dest_dir) {
  return ExtractArchive(fs, zip, dest_dir, StartStdThread);
}

}  // namespace orvanto
