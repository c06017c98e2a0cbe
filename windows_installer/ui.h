// The installer's side of the console kit: its one kit instance, which
// prints through AppendLog, and thin wrappers over it.
#ifndef ORVANTO_WINDOWS_INSTALLER_UI_H_
#define ORVANTO_WINDOWS_INSTALLER_UI_H_

#include <chrono>
#include <string>
#include <string_view>

#include "base/error.h"
#include "common/ui.h"

namespace orvanto {

// The bright palette of the installer's own messages (the kit has its own).
namespace bright {
inline constexpr std::string_view kRed = "\033[91m";
inline constexpr std::string_view kGreen = "\033[92m";
inline constexpr std::string_view kYellow = "\033[93m";
inline constexpr std::string_view kCyan = "\033[96m";
inline constexpr std::string_view kWhite = "\033[97m";
inline constexpr std::string_view kBold = "\033[1m";
inline constexpr std::string_view kReset = "\033[0m";
}  // namespace bright

// AppendLog as printer, Unicode glyphs, the kit's default palette.
const UI& ui();

void uiBanner(std::string_view title, std::string_view subtitle);
void uiSection(std::string_view title);
void uiNotice(std::string_view text);
void uiSuccess(std::string_view text);
void uiInfo(std::string_view label, std::string_view value);
void uiStepStart(int index, int total, std::string_view label);
void uiStepDone(std::string_view label, std::chrono::nanoseconds elapsed);
void uiStepFailed(std::string_view label, const Error& error);
std::string uiDuration(std::chrono::nanoseconds duration);

}  // namespace orvanto

#endif  // ORVANTO_WINDOWS_INSTALLER_UI_H_
