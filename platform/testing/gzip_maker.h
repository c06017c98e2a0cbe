// gzip streams made with zlib, for tests of the readers that undo them.
#ifndef ORVANTO_PLATFORM_TESTING_GZIP_MAKER_H_
#define ORVANTO_PLATFORM_TESTING_GZIP_MAKER_H_

#include <zlib.h>

#include <gtest/gtest.h>

#include <string>

namespace orvanto {

// `data` as one gzip member, compressed at `level`.
inline std::string Gzip(const std::string& data, int level = Z_BEST_COMPRESSION) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&z, data.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

}  // namespace orvanto

#endif  // ORVANTO_PLATFORM_TESTING_GZIP_MAKER_H_
