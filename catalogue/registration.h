// What every category registrar shares: one type's whole entry as one table row, the standard
// creation constants, RTF help texts, panel layout texts and the panel label lists.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "modular/module_creator.h"
#include "modular/module_record.h"
#include "modular/type_repository.h"

class ZUBCategoryFill;
class ZUBModuleTypeFill;

namespace catalogue {

// One creation constant: the description of one numeric field of the creation text.
struct Constant {
  const char* name;
  bool isFloat;
  float floatDefault, floatMinimum, floatMaximum;
  int32_t intDefault, intMinimum, intMaximum;
  uint8_t flag;
};

// Type constants carry flag 1 unless a table says 0.
constexpr Constant float_constant(const char* name, float value, float minimum, float maximum,
                                  uint8_t flag = 1) {
  return {name, true, value, minimum, maximum, 0, 0, 0, flag};
}

constexpr Constant int_constant(const char* name, int32_t value, int32_t minimum, int32_t maximum,
                                uint8_t flag = 1) {
  return {name, false, 0.0f, 0.0f, 0.0f, value, minimum, maximum, flag};
}

constexpr Constant kSamplingRate = int_constant("Sampling Rate", 44100, 4000, 44100, 0);
constexpr Constant kBufferSize = int_constant(kBlockSizeConstantName, 1024, 256, 4096, 0);

// "Sampling Rate" and "Buffer Size", then the type's own constants.
std::vector<Constant> standard_constants(std::initializer_list<Constant> own = {});

// The description of one runtime parameter; kOnOffParameterId is the module's on/off switch.
struct Message {
  uint32_t id;
  std::string name;
  std::string help;
};

// The marker flags a registration may set.
enum TypeFlag : unsigned {
  Outlet = 1u << 0,
  Inlet = 1u << 1,
  VoiceSource = 1u << 2,
  VoiceMixer = 1u << 3,
  AudioOutput = 1u << 4,
  AudioInput = 1u << 5,
  VariablePorts = 1u << 6,
};

// Everything one registration writes into a module type entry.
struct TypeEntry {
  std::string key{};
  std::string title{};
  std::optional<std::string> shortTitle{};  // the title when absent
  std::string help{};
  std::vector<std::string> inputs{};
  std::vector<std::string> outputs{};
  std::vector<Constant> constants{};  // the whole list, standard constants included
  std::vector<Message> messages{};
  ModuleCreator creator = nullptr;  // null while the module does not exist
  unsigned flags = 0;
  std::string panel{};  // empty: the type has no front panel
  bool titled = true;   // false: titles and help stay unset
};

// Adds the entry to the category; null, with nothing written, when the key is taken already.
ZUBModuleTypeFill* register_type(ZUBCategoryFill& category, const TypeEntry& entry);
// Adds the entries in order; those whose key is taken already are skipped.
void register_types(ZUBCategoryFill& category, std::span<const TypeEntry> entries);

// An RTF help group: the bold heading, then the lines, each ended by "\par"; an empty line
// gives an empty paragraph.
std::string rtf_help(std::string_view heading, const std::vector<std::string_view>& lines);

// `lines`, followed by `more` when `add` is set: help texts with an optional paragraph.
std::vector<std::string_view> with_lines(std::vector<std::string_view> lines, bool add,
                                         const std::vector<std::string_view>& more);

// `format` (with one %d) filled with 1 to count: the port names of a numbered family.
std::vector<std::string> numbered(const char* format, int count);

// Builds a panel layout text: a WIDTH line, then one line per element. Elements flow in cells
// from the top left; captions, marks and decorations go beside the element they belong to (the
// last one, or the one of a given id).
class PanelLayout {
public:
  explicit PanelLayout(int width);

  // A control showing or setting parameter `id` (0 for decoration); `extra` is the optional
  // last field (lamp colour, knob or slider scale, label list, drop-down width).
  PanelLayout& element(const char* kind, int id, int minimum = 0, int maximum = 127,
                       std::string_view extra = {});
  // A knob; `scaled` adds the optional scale field 1.
  PanelLayout& knob(const char* kind, int id, bool scaled = false) {
    return element(kind, id, 0, 127, scaled ? "1" : "");
  }
  // A SPRITE line naming a picture that shows parameter `id`.
  PanelLayout& sprite(const char* picture, int id, int maximum) {
    return element("SPRITE", id, 0, maximum, picture);
  }
  // The next element takes the place of the element of `id` instead of a new cell.
  PanelLayout& overlay(int id);
  PanelLayout& plotter(int id, int width, int height);
  // A label showing the text of parameter `id`: a source name or a quoted start text.
  PanelLayout& dynamic_label(std::string_view source, int id, bool centred = false);

  // A LABEL line captioning the last element: bare when one word, quoted otherwise.
  PanelLayout& label(std::string_view caption);
  // A quoted LABEL with its own position beside the last element or the element of `id`.
  PanelLayout& placed_label(std::string_view caption, int id = -1);
  // A WORD or TEXT line under the last element or the element of `id`.
  PanelLayout& word(std::string_view word, int id = -1) { return attached("WORD", word, id); }
  PanelLayout& text(std::string_view text, int id = -1) { return attached("TEXT", text, id); }
  // A line with position fields only (DOT, DARK_TICK, LIGHT_TICK, SMALL_LCD_DECO3).
  PanelLayout& decoration(const char* kind, int id = -1);
  // A WORD line, or a decoration, at an offset from the element of `id` (scales and ticks).
  PanelLayout& word_at(std::string_view word, int id, int dx, int dy);
  PanelLayout& decoration_at(const char* kind, int id, int dx, int dy);
  // The words of a selector's positions and one DOT line per position, beside the last element.
  PanelLayout& marks(std::initializer_list<const char*> words, int dots);

  const std::string& str() const { return text_; }

private:
  struct Placed {
    int id, x, y, attached;
  };
  void line(const char* kind, std::string_view fields);
  Placed& next_cell();
  Placed& placed(int id);
  PanelLayout& attached(const char* kind, std::string_view caption, int id);

  int width_;
  int x_, y_;
  int overlay_ = -1;
  std::vector<Placed> placed_;
  std::string text_;
};

// A panel of one control and the word under it.
std::string single_control_panel(int width, const char* kind, int id, int maximum,
                                 const char* word);
// A row of knobs of one kind, each showing its id with its word under it.
std::string knob_row_panel(int width, const char* kind,
                           std::initializer_list<std::pair<int, const char*>> knobs);
// The on switch with its lamp of the audio output panels.
std::string on_switch_panel();

// The label lists that panel texts embed, by kind 0..8; an empty text for any other kind.
std::string panel_label_list(int kind);

}  // namespace catalogue
