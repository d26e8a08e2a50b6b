// The shared pieces of a catalogue registration: one entry, help texts, panel texts, label lists.
#include "catalogue/registration.h"

#include <algorithm>
#include <cstdio>

#include "modular/type_repository.h"
#include "modules/midi_io/audio_ports.h"

namespace catalogue {

// The two shared constants come before a type's own, and register_type adds them in this order, so
// the first own constant is the third the type gets.
std::vector<Constant> standard_constants(std::initializer_list<Constant> own) {
  std::vector<Constant> constants{kSamplingRate, kBufferSize};
  constants.insert(constants.end(), own.begin(), own.end());
  return constants;
}

namespace {
// isFloat decides which set of default, minimum and maximum is read; the other set is ignored.
void add_constant(ZUBModuleTypeFill& type, const Constant& c) {
  if (c.isFloat)
    type.addFloatConstant(c.name, c.floatDefault, c.floatMinimum, c.floatMaximum, c.flag);
  else
    type.addIntConstant(c.name, c.intDefault, c.intMinimum, c.intMaximum, c.flag);
}

// Flags is a set of bits, so a type can have several; a bit that is clear makes no call and leaves
// the type as it was.
void set_flags(ZUBModuleTypeFill& type, unsigned flags) {
  if (flags & Outlet) type.setOutlet();
  if (flags & Inlet) type.setInlet();
  if (flags & VoiceSource) type.setVoiceSource();
  if (flags & VoiceMixer) type.setVoiceMixer();
  if (flags & AudioOutput) type.setAudioOutput();
  if (flags & AudioInput) type.setAudioInput();
  if (flags & VariablePorts) type.setVariablePorts();
}

// The format must take exactly one int. Text beyond 127 characters is cut.
std::string formatted(const char* format, int value) {
  char buffer[128];
  std::snprintf(buffer, sizeof buffer, format, value);
  return buffer;
}

// Right-aligned numbers in cells of `width` characters.
std::string number_cells(int first, int last, int width) {
  std::string cells;
  // The width is only a least width: a number with more digits takes more room and shifts every
  // cell after it, so last must fit (99 for two characters, 999 for three).
  for (int n = first; n <= last; ++n) cells += formatted(width == 2 ? "%2d" : "%3d", n);
  return cells;
}

constexpr int kCellWidth = 40;
constexpr int kCellHeight = 56;
constexpr int kMargin = 8;
constexpr int kCaptionOffset = 36;  // from the top of a cell to its first caption
constexpr int kCaptionStep = 10;
constexpr size_t kKindColumn = 26;  // where the fields of a panel line start

std::string position(int x, int y) { return std::to_string(x) + ", " + std::to_string(y); }
std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }
}  // namespace

ZUBModuleTypeFill* register_type(ZUBCategoryFill& category, const TypeEntry& entry) {
  ZUBModuleTypeFill* type = category.addModuleType(entry.key.c_str());
  // Without a type there is nothing to fill, and the caller gets the null.
  if (!type) return nullptr;
  for (const Message& m : entry.messages) type->addMessage(m.id, m.name.c_str(), m.help.c_str());
  // An untitled entry leaves its title, short title and help unused. A titled one without a short
  // title uses the full title for both.
  if (entry.titled)
    type->setTitles(entry.title.c_str(), entry.shortTitle.value_or(entry.title).c_str(),
                    entry.help.c_str());
  // Ports are added in the order of the entry's lists, so reordering a list renumbers its ports.
  for (const std::string& name : entry.inputs) type->addInput(name.c_str());
  for (const std::string& name : entry.outputs) type->addOutput(name.c_str());
  for (const Constant& c : entry.constants) add_constant(*type, c);
  set_flags(*type, entry.flags);
  if (!entry.panel.empty()) type->setPanelLayout(entry.panel.c_str());
  type->setCreator(entry.creator);
  return type;
}

void register_types(ZUBCategoryFill& category, std::span<const TypeEntry> entries) {
  // The result is not looked at: an entry that gets no type is passed over and the rest are still
  // registered.
  for (const TypeEntry& entry : entries) register_type(category, entry);
}

// Heading and lines go in as they are, so RTF control words within them take effect. Heading A
// with the lines b and an empty one gives "{{\b A} \par b \par \par} ".
std::string rtf_help(std::string_view heading, const std::vector<std::string_view>& lines) {
  std::string text = "{{\\b ";
  text.append(heading);
  text += "} \\par ";
  for (std::string_view line : lines) {
    if (!line.empty()) text.append(line) += ' ';
    text += "\\par ";
  }
  // The text ends in the space after a \par here, even with no lines; that space gives way to the
  // brace that closes the outer group.
  text.back() = '}';
  text += ' ';
  return text;
}

std::vector<std::string_view> with_lines(std::vector<std::string_view> lines, bool add,
                                         const std::vector<std::string_view>& more) {
  if (add) lines.insert(lines.end(), more.begin(), more.end());
  return lines;
}

std::vector<std::string> numbered(const char* format, int count) {
  std::vector<std::string> names;
  // Numbers start at 1, and a count of zero or less gives an empty list.
  for (int n = 1; n <= count; ++n) names.push_back(formatted(format, n));
  return names;
}

PanelLayout::PanelLayout(int width) : width_(width), x_(kMargin), y_(kMargin) {
  text_ = "WIDTH " + std::to_string(width) + "\n";
}

void PanelLayout::line(const char* kind, std::string_view fields) {
  std::string head = kind;
  // Fields start at column 26, but a kind of 26 characters or more still gets one space, so that
  // it never runs into its fields.
  head.resize(std::max<size_t>(head.size() + 1, kKindColumn), ' ');
  text_ += head;
  text_.append(fields);
  text_ += '\n';
}

// Gives the record of the next element with id -1, for the caller to fill in. The reference holds
// only until placed_ grows again.
PanelLayout::Placed& PanelLayout::next_cell() {
  if (overlay_ >= 0) {
    // Copied, since the push_back below may move the records. An overlay serves one element and
    // leaves x_ and y_ alone, so the element after it takes the cell it would have had anyway.
    const Placed same = placed(overlay_);
    overlay_ = -1;
    placed_.push_back({-1, same.x, same.y, 0});
    return placed_.back();
  }
  // At width 100 cells start at 8 and 48; a third at 88 would end at 128, so it goes to x 8 one
  // row down. The first test keeps a panel narrower than a cell from skipping an empty row.
  if (x_ > kMargin && x_ + kCellWidth > width_) {
    x_ = kMargin;
    y_ += kCellHeight;
  }
  placed_.push_back({-1, x_, y_, 0});
  x_ += kCellWidth;
  return placed_.back();
}

// Captions for an id that was never placed go beside the last element.
PanelLayout::Placed& PanelLayout::placed(int id) {
  // Gives back() something to return when a caption comes before any element.
  if (placed_.empty()) placed_.push_back({-1, kMargin, kMargin, 0});
  // The first record with the id wins when an id is placed twice; a negative id means the last
  // element.
  for (Placed& p : placed_)
    if (id >= 0 && p.id == id) return p;
  return placed_.back();
}

PanelLayout& PanelLayout::element(const char* kind, int id, int minimum, int maximum,
                                  std::string_view extra) {
  Placed& cell = next_cell();
  cell.id = id;
  std::string fields = position(cell.x, cell.y) + ", " + std::to_string(minimum) + ", " +
                       std::to_string(maximum) + ", " + std::to_string(id);
  if (!extra.empty()) fields.append(", ").append(extra);
  line(kind, fields);
  return *this;
}

PanelLayout& PanelLayout::overlay(int id) {
  // Only noted here; the next element or plotter uses it up.
  overlay_ = id;
  return *this;
}

PanelLayout& PanelLayout::plotter(int id, int width, int height) {
  Placed& cell = next_cell();
  cell.id = id;
  // The size goes only into the text: the next element still stands one cell further on.
  line("PLOTTER", position(cell.x, cell.y) + ", " + std::to_string(width) + ", " +
                      std::to_string(height) + ", " + std::to_string(id));
  return *this;
}

PanelLayout& PanelLayout::dynamic_label(std::string_view source, int id, bool centred) {
  std::string fields = std::string(source) + ", " + std::to_string(id);
  if (centred) {
    const Placed& owner = placed(-1);
    fields += ", " + position(owner.x, owner.y + kCaptionOffset) + ", center";
  }
  line("DYNAMIC_LABEL", fields);
  return *this;
}

PanelLayout& PanelLayout::label(std::string_view caption) {
  // Only a space brings quotes.
  const bool bare = caption.find(' ') == std::string_view::npos;
  line("LABEL", bare ? std::string(caption) : quoted(caption));
  return *this;
}

PanelLayout& PanelLayout::placed_label(std::string_view caption, int id) {
  Placed& owner = placed(id);
  // The attached count is shared by placed labels, captions and decorations of an element, so each
  // one moves the next along, whatever its kind.
  const int y = owner.y + kCaptionStep * owner.attached++;
  line("LABEL", quoted(caption) + ", " + position(owner.x + kCellWidth / 2, y));
  return *this;
}

PanelLayout& PanelLayout::attached(const char* kind, std::string_view caption, int id) {
  Placed& owner = placed(id);
  // For an element at y 8 the first caption stands at 44 and the second at 54; the next row starts
  // at 64.
  const int y = owner.y + kCaptionOffset + kCaptionStep * owner.attached++;
  line(kind, position(owner.x, y) + ", " + std::string(caption));
  return *this;
}

PanelLayout& PanelLayout::decoration(const char* kind, int id) {
  Placed& owner = placed(id);
  line(kind, position(owner.x + 4 * owner.attached++, owner.y));
  return *this;
}

PanelLayout& PanelLayout::word_at(std::string_view word, int id, int dx, int dy) {
  // Offsets count from the element's top left corner, and the attached count stays as it is, so
  // later captions keep their places.
  const Placed& owner = placed(id);
  line("WORD", position(owner.x + dx, owner.y + dy) + ", " + std::string(word));
  return *this;
}

PanelLayout& PanelLayout::decoration_at(const char* kind, int id, int dx, int dy) {
  const Placed& owner = placed(id);
  line(kind, position(owner.x + dx, owner.y + dy));
  return *this;
}

PanelLayout& PanelLayout::marks(std::initializer_list<const char*> words, int dots) {
  for (const char* w : words) word(w);
  for (int i = 0; i < dots; ++i) decoration("DOT");
  return *this;
}

std::string single_control_panel(int width, const char* kind, int id, int maximum,
                                 const char* word) {
  return PanelLayout(width).element(kind, id, 0, maximum).word(word).str();
}

std::string knob_row_panel(int width, const char* kind,
                           std::initializer_list<std::pair<int, const char*>> knobs) {
  PanelLayout panel(width);
  for (auto [id, word] : knobs) panel.knob(kind, id).word(word);
  return panel.str();
}

std::string on_switch_panel() {
  // At width 58 a second cell does not fit beside the first, so the switch stands at 8, 8 and the
  // LED below it at 8, 64.
  return PanelLayout(58)
      .element("SWITCH", kAudioOutOnId, 0, 1)
      .element("LED", kAudioOutOnIndicatorId, 0, 1, "red")
      .word("on")
      .str();
}

// Labels run together without separators, each as wide as the kind's cells: four characters for
// kinds 0 and 1, two for 2, 4 and 5, one for 3 and 6, three for 7 and 8. Padding spaces therefore
// count.
std::string panel_label_list(int kind) {
  std::string cells;
  switch (kind) {
    case 0:
      cells = " FWD BWDPENDRDM1RDM2";
      break;
    case 1:
      cells = " --  FWD BWDPENDRDM1RDM2";
      break;
    case 2:
      cells = "--A1A2A3A4A5A6A7A8B1B2B3B4B5B6B7B8C1C2C3C4C5C6C7C8D1D2D3D4D5D6D7D8";
      break;
    case 3:
      cells = "-SE";
      break;
    case 4:
      // The leading dashes take cell 0, so cell n holds the number n; in kind 5 cell 0 holds 1.
      cells = "--" + number_cells(1, 99, 2);
      break;
    case 5:
      cells = number_cells(1, 99, 2);
      break;
    case 6:
      cells = "0123456789";
      break;
    case 7:
      cells = number_cells(1, 999, 3);
      break;
    case 8:
      cells = number_cells(0, 127, 3);
      break;
    default:
      // An unknown kind gives an empty string without the quotes the others have.
      return {};
  }
  return quoted(cells);
}

}  // namespace catalogue
