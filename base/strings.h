// Small text helpers shared by every module.
#ifndef ORVANTO_BASE_STRINGS_H_
#define ORVANTO_BASE_STRINGS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvanto {

// True for the characters Unicode calls white space (ASCII blanks, U+0085,
// U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
bool IsSpaceRune(char32_t rune);

// `text` without leading and trailing white space.
std::string_view TrimSpace(std::string_view text);

// ASCII letters lowered; every other byte kept.
std::string AsciiLower(std::string_view text);

bool StartsWith(std::string_view text, std::string_view prefix);

// Splits at every `separator`; an empty text gives one empty part.
std::vector<std::string> Split(std::string_view text, char separator);

// An optional '+' or '-' and ASCII decimal digits, nothing else (leading
// zeros allowed); none for any other text or a value beyond 64 bits.
std::optional<int64_t> ParseDecimalInt(std::string_view text);

// The value of one hexadecimal digit (either case), or -1.
int HexDigitValue(char c);

// `text` with every occurrence of `from` (not empty), left to right and not
// overlapping, replaced by `to`.
std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to);

}  // namespace orvanto

#endif  // ORVANTO_BASE_STRINGS_H_
