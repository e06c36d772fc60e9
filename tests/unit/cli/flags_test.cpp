/*
 * Tests FlagSet parsing on a fixture that binds one flag of each kind (string, bool, int64, string
 * list and an optional-value string) to members of a struct. Each parse case starts from a fresh
 * Fixture and reduces the result to one line through Dump, so a case states the whole state at
 * once: every bound value, a star on each flag marked changed, and the positional words left over.
 * Further tests cover the error texts, stopping at the first error, definition mistakes that
 * throw, Set, and the aligned usage text.
 */
#include "cli/flags.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tolvy::cli {
namespace {

// The flags of a typical task command, bound to the members they fill.
struct Fixture {
  // The members start with values unlike the defaults, so a Dump equal to kDefaults shows that
  // every definition wrote its default.
  Fixture() {
    fs.String(&status, "status", 's', "todo", "initial status");
    fs.Bool(&ready, "ready", 'r', false, "only ready tasks");
    fs.Bool(&mine, "mine", 'm', false, "only mine");
    fs.Int64(&priority, "priority", 'p', 0, "priority");
    // Given resets countGiven to false when the flag is defined, and Set turns it true when the
    // flag is given.
    fs.Int64(&count, "count", 0, "how many").Given(&countGiven);
    fs.StringList(&label, "label", 'l', {"default"}, "labels (repeatable)");
    fs.String(&branch, "branch", "", "branch filter").OptionalValue("__auto__");
  }
  // Copying is deleted because the flags were bound to this object's member addresses.
  Fixture(const Fixture&) = delete;

  std::string status;
  bool ready = true;  // the definition stores the default
  bool mine = true;
  int64_t priority = -1;
  int64_t count = -1;
  bool countGiven = true;
  std::vector<std::string> label;
  std::string branch = "x";
  // Declared last, fs is destroyed before the members it points to.
  FlagSet fs;
};

// The whole state after parsing, in one comparable line: the bound members,
// each marked with "*" when its flag was given.
std::string Dump(const Fixture& b) {
  const FlagSet& fs = b.fs;
  // Lookup is dereferenced without a check; only names defined in Fixture are passed here.
  auto mark = [&](std::string_view name) { return fs.Lookup(name)->Changed() ? "*" : ""; };
  return fmt::format("status{}={} ready{}={} mine{}={} priority{}={} count{}={} label{}=[{}] branch{}={} args=[{}]",
                     mark("status"), b.status, mark("ready"), b.ready, mark("mine"), b.mine, mark("priority"),
                     b.priority, mark("count"), b.count, mark("label"), fmt::join(b.label, "|"), mark("branch"),
                     b.branch, fmt::join(fs.Args(), "|"));
}

// The state when no flag is given: no stars and an empty branch, with each case appending its own
// args part.
const std::string kDefaults = "status=todo ready=false mine=false priority=0 count=0 label=[default] branch= ";

TEST(FlagParse, GnuStyleForms) {
  struct Case {
    std::vector<std::string> args;
    std::string want;
  };
  // Worked examples: in -rsm, r sets ready, then s takes the rest of the group, m, as its value,
  // so mine stays unset; 0x10 is read as 16 and 010 as octal 8; in "--branch main" the marker is
  // stored and main stays an argument.
  const Case cases[] = {
      {{}, kDefaults + "args=[]"},
      {{"show", "x"}, kDefaults + "args=[show|x]"},
      // Values: separate word, "=", attached to a shorthand, shorthand with "=".
      {{"a", "--status", "done", "b"},
       "status*=done ready=false mine=false priority=0 count=0 label=[default] branch= args=[a|b]"},
      {{"--status=done"}, "status*=done ready=false mine=false priority=0 count=0 label=[default] branch= args=[]"},
      {{"-s", "done"}, "status*=done ready=false mine=false priority=0 count=0 label=[default] branch= args=[]"},
      {{"-sdone"}, "status*=done ready=false mine=false priority=0 count=0 label=[default] branch= args=[]"},
      {{"-s=done"}, "status*=done ready=false mine=false priority=0 count=0 label=[default] branch= args=[]"},
      {{"--status="}, "status*= ready=false mine=false priority=0 count=0 label=[default] branch= args=[]"},
      // A separate value is taken whatever it looks like.
      {{"--status", "--ready"}, "status*=--ready ready=false mine=false priority=0 count=0 label=[default] branch= args=[]"},
      {{"-p", "-5"}, "status=todo ready=false mine=false priority*=-5 count=0 label=[default] branch= args=[]"},
      // Combined shorthands; a value-taking one ends the group.
      {{"-rm"}, "status=todo ready*=true mine*=true priority=0 count=0 label=[default] branch= args=[]"},
      {{"-rms", "x"}, "status*=x ready*=true mine*=true priority=0 count=0 label=[default] branch= args=[]"},
      {{"-rsm"}, "status*=m ready*=true mine=false priority=0 count=0 label=[default] branch= args=[]"},
      // Booleans take a value only with "=".
      {{"--ready=false"}, "status=todo ready*=false mine=false priority=0 count=0 label=[default] branch= args=[]"},
      {{"-r=F"}, "status=todo ready*=false mine=false priority=0 count=0 label=[default] branch= args=[]"},
      {{"--ready", "false"}, "status=todo ready*=true mine=false priority=0 count=0 label=[default] branch= args=[false]"},
      // "--" ends the flags; "-" and "" are arguments.
      {{"--", "--ready", "-x"}, kDefaults + "args=[--ready|-x]"},
      {{"a", "--", "--"}, kDefaults + "args=[a|--]"},
      {{"-", ""}, kDefaults + "args=[-|]"},
      // Optional value: bare gives the marker, a value only with "=".
      {{"--branch"}, "status=todo ready=false mine=false priority=0 count=0 label=[default] branch*=__auto__ args=[]"},
      {{"--branch", "main"},
       "status=todo ready=false mine=false priority=0 count=0 label=[default] branch*=__auto__ args=[main]"},
      {{"--branch=feature/x"},
       "status=todo ready=false mine=false priority=0 count=0 label=[default] branch*=feature/x args=[]"},
      {{"--branch="}, "status=todo ready=false mine=false priority=0 count=0 label=[default] branch*= args=[]"},
      // Lists: the first occurrence replaces the default, later ones append.
      {{"--label", "a,b", "-l", "c", "--label=d"},
       "status=todo ready=false mine=false priority=0 count=0 label*=[a|b|c|d] branch= args=[]"},
      {{"--label", "\"x,y\",z"}, "status=todo ready=false mine=false priority=0 count=0 label*=[x,y|z] branch= args=[]"},
      {{"--label="}, "status=todo ready=false mine=false priority=0 count=0 label*=[] branch= args=[]"},
      {{"--label=", "--label", "a"}, "status=todo ready=false mine=false priority=0 count=0 label*=[a] branch= args=[]"},
      // Integers as Go reads them; the last occurrence wins.
      {{"--priority", "0x10", "--count=010"},
       "status=todo ready=false mine=false priority*=16 count*=8 label=[default] branch= args=[]"},
      {{"-p1", "-p", "2"}, "status=todo ready=false mine=false priority*=2 count=0 label=[default] branch= args=[]"},
      // Given with the default value still counts as given.
      {{"--priority=0"}, "status=todo ready=false mine=false priority*=0 count=0 label=[default] branch= args=[]"},
  };
  // A fresh Fixture for every case, since parsing changes both the bound members and the changed
  // marks.
  for (const auto& c : cases) {
    Fixture b;
    Error err = b.fs.Parse(c.args);
    ASSERT_FALSE(err) << fmt::format("{}", fmt::join(c.args, " ")) << ": " << err.Message();
    EXPECT_EQ(Dump(b), c.want) << fmt::format("{}", fmt::join(c.args, " "));
  }
}

TEST(FlagParse, ErrorTexts) {
  struct Case {
    std::vector<std::string> args;
    std::string want;
  };
  // Flags with a shorthand are named "-p, --priority" and the others "--count". A shorthand error
  // quotes the group from the failing letter on: in -rxm, r is accepted and the message shows -xm.
  // -r= fails although -r=F parses, because = with nothing after it is read as another shorthand
  // letter. 9223372036854775808 is one past the int64 maximum.
  const Case cases[] = {
      {{"--nope"}, "unknown flag: --nope"},
      {{"--nope=1"}, "unknown flag: --nope"},
      {{"-x"}, "unknown shorthand flag: 'x' in -x"},
      {{"-rxm"}, "unknown shorthand flag: 'x' in -xm"},
      {{"-\xc3\xa9"}, "unknown shorthand flag: '\xc3\x83' in -\xc3\xa9"},  // the first byte, as a character
      {{"-r="}, "unknown shorthand flag: '=' in -="},
      {{"--status"}, "flag needs an argument: --status"},
      {{"-s"}, "flag needs an argument: 's' in -s"},
      {{"-rs"}, "flag needs an argument: 's' in -s"},
      {{"---x"}, "bad flag syntax: ---x"},
      {{"--=x"}, "bad flag syntax: --=x"},
      {{"--priority", "abc"},
       "invalid argument \"abc\" for \"-p, --priority\" flag: strconv.ParseInt: parsing \"abc\": invalid syntax"},
      {{"--count=9223372036854775808"},
       "invalid argument \"9223372036854775808\" for \"--count\" flag: strconv.ParseInt: parsing "
       "\"9223372036854775808\": value out of range"},
      {{"-rmp", "1.5"},
       "invalid argument \"1.5\" for \"-p, --priority\" flag: strconv.ParseInt: parsing \"1.5\": invalid syntax"},
      {{"--ready=maybe"},
       "invalid argument \"maybe\" for \"-r, --ready\" flag: strconv.ParseBool: parsing \"maybe\": invalid syntax"},
      {{"--ready="}, "invalid argument \"\" for \"-r, --ready\" flag: strconv.ParseBool: parsing \"\": invalid syntax"},
      {{"--label", "a\"b"},
       "invalid argument \"a\\\"b\" for \"-l, --label\" flag: parse error on line 1, column 2: bare \" in "
       "non-quoted-field"},
  };
  for (const auto& c : cases) {
    Fixture b;
    Error err = b.fs.Parse(c.args);
    ASSERT_TRUE(err) << fmt::format("{}", fmt::join(c.args, " "));
    EXPECT_EQ(err.Message(), c.want);
  }
}

// Each flag is applied as it is read, so status already holds a when --nope fails, and --mine
// after the error is never applied.
TEST(FlagParse, StopsAtTheFirstError) {
  Fixture b;
  ASSERT_TRUE(b.fs.Parse({"--status", "a", "--nope", "--mine"}));
  EXPECT_EQ(b.status, "a");
  EXPECT_FALSE(b.mine);
  EXPECT_FALSE(b.fs.Lookup("mine")->Changed());
}

// Each mistake throws at definition time: a long name used twice, a shorthand already taken (s
// belongs to status), and a null target.
TEST(FlagSet, DefinitionMistakesAreProgrammingErrors) {
  Fixture b;
  std::string text;
  bool flag = false;
  EXPECT_THROW(b.fs.String(&text, "status", "", "again"), std::logic_error);
  EXPECT_THROW(b.fs.Bool(&flag, "other", 's', false, "shorthand taken"), std::logic_error);
  EXPECT_THROW(b.fs.String(nullptr, "unbound", "", "bound to nothing"), std::logic_error);
}

// Set uses the flag's own parser, so 0b11 becomes 3 and Given is updated just as for a
// command-line occurrence; an unknown name gives an error rather than an exception.
TEST(FlagSet, SetNamesTheFlagInItsError) {
  Fixture b;
  EXPECT_FALSE(b.countGiven);
  EXPECT_FALSE(b.fs.Set("count", "0b11"));
  EXPECT_EQ(b.count, 3);
  EXPECT_TRUE(b.countGiven);
  EXPECT_EQ(b.fs.Set("nope", "1").Message(), "no such flag -nope");
}

// Expected layout: a shorthand column or padding in its place, the type names string, int and
// strings (none for bools), flags in definition order, descriptions in one aligned column with
// continuation lines indented to it, and a default shown only when it is not empty, zero or false,
// with list defaults written as a CSV record.
TEST(FlagSet, UsagesAlignDescriptionsAndShowDefaults) {
  FlagSet fs;
  std::string description, status, branch;
  int64_t priority = 0, limit = 0;
  std::vector<std::string> label, tags;
  bool ready = false, loud = false, help = false;
  fs.String(&description, "description", 'd', "", "task description");
  fs.String(&status, "status", 's', "todo", "initial status");
  fs.Int64(&priority, "priority", 0, "priority");
  fs.Int64(&limit, "limit", 5, "at most");
  fs.StringList(&label, "label", {}, "labels to attach\n(repeatable)");
  fs.StringList(&tags, "tags", {"a", "b,c"}, "tags");
  fs.String(&branch, "branch", "", "branch filter").OptionalValue("__auto__");
  fs.Bool(&ready, "ready", false, "only ready");
  fs.Bool(&loud, "loud", true, "speak up");
  fs.Bool(&help, "help", 'h', false, "help for create");
  // The definitions store the defaults in the bound members.
  EXPECT_EQ(status, "todo");
  EXPECT_EQ(limit, 5);
  EXPECT_EQ(tags, (std::vector<std::string>{"a", "b,c"}));
  EXPECT_TRUE(loud);
  EXPECT_EQ(fs.Usages(),
            "  -d, --description string           task description\n"
            "  -s, --status string                initial status (default \"todo\")\n"
            "      --priority int                 priority\n"
            "      --limit int                    at most (default 5)\n"
            "      --label strings                labels to attach\n"
            "                                     (repeatable)\n"
            "      --tags strings                 tags (default [a,\"b,c\"])\n"
            "      --branch string[=\"__auto__\"]   branch filter\n"
            "      --ready                        only ready\n"
            "      --loud                         speak up (default true)\n"
            "  -h, --help                         help for create\n");
}

}  // namespace
}  // namespace tolvy::cli
