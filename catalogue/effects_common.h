// What the families of the Effects category share: their tables of entries, the registration
// order of the whole category, and a panel composer for the element kinds the Effects panels add
// (positioned captions, decorations, plotters, dynamic labels, overlaid selectors).
#pragma once

#include "catalogue/registration.h"

#include <string>
#include <vector>

namespace effects {

using catalogue::Constant;
using catalogue::Message;
using catalogue::TypeEntry;
using catalogue::float_constant;
using catalogue::int_constant;
using catalogue::on_off_id;
using catalogue::rtf_help;
using catalogue::standard_constants;

// The help of the types whose text was never written, in place of an RTF group.
constexpr const char* placeholder_help = "*** TO BE COMPLETED ***";

inline Message on_off(std::string name = "On/Off", std::string help = "Set module on/off") {
  return {on_off_id, std::move(name), std::move(help)};
}

// The entries of each family, in their order within the family.
std::vector<TypeEntry> distortion_types();
std::vector<TypeEntry> dynamics_types();
std::vector<TypeEntry> equaliser_types();
std::vector<TypeEntry> delay_types();
std::vector<TypeEntry> chorus_types();
std::vector<TypeEntry> modulator_types();
std::vector<TypeEntry> reverb_types();
std::vector<TypeEntry> guitar_types();
std::vector<TypeEntry> utility_types();

// Every entry of the category, in registration order.
std::vector<TypeEntry> effect_entries();

// Builds a panel layout text: a WIDTH line, then one line per element. Elements flow in cells
// from the top left; captions, marks and decorations go beside the element they belong to (the
// last one, or the one of a given id).
class PanelText {
public:
  explicit PanelText(int width);

  // A control showing or setting parameter `id`; `extra` is the optional last field.
  PanelText& element(const char* kind, int id, int minimum = 0, int maximum = 127,
                     const std::string& extra = {});
  // A knob; `scaled` adds the optional scale field 1.
  PanelText& knob(const char* kind, int id, bool scaled = false) {
    return element(kind, id, 0, 127, scaled ? "1" : "");
  }
  // The next element takes the place of the element of `id` instead of a new cell.
  PanelText& overlay(int id);
  PanelText& plotter(int id, int width, int height);
  // A label showing the text of parameter `id`: a source name or a quoted start text.
  PanelText& dynamic_label(const std::string& source, int id, bool centred = false);

  // LABEL line captioning the last element: bare when one word, quoted otherwise.
  PanelText& label(const std::string& caption);
  // Quoted LABEL with its own position beside the last element or the element of `id`.
  PanelText& placed_label(const std::string& caption, int id = -1);
  PanelText& word(const std::string& word, int id = -1) { return attached("WORD", word, id); }
  PanelText& text(const std::string& text, int id = -1) { return attached("TEXT", text, id); }
  // A line with position fields only (DOT, DARK_TICK, LIGHT_TICK, SMALL_LCD_DECO3).
  PanelText& decoration(const char* kind, int id = -1);
  // A WORD line, or a decoration, at an offset from the element of `id` (scales and ticks).
  PanelText& word_at(const std::string& word, int id, int dx, int dy);
  PanelText& decoration_at(const char* kind, int id, int dx, int dy);

  const std::string& str() const { return text_; }

private:
  struct Placed {
    int id, x, y, attached;
  };
  void line(const char* kind, const std::string& fields);
  Placed& next_cell();
  Placed& placed(int id);
  PanelText& attached(const char* kind, const std::string& word, int id);

  int width_;
  int x_ = 8, y_ = 8;
  int overlay_ = -1;
  std::vector<Placed> placed_;
  std::string text_;
};

// A panel of one control and the word under it.
std::string single_control_panel(int width, const char* kind, int id, int maximum,
                                 const char* word);

// The words of a selector's positions and one DOT line per position, beside the last element.
PanelText& selector_marks(PanelText& panel, const std::vector<const char*>& words, int dots);

}  // namespace effects
