// Every colour the installer's console shows, by name. The console kit draws
// with the plain eight-colour set; the installer's own messages use the bright
// one, so both sit here and nowhere else.
#ifndef ORVANTO_COMMON_PALETTE_H_
#define ORVANTO_COMMON_PALETTE_H_

#include <string_view>

namespace orvanto::palette {

inline constexpr std::string_view kReset = "\033[0m";
inline constexpr std::string_view kBold = "\033[1m";
inline constexpr std::string_view kDim = "\033[2m";

// The console kit's set.
inline constexpr std::string_view kRed = "\033[31m";
inline constexpr std::string_view kGreen = "\033[32m";
inline constexpr std::string_view kAmber = "\033[33m";
inline constexpr std::string_view kBlue = "\033[34m";
inline constexpr std::string_view kCyan = "\033[36m";
inline constexpr std::string_view kWhite = "\033[37m";

// The installer's messages: errors, success, warnings and questions, lead-ins
// and rules, debug lines.
inline constexpr std::string_view kBrightRed = "\033[91m";
inline constexpr std::string_view kBrightGreen = "\033[92m";
inline constexpr std::string_view kBrightYellow = "\033[93m";
inline constexpr std::string_view kBrightCyan = "\033[96m";
inline constexpr std::string_view kBrightWhite = "\033[97m";

}  // namespace orvanto::palette

#endif  // ORVANTO_COMMON_PALETTE_H_
