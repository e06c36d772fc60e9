// tui::KeyDecoder: the bytes a terminal sends to the project picker. The
// input is split into chunks at its NUL bytes, as reads may split it; the
// keys decoded must not depend on where the reads ended.
#include <variant>

#include "fuzz_check.h"
#include "tui/keys.h"

namespace {

using namespace tolvy;

std::string Describe(const std::vector<tui::Msg>& msgs) {
  std::string out;
  for (const tui::Msg& m : msgs) {
    if (const auto* k = std::get_if<tui::KeyMsg>(&m)) {
      out += fmt::format("key({:?},{:?}) ", k->Text, k->Key);
    } else if (const auto* p = std::get_if<tui::PasteMsg>(&m)) {
      out += fmt::format("paste({:?}) ", p->Text);
    } else if (std::holds_alternative<tui::FocusMsg>(m)) {
      out += "focus ";
    } else if (std::holds_alternative<tui::BlurMsg>(m)) {
      out += "blur ";
    } else {
      out += "other ";
    }
  }
  return out;
}

void Append(std::vector<tui::Msg>& to, std::vector<tui::Msg> more) {
  for (auto& m : more) to.push_back(std::move(m));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::AsText(data, size);
  const std::vector<std::string> chunks = fuzz::SplitNul(text, 64);

  tui::KeyDecoder whole;
  std::string joined;
  for (const std::string& c : chunks) joined += c;
  whole.Feed(joined);
  std::vector<tui::Msg> at_once = whole.Take();
  Append(at_once, whole.Take(true));

  tui::KeyDecoder split;
  std::vector<tui::Msg> in_pieces;
  for (const std::string& c : chunks) {
    split.Feed(c);
    Append(in_pieces, split.Take());
  }
  Append(in_pieces, split.Take(true));

  FUZZ_CHECK(Describe(at_once) == Describe(in_pieces), "{:?} read at once: {}\nin {} reads: {}", joined,
             Describe(at_once), chunks.size(), Describe(in_pieces));
  for (const tui::Msg& m : at_once) {
    if (const auto* k = std::get_if<tui::KeyMsg>(&m)) FUZZ_CHECK(!k->Key.empty(), "key without a name");
  }
  return 0;
}
