#include "platform/gunzip_body.h"

#include <algorithm>
#include <string_view>

#include "base/format.h"

namespace orvanto {
namespace {

// The most one Read undoes, whatever the reader offers: it bounds the time
// one call spends inflating as well as the raw read behind it.
constexpr size_t kMaxPiece = 1024 * 1024;
// The least a raw read asks for, so that a reader with a small buffer does
// not cost a raw read per handful of bytes.
constexpr size_t kMinRawRead = 64 * 1024;

}  // namespace

GunzipBody::GunzipBody(std::unique_ptr<HttpBody> raw, std::string context)
    : raw_(std::move(raw)), context_(std::move(context)) {}

Result<size_t> GunzipBody::Read(char* buffer, size_t size) {
  if (failed_) return *failed_;
  size = std::min(size, kMaxPiece);
  if (size == 0) return size_t{0};
  for (;;) {
    Result<size_t> n = decoder_.Read(buffer, size);
    if (!n) return Failed(Errorf("%s: %w", context_, n.error()));
    if (*n > 0 || finished_) return n;
    // The compressed bytes are used up: as many more as the reader asked
    // for undone, since compressed data is rarely larger than its output.
    const size_t wanted = std::max(size, kMinRawRead);
    if (input_.size() < wanted) input_.resize(wanted);
    Result<size_t> got = raw_->Read(input_.data(), wanted);
    if (!got) return Failed(got.error());
    if (*got == 0) {
      finished_ = true;
      if (Status status = decoder_.Finish()) return Failed(Errorf("%s: %w", context_, *status));
      raw_.reset();  // the exchange ends with its last byte
      return size_t{0};
    }
    decoder_.Append(std::string_view(input_.data(), *got));
  }
}

Error GunzipBody::Failed(Error error) {
  raw_.reset();
  failed_ = error;
  return error;
}

}  // namespace orvanto
