#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "support/json_number.h"
#include "support/json_syntax.h"
#include "support/json_value.h"
#include "support/small_stack.h"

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

// Texts nested `levels` deep (the outermost container counts as one), with a
// scalar at the bottom where the shape has room for one.
struct DeepShape {
  const char* name;
  std::string (*text)(size_t levels);
};

std::string repeat(std::string_view s, size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

const DeepShape kDeepShapes[] = {
    {"arrays", [](size_t n) { return repeat("[", n) + repeat("]", n); }},
    {"objects", [](size_t n) { return repeat(R"({"a":)", n) + "true" + repeat("}", n); }},
    {"objects in arrays",
     [](size_t n) { return repeat(R"([{"k":)", n / 2) + R"("x")" + repeat("}]", n / 2); }},
    {"beside other members",
     [](size_t n) { return R"({"b":1,"deep":)" + repeat("[0,", n - 2) + "[]" + repeat("]", n - 2) + R"(,"z":"y"})"; }},
};

// Everything that walks a tree (reading, writing, copying, comparing and
// letting go of it) works at the deepest nesting the syntax check admits on a
// stack of one mebibyte: none of it takes stack per level.
TEST(JSONValue, DeepestNestingOnASmallStack) {
  testsupport::RunOnSmallStack([] {
    for (const DeepShape& shape : kDeepShapes) {
      SCOPED_TRACE(shape.name);
      const std::string text = shape.text(kMaxJSONNestingDepth);
      ASSERT_EQ(JSONSyntaxError(text), "");
      auto v = json::Parse(text);
      ASSERT_TRUE(v) << v.error().Message();
      EXPECT_EQ(json::Write(*v), text);

      json::Value copy = *v;
      EXPECT_TRUE(copy == *v);
      EXPECT_EQ(json::Write(copy), text);
      // The copy is a tree of its own: a change at its bottom leaves the
      // original as it was, and the two no longer compare equal.
      json::Value* bottom = &copy;
      while (true) {
        if (bottom->IsArray() && !bottom->AsArray().empty()) {
          bottom = &bottom->AsArray().back();
        } else if (bottom->IsObject() && !bottom->AsObject().empty()) {
          bottom = &std::prev(bottom->AsObject().end())->second;
        } else {
          break;
        }
      }
      *bottom = json::Value("changed");
      EXPECT_FALSE(copy == *v);
      EXPECT_EQ(json::Write(*v), text);

      json::Value assigned;
      assigned = *v;
      EXPECT_TRUE(assigned == *v);
      // Taking over a value that lies inside the target lets go of the rest
      // of the target only after.
      json::Value* inner = nullptr;
      if (assigned.IsArray()) {
        inner = &assigned.AsArray().front();
      } else {
        for (auto& [key, member] : assigned.AsObject()) {
          if (member.IsArray() || member.IsObject()) inner = &member;
        }
      }
      ASSERT_NE(inner, nullptr);
      const std::string innerText = json::Write(*inner);
      assigned = std::move(*inner);
      EXPECT_EQ(json::Write(assigned), innerText);
      EXPECT_FALSE(assigned == *v);
    }
  });
}

// An indented write of the deepest nesting: one line per opening and closing
// bracket, each indented by its depth, and the same text as the compact write
// once the layout is taken out.
TEST(JSONValue, DeepestNestingWritesIndentedOnASmallStack) {
  testsupport::RunOnSmallStack([] {
    const std::string text = kDeepShapes[0].text(kMaxJSONNestingDepth);
    auto v = json::Parse(text);
    ASSERT_TRUE(v) << v.error().Message();
    std::string indented = json::Write(*v, 2);
    EXPECT_EQ(std::count(indented.begin(), indented.end(), '\n'), 2 * static_cast<long>(kMaxJSONNestingDepth) - 2);
    const std::string deepestLine = "\n" + std::string(2 * (kMaxJSONNestingDepth - 1), ' ') + "[]\n";
    EXPECT_NE(indented.find(deepestLine), std::string::npos);
    indented.erase(std::remove_if(indented.begin(), indented.end(), [](char c) { return c == ' ' || c == '\n'; }),
                   indented.end());
    EXPECT_EQ(indented, text);
  });
}

// One level more is refused with the syntax check's text; a number beyond a
// double at the bottom of the deepest nesting fails with the parser's text.
TEST(JSONValue, NestingPastTheLimitAndDeepFailures) {
  testsupport::RunOnSmallStack([] {
    for (const DeepShape& shape : kDeepShapes) {
      SCOPED_TRACE(shape.name);
      const std::string text = shape.text(kMaxJSONNestingDepth + 2);
      auto v = json::Parse(text);
      ASSERT_FALSE(v);
      EXPECT_EQ(v.error().Message(), JSONSyntaxError(text));
      EXPECT_NE(v.error().Message().find("exceeded max depth"), std::string::npos) << v.error().Message();
    }
    const size_t levels = kMaxJSONNestingDepth;
    auto v = json::Parse(repeat("[", levels) + "1e400" + repeat("]", levels));
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error().Message(), "number overflow parsing '1e400'");
    v = json::Parse(repeat(R"({"k":[0,)", levels / 2) + "-2e999" + repeat("]}", levels / 2));
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error().Message(), "number overflow parsing '-2e999'");
  });
}

// The overflow reported is the first in the text, whatever the order of keys
// or the nesting.
TEST(JSONValue, FirstOverflowInTheTextIsReported) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"b":[2e400],"a":1e400})", "2e400"},
      {R"([1,[[3e400]],1e400])", "3e400"},
      {R"({"z":{"y":[5e400]},"a":[[6e400]]})", "5e400"},
      {R"([[],{"a":{}},[[[7e400]]],8e400])", "7e400"},
  };
  for (const auto& [text, first] : cases) {
    auto v = json::Parse(text);
    ASSERT_FALSE(v) << text;
    EXPECT_EQ(v.error().Message(), std::string("number overflow parsing '") + first + "'") << text;
  }
}

TEST(JSONValue, CopiesComparesAndMoves) {
  json::Value a = json::Object{{"x", json::Array{1, "s", json::Object{{"y", nullptr}}}}, {"e", json::Array{}}};
  json::Value b = a;
  EXPECT_TRUE(a == b);
  b.Find("x")->AsArray()[2].AsObject()["y"] = false;
  EXPECT_FALSE(a == b);
  EXPECT_EQ(json::Write(a), R"({"e":[],"x":[1,"s",{"y":null}]})");
  EXPECT_EQ(json::Write(b), R"({"e":[],"x":[1,"s",{"y":false}]})");
  // Kinds and keys count, not only what is written.
  EXPECT_FALSE(json::Value(json::Object{{"a", 1}}) == json::Value(json::Object{{"b", 1}}));
  EXPECT_FALSE(json::Value(json::Array{}) == json::Value(json::Object{}));
  EXPECT_FALSE(json::Value(json::Array{1}) == json::Value(json::Array{1, 1}));
  EXPECT_FALSE(json::Value(std::nan("")) == json::Value(std::nan("")));

  json::Value moved = std::move(b);
  EXPECT_TRUE(b.IsNull());
  EXPECT_EQ(json::Write(moved), R"({"e":[],"x":[1,"s",{"y":false}]})");
  // Assigning a part of a value to the value itself keeps the part.
  moved = std::move(moved.Find("x")->AsArray()[2]);
  EXPECT_EQ(json::Write(moved), R"({"y":false})");
  json::Value& self = moved;
  moved = self;
  EXPECT_EQ(json::Write(moved), R"({"y":false})");
  moved = *moved.Find("y");
  EXPECT_EQ(json::Write(moved), "false");
}

}  // namespace
}  // namespace tolvy::support
