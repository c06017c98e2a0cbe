/*
 * Turns the session's package choice into one open temporary file for the extraction to read.
 * ObtainPackage picks the route: a named file is copied and hashed here, while an address or the
 * node list goes to the download functions, and each route ends in the same kind of handle.
 * CheckNamedPackageFile is a separate trial open that copies and hashes nothing. Both functions
 * that open a named file register its server for masking before they print or return text
 * containing the path.
 */
#include "windows_installer/package_source.h"

#include <algorithm>
#include <string>

#include "base/format.h"
#include "base/windows_path.h"
#include "windows_installer/node_selection.h"
#include "windows_installer/package_download.h"

namespace orvanto {
namespace {

constexpr size_t kReadChunk = 1 << 20;

// Moves the temporary package into the plain reading handle the extraction
// takes; it still goes with that handle.
Result<std::unique_ptr<RandomAccessFile>> AsReadable(Result<std::unique_ptr<HeldFile>> package) {
  if (!package) return package.error();
  return std::unique_ptr<RandomAccessFile>(std::move(*package));
}

// A UNC path names a server of the network the installer runs in: the
// console and the run log show it, the publisher's report shows
// "\\…\share\p.zip" (any path on that server alike).
void KeepServerFromPublic(Terminal& terminal, std::string_view path) {
  const auto separator = [](char c) { return c == '\\' || c == '/'; };
  // A drive such as D: is a two-character volume and a relative path has none, so neither names a
  // server.
  if (WindowsVolumeLength(path) <= 2 || !separator(path[0])) return;
  size_t end = 2;
  while (end < path.size() && !separator(path[end])) ++end;
  terminal.KeepFromPublic(std::string(path.substr(0, end + 1)),
                          std::string(path.substr(0, 2)) + "…" + path[end]);
}

}  // namespace

Result<std::unique_ptr<HeldFile>> CopyLocalPackage(Session& session, std::string_view path,
                                                   std::string_view temporary_folder) {
  FileSystem& fs = *session.host.files;
  KeepServerFromPublic(session.terminal, path);
  Result<std::string> absolute = fs.Absolute(path);
  if (!absolute) return Errorf("无法打开安装包 %s: %w", path, absolute.error());
  // Registered again because the absolute form can differ from what was typed: //files/share
  // becomes \\files\share, which the first registration would not match.
  KeepServerFromPublic(session.terminal, *absolute);
  session.terminal.Print("使用本地安装包: %s\n", *absolute);
  Result<std::unique_ptr<RandomAccessFile>> named = fs.OpenRandomAccessFile(*absolute);
  if (!named) return Errorf("无法打开安装包 %s: %w", *absolute, named.error());

  Result<std::unique_ptr<HeldFile>> copy = CreateTemporaryPackage(session, temporary_folder);
  if (!copy) return copy.error();
  HeldFile& held = **copy;
  const uint64_t size = (*named)->Size();
  // The copy already exists here so that the error can name it; returning destroys it. If the free
  // space cannot be determined, copying goes ahead and a full disk shows up as a write error.
  if (Result<uint64_t> free = fs.FreeSpace(temporary_folder); free && size > *free)
    return Errorf("无法保存安装包 %s: %w", held.path(),
                  Errorf("磁盘空间不足，需要 %d 字节，可用 %d 字节", size, *free));

  std::unique_ptr<Sha256> digest = session.host.system->NewSha256();
  std::string chunk(kReadChunk, '\0');
  for (uint64_t offset = 0; offset < size;) {
    // The size taken at opening bounds the loop: 2.5 MiB is asked for as 1, 1 and 0.5 MiB. A short
    // read is fine, since offset advances by what arrived, and bytes added to the file later are
    // not copied.
    Result<size_t> read = (*named)->ReadAt(offset, chunk.data(), std::min<uint64_t>(chunk.size(), size - offset));
    if (!read) return Errorf("无法读取安装包 %s: %w", *absolute, read.error());
    // Without this check, a file that shrank would leave offset standing still and the loop would
    // never end.
    if (*read == 0) return Errorf("无法读取安装包 %s: 文件比打开时短", *absolute);
    if (Status written = held.Append(chunk.data(), *read))
      return Errorf("无法保存安装包 %s: %w", held.path(), *written);
    digest->Update(chunk.data(), *read);
    offset += *read;
  }
  // Let go of the named file before anything is unpacked: only the copy is read from here on.
  named->reset();
  // On a mismatch the return also destroys the copy, so nothing unverified reaches the caller.
  if (Status mismatch = CheckPublishedDigest(session, *digest)) return *mismatch;
  return copy;
}

Status CheckNamedPackageFile(Session& session) {
  const std::string& named = session.options.package;
  // Addresses and the node list are left to ObtainPackage; nothing is requested here.
  if (PackageOriginOf(named) != PackageOrigin::kFile) return std::nullopt;
  FileSystem& fs = *session.host.files;
  KeepServerFromPublic(session.terminal, named);
  Result<std::string> absolute = fs.Absolute(named);
  if (!absolute) return Errorf("无法打开安装包 %s: %w", named, absolute.error());
  KeepServerFromPublic(session.terminal, *absolute);
  // The handle closes on return, so this reserves nothing: CopyLocalPackage opens the file again
  // and can still fail.
  Result<std::unique_ptr<RandomAccessFile>> file = fs.OpenRandomAccessFile(*absolute);
  if (!file) return Errorf("无法打开安装包 %s: %w", *absolute, file.error());
  return std::nullopt;
}

Result<std::unique_ptr<RandomAccessFile>> ObtainPackage(Session& session, std::string_view temporary_folder) {
  const std::string& named = session.options.package;
  switch (PackageOriginOf(named)) {
    case PackageOrigin::kFile:
      return AsReadable(CopyLocalPackage(session, named, temporary_folder));
    case PackageOrigin::kAddress:
      session.terminal.Print("正在下载 Orvanto...\n");
      // A failure here is final; it does not fall through to the nodes below.
      return AsReadable(DownloadPackageFrom(session, named, temporary_folder));
    case PackageOrigin::kRefused:
      // The options were checked before the run began.
      return Error(std::string(kRefusedPackageMessage));
    case PackageOrigin::kNodes:
      break;
  }
  session.terminal.Print("正在下载 Orvanto...\n");
  return AsReadable(DownloadPackage(session, ParseDownloadNodes(session.settings.download_nodes), temporary_folder));
}

}  // namespace orvanto
