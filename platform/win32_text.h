// UTF-8 <-> UTF-16 at the Windows API boundary.
#ifndef ORVANTO_PLATFORM_WIN32_TEXT_H_
#define ORVANTO_PLATFORM_WIN32_TEXT_H_

#include <string>
#include <string_view>

#include "base/utf8.h"

namespace orvanto {

inline std::wstring Widen(std::string_view text) {
  const std::u16string wide = Utf8ToUtf16(text);
  return std::wstring(wide.begin(), wide.end());
}

inline std::string Narrow(std::wstring_view text) {
  return Utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()));
}

// The system's text for a Windows error code, without the trailing line break.
std::string SystemErrorText(unsigned long code);

}  // namespace orvanto

#endif  // ORVANTO_PLATFORM_WIN32_TEXT_H_
