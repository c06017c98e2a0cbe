/*
 * Runs JSON texts through a three-field record description and compares the filled struct, or just
 * the refusal, with a table. Both tests go through one helper whose result holds an error when
 * set, so false means the text was accepted.
 */
#include "common/json_record.h"

#include <gtest/gtest.h>

namespace orvanto {
namespace {

struct Sample {
  std::string name;
  int64_t count = 0;
  std::optional<std::string> until;
};

Status Decode(std::string_view text, Sample& out) {
  return DecodeJson(text, JsonRecord().Text("name", out.name).Int64("count", out.count).OptionalText("until", out.until));
}

TEST(JsonRecordTest, KeysMatchExactlyOrIgnoringCase) {
  struct Case {
    std::string json;
    std::string name;
    int64_t count;
    std::optional<std::string> until;
  } cases[] = {
      {R"({"name":"a","count":3,"until":"x"})", "a", 3, "x"},
      {R"({"NAME":"b","Count":-4})", "b", -4, std::nullopt},
      {R"({"name":"first","Name":"second"})", "second", 0, std::nullopt},  // the later key wins
      {R"({"name":null,"count":null,"until":null})", "", 0, std::nullopt},
      {R"({"other":[1,2],"name":"c"})", "c", 0, std::nullopt},
      {R"({"count":9223372036854775807})", "", INT64_MAX, std::nullopt},
      {"null", "", 0, std::nullopt},
      {" {} \n", "", 0, std::nullopt},
  };
  for (const Case& c : cases) {
    // Fresh for each case: a key the text leaves out must show the default, not the previous
    // case's value.
    Sample s;
    ASSERT_FALSE(Decode(c.json, s)) << c.json;
    EXPECT_EQ(s.name, c.name) << c.json;
    EXPECT_EQ(s.count, c.count) << c.json;
    EXPECT_EQ(s.until, c.until) << c.json;
  }
}

TEST(JsonRecordTest, WrongTypesAndBadDocumentsAreRefused) {
  // Integers must be written as integers: 1.0 and 1e2 are whole numbers yet refused, and
  // 9223372036854775808 is one past INT64_MAX.
  for (const char* json : {
           R"({"name":5})",
           R"({"count":"5"})",
           R"({"count":1.5})",
           R"({"count":1.0})",
           R"({"count":1e2})",
           R"({"count":9223372036854775808})",
           R"({"count":true})",
           R"({"until":{}})",
           "[]",
           "\"text\"",
           "<html>",
           "",
           R"({"name":"a"} x)",
       }) {
    Sample s;
    // Only the refusal is checked; what a failed decode leaves in `s` is not pinned down.
    EXPECT_TRUE(Decode(json, s)) << json;
  }
}

}  // namespace
}  // namespace orvanto
