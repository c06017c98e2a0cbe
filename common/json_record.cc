/*
 * Parses JSON text and copies its members into variables bound beforehand. Text, OptionalText,
 * Int64 and Record each add a Field whose closure checks the JSON type and then assigns;
 * DecodeFrom walks the document's members, looks each one up with Find and runs that closure. The
 * binding calls must come before decoding, and the bound variables must outlive it, since the
 * closures hold references to them.
 */
#include "common/json_record.h"

#include <limits>

#include "base/format.h"
#include "base/strings.h"

namespace orvanto {
namespace {

const char* TypeName(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "布尔值";
    case Json::value_t::string: return "字符串";
    case Json::value_t::array: return "数组";
    case Json::value_t::object: return "对象";
    case Json::value_t::number_float: return "小数";
    // Covers both integer kinds, signed and unsigned.
    default: return "整数";
  }
}

Error TypeMismatch(std::string_view key, const Json& value, std::string_view wanted) {
  return Errorf("JSON 字段 \"%s\" 类型不符: 需要%s，实际为%s", key, wanted, TypeName(value));
}

}  // namespace

Result<Json> ParseJson(std::string_view text) {
  // With exceptions off, a syntax error comes back as a discarded value, which has to be tested
  // before any use.
  Json value = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) {
    // Looked at only after a failed parse, to tell blank input from malformed input.
    if (TrimSpace(text).empty()) return Error("JSON 内容为空");
    return Error("JSON 格式无效");
  }
  return value;
}

JsonRecord& JsonRecord::Text(std::string_view key, std::string& out) {
  // The closure owns a copy of the key, because the characters behind the string_view may be gone
  // when decoding runs.
  fields_.push_back({std::string(key), [key = std::string(key), &out](const Json& v) -> Status {
                       if (!v.is_string()) return TypeMismatch(key, v, "字符串");
                       out = v.get<std::string>();
                       return std::nullopt;
                     }});
  return *this;
}

JsonRecord& JsonRecord::OptionalText(std::string_view key, std::optional<std::string>& out) {
  fields_.push_back({std::string(key), [key = std::string(key), &out](const Json& v) -> Status {
                       if (!v.is_string()) return TypeMismatch(key, v, "字符串");
                       out = v.get<std::string>();
                       return std::nullopt;
                     }});
  return *this;
}

JsonRecord& JsonRecord::Int64(std::string_view key, int64_t& out) {
  fields_.push_back({std::string(key), [key = std::string(key), &out](const Json& v) -> Status {
                       // The library's is_number_integer is also true for unsigned values, so
                       // these are excluded here and go through the range check below.
                       if (v.is_number_integer() && !v.is_number_unsigned()) {
                         out = v.get<int64_t>();
                         return std::nullopt;
                       }
                       // A value such as 9223372036854775808 fits uint64_t but not int64_t and is
                       // refused instead of wrapping to a negative number. A number like 2.0 is
                       // stored as a float and is refused too.
                       if (v.is_number_unsigned() &&
                           v.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
                         out = static_cast<int64_t>(v.get<uint64_t>());
                         return std::nullopt;
                       }
                       return TypeMismatch(key, v, "整数");
                     }});
  return *this;
}

JsonRecord& JsonRecord::Record(std::string_view key, std::function<Status(const Json&)> decode) {
  // The type check comes first, so decode is called only with an object. Whatever decode refers to
  // must live until decoding is done.
  fields_.push_back({std::string(key), [key = std::string(key), decode](const Json& v) -> Status {
                       if (!v.is_object()) return TypeMismatch(key, v, "对象");
                       return decode(v);
                     }});
  return *this;
}

const JsonRecord::Field* JsonRecord::Find(std::string_view key) const {
  // Exact matches are tried over all fields first; otherwise a field bound earlier that differs
  // only in case could take the value.
  for (const Field& field : fields_)
    if (field.key == key) return &field;
  const std::string folded = AsciiLower(key);
  for (const Field& field : fields_)
    if (AsciiLower(field.key) == folded) return &field;
  return nullptr;
}

Status JsonRecord::DecodeFrom(const Json& value) const {
  if (value.is_null()) return std::nullopt;
  if (!value.is_object()) return Errorf("JSON 类型不符: 需要对象，实际为%s", TypeName(value));
  // Like a tolerant decoder, go on past a mismatch and report the first one.
  Status first;
  for (const auto& [key, member] : value.items()) {
    // Skipped before the lookup, which keeps the field's earlier value and upholds the rule that
    // assign never sees null.
    if (member.is_null()) continue;
    const Field* field = Find(key);
    if (field == nullptr) continue;
    Status status = field->assign(member);
    // A Status that holds a value is an error. Members that fit are still assigned after a
    // mismatch, so on failure the bound variables may be partly filled.
    if (status && !first) first = std::move(status);
  }
  return first;
}

Status DecodeJson(std::string_view text, const JsonRecord& record) {
  Result<Json> value = ParseJson(text);
  if (!value) return value.error();
  return record.DecodeFrom(*value);
}

}  // namespace orvanto
