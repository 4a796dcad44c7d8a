#include "core/errors.hpp"
#include "core/json.hpp"

#include <gtest/gtest.h>

using vesk::core::Json;

TEST(Json, HouseFormEscapesNonAsciiLowercaseAndEndsWithNewline) {
  Json j = Json::object();
  j["b"] = "è \xF0\x9F\x98\x80 \x7F";
  j["a"] = 1;
  EXPECT_EQ(vesk::core::dump_json(j), "{\n  \"b\": \"\\u00e8 \\ud83d\\ude00 \\u007f\",\n  \"a\": 1\n}\n");
  EXPECT_EQ(vesk::core::dump_json(Json::array()), "[]\n");
}

TEST(Json, CanonicalFormSortsKeysAtEveryDepthWithoutWhitespace) {
  Json j = vesk::core::parse_json(R"({"z": {"b": 1, "a": [true, null, "x/y"]}, "é": "\t\"\\", "A": 2})");
  EXPECT_EQ(vesk::core::canonical_json(j), R"({"A":2,"z":{"a":[true,null,"x/y"],"b":1},"\u00e9":"\t\"\\"})");
}

TEST(Json, OneLineFormKeepsOrderWithSpacedSeparators) {
  Json j = vesk::core::parse_json(R"({"kind": "ai", "n": [1, {"é": null}], "e": {}})");
  EXPECT_EQ(vesk::core::dump_json_line(j), R"({"kind": "ai", "n": [1, {"\u00e9": null}], "e": {}})");
  EXPECT_THROW(vesk::core::dump_json_line(Json::array({std::string("\xFF")})), vesk::core::InvalidValue);
}

TEST(Json, ParseErrorCarriesTheReadersDescriptionWithoutInternalPrefix) {
  try {
    vesk::core::parse_json("{\"a\": ");
    FAIL() << "expected a parse failure";
  } catch (const vesk::core::InvalidValue& e) {
    std::string what = e.what();
    EXPECT_NE(what.find("parse error"), std::string::npos) << what;
    EXPECT_NE(what.front(), '[') << what;
  }
}

TEST(Json, InvalidUtf8IsRefusedOnOutputNotCrashed) {
  Json j = std::string("\xFF\xFE");
  EXPECT_THROW(vesk::core::dump_json(j), vesk::core::InvalidValue);
  EXPECT_THROW(vesk::core::canonical_json(j), vesk::core::InvalidValue);
}

TEST(Json, Truthiness) {
  for (const char* falsy : {"null", "false", "0", "0.0", "\"\"", "[]", "{}"})
    EXPECT_FALSE(vesk::core::is_truthy(vesk::core::parse_json(falsy))) << falsy;
  for (const char* truthy : {"true", "1", "-1", "0.5", "\"x\"", "[0]", "{\"a\":0}"})
    EXPECT_TRUE(vesk::core::is_truthy(vesk::core::parse_json(truthy))) << truthy;
}

// Deep nesting is refused before any recursive walk can exhaust the stack; brackets inside strings do not count.
TEST(JsonDepth, DeepNestingIsRefusedAndStringsDoNotCount) {
  auto nested = [](int levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  EXPECT_NO_THROW(vesk::core::parse_json(nested(512)));
  for (int levels : {513, 50000}) {
    try {
      vesk::core::parse_json(nested(levels));
      ADD_FAILURE() << levels << " levels accepted";
    } catch (const vesk::core::InvalidValue& e) {
      EXPECT_NE(std::string(e.what()).find("nests deeper than 512 levels"), std::string::npos) << e.what();
    }
  }
  std::string objects;
  for (int i = 0; i < 50000; ++i) objects += "{\"a\":";
  objects += "1" + std::string(50000, '}');
  EXPECT_THROW(vesk::core::parse_json(objects), vesk::core::InvalidValue);
  auto inside = vesk::core::parse_json("{\"s\": \"" + std::string(2000, '[') + "\\\"{\"}");
  EXPECT_EQ(inside["s"].get<std::string>().size(), 2002u);
}
