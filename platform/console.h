// The process's standard streams. Output is raw bytes (UTF-8), one write per
// call, so concurrent lines never interleave inside a line.
#ifndef ORVANTO_PLATFORM_CONSOLE_H_
#define ORVANTO_PLATFORM_CONSOLE_H_

#include <cstddef>
#include <string_view>

#include "base/error.h"

namespace orvanto {

class Console {
 public:
  virtual ~Console() = default;
  // Failures are ignored by every caller, so none is reported.
  virtual void WriteOut(std::string_view bytes) = 0;
  virtual void WriteErr(std::string_view bytes) = 0;
  // Reads what is available from standard input, at most `size` bytes.
  // 0 means the end of input.
  virtual Result<size_t> ReadIn(char* buffer, size_t size) = 0;
  // Switches console output to UTF-8 and, when standard output is a console
  // window, turns on its escape-sequence colours. Silent on every failure.
  virtual void EnableUtf8AndEscapes() = 0;
};

}  // namespace orvanto

#endif  // ORVANTO_PLATFORM_CONSOLE_H_
