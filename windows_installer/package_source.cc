#include "windows_installer/package_source.h"

#include <string>

#include "base/format.h"
#include "windows_installer/node_selection.h"
#include "windows_installer/package_download.h"

namespace orvanto {
namespace {

constexpr size_t kReadChunk = 1 << 20;

// Moves a downloaded package into the plain reading handle the extraction
// takes; it still goes with that handle.
Result<std::unique_ptr<RandomAccessFile>> AsReadable(Result<std::unique_ptr<HeldFile>> package) {
  if (!package) return package.error();
  return std::unique_ptr<RandomAccessFile>(std::move(*package));
}

}  // namespace

Result<std::unique_ptr<RandomAccessFile>> OpenLocalPackage(Session& session, std::string_view path) {
  Result<std::string> absolute = session.host.files->Absolute(path);
  if (!absolute) return Errorf("无法打开安装包 %s: %w", path, absolute.error());
  session.terminal.Print("使用本地安装包: %s\n", *absolute);
  Result<std::unique_ptr<RandomAccessFile>> package = session.host.files->OpenRandomAccessFile(*absolute);
  if (!package) return Errorf("无法打开安装包 %s: %w", *absolute, package.error());

  std::unique_ptr<Sha256> digest = session.host.system->NewSha256();
  std::string chunk(kReadChunk, '\0');
  const uint64_t size = (*package)->Size();
  for (uint64_t offset = 0; offset < size;) {
    Result<size_t> read = (*package)->ReadAt(offset, chunk.data(), chunk.size());
    if (!read) return Errorf("无法读取安装包 %s: %w", *absolute, read.error());
    if (*read == 0) return Errorf("无法读取安装包 %s: 文件比打开时短", *absolute);
    digest->Update(chunk.data(), *read);
    offset += *read;
  }
  if (Status mismatch = CheckPublishedDigest(session, *digest)) return *mismatch;
  return package;
}

Result<std::unique_ptr<RandomAccessFile>> ObtainPackage(Session& session, std::string_view temporary_path) {
  const std::string& named = session.options.package;
  switch (PackageOriginOf(named)) {
    case PackageOrigin::kFile:
      return OpenLocalPackage(session, named);
    case PackageOrigin::kAddress:
      session.terminal.Print("正在下载 Orvanto...\n");
      return AsReadable(DownloadPackageFrom(session, named, temporary_path));
    case PackageOrigin::kRefused:
      // The options were checked before the run began.
      return Error(std::string(kRefusedPackageMessage));
    case PackageOrigin::kNodes:
      break;
  }
  session.terminal.Print("正在下载 Orvanto...\n");
  return AsReadable(DownloadPackage(session, ParseDownloadNodes(session.settings.download_nodes), temporary_path));
}

}  // namespace orvanto
