// Decoding the publisher's JSON replies into fixed records. A key matches its
// field exactly or, failing that, without regard to letter case; a null or a
// missing key leaves the field as it was; a value of the wrong JSON type (or
// a fraction where an integer belongs) makes the whole reply undecodable.
// Other keys are ignored.
#ifndef ORVANTO_COMMON_JSON_RECORD_H_
#define ORVANTO_COMMON_JSON_RECORD_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace orvanto {

// Keeps members in document order, so that of two keys naming one field the
// later one wins.
using Json = nlohmann::ordered_json;

Result<Json> ParseJson(std::string_view text);

class JsonRecord {
 public:
  JsonRecord& Text(std::string_view key, std::string& out);
  JsonRecord& OptionalText(std::string_view key, std::optional<std::string>& out);
  JsonRecord& Int64(std::string_view key, int64_t& out);
  JsonRecord& Record(std::string_view key, std::function<Status(const Json&)> decode);

  // Fills the bound fields from `value`. A JSON null decodes to nothing and
  // leaves every field as it was.
  Status DecodeFrom(const Json& value) const;

 private:
  struct Field {
    std::string key;
    std::function<Status(const Json&)> assign;  // never called with null
  };
  const Field* Find(std::string_view key) const;
  std::vector<Field> fields_;
};

// Parses `text` and decodes it with `record`.
Status DecodeJson(std::string_view text, const JsonRecord& record);

}  // namespace orvanto

#endif  // ORVANTO_COMMON_JSON_RECORD_H_
