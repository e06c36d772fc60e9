// The one-pass decoder against the slow one on the answers that are hard to
// read: both must give the same record, or the one pass must step aside so
// that FromJSON gives the slow decoder's record or error text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/client.h"
#include "client/paging.h"
#include "client/task_records.h"
#include "support/record.h"

namespace tolvy::client {
namespace {

// Which decoder a body must end up with: kFast means FastDecode accepts the body itself, and kSlow
// means FastDecode declines it, so FromJSON's record or error must be the one SlowFromJSON gives.
enum class Road { kFast, kSlow };

// One JSON body with a readable name and its expected road. The name goes to SCOPED_TRACE so that
// any failed expectation says which body caused it.
struct Case {
  const char* name;
  std::string body;
  Road road;  // whether the one pass reads it, or leaves it to the slow decoder
};

// Decodes `body` as T every way and checks that they agree; `road` says which
// decoder FromJSON's answer must come from.
template <class T>
void Compare(const Case& tc) {
  SCOPED_TRACE(tc.name);
  // Three fresh records are decoded one from another, so partial fills from one decoder cannot
  // reach another's result. FastDecode is called directly because FromJSON alone would hide which
  // road it took.
  T slow{};
  Error slowErr = support::SlowFromJSON(tc.body, slow);
  T viaFromJSON{};
  Error err = support::FromJSON(tc.body, viaFromJSON);
  T fast{};
  const bool fastRead = support::detail::FastDecode(tc.body, fast);

  // The road is checked on its own, so a body that both decoders read alike still fails if it took
  // the road the table does not expect.
  EXPECT_EQ(fastRead, tc.road == Road::kFast);
  // FromJSON must fail exactly when the slow decoder fails, whichever road was taken.
  EXPECT_EQ(bool(err), bool(slowErr));
  // On a slow-decoder refusal the one pass must have declined too, since accepting would make it
  // more lenient. FromJSON's message must then match the slow one word for word, and the function
  // returns because there is no record left to compare.
  if (slowErr) {
    EXPECT_FALSE(fastRead) << "the one pass took a body the slow decoder refuses: " << slowErr.Message();
    if (err) {
      EXPECT_EQ(err.Message(), slowErr.Message());
    }
    return;
  }
  // Records are compared through their ToJSON output, which needs no equality operator on T and
  // treats two records as equal when they print alike.
  EXPECT_EQ(support::ToJSON(viaFromJSON), support::ToJSON(slow));
  // The one-pass record is compared only when it was accepted, because a declined pass may have
  // left fast half-filled.
  if (fastRead) {
    EXPECT_EQ(support::ToJSON(fast), support::ToJSON(slow));
  }
}

// Case folding, including escaped keys and keys that fold beyond ASCII, stays on the one pass.
// Repeated known keys go slow, because the last value must win, while repeats inside a map or of
// unknown keys stay fast. Invalid UTF-8 or a lone surrogate anywhere sends a body slow, as does an
// integer field given a value outside int64, a fraction or an exponent. An out-of-range number
// under an unknown member stays fast, but a malformed one does not.
TEST(DecodePaths, TasksReadAlikeBothWays) {
  // For example, {"id":1,"title":"a","id":2} is declined by the one pass, and FromJSON returns the
  // slow record with id 2. Every syntax error in the table, such as a trailing comma, a byte order
  // mark or trailing text, is a kSlow case whose error text must match.
  const std::vector<Case> cases = {
      {"a full task",
       R"({"id":12,"title":"Write docs","description":"<p>x</p>","done":true,"done_at":"2024-05-01T10:00:00.5+02:00",
           "priority":3,"project_id":7,"index":4,"identifier":"PROJ-4","position":65536.5,
           "created":"2024-01-01T00:00:00Z","updated":"2024-01-02T00:00:00Z","bucket_id":0,
           "buckets":[{"id":1,"title":"To-Do","project_view_id":4,"limit":0,"position":1}],
           "assignees":[{"id":2,"username":"bot","name":"Bot","email":""}],
           "labels":[{"id":3,"title":"tolvy:branch:main","hex_color":"e8e8e8","created":"2024-01-01T00:00:00Z"}],
           "related_tasks":{"blocked":[{"id":9,"done":false}],"parenttask":[{"id":1}]},
           "start_date":null,"due_date":"0001-01-01T00:00:00Z","end_date":null,"percent_done":0.25})",
       Road::kFast},
      {"white space everywhere", " \n\t{ \"id\" : 1 , \"labels\" : [ { \"id\" : 2 } , null ] } \r\n", Road::kFast},
      {"keys in other letter case", R"({"ID":5,"Title":"x","DONE":true,"Project_ID":3,"Buckets":[{"Id":4}]})",
       Road::kFast},
      {"a key that folds beyond ASCII", "{\"\xe2\x84\xaa\":1,\"inde\xe2\x84\xaa\":2,\"\xc5\xbftart_date\":null}",
       Road::kFast},
      {"an escaped key", R"({"\u0069d":7,"t\u0069tle":"y"})", Road::kFast},
      {"exact key and a case variant, in that order", R"({"id":1,"ID":2})", Road::kSlow},
      {"a repeated key, the last winning", R"({"id":1,"title":"a","id":2})", Road::kSlow},
      {"a repeated key after a case variant", R"({"id":1,"ID":2,"id":3})", Road::kSlow},
      {"a repeated key whose first value is refused", R"({"id":"x","id":4})", Road::kSlow},
      {"a repeated record merges in neither", R"({"labels":[{"id":1}],"labels":[{"title":"b"}]})", Road::kSlow},
      {"a repeated key inside a map", R"({"related_tasks":{"blocked":[{"id":1}],"blocked":[{"id":2}]}})",
       Road::kFast},
      {"a repeated unknown key", R"({"x":1,"x":"y","id":3})", Road::kFast},
      {"invalid UTF-8 in a text", "{\"title\":\"a\xff" "b\xc3\"}", Road::kSlow},
      {"invalid UTF-8 in an unknown member", "{\"other\":\"\xed\xa0\x80\",\"id\":1}", Road::kSlow},
      {"invalid UTF-8 in a key", "{\"id\xff\":1,\"title\":\"t\"}", Road::kSlow},
      {"a lone high surrogate", R"({"title":"a\ud800b"})", Road::kSlow},
      {"a lone low surrogate", R"({"title":"\udc00"})", Road::kSlow},
      {"a high surrogate before another escape", R"({"title":"\ud800\n"})", Road::kSlow},
      {"a surrogate pair", R"({"title":"\ud83d\ude00 ok"})", Road::kFast},
      {"every escape", R"({"title":"q\"b\\s\/b\bf\fn\nr\rt\tu\u00e9\u0000\u2028<>&"})", Road::kFast},
      {"multi-byte text", "{\"title\":\"gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x98\x80\"}", Road::kFast},
      {"integers at the edges of int64", R"({"id":9223372036854775807,"priority":-9223372036854775808,"index":-0})",
       Road::kFast},
      {"an integer one above int64", R"({"id":9223372036854775808})", Road::kSlow},
      {"an integer beyond uint64", R"({"id":18446744073709551616})", Road::kSlow},
      {"a negative integer beyond int64", R"({"priority":-9223372036854775809})", Road::kSlow},
      {"a fraction for an integer", R"({"id":1.0})", Road::kSlow},
      {"an exponent for an integer", R"({"id":1e2})", Road::kSlow},
      {"floating fields from integers", R"({"position":12345678901234567891,"percent_done":-0})", Road::kFast},
      {"floating fields from big integers", R"({"position":123456789012345678901234567890,"percent_done":-5})",
       Road::kFast},
      {"floating fields with exponents", R"({"position":1.5e300,"percent_done":-2.5E-3})", Road::kFast},
      {"a float beyond the double range", R"({"position":1e400})", Road::kSlow},
      {"a float beyond the range where no field takes it", R"({"other":[-1e400],"id":1})", Road::kFast},
      {"an integer of 400 digits where no field takes it", R"({"other":)" + std::string(400, '7') + R"(,"id":1})",
       Road::kFast},
      {"a number beyond the range deep in an unknown member", R"({"x":{"y":[0,{"z":-1e999}]},"labels":[{"w":1e400}]})",
       Road::kFast},
      {"a number beyond the range where no field takes it, and invalid UTF-8",
       "{\"other\":1e400,\"title\":\"a\xff\"}", Road::kSlow},
      {"an integer of 400 digits for an integer", R"({"id":)" + std::string(400, '7') + "}", Road::kSlow},
      {"an exponent without digits where no field takes it", R"({"other":1e,"id":1})", Road::kSlow},
      {"a leading zero where no field takes it", R"({"other":[01],"id":1})", Road::kSlow},
      {"a fraction without digits where no field takes it", R"({"other":-1.,"id":1})", Road::kSlow},
      {"a float below the smallest double", R"({"position":1e-400})", Road::kSlow},
      {"a text for a number", R"({"id":"7"})", Road::kSlow},
      {"a number for a text", R"({"title":7})", Road::kSlow},
      {"a text for a flag", R"({"done":"true"})", Road::kSlow},
      {"a time that is not RFC 3339", R"({"created":"yesterday"})", Road::kSlow},
      {"a number for a time", R"({"created":5})", Road::kSlow},
      {"an object for a list", R"({"labels":{}})", Road::kSlow},
      {"a text inside a list of records", R"({"labels":["x"]})", Road::kSlow},
      {"nulls", R"({"id":null,"title":null,"done":null,"done_at":null,"buckets":null,"labels":[null,{"id":1}],
                    "related_tasks":{"blocked":[null]},"created":null})",
       Road::kFast},
      {"unknown members of every kind",
       R"({"x":{"a":[1,-2.5e3,{"b":null,"c":[true,false]}],"d":"\u00e9\n"},"y":[],"z":{},"id":3})", Road::kFast},
      {"null alone", "null", Road::kFast},
      {"an empty object", "{}", Road::kFast},
      {"an empty body", "", Road::kSlow},
      {"white space alone", " \n", Road::kSlow},
      {"an array for a record", "[]", Road::kSlow},
      {"a cut body", R"({"id":1,"labels":[{"id":2})", Road::kSlow},
      {"a trailing comma", R"({"id":1,})", Road::kSlow},
      {"a missing colon", R"({"id" 1})", Road::kSlow},
      {"text after the value", R"({"id":1} x)", Road::kSlow},
      {"a second value", R"({"id":1}{})", Road::kSlow},
      {"a byte order mark", "\xef\xbb\xbf{\"id\":1}", Road::kSlow},
      {"a control character in a text", "{\"title\":\"a\tb\"}", Road::kSlow},
      {"a leading zero", R"({"id":01})", Road::kSlow},
      {"a bare minus", R"({"id":-})", Road::kSlow},
      {"a bad escape", R"({"title":"\x"})", Road::kSlow},
      {"a short unicode escape", R"({"title":"\u12"})", Road::kSlow},
      {"a misspelt literal", R"({"done":tru})", Road::kSlow},
      {"single quotes", "{'id':1}", Road::kSlow},
      {"nesting deeper than the one pass goes", R"({"x":)" + std::string(300, '[') + std::string(300, ']') + "}",
       Road::kSlow},
      {"nesting deeper than Go allows", std::string(10001, '[') + std::string(10001, ']'), Road::kSlow},
  };
  // Each case is checked as a Task; Compare does all the asserting.
  for (const Case& tc : cases) Compare<Task>(tc);
}

// Paginated<Task> and RouteMap follow the same rules as Task.
TEST(DecodePaths, PagesAndMapsReadAlikeBothWays) {
  // A fraction for total_pages goes slow, as a fraction for id does in Task, and one bad item
  // sends the whole page slow.
  const std::vector<Case> pages = {
      {"a page", R"({"items":[{"id":1},null,{"id":2,"title":"b"}],"total":3,"page":1,"per_page":50,"total_pages":1})",
       Road::kFast},
      {"a page without total_pages", R"({"items":[]})", Road::kFast},
      {"items null", R"({"items":null,"total_pages":2})", Road::kFast},
      {"total_pages as a float", R"({"items":[],"total_pages":1.5})", Road::kSlow},
      {"a bad item", R"({"items":[{"id":1},{"id":true}],"total_pages":1})", Road::kSlow},
  };
  // Each case is compared as a Paginated<Task>.
  for (const Case& tc : pages) Compare<Paginated<Task>>(tc);

  // A repeated group key stays on the one pass with the last group winning, like a repeated key
  // inside Task's related_tasks map. A list where a group belongs goes slow.
  const std::vector<Case> routes = {
      {"groups of actions", R"({"tasks":{"read_one":{"path":"/api/v2/tasks/{id}","method":"GET"}},"labels":{}})",
       Road::kFast},
      {"a repeated group, the last winning", R"({"tasks":{"a":{"path":"x"}},"tasks":{"b":{"path":"y"}}})",
       Road::kFast},
      {"null for a group", R"({"tasks":null})", Road::kFast},
      {"a list for a group", R"({"tasks":[]})", Road::kSlow},
  };
  // Each case is compared as a RouteMap.
  for (const Case& tc : routes) Compare<RouteMap>(tc);
}

// A null list under a key of a map is an absent list, printed as null, while
// an empty one stays []; whichever decoder reads the task.
TEST(DecodePaths, NullListInAMapStaysAbsent) {
  // One key is null, one holds an empty list and one holds a list with a single task, so all three
  // printed forms are covered.
  const std::string related = R"("related_tasks":{"blocked":null,"subtask":[],"parenttask":[{"id":4}]})";
  // The expected printed fragment: keys come out in alphabetical order rather than the order they
  // were read, and the parent task prints its zero fields and zero times.
  const std::string printed =
      R"("related_tasks":{"blocked":null,"parenttask":[{"id":4,"title":"","done":false,"project_id":0,)"
      R"("created":"0001-01-01T00:00:00Z","updated":"0001-01-01T00:00:00Z"}],"subtask":[]})";
  // The second body adds a title holding invalid UTF-8, which forces the slow road around the same
  // related_tasks.
  const Case cases[] = {
      {"read in one pass", "{\"id\":1," + related + "}", Road::kFast},
      {"read the slow way", "{\"id\":1,\"title\":\"\xff\"," + related + "}", Road::kSlow},
  };
  for (const Case& tc : cases) {
    Compare<Task>(tc);
    Task t;
    // The slow decoder accepts invalid UTF-8 inside a text, so both bodies must decode without
    // error.
    ASSERT_FALSE(support::FromJSON(tc.body, t)) << tc.name;
    // The fragment is searched for rather than compared whole, because the rest of the printed
    // task differs between the two bodies.
    EXPECT_NE(support::ToJSON(t).find(printed), std::string::npos) << tc.name << ": " << support::ToJSON(t);
  }
}

// What FromJSON is handed stays the start of the slow decode when the one
// pass gives up half-way: fields it had filled are not left behind.
TEST(DecodePaths, SlowDecodeStartsFromTheRecordHandedIn) {
  // The body repeats id after filling id and labels, so the one pass gives up. The slow decode
  // then starts again from t as handed in: Title stays "kept" because the body has no title, id
  // ends as 6 because the last value wins, and labels holds one entry, not one from each pass.
  Task t;
  t.Title = "kept";
  Error err = support::FromJSON(R"({"id":5,"labels":[{"id":1}],"id":6})", t);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(t.ID, 6);
  EXPECT_EQ(t.Title, "kept");
  ASSERT_EQ(t.Labels.size(), 1u);

  // A refused body must give exactly the slow decoder's message, which names the JSON key and the
  // field's type.
  Task u;
  u.Title = "kept";
  err = support::FromJSON(R"({"description":"d","id":"x"})", u);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "json: cannot unmarshal string into Go struct field Task.id of type int64");
}

}  // namespace
}  // namespace tolvy::client
