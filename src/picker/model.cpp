/*
 * recompute rebuilds rows from the forest and the query, which is flatten's rows plus a trailing
 * create row, then resets the cursor and the scroll. Update maps keys to cursor moves, query edits
 * or the final choice. View draws the query line, at most maxVisibleRows rows starting at offset,
 * and a footer. clampCursor and ensureVisible keep cursor and offset consistent after each change.
 */
#include "picker/model.h"

#include <algorithm>

#include <fmt/format.h>

#include "support/showable.h"
#include "support/utf8.h"

namespace tolvy::picker {

const tui::Style dimStyle = tui::Style().Faint();
const tui::Style matchStyle = tui::Style().Bold().Foreground("12");

namespace {

constexpr std::string_view kCreateLabel = "Create a new project";

// The query without its last code point.
void dropLastRune(std::string& s) {
  // Decodes forward so that last ends at the start of the final code point, and a two-byte 'é' is
  // removed whole. On an empty string, last stays 0 and nothing is erased.
  size_t last = 0;
  for (size_t pos = 0; pos < s.size();) {
    last = pos;
    pos += support::DecodeRune(std::string_view(s).substr(pos)).Size;
  }
  s.erase(last);
}

}  // namespace

model newModel(std::vector<node> forest) {
  model m;
  m.forest = std::move(forest);
  m.recompute();
  return m;
}

tui::Cmd model::Init() { return {}; }

tui::Cmd model::Update(const tui::Msg& msg) {
  const auto* key = std::get_if<tui::KeyMsg>(&msg);
  if (key == nullptr) return {};  // pastes, resizes and the rest change nothing
  std::string name = key->String();
  if (name == "up") {
    moveCursor(-1);
  } else if (name == "down") {
    moveCursor(+1);
  } else if (name == "enter") {
    // rows is never empty, because recompute always appends the create row, so this index is
    // valid.
    const row& r = rows[static_cast<size_t>(cursor)];
    if (r.isCreate()) {
      // The create row sets only createNew and leaves result null, so the caller can tell the two
      // outcomes apart.
      createNew = true;
    } else {
      result = r.project;
    }
    return tui::Quit();
  } else if (name == "esc" || name == "ctrl+c") {
    canceled = true;
    return tui::Quit();
  } else if (name == "backspace") {
    // Doing nothing here keeps the cursor where it is, since recompute would move it back to the
    // top.
    if (query.empty()) return {};
    dropLastRune(query);
    recompute();
  } else if (!key->Text.empty()) {
    query += key->Text;
    recompute();
  }
  return {};
}

std::string model::View() const {
  std::string out = fmt::format("> {}\n", query);
  // Clips the window at the end. With 20 rows and offset 10, offset + 12 = 22, so rows 10 to 19
  // are drawn.
  int end = std::min(offset + maxVisibleRows, static_cast<int>(rows.size()));
  for (int i = offset; i < end; ++i) {
    out += renderRow(i);
    out += '\n';
  }
  // The count includes the create row, so with 3 matches the footer reads "1/4" at the top.
  out += fmt::format("{}/{}  \u2191\u2193 move  \u23CE pick  esc cancel\n", cursor + 1, rows.size());
  return out;
}

void model::recompute() {
  rows = flatten(forest, query);
  rows.push_back(row{});  // the create row
  // Every query change starts from the top, and clampCursor then moves the cursor to a selectable
  // row.
  cursor = 0;
  offset = 0;
  clampCursor();
  ensureVisible();
}

void model::clampCursor() {
  int n = static_cast<int>(rows.size());
  if (cursor >= n) cursor = n - 1;
  if (cursor < 0) cursor = 0;
  // A cursor already on a selectable row stays. Otherwise the search goes downward first, then
  // upward from the same place. If no row is selectable, the cursor is left where it is.
  if (n == 0 || rows[static_cast<size_t>(cursor)].selectable()) return;
  for (int i = cursor; i < n; ++i) {
    if (rows[static_cast<size_t>(i)].selectable()) {
      cursor = i;
      return;
    }
  }
  for (int i = cursor; i >= 0; --i) {
    if (rows[static_cast<size_t>(i)].selectable()) {
      cursor = i;
      return;
    }
  }
}

void model::moveCursor(int delta) {
  int n = static_cast<int>(rows.size());
  // Skips non-selectable rows one step of delta at a time. If none is found before either end, the
  // cursor and the scroll stay unchanged.
  for (int i = cursor + delta; i >= 0 && i < n; i += delta) {
    if (rows[static_cast<size_t>(i)].selectable()) {
      cursor = i;
      ensureVisible();
      return;
    }
  }
}

void model::ensureVisible() {
  if (offset > cursor) offset = cursor;
  // Scrolls just enough to put the cursor on the last visible line. For example, cursor 15 gives
  // offset 15 - 11 = 4, showing rows 4 to 15.
  if (cursor >= offset + maxVisibleRows) offset = cursor - (maxVisibleRows - 1);
  if (offset < 0) offset = 0;
}

std::string model::renderRow(int i) const {
  const row& r = rows[static_cast<size_t>(i)];
  // Both prefixes are two columns wide when the mark takes one, so titles line up under the
  // cursor.
  std::string out = i == cursor ? fmt::format("{} ", cursorMark) : "  ";
  if (r.isCreate()) {
    out += kCreateLabel;
    return out;
  }
  // Two spaces of indent per tree level.
  out.append(static_cast<size_t>(2 * r.depth), ' ');
  if (r.dimmed) {
    // Dimmed rows get no match highlight. The showable title and the suffix are rendered together
    // in the dim style.
    out += dimStyle.Render(support::Showable(r.project->Title) + projectSuffix(*r.project), profile);
  } else {
    out += highlight(r.project->Title, r.matches, profile);
    out += dimStyle.Render(projectSuffix(*r.project), profile);
  }
  return out;
}

std::string projectSuffix(const client::Project& p) {
  std::string out = fmt::format("  #{}", p.ID);
  if (!p.Identifier.empty()) {
    out += ' ';
    out += support::Showable(p.Identifier);
  }
  return out;
}

std::string highlight(std::string_view title, const std::vector<int>& matches, tui::Profile profile) {
  if (matches.empty()) return support::Showable(title);
  std::string out;
  int index = 0;
  for (std::string_view s = title; !s.empty(); ++index) {
    auto d = support::DecodeRune(s);
    // A code point that Unshowable rejects is written as U+FFFD. index counts code points, not
    // bytes, and matches is compared against that count.
    std::string ch = support::Unshowable(d) ? "\uFFFD" : std::string(s.substr(0, d.Size));
    if (std::find(matches.begin(), matches.end(), index) != matches.end()) {
      out += matchStyle.Render(ch, profile);
    } else {
      out += ch;
    }
    s.remove_prefix(d.Size);
  }
  return out;
}

}  // namespace tolvy::picker
