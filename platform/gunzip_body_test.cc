#include "platform/gunzip_body.h"

#include <zlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>

#include "platform/testing/gzip_maker.h"

namespace orvanto {
namespace {

// A raw body that hands out its pieces one per Read (split further only
// when the reader offers less room), then an error or the end. It counts
// the Reads made after it has ended or failed.
class ScriptedBody : public HttpBody {
 public:
  ScriptedBody(std::deque<std::string> pieces, Status error, int* reads_after_end)
      : pieces_(std::move(pieces)), error_(std::move(error)), reads_after_end_(reads_after_end) {}

  Result<size_t> Read(char* buffer, size_t size) override {
    if (pieces_.empty()) {
      if (ended_) ++*reads_after_end_;
      ended_ = true;
      if (error_) return *error_;
      return size_t{0};
    }
    std::string& piece = pieces_.front();
    const size_t n = std::min(size, piece.size());
    std::memcpy(buffer, piece.data(), n);
    piece.erase(0, n);
    if (piece.empty()) pieces_.pop_front();
    return n;
  }

 private:
  std::deque<std::string> pieces_;
  Status error_;
  int* reads_after_end_;
  bool ended_ = false;
};

// Gzip of `size` zero bytes, compressed a megabyte at a time so that the
// test never holds the expansion either. Run-length matching reaches
// deflate's best ratio, about 1:1030, in a fraction of level 9's time.
std::string GzipOfZeros(int64_t size) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_RLE), Z_OK);
  const std::string zeros(1 << 20, '\0');
  std::string out;
  char buffer[65536];
  for (int64_t left = size;;) {
    const size_t now = static_cast<size_t>(std::min<int64_t>(left, zeros.size()));
    left -= static_cast<int64_t>(now);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
    z.avail_in = static_cast<uInt>(now);
    const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    int rc;
    do {
      z.next_out = reinterpret_cast<Bytef*>(buffer);
      z.avail_out = sizeof buffer;
      rc = deflate(&z, flush);
      out.append(buffer, sizeof buffer - z.avail_out);
    } while (z.avail_out == 0);
    if (left == 0) {
      EXPECT_EQ(rc, Z_STREAM_END);
      break;
    }
  }
  deflateEnd(&z);
  return out;
}


constexpr char kContext[] = "Get \"http://127.0.0.1/x\"";

TEST(GunzipBodyTest, ThousandfoldExpansionComesOutInBoundedReads) {
  constexpr int64_t kSize = int64_t{1} << 30;
  const std::string compressed = GzipOfZeros(kSize);
  ASSERT_LT(compressed.size(), size_t{1} << 20);  // one piece, taken by one raw read
  int reads_after_end = 0;
  GunzipBody body(std::make_unique<ScriptedBody>(std::deque<std::string>{compressed}, std::nullopt,
                                                 &reads_after_end),
                  kContext);
  // The reader offers more than the 1 MiB cap and less, by turns: each Read
  // stays within the smaller of the two. As nothing undone is kept between
  // Reads (it goes straight into the reader's buffer), the Read sizes bound
  // what the body ever holds.
  const size_t offers[] = {size_t{8} << 20, 100003};
  std::string buffer(offers[0], '\x55');
  int64_t total = 0;
  bool all_zero = true;
  for (int turn = 0;; ++turn) {
    const size_t offer = offers[turn % 2];
    Result<size_t> n = body.Read(buffer.data(), offer);
    ASSERT_TRUE(n) << n.error().message();
    if (*n == 0) break;
    ASSERT_LE(*n, std::min(offer, size_t{1} << 20));
    total += static_cast<int64_t>(*n);
    all_zero = all_zero && buffer[0] == '\0' &&
               std::memcmp(buffer.data(), buffer.data() + 1, *n - 1) == 0;
  }
  EXPECT_EQ(total, kSize);
  EXPECT_TRUE(all_zero);
  EXPECT_EQ(body.Read(buffer.data(), buffer.size()).value(), 0u);
  EXPECT_EQ(reads_after_end, 0);
}

TEST(GunzipBodyTest, EndsAndFails) {
  std::string text;
  for (int i = 0; i < 5000; ++i) text += "第 " + std::to_string(i) + " 行\n";
  const std::string gz = Gzip(text, Z_DEFAULT_COMPRESSION);
  const Error cut("Get \"http://127.0.0.1/x\": 响应正文意外结束");
  struct Case {
    const char* name;
    std::deque<std::string> pieces;
    Status raw_error;
    std::string want;  // the bytes before the end or the error
    const char* error;  // the expected message, or null
  };
  const Case cases[] = {
      {"whole", {gz}, std::nullopt, text, nullptr},
      {"in small pieces",
       {gz.substr(0, 1), gz.substr(1, 9), gz.substr(10, 1000), gz.substr(1010)},
       std::nullopt,
       text,
       nullptr},
      {"empty body", {}, std::nullopt, "", nullptr},
      // A raw failure comes through as it is, after the bytes before it.
      {"raw cut", {gz.substr(0, gz.size() / 2)}, cut, "", "Get \"http://127.0.0.1/x\": 响应正文意外结束"},
      {"stream stops short", {gz.substr(0, gz.size() - 4)}, std::nullopt, "",
       "Get \"http://127.0.0.1/x\": gzip 数据不完整"},
      {"corrupt", {gz.substr(0, 10) + std::string(64, '\xff')}, std::nullopt, "",
       "Get \"http://127.0.0.1/x\": gzip 数据损坏"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int reads_after_end = 0;
    GunzipBody body(std::make_unique<ScriptedBody>(c.pieces, c.raw_error, &reads_after_end),
                    kContext);
    std::string got;
    char buffer[3000];
    std::optional<Error> error;
    for (;;) {
      Result<size_t> n = body.Read(buffer, sizeof buffer);
      if (!n) {
        error = n.error();
        break;
      }
      ASSERT_LE(*n, sizeof buffer);
      if (*n == 0) break;
      got.append(buffer, *n);
    }
    if (c.error == nullptr) {
      EXPECT_FALSE(error) << error->message();
      EXPECT_TRUE(got == c.want);
    } else {
      ASSERT_TRUE(error);
      EXPECT_EQ(error->message().rfind(c.error, 0), 0u) << error->message();
      EXPECT_TRUE(text.starts_with(got));
      // Failed once, failed for good, without going back to the raw body.
      Result<size_t> again = body.Read(buffer, sizeof buffer);
      ASSERT_FALSE(again);
      EXPECT_EQ(again.error().message(), error->message());
    }
    EXPECT_EQ(reads_after_end, 0);
  }
}

}  // namespace
}  // namespace orvanto
