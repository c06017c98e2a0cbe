// UTF-8 decoding and UTF-16 conversion without any platform library, so the
// same rules hold in native test builds and on Windows.
#ifndef ORVANTO_BASE_UTF8_H_
#define ORVANTO_BASE_UTF8_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace orvanto {

inline constexpr char32_t kReplacementChar = 0xFFFD;

struct DecodedRune {
  char32_t rune;  // kReplacementChar for an invalid byte
  size_t size;    // bytes consumed; 1 for an invalid byte, 0 only at the end
};

// Decodes the code point at `pos`. An invalid or truncated sequence, an
// overlong form or a surrogate yields U+FFFD and consumes one byte, so
// decoding resumes at the next byte.
DecodedRune DecodeRune(std::string_view text, size_t pos);

void AppendUtf8(std::string& out, char32_t rune);

// Number of code points, counting each invalid byte as one.
size_t RuneCount(std::string_view text);

// Lone surrogates become U+FFFD.
std::string Utf16ToUtf8(std::u16string_view text);
// Invalid bytes become U+FFFD.
std::u16string Utf8ToUtf16(std::string_view text);

}  // namespace orvanto

#endif  // ORVANTO_BASE_UTF8_H_
