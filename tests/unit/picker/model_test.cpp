/*
 * Drives the project picker model with key and text messages and checks its state and rendered
 * frames. Helpers build a model from a Projects list and send messages through Update, reporting
 * whether the last returned command yields a quit message. Tests cover the first frame and footer,
 * styled rows under colour profiles, highlighting by code point, cursor moves that skip dimmed
 * rows, query editing, choosing a project or the create row, window scrolling and cursor clamping.
 */
#include <gtest/gtest.h>
#include <fmt/format.h>

#include <string>
#include <vector>

#include "fixtures.h"
#include "picker/model.h"

namespace tolvy::picker {
namespace {

using testutil::Projects;

// Key carries no text, so the model sees only the key name; Text carries its characters, with a
// blank named "space".
tui::Msg Key(std::string name) { return tui::KeyMsg{"", std::move(name)}; }
tui::Msg Text(std::string text) { return tui::KeyMsg{text, text == " " ? "space" : text}; }

// Sends each message; returns whether the last one asked to quit.
bool Press(model& m, const std::vector<tui::Msg>& msgs) {
  bool quit = false;
  for (const auto& msg : msgs) {
    tui::Cmd cmd = m.Update(msg);
    // The command is invoked once to test its result and again to read it; quit is overwritten
    // each pass, so only the last message counts.
    quit = cmd && cmd() && std::holds_alternative<tui::QuitMsg>(*cmd());
  }
  return quit;
}

model ModelOf(const Projects& p) { return newModel(buildForest(p.list())); }

// Every footer ends with this key help after the "cursor/total" counter.
const std::string kFooterTail = "  \u2191\u2193 move  \u23CE pick  esc cancel\n";

TEST(Model, FirstFrame) {
  Projects p;
  p.Add(1, "Alpha", 1);
  p.Add(2, "Beta", 2, 0, "BET");
  p.Add(3, "Gamma", 3);
  model m = ModelOf(p);
  // Rows come in position order with the create row last; 1/4 is the cursor's row over all rows,
  // create row included.
  EXPECT_EQ(m.View(), "> \n"
                      "\u276F Alpha  #1\n"
                      "  Beta  #2 BET\n"
                      "  Gamma  #3\n"
                      "  Create a new project\n"
                      "1/4" + kFooterTail);
  EXPECT_FALSE(m.Init());
}

TEST(Model, StyledRows) {
  Projects p;
  p.Add(1, "Root");
  p.Add(2, "Mid", 0, 1);
  p.Add(7, "Web", 0, 2, "WEB");
  model m = ModelOf(p);
  m.profile = tui::Profile::kANSI16;
  m.cursor = 2;
  // Depth 2 under the cursor: mark and blank, four blanks, title, faint suffix.
  EXPECT_EQ(m.renderRow(2), "\u276F     Web\x1b[2m  #7 WEB\x1b[0m");
  EXPECT_EQ(projectSuffix(*p.list()[2]), "  #7 WEB");
  EXPECT_EQ(projectSuffix(*p.list()[0]), "  #1");

  // w and b match W and b of Web, so Root and Mid stay only as dimmed ancestors and the cursor
  // jumps to the match on row 3.
  Press(m, {Text("w"), Text("b")});
  // Dimmed ancestors are faint whole; each matched character is its own span.
  EXPECT_EQ(m.View(), "> wb\n"
                      "  \x1b[2mRoot  #1\x1b[0m\n"
                      "    \x1b[2mMid  #2\x1b[0m\n"
                      "\u276F     \x1b[1;94mW\x1b[0me\x1b[1;94mb\x1b[0m\x1b[2m  #7 WEB\x1b[0m\n"
                      "  Create a new project\n"
                      "3/4" + kFooterTail);
}

TEST(Model, HighlightByCodePoint) {
  // Indices count code points, not bytes: 0 is Ü and 3 is c, although c starts at byte 5.
  EXPECT_EQ(highlight("\xC3\x9Cn\xC3\xAF" "code", {0, 3}, tui::Profile::kMono),
            "\x1b[1m\xC3\x9C\x1b[0mn\xC3\xAF\x1b[1mc\x1b[0mode");
  EXPECT_EQ(highlight("plain", {}, tui::Profile::kANSI16), "plain");
  // Control characters from the server are shown, not obeyed.
  EXPECT_EQ(highlight("a\x1b]0;x\a", {0}, tui::Profile::kPlain), "a\uFFFD]0;x\uFFFD");
  // An invalid byte is replaced with U+FFFD rather than passed through.
  EXPECT_EQ(highlight("bad\xFF", {}, tui::Profile::kPlain), "bad\uFFFD");
}

TEST(Model, Keys) {
  Projects p;
  p.Add(1, "Work", 1);
  p.Add(2, "Apps", 1, 1);
  p.Add(3, "Home", 2);
  struct Case {
    const char* name;
    std::vector<tui::Msg> keys;
    std::string query;
    int cursor;
    bool quit;
  };
  // Rows are Work, its child Apps, Home and the create row, so the cursor can reach index 3 at
  // most.
  const Case cases[] = {
      {"down twice", {Key("down"), Key("down")}, "", 2, false},
      {"down stops at create row", {Key("down"), Key("down"), Key("down"), Key("down"), Key("down")}, "", 3, false},
      {"up at top stays", {Key("up")}, "", 0, false},
      {"typing resets cursor", {Key("down"), Key("down"), Text("o")}, "o", 0, false},
      {"up over dimmed row stays", {Text("a"), Text("p"), Key("up")}, "ap", 1, false},
      {"letters are text", {Text("q"), Text("j")}, "qj", 0, false},
      {"space appends", {Text("h"), Text(" ")}, "h ", 0, false},
      {"keys without text ignored", {Key("down"), Key("left"), Key("right"), Key("tab")}, "", 1, false},
      {"paste ignored", {Key("down"), tui::PasteMsg{"apps"}}, "", 1, false},
      {"other messages ignored", {Key("down"), tui::WindowSizeMsg{80, 24}, tui::FocusMsg{}}, "", 1, false},
      {"backspace on empty query keeps cursor", {Key("down"), Key("backspace")}, "", 1, false},
      {"backspace restores tree", {Text("h"), Text("o"), Key("backspace"), Key("backspace")}, "", 0, false},
      {"escape keeps query", {Text("w"), Key("esc")}, "w", 0, true},
      {"ctrl+c", {Key("ctrl+c")}, "", 0, true},
  };
  for (const auto& c : cases) {
    model m = ModelOf(p);
    bool quit = Press(m, c.keys);
    EXPECT_EQ(m.query, c.query) << c.name;
    EXPECT_EQ(m.cursor, c.cursor) << c.name;
    EXPECT_EQ(quit, c.quit) << c.name;
    EXPECT_EQ(m.canceled, c.quit) << c.name;
    // Only an empty query is checked against the full tree of three projects plus the create row.
    EXPECT_EQ(m.rows.size(), c.query.empty() ? 4u : m.rows.size()) << c.name;
  }
}

TEST(Model, BackspaceRemovesOneCodePoint) {
  model m = newModel({});
  // é is two bytes, removed together by one backspace.
  Press(m, {Text("a"), Text("\xC3\xA9"), Key("backspace")});
  EXPECT_EQ(m.query, "a");
  Press(m, {Text("e"), Text("\xCC\x81"), Key("backspace")});  // e + combining acute: the accent goes
  EXPECT_EQ(m.query, "ae");
  // The four-byte emoji goes with the first backspace, then e and a; the fourth press on an empty
  // query does nothing.
  Press(m, {Text("\xF0\x9F\x98\x80"), Key("backspace"), Key("backspace"), Key("backspace"), Key("backspace")});
  EXPECT_EQ(m.query, "");
}

TEST(Model, EnterChoosesProjectOrCreate) {
  Projects p;
  p.Add(1, "Work", 1);
  const client::Project* apps = p.Add(2, "Apps", 1, 1);
  model m = ModelOf(p);
  // Down moves from Work to Apps, its child; enter then returns a quit command.
  EXPECT_TRUE(Press(m, {Key("down"), Key("enter")}));
  EXPECT_EQ(m.result, apps);
  EXPECT_FALSE(m.createNew);
  EXPECT_FALSE(m.canceled);

  // No title matches: the create row alone, under the cursor.
  model none = ModelOf(p);
  Press(none, {Text("z"), Text("z")});
  // With no title matching, only the create row is left, so the cursor sits on it and the counter
  // is 1/1.
  EXPECT_EQ(none.View(), "> zz\n\u276F Create a new project\n1/1" + kFooterTail);
  EXPECT_TRUE(Press(none, {Key("enter")}));
  EXPECT_TRUE(none.createNew);
  EXPECT_EQ(none.result, nullptr);

  model empty = newModel({});
  EXPECT_EQ(empty.View(), "> \n\u276F Create a new project\n1/1" + kFooterTail);
  EXPECT_TRUE(Press(empty, {Key("enter")}));
  EXPECT_TRUE(empty.createNew);
}

// The first and last rows a frame shows, counted from 1.
std::pair<int, int> Window(const model& m) {
  // offset is the zero-based first row shown; the tests expect 12 rows per window, so 21 rows at
  // offset 0 gives (1, 12).
  return {m.offset + 1, std::min<int>(m.offset + maxVisibleRows, static_cast<int>(m.rows.size()))};
}

TEST(Model, WindowScrollsByTheLeastAmount) {
  Projects p;
  // Twenty projects plus the create row make 21 rows.
  for (int i = 1; i <= 20; ++i) p.Add(i, fmt::format("P{}", 100 + i), i);
  model m = ModelOf(p);
  EXPECT_EQ(Window(m), std::make_pair(1, 12));
  std::string frame = m.View();
  EXPECT_NE(frame.find("  P112  #12\n1/21"), std::string::npos) << frame;

  // Twelve downs reach row 13, one past the window, which moves by exactly one row.
  for (int i = 0; i < 12; ++i) Press(m, {Key("down")});
  EXPECT_EQ(m.cursor + 1, 13);
  EXPECT_EQ(Window(m), std::make_pair(2, 13));
  frame = m.View();
  EXPECT_EQ(frame.rfind("> \n  P102  #2\n", 0), 0u) << frame;
  EXPECT_NE(frame.find("\u276F P113  #13\n13/21"), std::string::npos) << frame;

  // Moving up inside the window does not scroll it until the cursor passes its top.
  for (int row = 12; row >= 2; --row) {
    Press(m, {Key("up")});
    EXPECT_EQ(m.cursor + 1, row);
    EXPECT_EQ(Window(m), std::make_pair(2, 13)) << row;
  }
  Press(m, {Key("up")});
  EXPECT_EQ(m.cursor, 0);
  EXPECT_EQ(Window(m), std::make_pair(1, 12));

  // To the very end: the create row at the bottom; the window is not pulled
  // back up to fill it.
  for (int i = 0; i < 25; ++i) Press(m, {Key("down")});
  EXPECT_EQ(m.cursor, 20);
  EXPECT_EQ(Window(m), std::make_pair(10, 21));
}

TEST(Model, MatchBelowManyDimmedAncestors) {
  Projects p;
  // A chain of 13 levels with Target at depth 13, so its indent is 2 × 13 = 26 blanks.
  for (int i = 1; i <= 13; ++i) p.Add(i, "Level" + std::to_string(i), 0, i - 1);
  p.Add(14, "Target", 0, 13);
  model m = ModelOf(p);
  // Only Target contains t then g, leaving 13 dimmed ancestors, Target and the create row: 15
  // rows.
  Press(m, {Text("t"), Text("g")});
  ASSERT_EQ(m.rows.size(), 15u);
  EXPECT_EQ(m.cursor, 13);
  // Offset 2 shows rows 3 to 14, so the match is the last row drawn.
  EXPECT_EQ(m.offset, 2);
  std::string frame = m.View();
  // The last row drawn is the match; 12 rows, from the third.
  EXPECT_NE(frame.find(std::string("\u276F ") + std::string(26, ' ') + "Target  #14\n14/15"), std::string::npos)
      << frame;
  EXPECT_EQ(frame.rfind("> tg\n" + std::string(6, ' ') + "Level3  #3\n", 0), 0u) << frame;
  // Every row above the match is dimmed, so up neither moves the cursor nor scrolls.
  Press(m, {Key("up")});
  EXPECT_EQ(m.cursor, 13);
  EXPECT_EQ(m.offset, 2);
  // The create row below is selectable, and up from it returns to the match.
  Press(m, {Key("down")});
  EXPECT_EQ(m.cursor, 14);
  Press(m, {Key("up")});
  EXPECT_EQ(m.cursor, 13);
}

TEST(Model, ClampCursor) {
  Projects p;
  p.Add(1, "Work", 1);
  p.Add(2, "Apps", 1, 1);
  p.Add(3, "Home", 2);
  model m = ModelOf(p);
  // Query and rows are set by hand, not through Update, with an empty row appended to stand for
  // the create row.
  m.query = "ap";
  m.rows = flatten(m.forest, m.query);
  m.rows.push_back(row{});
  struct Case {
    int from, want;
  };
  // Rows: Work (dimmed), Apps, create.
  for (const auto& c : {Case{-5, 1}, Case{0, 1}, Case{1, 1}, Case{2, 2}, Case{9, 2}}) {
    m.cursor = c.from;
    m.clampCursor();
    EXPECT_EQ(m.cursor, c.want) << c.from;
  }
  // Nothing selectable ahead: look back.
  m.rows.pop_back();
  // A copy of the dimmed Work row replaces the create row, so index 2 is not selectable and
  // clamping searches backward to Apps.
  m.rows.push_back(m.rows[0]);
  m.cursor = 2;
  m.clampCursor();
  EXPECT_EQ(m.cursor, 1);
}

}  // namespace
}  // namespace tolvy::picker
