#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/json_number.h"
#include "support/json_value.h"

namespace tolvy::support {
namespace {

TEST(FormatJSONNumber, ShortestRoundTripInGoForm) {
  struct Case {
    double x;
    const char* want;
  };
  const Case cases[] = {
      {0.0, "0"},
      {-0.0, "-0"},
      {1.0, "1"},
      {-1234.5, "-1234.5"},
      {0.1, "0.1"},
      {0.1 + 0.2, "0.30000000000000004"},
      {123456789.0, "123456789"},
      {0.000001, "0.000001"},
      {1e-7, "1e-7"},
      {-1e-7, "-1e-7"},
      {1.5e-10, "1.5e-10"},
      {1e20, "100000000000000000000"},
      {123456789012345678901.0, "123456789012345680000"},
      {1e21, "1e+21"},
      {-1.5e300, "-1.5e+300"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
      {9007199254740993.0, "9007199254740992"},
      {std::nan(""), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatJSONNumber(c.x), c.want);
}

TEST(JSONValue, KeepsLastOfRepeatedKeysAndWritesSorted) {
  auto v = json::Parse(R"( {"b":1,"a":[true,null,"x",-2.5e-7],"b":{"z":"<&>","y":[]}} )");
  ASSERT_TRUE(v) << v.error().Message();
  ASSERT_TRUE(v->IsObject());
  EXPECT_EQ(v->AsObject().size(), 2u);
  EXPECT_EQ(json::Write(*v), R"({"a":[true,null,"x",-2.5e-7],"b":{"y":[],"z":"\u003c\u0026\u003e"}})");
  EXPECT_EQ(json::Write(*v, 2),
            "{\n"
            "  \"a\": [\n"
            "    true,\n"
            "    null,\n"
            "    \"x\",\n"
            "    -2.5e-7\n"
            "  ],\n"
            "  \"b\": {\n"
            "    \"y\": [],\n"
            "    \"z\": \"\\u003c\\u0026\\u003e\"\n"
            "  }\n"
            "}");
  // Written text reads back to the same tree.
  EXPECT_EQ(json::Parse(json::Write(*v, 2)).value(), *v);
}

TEST(JSONValue, BuildsAndFindsMembers) {
  json::Value v = json::Object{{"hooks", json::Object{}}, {"n", 3}, {"s", "x"}};
  ASSERT_NE(v.Find("hooks"), nullptr);
  EXPECT_TRUE(v.Find("hooks")->IsObject());
  EXPECT_EQ(v.Find("missing"), nullptr);
  EXPECT_EQ(json::Value(1).Find("x"), nullptr);
  v.Find("hooks")->AsObject()["SessionStart"] = json::Array{json::Value(nullptr), json::Value(false)};
  EXPECT_EQ(json::Write(v), R"({"hooks":{"SessionStart":[null,false]},"n":3,"s":"x"})");
  EXPECT_EQ(json::Write(json::Value()), "null");
  EXPECT_EQ(json::Write(json::Object{}, 2), "{}");
  EXPECT_EQ(json::Write(json::Array{}, 2), "[]");
  EXPECT_EQ(json::Write(json::Array{json::Object{}}, 2), "[\n  {}\n]");
}

TEST(JSONValue, NumbersAreDoubles) {
  auto v = json::Parse("[12345678901234567890, 1, -0, 1e2, 0.5]");
  ASSERT_TRUE(v);
  EXPECT_EQ(json::Write(*v), "[12345678901234567000,1,0,100,0.5]");
}

TEST(JSONValue, InvalidUTF8BecomesReplacementCharacter) {
  auto v = json::Parse("{\"a\xff\":\"b\xc3\"}");
  ASSERT_TRUE(v) << v.error().Message();
  EXPECT_EQ(json::Write(*v), "{\"a\xEF\xBF\xBD\":\"b\xEF\xBF\xBD\"}");
}

TEST(JSONValue, LoneSurrogateEscapesBecomeReplacementCharacter) {
  auto v = json::Parse(R"(["\ud800", "\udc00x", "\ud83d\ude00", "\\ud800", "\ud800\u0041", "\uDBFF\uDFFF"])");
  ASSERT_TRUE(v) << v.error().Message();
  EXPECT_EQ(json::Write(*v),
            "[\"\uFFFD\",\"\uFFFDx\",\"\U0001F600\",\"\\\\ud800\",\"\uFFFDA\",\"\U0010FFFF\"]");
}

TEST(JSONValue, ParseErrors) {
  for (const char* blank : {"", " ", "\n\t"}) {
    auto v = json::Parse(blank);
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error().Message(), "unexpected end of JSON input");
  }
  for (const char* bad : {"{", "{\"a\":}", "[1,]", "{} x", "nul", "'a'", "{\"a\" 1}"}) {
    auto v = json::Parse(bad);
    ASSERT_FALSE(v) << bad;
    EXPECT_FALSE(v.error().Message().empty());
    EXPECT_EQ(v.error().Message().find("[json.exception"), std::string::npos) << v.error().Message();
  }
}

}  // namespace
}  // namespace tolvy::support
