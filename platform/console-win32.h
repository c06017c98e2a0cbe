#ifndef ORVANTO_PLATFORM_CONSOLE_WIN32_H_
#define ORVANTO_PLATFORM_CONSOLE_WIN32_H_

#include <string>

#include "platform/console.h"

namespace orvanto {

// Pipes and files get the bytes as they are; a real console gets UTF-16
// through the console API, so Chinese text shows whatever the code page is.
class Win32Console : public Console {
 public:
  void WriteOut(std::string_view bytes) override;
  void WriteErr(std::string_view bytes) override;
  Result<size_t> ReadIn(char* buffer, size_t size) override;
  void EnableUtf8AndEscapes() override;
  void SetInterruptHandler(std::function<void()> handler) override;
  void BeginClosingWait(int exit_status) override;
  StandardInput InputKind() override;
  void WaitForKey() override;

 private:
  std::string pending_;
  std::wstring high_surrogate_;
};

}  // namespace orvanto

#endif  // ORVANTO_PLATFORM_CONSOLE_WIN32_H_
