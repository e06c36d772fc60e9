/*
 * Tests the record layer. A type becomes a Record by declaring a RecordFields overload that
 * returns a tuple of Field entries, each pairing a JSON key with a member pointer and, optionally,
 * kOmitEmpty. ToJSON, AppendJSON and MarshalJSON encode records, optionals, vectors and
 * string-keyed maps. FromJSON decodes into an existing object and returns an Error that is falsy
 * on success; SlowFromJSON and detail::FastDecode are checked against it. The tests pin exact
 * output bytes, omission and null rules, key matching, error texts, numeric ranges, and nesting
 * limits on a small stack.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/json_syntax.h"
#include "support/record.h"
#include "support/small_stack.h"

namespace recordtest {

using tolvy::support::Field;
using tolvy::support::kOmitEmpty;
using tolvy::support::Time;

// Smallest sample record, used as a list element, a map value and a nested member. With kOmitEmpty
// on title, Label{} encodes as {"id":0}.
struct Label {
  int64_t id = 0;
  std::string title;
};
constexpr auto RecordFields(std::type_identity<Label>) {
  return std::tuple{Field("id", &Label::id), Field("title", &Label::title, kOmitEmpty)};
}

// Sample record with a mix of member kinds: integers, bools, doubles, Time, optionals, vectors, a
// map of vectors and nested records, some with kOmitEmpty and some without.
struct Task {
  int64_t id = 0;
  std::string title;
  std::string description;
  bool done = false;
  bool flagged = false;
  double position = 0;
  double weight = 0;
  Time created;
  Time due;
  std::optional<int64_t> priority;
  std::optional<bool> archived;
  std::optional<std::string> note;
  std::optional<Time> done_at;
  std::vector<Label> labels;
  std::vector<std::string> tags;
  std::map<std::string, std::vector<Label>> related;
  std::optional<std::vector<int64_t>> order;
  std::optional<std::vector<int64_t>> ids;
  std::optional<Label> bucket;
  Label parent;
};
// Encoded keys follow the order of this tuple, as kZeroTask shows.
constexpr auto RecordFields(std::type_identity<Task>) {
  return std::tuple{
      Field("id", &Task::id),
      Field("title", &Task::title),
      Field("description", &Task::description, kOmitEmpty),
      Field("done", &Task::done),
      Field("flagged", &Task::flagged, kOmitEmpty),
      Field("position", &Task::position, kOmitEmpty),
      Field("weight", &Task::weight),
      Field("created", &Task::created, kOmitEmpty),
      Field("due", &Task::due),
      Field("priority", &Task::priority, kOmitEmpty),
      Field("archived", &Task::archived, kOmitEmpty),
      Field("note", &Task::note),
      Field("done_at", &Task::done_at, kOmitEmpty),
      Field("labels", &Task::labels),
      Field("tags", &Task::tags, kOmitEmpty),
      Field("related", &Task::related),
      Field("order", &Task::order, kOmitEmpty),
      Field("ids", &Task::ids),
      Field("bucket", &Task::bucket, kOmitEmpty),
      Field("parent", &Task::parent, kOmitEmpty),
  };
}

// Two keys that differ only in case: the exact one wins, else the first.
struct Cased {
  int64_t lower = 0;
  int64_t upper = 0;
  std::string kind;
};
constexpr auto RecordFields(std::type_identity<Cased>) {
  // "key" comes before "KEY", so a key that matches neither exactly, such as "Key", goes to lower.
  return std::tuple{Field("key", &Cased::lower), Field("KEY", &Cased::upper), Field("kind", &Cased::kind)};
}

// Members narrower than int64 or double, or unsigned, so that decoding range limits can be checked
// per type.
struct Narrow {
  int32_t small = 0;
  uint64_t big = 0;
  float ratio = 0;
};
constexpr auto RecordFields(std::type_identity<Narrow>) {
  return std::tuple{Field("small", &Narrow::small), Field("big", &Narrow::big), Field("ratio", &Narrow::ratio)};
}

// A record that holds lists of its own kind, as a task holds related tasks.
struct Node {
  int64_t id = 0;
  // A null entry in a child list decodes to an empty optional.
  std::map<std::string, std::vector<std::optional<Node>>> children;
};
constexpr auto RecordFields(std::type_identity<Node>) {
  return std::tuple{Field("id", &Node::id), Field("children", &Node::children, kOmitEmpty)};
}

// Every member is an optional with kOmitEmpty, so only the members that are set are written, even
// when they hold zero values.
struct Patch {
  std::optional<std::string> title;
  std::optional<bool> done;
  std::optional<int64_t> priority;
};
constexpr auto RecordFields(std::type_identity<Patch>) {
  return std::tuple{Field("title", &Patch::title, kOmitEmpty), Field("done", &Patch::done, kOmitEmpty),
                    Field("priority", &Patch::priority, kOmitEmpty)};
}

}  // namespace recordtest

namespace tolvy::support {
namespace {

using recordtest::Cased;
using recordtest::Label;
using recordtest::Narrow;
using recordtest::Node;
using recordtest::Patch;
using recordtest::Task;

// Record holds for types with a RecordFields overload. Strings, Time, generic JSON values and
// vectors of records do not qualify.
static_assert(Record<Task> && Record<Label>);
static_assert(!Record<std::string> && !Record<Time> && !Record<json::Value> && !Record<std::vector<Label>>);

// Encoding of a default Task. kOmitEmpty drops zero strings, bools and numbers and unset
// optionals, yet created (a zero Time) and parent (a record) still appear. Members without the
// option print their zero values, and unset optionals and empty vectors and maps print as null.
constexpr const char* kZeroTask =
    R"({"id":0,"title":"","done":false,"weight":0,"created":"0001-01-01T00:00:00Z",)"
    R"("due":"0001-01-01T00:00:00Z","note":null,"labels":null,"related":null,"ids":null,"parent":{"id":0}})";

TEST(RecordEncode, ZeroRecordFollowsOmitRules) { EXPECT_EQ(ToJSON(Task{}), kZeroTask); }

TEST(RecordEncode, OptionalsTravelWhenZeroAndListsByKind) {
  Task t;
  t.id = 42;
  t.title = "a<b>&c\n";
  t.description = "d";
  t.done = true;
  t.flagged = true;
  t.position = 0.5;
  // This value prints in exponent form as 1e+21.
  t.weight = 1e21;
  // The fraction .120 prints trimmed to .12, and the +02:00 offset is kept.
  t.created = ParseRFC3339("2024-05-01T12:00:00.120+02:00").value();
  t.due = ParseRFC3339("2024-05-02T00:00:00Z").value();
  // Optionals that are set are written despite kOmitEmpty, even when they hold 0, false, "" or a
  // zero Time.
  t.priority = 0;
  t.archived = false;
  t.note = "";
  t.done_at = Time();
  // The omit rule applies again inside each label, so Label{1, ""} becomes {"id":1}.
  t.labels = {Label{1, ""}, Label{2, "x"}};
  // The invalid byte 0xFF is written as the replacement character.
  t.tags = {"\xff"};
  // Map keys come out sorted, blocked before subtask. The empty list under blocked prints as [],
  // not null.
  t.related = {{"subtask", {Label{3, "s"}}}, {"blocked", {}}};
  t.order = std::vector<int64_t>{};  // present but empty: still left out
  t.ids = std::vector<int64_t>{};    // present and empty: []
  // An optional record that is set is printed even when all its members are zero.
  t.bucket = Label{};
  t.parent.id = -7;
  EXPECT_EQ(ToJSON(t),
            R"({"id":42,"title":"a\u003cb\u003e\u0026c\n","description":"d","done":true,"flagged":true,)"
            R"("position":0.5,"weight":1e+21,"created":"2024-05-01T12:00:00.12+02:00","due":"2024-05-02T00:00:00Z",)"
            R"("priority":0,"archived":false,"note":"","done_at":"0001-01-01T00:00:00Z",)"
            R"("labels":[{"id":1},{"id":2,"title":"x"}],"tags":["�"],)"
            R"("related":{"blocked":[],"subtask":[{"id":3,"title":"s"}]},"ids":[],"bucket":{"id":0},)"
            R"("parent":{"id":-7}})");
  t.order = std::vector<int64_t>{3, 1};
  // With ids reset it prints null again, and order, now non-empty, is written.
  t.ids.reset();
  std::string json = ToJSON(t);
  EXPECT_NE(json.find(R"("order":[3,1],"ids":null,)"), std::string::npos) << json;
}

TEST(RecordEncode, TopLevelContainersAndAppend) {
  // At top level an empty vector prints [] and an empty map {}, unlike the null written for empty
  // members of a record.
  EXPECT_EQ(ToJSON(std::vector<Label>{}), "[]");
  EXPECT_EQ(ToJSON(std::map<std::string, Label>{}), "{}");
  EXPECT_EQ(ToJSON(std::vector<std::optional<Label>>{std::nullopt, Label{1, "a"}}), R"([null,{"id":1,"title":"a"}])");
  // Keys sort by bytes: 'B' (0x42), then 'b' (0x62), then the key whose first byte is 0xC3.
  EXPECT_EQ(ToJSON(std::map<std::string, int64_t>{{"b", 2}, {"B", 1}, {"\xC3\xA9", 3}}), "{\"B\":1,\"b\":2,\"\xC3\xA9\":3}");
  std::string out = "x=";
  // AppendJSON adds to the end of an existing string rather than replacing it.
  AppendJSON(out, Label{5, "t"});
  EXPECT_EQ(out, R"(x={"id":5,"title":"t"})");
  EXPECT_EQ(ToJSON(std::numeric_limits<int64_t>::min()), "-9223372036854775808");
}

TEST(RecordEncode, MarshalRefusesValuesWithoutJSONForm) {
  Task t;
  // When nothing is unrepresentable, MarshalJSON gives the same text as ToJSON.
  EXPECT_EQ(MarshalJSON(t).value(), kZeroTask);
  // NaN and the infinities have no JSON form, so MarshalJSON reports them and names the value.
  t.weight = std::nan("");
  auto nan = MarshalJSON(t);
  ASSERT_FALSE(nan);
  EXPECT_EQ(nan.error().Message(), "json: unsupported value: NaN");
  t.weight = -std::numeric_limits<double>::infinity();
  EXPECT_EQ(MarshalJSON(t).error().Message(), "json: unsupported value: -Inf");
  t.weight = 0;
  // Year 10000 falls outside the range [0,9999] named in the message, so encoding the due time
  // fails.
  t.due = Time::Date(10000, 1, 1, 0, 0, 0, 0);
  EXPECT_EQ(MarshalJSON(t).error().Message(),
            "json: error calling MarshalJSON for type time.Time: Time.MarshalJSON: year outside of range [0,9999]");
}

TEST(RecordEncode, PatchCarriesOnlyPresentFields) {
  EXPECT_EQ(ToJSON(Patch{}), "{}");
  // Set optionals holding "", false and 0 are all written.
  EXPECT_EQ(ToJSON(Patch{"", false, 0}), R"({"title":"","done":false,"priority":0})");
  EXPECT_EQ(ToJSON(Patch{std::nullopt, true, std::nullopt}), R"({"done":true})");
}

TEST(RecordDecode, RecursiveRecords) {
  Node root;
  // FromJSON returns an Error that tests false on success, hence ASSERT_FALSE.
  ASSERT_FALSE(FromJSON(R"({"id":1,"children":{"parenttask":[{"id":2,"children":{"x":[null,{"id":3}]}}]}})", root));
  ASSERT_EQ(root.children["parenttask"].size(), 1u);
  const Node& child = *root.children["parenttask"][0];
  EXPECT_EQ(child.id, 2);
  ASSERT_EQ(child.children.at("x").size(), 2u);
  EXPECT_FALSE(child.children.at("x")[0].has_value());
  EXPECT_EQ(child.children.at("x")[1]->id, 3);
  EXPECT_EQ(ToJSON(root), R"({"id":1,"children":{"parenttask":[{"id":2,"children":{"x":[null,{"id":3}]}}]}})");
  // The message names the record type, then the chain of member keys down to the bad value
  // (children.children.id). Map keys and list positions are left out of it.
  EXPECT_EQ(FromJSON(R"({"children":{"a":[{"children":{"b":[{"id":"7"}]}}]}})", root).Message(),
            "json: cannot unmarshal string into Go struct field Node.children.children.id of type int64");
}

TEST(RecordDecode, RoundTripsEncodedRecord) {
  Task t;
  t.id = 9;
  t.title = "\u00e9<x>";
  t.weight = 0.1;
  // The -03:00 offset survives the round trip, as Offset() in seconds shows.
  t.created = ParseRFC3339("2024-05-01T12:00:00.5-03:00").value();
  t.priority = 0;
  t.note = "";
  t.labels = {Label{1, "a"}};
  t.related = {{"k", {Label{2, "b"}}}};
  // An ids that is present but empty decodes back as present, while the unset order stays unset.
  t.ids = std::vector<int64_t>{};
  t.bucket = Label{3, ""};
  std::string json = ToJSON(t);
  Task back;
  ASSERT_FALSE(FromJSON(json, back));
  EXPECT_EQ(ToJSON(back), json);
  EXPECT_EQ(back.created.Offset(), -3 * 3600);
  EXPECT_TRUE(back.ids.has_value());
  EXPECT_FALSE(back.order.has_value());
}

TEST(RecordDecode, KeysMatchExactlyThenByCaseFolding) {
  Task t;
  // ID, Title and LABELS match by case folding, and unknown is skipped whatever it holds. tItLe
  // comes later and overwrites the x from Title.
  ASSERT_FALSE(FromJSON(R"({"ID":5,"Title":"x","LABELS":[{"Id":1}],"unknown":{"deep":[1,2]},"tItLe":"y"})", t));
  EXPECT_EQ(t.id, 5);
  EXPECT_EQ(t.title, "y");  // keys apply in document order, the last one wins
  ASSERT_EQ(t.labels.size(), 1u);
  EXPECT_EQ(t.labels[0].id, 1);

  Cased c;
  // KEY exactly matches the upper member. Key has no exact match and goes to the first folding
  // match, lower.
  ASSERT_FALSE(FromJSON(R"({"KEY":1,"Key":2})", c));
  EXPECT_EQ(c.upper, 1);
  EXPECT_EQ(c.lower, 2);
  Cased k;
  // U+212A KELVIN SIGN folds to k.
  ASSERT_FALSE(FromJSON("{\"\xE2\x84\xAAIND\":\"x\",\"key\":3}", k));
  EXPECT_EQ(k.kind, "x");
  EXPECT_EQ(k.lower, 3);
  EXPECT_EQ(k.upper, 0);
}

TEST(RecordDecode, MissingKeysAndNullLeaveOrClear) {
  Task t;
  t.title = "keep";
  t.done = true;
  t.weight = 2.5;
  t.created = Time::Unix(100, 0);
  t.priority = 3;
  t.labels = {Label{1, "a"}};
  t.related = {{"r", {}}};
  t.ids = std::vector<int64_t>{1};
  t.bucket = Label{1, "b"};
  t.parent = Label{4, "p"};
  // Null clears optionals to unset and empties vectors and maps. It leaves plain bool, double,
  // Time and record members as they were, and keys that are missing change nothing.
  ASSERT_FALSE(FromJSON(
      R"({"id":7,"done":null,"weight":null,"created":null,"priority":null,"labels":null,"related":null,)"
      R"("ids":null,"bucket":null,"parent":null})",
      t));
  EXPECT_EQ(t.id, 7);
  EXPECT_EQ(t.title, "keep");
  EXPECT_TRUE(t.done);
  EXPECT_EQ(t.weight, 2.5);
  EXPECT_EQ(t.created, Time::Unix(100, 0));
  EXPECT_FALSE(t.priority.has_value());
  EXPECT_TRUE(t.labels.empty());
  EXPECT_TRUE(t.related.empty());
  EXPECT_FALSE(t.ids.has_value());
  EXPECT_FALSE(t.bucket.has_value());
  EXPECT_EQ(t.parent.id, 4);

  // A top-level null leaves a record as it was and empties a list.
  Label l{1, "a"};
  ASSERT_FALSE(FromJSON("null", l));
  EXPECT_EQ(l.title, "a");
  std::vector<Label> list{Label{}};
  ASSERT_FALSE(FromJSON(" null ", list));
  EXPECT_TRUE(list.empty());
}

TEST(RecordDecode, NullEntriesInListsAndMaps) {
  std::vector<std::optional<Label>> refs;
  // In a list of optionals, null gives an empty entry.
  ASSERT_FALSE(FromJSON(R"([null,{"id":1},null])", refs));
  ASSERT_EQ(refs.size(), 3u);
  EXPECT_FALSE(refs[0].has_value());
  EXPECT_EQ(refs[1]->id, 1);
  EXPECT_FALSE(refs[2].has_value());

  std::vector<Label> values{Label{9, "old"}};
  // In a list of plain records, null gives a default Label. The decoded list replaces the old
  // contents, so Label{9, "old"} is gone.
  ASSERT_FALSE(FromJSON(R"([null,{"id":2,"title":"t"}])", values));
  ASSERT_EQ(values.size(), 2u);
  EXPECT_EQ(values[0].id, 0);
  EXPECT_EQ(values[0].title, "");
  EXPECT_EQ(values[1].title, "t");

  Task t;
  // In the map, null under "a" gives an empty list. The empty array makes order present but empty,
  // and null in the string list gives "".
  ASSERT_FALSE(FromJSON(R"({"related":{"b":[{"id":2}],"a":null},"order":[],"tags":["x",null]})", t));
  ASSERT_EQ(t.related.size(), 2u);
  EXPECT_TRUE(t.related["a"].empty());
  EXPECT_EQ(t.related["b"].at(0).id, 2);
  ASSERT_TRUE(t.order.has_value());
  EXPECT_TRUE(t.order->empty());
  EXPECT_EQ(t.tags, (std::vector<std::string>{"x", ""}));
}

TEST(RecordDecode, WrongKindsFailWithGoTexts) {
  struct Case {
    const char* body;
    const char* want;
  };
  // Numbers that don't fit are quoted as the decoder read them: 1e3 as 1000, and 2^64 after
  // rounding through a double. For a wrong kind the message names the record type and the key
  // path. Time errors come from Time's own parser without a field prefix. A wrong kind at top
  // level says "Go value", and empty or blank input is an unexpected end.
  const Case cases[] = {
      {R"({"id":"5"})", "json: cannot unmarshal string into Go struct field Task.id of type int64"},
      {R"({"id":1.5})", "json: cannot unmarshal number 1.5 into Go struct field Task.id of type int64"},
      {R"({"id":1e3})", "json: cannot unmarshal number 1000 into Go struct field Task.id of type int64"},
      {R"({"id":9223372036854775808})",
       "json: cannot unmarshal number 9223372036854775808 into Go struct field Task.id of type int64"},
      {R"({"id":18446744073709551616})",
       "json: cannot unmarshal number 18446744073709552000 into Go struct field Task.id of type int64"},
      {R"({"id":true})", "json: cannot unmarshal bool into Go struct field Task.id of type int64"},
      {R"({"done":1})", "json: cannot unmarshal number into Go struct field Task.done of type bool"},
      {R"({"weight":"1"})", "json: cannot unmarshal string into Go struct field Task.weight of type float64"},
      {R"({"title":true})", "json: cannot unmarshal bool into Go struct field Task.title of type string"},
      {R"({"title":{}})", "json: cannot unmarshal object into Go struct field Task.title of type string"},
      {R"({"priority":"1"})", "json: cannot unmarshal string into Go struct field Task.priority of type int64"},
      {R"({"labels":{}})",
       "json: cannot unmarshal object into Go struct field Task.labels of type []recordtest.Label"},
      {R"({"labels":[{"id":1},{"id":"x"}]})",
       "json: cannot unmarshal string into Go struct field Label.labels.id of type int64"},
      {R"({"related":[]})",
       "json: cannot unmarshal array into Go struct field Task.related of type map[string][]recordtest.Label"},
      {R"({"ids":{}})", "json: cannot unmarshal object into Go struct field Task.ids of type []int64"},
      {R"({"parent":5})", "json: cannot unmarshal number into Go struct field Task.parent of type recordtest.Label"},
      {R"({"created":5})", "Time.UnmarshalJSON: input is not a JSON string"},
      {R"({"done_at":"yesterday"})",
       "parsing time \"yesterday\" as \"2006-01-02T15:04:05Z07:00\": cannot parse \"yesterday\" as \"2006\""},
      {R"([{"id":1}])", "json: cannot unmarshal array into Go value of type recordtest.Task"},
      {R"("x")", "json: cannot unmarshal string into Go value of type recordtest.Task"},
      {"", "unexpected end of JSON input"},
      {" \n", "unexpected end of JSON input"},
  };
  for (const auto& c : cases) {
    Task t;
    Error err = FromJSON(c.body, t);
    ASSERT_TRUE(err) << c.body;
    EXPECT_EQ(err.Message(), c.want) << c.body;
  }
  // An incomplete object, a trailing comma, two values in a row and a lone newline are rejected;
  // only the presence of an error is checked.
  for (const char* bad : {"{", "{\"id\":1,}", "{\"id\":1} {}", "\n"}) {
    Task t;
    EXPECT_TRUE(FromJSON(bad, t)) << bad;
  }
}

TEST(RecordDecode, IntegerRangesPerMemberType) {
  struct Case {
    const char* body;
    bool ok;
  };
  // Integer members take exactly their type's range. The float member rejects a value beyond
  // float's largest finite value, which is about 3.4e38.
  const Case cases[] = {
      {R"({"small":2147483647})", true},
      {R"({"small":-2147483648})", true},
      {R"({"small":2147483648})", false},
      {R"({"small":-2147483649})", false},
      {R"({"big":18446744073709551615})", true},
      {R"({"big":-1})", false},
      {R"({"big":18446744073709551616})", false},
      {R"({"ratio":1e38})", true},
      {R"({"ratio":1e39})", false},
  };
  for (const auto& c : cases) {
    Narrow n;
    // Because Error is falsy on success, !FromJSON is true when decoding worked.
    EXPECT_EQ(!FromJSON(c.body, n), c.ok) << c.body;
  }
  Narrow n;
  ASSERT_FALSE(FromJSON(R"({"big":18446744073709551615,"small":-5})", n));
  EXPECT_EQ(n.big, std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(n.small, -5);
  Task t;
  ASSERT_FALSE(FromJSON(R"({"id":-9223372036854775808,"weight":7})", t));
  EXPECT_EQ(t.id, std::numeric_limits<int64_t>::min());
  EXPECT_EQ(t.weight, 7.0);
  // The message names the narrow type int32 and quotes the number.
  EXPECT_EQ(FromJSON(R"({"small":2147483648})", n).Message(),
            "json: cannot unmarshal number 2147483648 into Go struct field Narrow.small of type int32");
}

// A number beyond the range of every type is an error only where a field
// takes it: under a key that no field matches it is skipped like any other
// value, and both decoders agree on that.
TEST(RecordDecode, NumbersBeyondAnyRangeFailOnlyInAField) {
  // 1 followed by 399 zeros, beyond the range of a double.
  const std::string huge = "1" + std::string(399, '0');
  const std::string overflow = "number overflow parsing '";
  struct Case {
    std::string body;
    std::string same;  // a body that decodes alike, or empty when decoding fails
    std::string err;
  };
  // Bounds: 17e307 fits in a double and 18e307 overflows. 1e-400 under an unknown key is simply
  // skipped.
  const Case cases[] = {
      {R"({"id":1,"title":"a","x":1e400})", R"({"id":1,"title":"a"})", ""},
      {R"({"x":[0,{"y":-1e999}],"id":1,"title":"a"})", R"({"id":1,"title":"a"})", ""},
      {R"({"x":)" + huge + R"(,"id":1,"y":-)" + huge + R"(,"title":"a"})", R"({"id":1,"title":"a"})", ""},
      {R"({"id":1,"labels":[{"id":2,"x":-1E+999}]})", R"({"id":1,"labels":[{"id":2}]})", ""},
      {R"({"related":{"k":[{"id":3,"x":[1e400]}]}})", R"({"related":{"k":[{"id":3}]}})", ""},
      // Either side of the largest double, and below the smallest one.
      {R"({"x":0.01e311,"y":-18e307,"id":1,"title":"a"})", R"({"id":1,"title":"a"})", ""},
      {R"({"weight":0.001e311,"x":1e-400})", R"({"weight":1e308})", ""},
      {R"({"weight":17e307})", R"({"weight":1.7e308})", ""},
      {R"({"weight":18e307})", "", overflow + "18e307'"},
      {R"({"weight":1e400})", "", overflow + "1e400'"},
      {R"({"x":1e400,"weight":-1e401})", "", overflow + "-1e401'"},
      {R"({"priority":-1e999})", "", overflow + "-1e999'"},
      {R"({"title":1e400})", "", overflow + "1e400'"},
      {R"({"related":{"k":[{"id":1e400}]}})", "", overflow + "1e400'"},
      // Long digits are cut, as every parser message is.
      {R"({"id":)" + huge + "}", "", (overflow + huge).substr(0, 100) + "…"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    std::string want = c.err;
    // When same is given, want is the encoding of same, so the whole decoded result is compared
    // rather than each member.
    if (!c.same.empty()) {
      Task same;
      ASSERT_FALSE(FromJSON(c.same, same));
      want = ToJSON(same);
    }
    Task viaFromJSON, slow, fast;
    Error err = FromJSON(c.body, viaFromJSON);
    EXPECT_EQ(err ? err.Message() : ToJSON(viaFromJSON), want);
    err = SlowFromJSON(c.body, slow);
    EXPECT_EQ(err ? err.Message() : ToJSON(slow), want);
    // In these cases FastDecode returns true exactly for the bodies that decode without error.
    EXPECT_EQ(detail::FastDecode(c.body, fast), c.err.empty());
  }

  // A generic value converts every number it holds.
  std::map<std::string, json::Value> m;
  // A generic json::Value converts each number it holds, so an out-of-range number fails even
  // though no record field takes it.
  EXPECT_EQ(FromJSON(R"({"a":[1,{"b":1e400}]})", m).Message(), overflow + "1e400'");
  EXPECT_EQ(json::Parse(R"({"a":-1e400})").error().Message(), overflow + "-1e400'");
}

// Skipping a value is no looser than reading it: a number that is not JSON
// fails under an unknown key with the same text as anywhere else.
TEST(RecordDecode, BadNumbersUnderUnknownKeysStillFail) {
  const char* bodies[] = {R"({"x":1e,"id":1})", R"({"x":-,"id":1})", R"({"x":01,"id":1})",
                          R"({"x":1.,"id":1})", R"({"x":.5,"id":1})", R"({"x":+1,"id":1})",
                          R"({"x":[1e400x],"id":1})", R"({"x":1e+,"id":1})", R"({"x":-01,"id":1})"};
  for (const char* body : bodies) {
    // JSONSyntaxError gives the syntax checker's message for a body, or "" when the body is valid.
    // Each of these bodies must be invalid.
    const std::string want = JSONSyntaxError(body);
    ASSERT_NE(want, "") << body;
    Task t;
    EXPECT_EQ(FromJSON(body, t).Message(), want) << body;
    // The one-pass reader refuses these bodies too.
    EXPECT_FALSE(detail::FastDecode(body, t)) << body;
  }
}

TEST(RecordDecode, InvalidUTF8IsReplaced) {
  Task t;
  // A lone 0xFF and a truncated sequence starting with 0xC3 are each replaced by U+FFFD, which is
  // EF BF BD in UTF-8.
  ASSERT_FALSE(FromJSON("{\"title\":\"a\xff" "b\",\"tags\":[\"\xc3\"]}", t));
  EXPECT_EQ(t.title, "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(t.tags.at(0), "\xEF\xBF\xBD");
}

TEST(RecordDecode, GenericValuesAndPlainMaps) {
  std::map<std::string, json::Value> m;
  // json::Value holds any JSON value, null included, and writes it back in the same form.
  ASSERT_FALSE(FromJSON(R"({"a":[1,"x"],"b":null})", m));
  EXPECT_EQ(json::Write(m["a"]), R"([1,"x"])");
  EXPECT_TRUE(m["b"].IsNull());
  EXPECT_EQ(ToJSON(m), R"({"a":[1,"x"],"b":null})");
  std::map<std::string, int64_t> counts{{"keep", 1}};
  ASSERT_FALSE(FromJSON(R"({"n":2})", counts));
  EXPECT_EQ(counts.size(), 2u);  // decoding adds to a map, as Go does
}

// Values nested as deep as the syntax check admits (the body's own object is
// the first level), under a key no field takes and in a generic value: the
// one-pass reader hands them to the full decoder, which reads them on a stack
// of one mebibyte with the same results and texts as shallow ones.
TEST(RecordDecode, DeepestNestingOnASmallStack) {
  // nested(n, b) wraps b in n pairs of brackets.
  auto nested = [](size_t levels, std::string_view bottom) {
    return std::string(levels, '[') + std::string(bottom) + std::string(levels, ']');
  };
  const size_t below = kMaxJSONNestingDepth - 1;  // levels left under the body's object
  testsupport::RunOnSmallStack([&] {
    // Both deep arrays sit under keys no field takes. The number at the bottom of y overflows but
    // is skipped, so id and title still decode.
    const std::string unknown = R"({"id":7,"x":)" + nested(below, "") + R"(,"title":"t","y":)" + nested(below, "1e400") + "}";
    Task t;
    // The one-pass reader declines this body.
    EXPECT_FALSE(detail::FastDecode(unknown, t));
    t = Task{};
    ASSERT_FALSE(FromJSON(unknown, t));
    EXPECT_EQ(t.id, 7);
    EXPECT_EQ(t.title, "t");

    // below - 1 brackets plus the inner object reach the same depth. The id error is still
    // reported with its usual text once the deep value has been passed.
    const std::string wrongKind = R"({"x":)" + nested(below - 1, "{}") + R"(,"id":"7"})";
    EXPECT_EQ(FromJSON(wrongKind, t).Message(), "json: cannot unmarshal string into Go struct field Task.id of type int64");

    const std::string generic = R"({"a":)" + nested(below, R"("s")") + "}";
    std::map<std::string, json::Value> m;
    ASSERT_FALSE(FromJSON(generic, m));
    EXPECT_EQ(ToJSON(m), generic);
    // Copying and comparing a value this deep must also fit on the small stack.
    std::map<std::string, json::Value> copy = m;
    EXPECT_TRUE(copy == m);

    std::map<std::string, json::Value> overflow;
    EXPECT_EQ(FromJSON(R"({"a":)" + nested(below, "-1e400") + "}", overflow).Message(),
              "number overflow parsing '-1e400'");

    // One level more is the syntax check's refusal, wherever it stands.
    for (const std::string& body :
         {R"({"id":7,"x":)" + nested(below + 1, "") + "}", R"({"a":)" + nested(below + 1, "0") + "}"}) {
      const std::string want = JSONSyntaxError(body);
      ASSERT_NE(want.find("exceeded max depth"), std::string::npos) << want;
      Task past;
      EXPECT_EQ(FromJSON(body, past).Message(), want);
      std::map<std::string, json::Value> pastGeneric;
      EXPECT_EQ(FromJSON(body, pastGeneric).Message(), want);
    }
  });
}

// A record that holds records of its own kind, as a task's related tasks do.
struct Chain {
  std::string name;
  // next may be absent or null, or hold a list whose entries may be null.
  std::map<std::string, std::optional<std::vector<std::optional<Chain>>>> next;
};
constexpr auto RecordFields(std::type_identity<Chain>) {
  return std::tuple{Field("name", &Chain::name), Field("next", &Chain::next, kOmitEmpty)};
}

// `links` records, each holding the next in the list "next"."k"; the
// innermost holds an empty list.
std::string chainOf(int links) {
  std::string out;
  // Each link opens an object, its next map and the k list, and the second loop closes them in
  // reverse: three levels per link.
  for (int i = 0; i < links; ++i) out += R"({"name":"c)" + std::to_string(i) + R"(","next":{"k":[)";
  for (int i = 0; i < links; ++i) out += "]}}";
  return out;
}

TEST(RecordDecode, RecordsInsideRecordsAreBoundedOnASmallStack) {
  testsupport::RunOnSmallStack([&] {
    // As deep as records may nest: decoded, copied, printed and let go.
    const std::string deepest = chainOf(detail::kMaxRecordNesting);
    Chain c;
    ASSERT_FALSE(FromJSON(deepest, c));
    Chain copy = c;
    EXPECT_EQ(ToJSON(copy), deepest);
    const Chain* last = &c;
    // Walks from the root to the innermost link through the first entry of each next.k list.
    for (int i = 1; i < detail::kMaxRecordNesting; ++i) last = &*(*last->next.at("k"))[0];
    EXPECT_EQ(last->name, "c" + std::to_string(detail::kMaxRecordNesting - 1));

    // One more, and the deepest chain the syntax check admits (three levels a
    // record), are refused whole, never decoded far enough to exhaust the stack.
    const int admitted = static_cast<int>(kMaxJSONNestingDepth / 3);
    for (int links : {detail::kMaxRecordNesting + 1, admitted}) {
      const std::string body = chainOf(links);
      // Both bodies pass the syntax check, so any refusal below comes from the record-nesting
      // limit.
      ASSERT_EQ(JSONSyntaxError(body), "") << links;
      Chain past;
      EXPECT_EQ(FromJSON(body, past).Message(), "exceeded max depth of 100 nested records") << links;
    }
  });
}

}  // namespace
}  // namespace tolvy::support
