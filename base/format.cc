#include "base/format.h"

#include <charconv>
#include <cstdio>
#include <memory>

#include "base/utf8.h"

namespace orvanto {
namespace {

struct Directive {
  bool left = false;
  bool zero = false;
  size_t width = 0;
  int precision = -1;
  char verb = 0;
};

std::string Decimal(const FormatArg& arg) {
  if (arg.kind() == FormatArg::Kind::kSigned) return std::to_string(arg.signed_value());
  return std::to_string(arg.unsigned_value());
}

// Every hex digit this module writes comes from here: at least
// `min_digits` of them, more when the value needs them.
void AppendHex(std::string& out, uint64_t value, size_t min_digits, bool upper = false) {
  const char* const digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  char reversed[16];
  size_t count = 0;
  do {
    reversed[count++] = digits[value & 15];
    value >>= 4;
  } while (value != 0);
  if (min_digits > count) out.append(min_digits - count, '0');
  while (count > 0) out += reversed[--count];
}

std::string Fixed(double value, int precision) {
  if (precision < 0) precision = 6;
  if (precision > 60) precision = 60;
  char buffer[400];
  std::snprintf(buffer, sizeof buffer, "%.*f", precision, value);
  return buffer;
}

std::string Shortest(double value) {
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  (void)ec;
  return std::string(buffer, end);
}

bool IsNumeric(FormatArg::Kind kind) {
  return kind == FormatArg::Kind::kSigned || kind == FormatArg::Kind::kUnsigned ||
         kind == FormatArg::Kind::kFloat;
}

// The text a verb makes of an argument, before padding; `ok` is false when
// the verb does not fit the argument's type.
std::string Render(const Directive& directive, const FormatArg& arg, bool& ok) {
  ok = true;
  using Kind = FormatArg::Kind;
  switch (directive.verb) {
    case 's':
    case 'v':
    case 'w':
      switch (arg.kind()) {
        case Kind::kText: return std::string(arg.text());
        case Kind::kError: return arg.error()->message();
        case Kind::kBool: return arg.unsigned_value() ? "true" : "false";
        case Kind::kFloat: return Shortest(arg.float_value());
        default: return Decimal(arg);
      }
    case 'd':
      if (arg.kind() == Kind::kSigned || arg.kind() == Kind::kUnsigned) return Decimal(arg);
      break;
    case 'x':
    case 'X': {
      const bool upper = directive.verb == 'X';
      std::string out;
      if (arg.kind() == Kind::kUnsigned) {
        AppendHex(out, arg.unsigned_value(), 1, upper);
      } else if (arg.kind() == Kind::kSigned) {
        const int64_t v = arg.signed_value();
        if (v < 0) out += '-';
        AppendHex(out, v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v), 1, upper);
      } else if (arg.kind() == Kind::kText) {
        // A text is its bytes, two digits each.
        for (unsigned char c : arg.text()) AppendHex(out, c, 2, upper);
      } else {
        break;
      }
      return out;
    }
    case 'f':
      if (arg.kind() == Kind::kFloat) return Fixed(arg.float_value(), directive.precision);
      if (arg.kind() == Kind::kSigned)
        return Fixed(static_cast<double>(arg.signed_value()), directive.precision);
      if (arg.kind() == Kind::kUnsigned)
        return Fixed(static_cast<double>(arg.unsigned_value()), directive.precision);
      break;
    case 'q':
      if (arg.kind() == Kind::kText) return Quote(arg.text());
      if (arg.kind() == Kind::kError) return Quote(arg.error()->message());
      break;
  }
  ok = false;
  return {};
}

void Pad(std::string& out, const Directive& directive, std::string text, bool numeric) {
  const size_t length = RuneCount(text);
  if (length >= directive.width) {
    out += text;
    return;
  }
  const size_t fill = directive.width - length;
  if (directive.left) {
    out += text;
    out.append(fill, ' ');
  } else if (directive.zero && numeric) {
    size_t sign = (!text.empty() && (text[0] == '-' || text[0] == '+')) ? 1 : 0;
    out.append(text, 0, sign);
    out.append(fill, '0');
    out.append(text, sign);
  } else {
    out.append(fill, ' ');
    out += text;
  }
}

// Code points that a terminal would not show as a visible glyph of their own:
// spaces other than U+0020, format characters and line separators.
bool IsInvisible(char32_t r) {
  return (r >= 0x80 && r <= 0xA0) || r == 0xAD || r == 0x1680 || (r >= 0x2000 && r <= 0x200F) ||
         (r >= 0x2028 && r <= 0x202F) || (r >= 0x205F && r <= 0x2064) || r == 0x3000 ||
         (r >= 0xE000 && r <= 0xF8FF) || r == 0xFEFF || (r >= 0xFFF9 && r <= 0xFFFB) ||
         r == 0xFFFE || r == 0xFFFF;
}

}  // namespace

std::string Quote(std::string_view text) {
  std::string out = "\"";
  for (size_t pos = 0; pos < text.size();) {
    const DecodedRune d = DecodeRune(text, pos);
    const unsigned char first = static_cast<unsigned char>(text[pos]);
    pos += d.size;
    if (d.rune == kReplacementChar && d.size == 1) {
      out += "\\x";
      AppendHex(out, first, 2);
      continue;
    }
    switch (d.rune) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\a': out += "\\a"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\v': out += "\\v"; continue;
    }
    if (d.rune < 0x20 || d.rune == 0x7F) {
      out += "\\x";
      AppendHex(out, d.rune, 2);
    } else if (IsInvisible(d.rune)) {
      const bool wide = d.rune > 0xFFFF;
      out += wide ? "\\U" : "\\u";
      AppendHex(out, d.rune, wide ? 8 : 4);
    } else {
      AppendUtf8(out, d.rune);
    }
  }
  out += '"';
  return out;
}

std::string FormatList(std::string_view format, std::initializer_list<FormatArg> args) {
  std::string out;
  out.reserve(format.size() + 16 * args.size());
  auto next = args.begin();
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') {
      out += format[i];
      continue;
    }
    Directive directive;
    size_t j = i + 1;
    for (; j < format.size() && (format[j] == '-' || format[j] == '0'); ++j)
      (format[j] == '-' ? directive.left : directive.zero) = true;
    for (; j < format.size() && format[j] >= '0' && format[j] <= '9'; ++j)
      directive.width = directive.width * 10 + static_cast<size_t>(format[j] - '0');
    if (j < format.size() && format[j] == '.') {
      directive.precision = 0;
      for (++j; j < format.size() && format[j] >= '0' && format[j] <= '9'; ++j)
        directive.precision = directive.precision * 10 + (format[j] - '0');
    }
    if (j >= format.size()) {
      out += "%!(NOVERB)";
      break;
    }
    directive.verb = format[j];
    i = j;
    if (directive.verb == '%') {
      out += '%';
      continue;
    }
    if (next == args.end()) {
      out += "%!";
      out += directive.verb;
      out += "(MISSING)";
      continue;
    }
    const FormatArg& arg = *next++;
    bool ok;
    std::string text = Render(directive, arg, ok);
    if (!ok) {
      out += "%!";
      out += directive.verb;
      out += "(BADTYPE)";
      continue;
    }
    Pad(out, directive, std::move(text), IsNumeric(arg.kind()));
  }
  if (next != args.end()) out += "%!(EXTRA)";
  return out;
}

Error ErrorfList(std::string_view format, std::initializer_list<FormatArg> args) {
  std::shared_ptr<const Error> cause;
  // Find the argument that the first %w consumes.
  auto arg = args.begin();
  for (size_t i = 0; i < format.size() && arg != args.end(); ++i) {
    if (format[i] != '%') continue;
    size_t j = i + 1;
    while (j < format.size() && std::string_view("-0123456789.").find(format[j]) != std::string_view::npos)
      ++j;
    if (j >= format.size()) break;
    i = j;
    if (format[j] == '%') continue;
    if (format[j] == 'w' && arg->kind() == FormatArg::Kind::kError) {
      cause = std::make_shared<const Error>(*arg->error());
      break;
    }
    ++arg;
  }
  return Error(FormatList(format, args), std::move(cause));
}

}  // namespace orvanto
