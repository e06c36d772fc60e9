/*
 * Tests the URL query helpers. EncodeQuery turns a Query, which maps keys to lists of values, into
 * a form-encoded string. QueryEscape and QueryUnescape use form rules, where a space becomes '+'.
 * PathEscape and PathUnescape use path rules, where a space becomes %20 and '+' stays literal.
 */
#include <gtest/gtest.h>

#include "support/query.h"

namespace tolvy::support {
namespace {

TEST(EncodeQuery, SortsKeysKeepsValueOrderAndFormEscapes) {
  struct Case {
    Query q;
    const char* want;
  };
  // Keys come out in byte order, so 'B' precedes 'a' and 'b'. Each key's values keep their given
  // order. A key with an empty value list produces nothing, while an empty string value still
  // yields "k=".
  const Case cases[] = {
      {{}, ""},
      {{{"q", {"a b:c"}}, {"page", {"1"}}, {"per_page", {"50"}}}, "page=1&per_page=50&q=a+b%3Ac"},
      {{{"k", {"2", "1", ""}}}, "k=2&k=1&k="},
      {{{"empty", {}}, {"x", {"1"}}}, "x=1"},
      {{{"b", {"1"}}, {"B", {"2"}}, {"a", {"3"}}}, "B=2&a=3&b=1"},  // byte order: capitals first
      {{{"a b&c", {"d=e"}}}, "a+b%26c=d%3De"},
      {{{"filter", {"index = 12"}}}, "filter=index+%3D+12"},
  };
  for (const auto& c : cases) EXPECT_EQ(EncodeQuery(c.q), c.want);
}

TEST(QueryEscape, EscapesAllButUnreservedBytes) {
  EXPECT_EQ(QueryEscape("AZaz09-_.~"), "AZaz09-_.~");
  // Every listed byte, '%' included, becomes %XX in upper-case hex, except the space, which
  // becomes '+'.
  EXPECT_EQ(QueryEscape(" !*'()/?#[]@$&+,;=%"), "+%21%2A%27%28%29%2F%3F%23%5B%5D%40%24%26%2B%2C%3B%3D%25");
  // Non-ASCII and control bytes are escaped one byte at a time, whether or not they form valid
  // UTF-8.
  EXPECT_EQ(QueryEscape("\xC3\xA9\n\xFF"), "%C3%A9%0A%FF");
  EXPECT_EQ(PathEscape("a b/c+d$&:=@?;,"), "a%20b%2Fc+d$&:=@%3F%3B%2C");
}

TEST(QueryUnescape, DecodesAndReportsBadEscapes) {
  EXPECT_EQ(QueryUnescape("a+b%20c%3a%C3%A9").value(), "a b c:\xC3\xA9");
  EXPECT_EQ(PathUnescape("a+b%2F").value(), "a+b/");
  struct Case {
    const char* in;
    const char* want;
  };
  // Each input has a '%' without two hex digits after it. The message quotes the '%' and at most
  // the two characters that follow it.
  const Case bad[] = {
      {"%zz", "invalid URL escape \"%zz\""},
      {"abc%4", "invalid URL escape \"%4\""},
      {"%", "invalid URL escape \"%\""},
      {"x%g0yyy", "invalid URL escape \"%g0\""},
  };
  for (const auto& c : bad) {
    auto q = QueryUnescape(c.in);
    ASSERT_FALSE(q) << c.in;
    EXPECT_EQ(q.error().Message(), c.want);
    auto p = PathUnescape(c.in);
    ASSERT_FALSE(p) << c.in;
    EXPECT_EQ(p.error().Message(), c.want);
  }
  // Escaping then unescaping gives back every byte.
  std::string all;
  // All 256 byte values go through escaping and back.
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  EXPECT_EQ(QueryUnescape(QueryEscape(all)).value(), all);
  EXPECT_EQ(PathUnescape(PathEscape(all)).value(), all);
}

}  // namespace
}  // namespace tolvy::support
