#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tui/keys.h"

namespace tolvy::tui {
namespace {

// One readable line per message, so a whole decode is one string to compare.
std::string Describe(const Msg& msg) {
  if (auto* k = std::get_if<KeyMsg>(&msg)) return "key " + k->Key + " text=" + k->Text + " name=" + k->String();
  if (auto* p = std::get_if<PasteMsg>(&msg)) return "paste " + p->Text;
  if (std::holds_alternative<FocusMsg>(msg)) return "focus";
  if (std::holds_alternative<BlurMsg>(msg)) return "blur";
  return "other";
}

std::vector<std::string> Decode(KeyDecoder& d, std::string_view bytes, bool flush) {
  d.Feed(bytes);
  std::vector<std::string> out;
  for (const Msg& m : d.Take(flush)) out.push_back(Describe(m));
  return out;
}

TEST(KeyDecoder, DecodesKeysTextAndSequences) {
  struct Case {
    std::string bytes;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"\x1b[A\x1b[B\x1b[C\x1b[D", {"key up text= name=up", "key down text= name=down", "key right text= name=right",
                                    "key left text= name=left"}},
      {"\x1bOA\x1bOB", {"key up text= name=up", "key down text= name=down"}},
      {"\r", {"key enter text= name=enter"}},
      {"\x03", {"key ctrl+c text= name=ctrl+c"}},
      {"\x7f\x08", {"key backspace text= name=backspace", "key backspace text= name=backspace"}},
      {"\t", {"key tab text= name=tab"}},
      {"a ", {"key a text=a name=a", "key space text=  name=space"}},
      {"q", {"key q text=q name=q"}},
      // Several bytes per character, one message per character.
      {"\xC3\xA9\xE2\x9D\xAF\xF0\x9F\x98\x80",
       {"key \xC3\xA9 text=\xC3\xA9 name=\xC3\xA9", "key \xE2\x9D\xAF text=\xE2\x9D\xAF name=\xE2\x9D\xAF",
        "key \xF0\x9F\x98\x80 text=\xF0\x9F\x98\x80 name=\xF0\x9F\x98\x80"}},
      {"e\xCC\x81", {"key e text=e name=e", "key \xCC\x81 text=\xCC\x81 name=\xCC\x81"}},
      {"\x1b[1;5A\x1b[3~\x1b[5~\x1b[Z",
       {"key ctrl+up text= name=ctrl+up", "key delete text= name=delete", "key pgup text= name=pgup",
        "key shift+tab text= name=shift+tab"}},
      {"\x1b" "b", {"key alt+b text= name=alt+b"}},
      {"\x1b[I\x1b[O", {"focus", "blur"}},
      // Unknown sequences, mouse reports and stray bytes type nothing.
      {"\x1b[99x\x1b[<0;3;4Mz", {"key z text=z name=z"}},
      {"\xff" "a\xC2\x85", {"key a text=a name=a"}},
      // A pasted text comes whole, control characters and all, and is not keys.
      {"x\x1b[200~ab\r\x1b[Acd\x1b[201~y",
       {"key x text=x name=x", "paste ab\r\x1b[Acd", "key y text=y name=y"}},
  };
  for (const auto& c : cases) {
    KeyDecoder d;
    EXPECT_EQ(Decode(d, c.bytes, false), c.want) << testing::PrintToString(c.bytes);
    EXPECT_FALSE(d.Pending()) << testing::PrintToString(c.bytes);
  }
}

TEST(KeyDecoder, LoneEscapeWaitsForMoreThenIsTheEscapeKey) {
  KeyDecoder d;
  EXPECT_TRUE(Decode(d, "\x1b", false).empty());
  EXPECT_TRUE(d.Pending());
  // The rest of an arrow key arrives in a later read.
  EXPECT_EQ(Decode(d, "[A", false), std::vector<std::string>{"key up text= name=up"});

  EXPECT_TRUE(Decode(d, "\x1b", false).empty());
  EXPECT_EQ(Decode(d, "", true), std::vector<std::string>{"key esc text= name=esc"});
  EXPECT_FALSE(d.Pending());

  EXPECT_EQ(Decode(d, "\x1b\x1b", true),
            (std::vector<std::string>{"key esc text= name=esc", "key esc text= name=esc"}));
}

TEST(KeyDecoder, SplitCharactersAndSequencesAreJoined) {
  KeyDecoder d;
  EXPECT_TRUE(Decode(d, "\xE2\x9D", false).empty());
  EXPECT_TRUE(d.Pending());
  EXPECT_EQ(Decode(d, "\xAF", false), std::vector<std::string>{"key \xE2\x9D\xAF text=\xE2\x9D\xAF name=\xE2\x9D\xAF"});

  EXPECT_TRUE(Decode(d, "\x1b[1;", false).empty());
  EXPECT_EQ(Decode(d, "5B", false), std::vector<std::string>{"key ctrl+down text= name=ctrl+down"});

  // Cut off for good: dropped on flush, and what follows still decodes.
  EXPECT_TRUE(Decode(d, "\xE2\x9D", true).empty());
  EXPECT_EQ(Decode(d, "k", false), std::vector<std::string>{"key k text=k name=k"});
}

TEST(KeyDecoder, PasteSplitAcrossReads) {
  KeyDecoder d;
  EXPECT_TRUE(Decode(d, "\x1b[200~hel", false).empty());
  EXPECT_FALSE(d.Pending());  // a paste in progress is not decided by a time-out
  EXPECT_TRUE(Decode(d, "lo\x1b[20", true).empty());
  EXPECT_EQ(Decode(d, "1~", false), std::vector<std::string>{"paste hello"});
  EXPECT_EQ(Decode(d, "\x1b[200~\x1b[201~", false), std::vector<std::string>{"paste "});
}

}  // namespace
}  // namespace tolvy::tui
