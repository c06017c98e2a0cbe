// printf-style formatting that is type-safe: the verbs decide the layout,
// the arguments carry their own types, so a mismatch prints a marker instead
// of reading garbage off the stack.
//
// Verbs: %s %v (text, number or error message), %d (integer), %x and %X
// (lower- and upper-case hex of an integer, or of a text's bytes at two
// digits each: the one way this code base writes hex), %f (fixed-point;
// default precision 6), %q (double-quoted with backslash escapes), %w (an
// error's message; Errorf keeps it as the cause), %% (a percent sign).
// Flags: '-' left-justifies, '0' pads numbers with zeros, a width pads to
// that many characters (counted as code points), and '.N' sets the
// precision of %f.
#ifndef ORVANTO_BASE_FORMAT_H_
#define ORVANTO_BASE_FORMAT_H_

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/error.h"

namespace orvanto {

// One formatting argument, viewed without copying.
class FormatArg {
 public:
  enum class Kind { kText, kSigned, kUnsigned, kFloat, kError, kBool };

  FormatArg(std::string_view text) : kind_(Kind::kText), text_(text) {}
  FormatArg(const std::string& text) : kind_(Kind::kText), text_(text) {}
  FormatArg(const char* text) : kind_(Kind::kText), text_(text) {}
  FormatArg(bool value) : kind_(Kind::kBool), unsigned_(value) {}
  FormatArg(const Error& error) : kind_(Kind::kError), error_(&error) {}
  template <typename T, std::enable_if_t<std::is_integral_v<T> && std::is_signed_v<T>, int> = 0>
  FormatArg(T value) : kind_(Kind::kSigned), signed_(value) {}
  template <typename T, std::enable_if_t<std::is_integral_v<T> && std::is_unsigned_v<T> &&
                                             !std::is_same_v<T, bool>,
                                         int> = 0>
  FormatArg(T value) : kind_(Kind::kUnsigned), unsigned_(value) {}
  template <typename T, std::enable_if_t<std::is_floating_point_v<T>, int> = 0>
  FormatArg(T value) : kind_(Kind::kFloat), float_(static_cast<double>(value)) {}

  Kind kind() const { return kind_; }
  std::string_view text() const { return text_; }
  int64_t signed_value() const { return signed_; }
  uint64_t unsigned_value() const { return unsigned_; }
  double float_value() const { return float_; }
  const Error* error() const { return error_; }

 private:
  Kind kind_;
  std::string_view text_;
  int64_t signed_ = 0;
  uint64_t unsigned_ = 0;
  double float_ = 0;
  const Error* error_ = nullptr;
};

std::string FormatList(std::string_view format, std::initializer_list<FormatArg> args);

template <typename... Args>
std::string Format(std::string_view format, const Args&... args) {
  return FormatList(format, {FormatArg(args)...});
}

// Double-quoted form of a text: backslash escapes for quotes, backslashes,
// control characters and bytes that are not UTF-8.
std::string Quote(std::string_view text);

// An error whose message is the formatted text. The error given for the first
// %w becomes the cause, so "下载失败: %w" wraps the inner error.
Error ErrorfList(std::string_view format, std::initializer_list<FormatArg> args);

template <typename... Args>
Error Errorf(std::string_view format, const Args&... args) {
  return ErrorfList(format, {FormatArg(args)...});
}

}  // namespace orvanto

#endif  // ORVANTO_BASE_FORMAT_H_
