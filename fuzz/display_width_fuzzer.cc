// The input is any text, valid UTF-8 or not.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/ui.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // A wide character takes at least three bytes for its two columns and an
  // invalid byte one column, so no text is wider than it is long.
  if (orvanto::DisplayWidth(text) > size) __builtin_trap();
  orvanto::CenterText(text, static_cast<int>(size % 100));
  return 0;
}
