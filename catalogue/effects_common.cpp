// The panel composer of the Effects families.
#include "catalogue/effects_common.h"

#include <algorithm>

namespace effects {

namespace {
constexpr int cell_width = 40;
constexpr int cell_height = 56;
constexpr int margin = 8;
// The first caption sits 36 below the top of its element and each further one caption_step lower,
// so at 36 and 46. A third would start at 56, which is cell_height and thus the top of the next
// row.
constexpr int caption_offset = 36;
constexpr int caption_step = 10;

std::string position(int x, int y) { return std::to_string(x) + ", " + std::to_string(y); }
}  // namespace

PanelText::PanelText(int width) : width_(width) {
  text_.reserve(10000);
  text_ = "WIDTH " + std::to_string(width) + "\n";
}

void PanelText::line(const char* kind, const std::string& fields) {
  std::string head = kind;
  // Pads the kind to 26 columns so that the fields line up. The size() + 1 keeps at least one
  // blank behind a longer kind: 30 characters become 31.
  head.resize(std::max<size_t>(head.size() + 1, 26), ' ');
  text_ += head + fields + "\n";
}

// Picks the spot for the next element and records it with id -1; the caller fills in the real id.
// A pending overlay reuses an earlier spot and leaves x_ and y_ alone.
PanelText::Placed& PanelText::next_cell() {
  if (overlay_ >= 0) {
    // A copy, since a reference into placed_ might not survive the push_back below.
    const Placed same = placed(overlay_);
    overlay_ = -1;
    placed_.push_back({-1, same.x, same.y, 0});
    return placed_.back();
  }
  // With a width of 100, cells go to x 8 and 48; the next would end at 128, so it wraps to x 8, 56
  // lower. The test against margin lets a row take its first cell even on a panel too narrow for
  // it.
  if (x_ > margin && x_ + cell_width > width_) {
    x_ = margin;
    y_ += cell_height;
  }
  placed_.push_back({-1, x_, y_, 0});
  x_ += cell_width;
  return placed_.back();
}

// Captions for an id that was never placed go beside the last element.
PanelText::Placed& PanelText::placed(int id) {
  // Guarantees that back() has an element to return when a caption comes before any element.
  if (placed_.empty()) placed_.push_back({-1, margin, margin, 0});
  for (Placed& p : placed_)
    if (id >= 0 && p.id == id) return p;
  return placed_.back();
}

PanelText& PanelText::element(const char* kind, int id, int minimum, int maximum,
                              const std::string& extra) {
  Placed& cell = next_cell();
  cell.id = id;
  std::string fields = position(cell.x, cell.y) + ", " + std::to_string(minimum) + ", " +
                       std::to_string(maximum) + ", " + std::to_string(id);
  if (!extra.empty()) fields += ", " + extra;
  line(kind, fields);
  return *this;
}

// Only remembers the id; the next element or plotter consumes it, and the one after that is placed
// normally again.
PanelText& PanelText::overlay(int id) {
  overlay_ = id;
  return *this;
}

PanelText& PanelText::plotter(int id, int width, int height) {
  Placed& cell = next_cell();
  cell.id = id;
  line("PLOTTER", position(cell.x, cell.y) + ", " + std::to_string(width) + ", " +
                      std::to_string(height) + ", " + std::to_string(id));
  return *this;
}

PanelText& PanelText::dynamic_label(const std::string& source, int id, bool centred) {
  std::string fields = source + ", " + std::to_string(id);
  if (centred) {
    const Placed& owner = placed(-1);
    fields += ", " + position(owner.x, owner.y + caption_offset) + ", center";
  }
  line("DYNAMIC_LABEL", fields);
  return *this;
}

PanelText& PanelText::label(const std::string& caption) {
  line("LABEL", caption.find(' ') == std::string::npos ? caption : "\"" + caption + "\"");
  return *this;
}

PanelText& PanelText::placed_label(const std::string& caption, int id) {
  Placed& owner = placed(id);
  // The counter belongs to the element and is shared with attached() and decoration(), so each
  // call of one shifts the next of the others. word_at() and decoration_at() leave it untouched.
  const int y = owner.y + caption_step * owner.attached++;
  line("LABEL", "\"" + caption + "\", " + position(owner.x + cell_width / 2, y));
  return *this;
}

PanelText& PanelText::attached(const char* kind, const std::string& word, int id) {
  Placed& owner = placed(id);
  const int y = owner.y + caption_offset + caption_step * owner.attached++;
  line(kind, position(owner.x, y) + ", " + word);
  return *this;
}

PanelText& PanelText::decoration(const char* kind, int id) {
  Placed& owner = placed(id);
  line(kind, position(owner.x + 4 * owner.attached++, owner.y));
  return *this;
}

std::string single_control_panel(int width, const char* kind, int id, int maximum,
                                 const char* word) {
  return PanelText(width).element(kind, id, 0, maximum).word(word).str();
}

PanelText& PanelText::word_at(const std::string& word, int id, int dx, int dy) {
  const Placed& owner = placed(id);
  line("WORD", position(owner.x + dx, owner.y + dy) + ", " + word);
  return *this;
}

PanelText& PanelText::decoration_at(const char* kind, int id, int dx, int dy) {
  const Placed& owner = placed(id);
  line(kind, position(owner.x + dx, owner.y + dy));
  return *this;
}

PanelText& selector_marks(PanelText& panel, const std::vector<const char*>& words, int dots) {
  for (const char* w : words) panel.word(w);
  for (int i = 0; i < dots; ++i) panel.decoration("DOT");
  return panel;
}

}  // namespace effects
