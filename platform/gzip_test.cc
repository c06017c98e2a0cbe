#include "platform/gzip.h"

#include <zlib.h>

#include <gtest/gtest.h>

#include "platform/testing/gzip_maker.h"

namespace orvanto {
namespace {


std::string Text() {
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "第 " + std::to_string(i) + " 行 Orvanto\n";
  return text;
}

std::string WithByteFlipped(std::string data, size_t from_end) {
  data[data.size() - from_end] ^= 0x55;
  return data;
}

// Feeds `input` in pieces of `piece` bytes (0: all at once) and finishes.
struct Outcome {
  std::string output;
  std::string error;   // empty when none
  bool from_finish = false;
};

Outcome Decode(const std::string& input, size_t piece) {
  GzipDecoder decoder;
  Outcome outcome;
  const size_t step = piece == 0 ? std::max<size_t>(input.size(), 1) : piece;
  for (size_t at = 0; at < input.size(); at += step) {
    Result<std::string> out = decoder.Feed(std::string_view(input).substr(at, step));
    if (!out) {
      outcome.error = out.error().message();
      // A failed decoder stays failed.
      EXPECT_FALSE(decoder.Feed(input.substr(0, 1)));
      EXPECT_TRUE(decoder.Finish());
      return outcome;
    }
    outcome.output += *out;
  }
  if (Status done = decoder.Finish()) {
    outcome.error = done->message();
    outcome.from_finish = true;
  }
  return outcome;
}

// The same, through Append and Reads of at most `out_size` bytes, each of
// which must stay within that size.
Outcome DecodeBounded(const std::string& input, size_t piece, size_t out_size) {
  GzipDecoder decoder;
  Outcome outcome;
  std::string out(out_size, '\0');
  const size_t step = piece == 0 ? std::max<size_t>(input.size(), 1) : piece;
  for (size_t at = 0; at < input.size(); at += step) {
    decoder.Append(std::string_view(input).substr(at, step));
    for (;;) {
      Result<size_t> n = decoder.Read(out.data(), out.size());
      if (!n) {
        outcome.error = n.error().message();
        EXPECT_FALSE(decoder.Read(out.data(), out.size()));
        EXPECT_TRUE(decoder.Finish());
        return outcome;
      }
      EXPECT_LE(*n, out_size);
      if (*n == 0) break;
      outcome.output.append(out.data(), *n);
    }
  }
  if (Status done = decoder.Finish()) {
    outcome.error = done->message();
    outcome.from_finish = true;
  }
  return outcome;
}

struct Case {
  const char* name;
  std::string input;
  size_t piece;
  std::string want;     // the output when no error is expected
  const char* error;    // the start of the expected error, or null
  bool from_finish;
};

class GzipDecoderTest : public testing::TestWithParam<Case> {};

void ExpectOutcome(const Case& c, const Outcome& got) {
  if (c.error == nullptr) {
    EXPECT_EQ(got.error, "");
    EXPECT_EQ(got.output.size(), c.want.size());
    EXPECT_TRUE(got.output == c.want);
  } else {
    EXPECT_EQ(got.error.rfind(c.error, 0), 0u) << got.error;
    EXPECT_EQ(got.from_finish, c.from_finish);
  }
}

TEST_P(GzipDecoderTest, Decodes) {
  const Case& c = GetParam();
  ExpectOutcome(c, Decode(c.input, c.piece));
}

// Bounded reads give the same bytes and the same errors, whether the
// output buffer is a single byte, odd-sized or larger than the output.
TEST_P(GzipDecoderTest, DecodesInBoundedReads) {
  const Case& c = GetParam();
  for (size_t out_size : {size_t{1}, size_t{4093}, size_t{4} << 20}) {
    SCOPED_TRACE(out_size);
    if (out_size == 1 && c.want.size() > 100000) continue;  // a byte at a time adds nothing there
    ExpectOutcome(c, DecodeBounded(c.input, c.piece, out_size));
  }
}

const std::string kText = Text();
const std::string kZeros(3 << 20, '\0');  // expands ~1000-fold: output outgrows any buffer
const std::string kGzText = Gzip(kText);

INSTANTIATE_TEST_SUITE_P(
    Streams, GzipDecoderTest,
    testing::Values(
        Case{"Whole", kGzText, 0, kText},
        Case{"ByteByByte", kGzText, 1, kText},
        Case{"OddPieces", kGzText, 777, kText},
        Case{"LargeExpansionInOnePiece", Gzip(kZeros), 0, kZeros},
        Case{"ConcatenatedMembers", Gzip("甲乙") + Gzip("") + Gzip("丙"), 3, "甲乙丙"},
        Case{"EmptyBody", "", 0, ""},
        Case{"HeaderOnly", kGzText.substr(0, 10), 0, "", "gzip 数据不完整", true},
        Case{"CutInData", kGzText.substr(0, kGzText.size() / 2), 5, "", "gzip 数据不完整", true},
        Case{"TrailerCut", kGzText.substr(0, kGzText.size() - 3), 0, "", "gzip 数据不完整", true},
        Case{"NextMemberCut", kGzText + kGzText.substr(0, 4), 0, "", "gzip 数据不完整", true},
        Case{"BadCrc", WithByteFlipped(kGzText, 6), 0, "", "gzip 数据损坏"},
        Case{"BadLength", WithByteFlipped(kGzText, 2), 0, "", "gzip 数据损坏"},
        Case{"NotGzip", kText, 0, "", "gzip 数据损坏"},
        // The publisher's corrupt body: a gzip header, then a reserved block type.
        Case{"ReservedBlockType",
             std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\xff", 10) + std::string(16, '\xff'),
             0, "", "gzip 数据损坏"},
        Case{"GarbageAfterMember", kGzText + "xyz", 0, "", "gzip 数据损坏"}),
    [](const testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace orvanto
