// The picker's state and how keys change it and how it is drawn. The event
// loop drives it; tests drive it directly, keys in and frames out.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "client/records.h"
#include "picker/tree.h"
#include "tui/model.h"
#include "tui/style.h"

namespace tolvy::picker {

// How many rows are shown at once.
inline constexpr int maxVisibleRows = 12;
// Marks the row under the cursor.
inline constexpr std::string_view cursorMark = "\u276F";

// Dimmed rows and project suffixes.
extern const tui::Style dimStyle;
// The characters of a title that matched the query.
extern const tui::Style matchStyle;

class model : public tui::Model {
 public:
  std::vector<node> forest;  // built once
  std::string query;
  std::vector<row> rows;  // the tree's rows for the query, then the create row
  int cursor = 0;         // always on a selectable row
  int offset = 0;         // the first row shown
  const client::Project* result = nullptr;
  bool createNew = false;
  bool canceled = false;
  // What the terminal can show; decides how the styles are written.
  tui::Profile profile = tui::Profile::kPlain;

  tui::Cmd Init() override;
  tui::Cmd Update(const tui::Msg& msg) override;
  std::string View() const override;

  void recompute();
  void clampCursor();
  void moveCursor(int delta);
  void ensureVisible();
  std::string renderRow(int i) const;
};

// A model over `forest` with the empty query and its rows computed.
model newModel(std::vector<node> forest);

// "  #<ID>", then " <Identifier>" when the project has one.
std::string projectSuffix(const client::Project& p);

// The title with each matched character (by code-point position) rendered on
// its own in matchStyle.
std::string highlight(std::string_view title, const std::vector<int>& matches, tui::Profile profile);

}  // namespace tolvy::picker
