#include "platform/testing/zip_builder.h"

#include <zlib.h>

#include <stdexcept>

namespace orvanto {
namespace {

void Put16(std::string& out, uint64_t value) {
  out += static_cast<char>(value & 0xFF);
  out += static_cast<char>((value >> 8) & 0xFF);
}
void Put32(std::string& out, uint64_t value) {
  Put16(out, value & 0xFFFF);
  Put16(out, (value >> 16) & 0xFFFF);
}
void Put64(std::string& out, uint64_t value) {
  Put32(out, value & 0xFFFFFFFF);
  Put32(out, value >> 32);
}

struct Written {
  uint32_t crc;
  uint64_t compressed;
  uint64_t uncompressed;
  uint64_t offset;
};

}  // namespace

std::string RawDeflate(const std::string& data) {
  z_stream z{};
  if (deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2");
  std::string out(deflateBound(&z, data.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

void PatchU16(std::string& zip, uint64_t offset, uint16_t value) {
  std::string bytes;
  Put16(bytes, value);
  zip.replace(offset, 2, bytes);
}
void PatchU32(std::string& zip, uint64_t offset, uint32_t value) {
  std::string bytes;
  Put32(bytes, value);
  zip.replace(offset, 4, bytes);
}
void PatchU64(std::string& zip, uint64_t offset, uint64_t value) {
  std::string bytes;
  Put64(bytes, value);
  zip.replace(offset, 8, bytes);
}

std::string BuildTestZip(const std::vector<TestZipEntry>& entries, const TestZipOptions& options,
                         TestZipLayout* layout) {
  TestZipLayout ignored;
  TestZipLayout& where = layout != nullptr ? *layout : ignored;
  where = TestZipLayout{};
  std::string zip;
  std::vector<Written> written;
  for (const TestZipEntry& e : entries) {
    const std::string data = e.data ? *e.data : (e.method == 8 ? RawDeflate(e.content) : e.content);
    const uint32_t true_crc =
        static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(e.content.data()), static_cast<uInt>(e.content.size())));
    Written w{e.crc32.value_or(true_crc), data.size(), e.uncompressed_size.value_or(e.content.size()), zip.size()};
    written.push_back(w);
    where.local_headers.push_back(zip.size());

    const std::string& name = e.local_name ? *e.local_name : e.name;
    std::string extra = e.local_extra;
    if (options.zip64) {
      Put16(extra, 0x0001);
      Put16(extra, 16);
      Put64(extra, e.data_descriptor ? 0 : w.uncompressed);
      Put64(extra, e.data_descriptor ? 0 : w.compressed);
    }
    Put32(zip, 0x04034b50);
    Put16(zip, options.zip64 ? 45 : 20);
    Put16(zip, e.flags | (e.data_descriptor ? 0x0008 : 0));
    Put16(zip, e.local_method.value_or(e.method));
    Put16(zip, 0);       // time
    Put16(zip, 0x5821);  // date
    Put32(zip, e.data_descriptor ? 0 : w.crc);
    Put32(zip, options.zip64 ? 0xFFFFFFFF : (e.data_descriptor ? 0 : w.compressed));
    Put32(zip, options.zip64 ? 0xFFFFFFFF : (e.data_descriptor ? 0 : w.uncompressed));
    Put16(zip, name.size());
    Put16(zip, extra.size());
    zip += name;
    zip += extra;
    zip += data;
    if (e.data_descriptor) {
      Put32(zip, 0x08074b50);
      Put32(zip, w.crc);
      if (options.zip64) {
        Put64(zip, w.compressed);
        Put64(zip, w.uncompressed);
      } else {
        Put32(zip, w.compressed);
        Put32(zip, w.uncompressed);
      }
    }
  }

  std::vector<size_t> order = options.central_order;
  if (order.empty())
    for (size_t i = 0; i < entries.size(); ++i) order.push_back(i);
  const uint64_t directory_offset = zip.size();
  for (size_t i : order) {
    const TestZipEntry& e = entries[i];
    const Written& w = written[i];
    where.central_headers.push_back(zip.size());
    std::string extra;
    if (options.zip64) {
      Put16(extra, 0x0001);
      Put16(extra, 24);
      Put64(extra, w.uncompressed);
      Put64(extra, w.compressed);
      Put64(extra, w.offset);
    }
    Put32(zip, 0x02014b50);
    Put16(zip, e.made_by);
    Put16(zip, options.zip64 ? 45 : 20);
    Put16(zip, e.flags | (e.data_descriptor ? 0x0008 : 0));
    Put16(zip, e.method);
    Put16(zip, 0);
    Put16(zip, 0x5821);
    Put32(zip, w.crc);
    Put32(zip, options.zip64 ? 0xFFFFFFFF : w.compressed);
    Put32(zip, options.zip64 ? 0xFFFFFFFF : w.uncompressed);
    Put16(zip, e.name.size());
    Put16(zip, extra.size());
    Put16(zip, 0);  // comment
    Put16(zip, 0);  // disk
    Put16(zip, 0);  // internal attributes
    Put32(zip, e.external_attributes);
    Put32(zip, options.zip64 ? 0xFFFFFFFF : w.offset);
    zip += e.name;
    zip += extra;
  }
  const uint64_t directory_size = zip.size() - directory_offset;

  if (options.zip64) {
    where.end64_record = zip.size();
    Put32(zip, 0x06064b50);
    Put64(zip, 44);
    Put16(zip, 45);
    Put16(zip, 45);
    Put32(zip, 0);
    Put32(zip, 0);
    Put64(zip, order.size());
    Put64(zip, order.size());
    Put64(zip, directory_size);
    Put64(zip, directory_offset);
    where.end64_locator = zip.size();
    Put32(zip, 0x07064b50);
    Put32(zip, 0);
    Put64(zip, where.end64_record);
    Put32(zip, 1);
  }
  where.end_record = zip.size();
  Put32(zip, 0x06054b50);
  Put16(zip, 0);
  Put16(zip, 0);
  Put16(zip, options.zip64 ? 0xFFFF : order.size());
  Put16(zip, options.zip64 ? 0xFFFF : order.size());
  Put32(zip, options.zip64 ? 0xFFFFFFFF : directory_size);
  Put32(zip, options.zip64 ? 0xFFFFFFFF : directory_offset);
  Put16(zip, options.comment.size());
  zip += options.comment;
  return zip;
}

}  // namespace orvanto
