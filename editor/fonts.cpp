// Font objects and text measurement for editor scripts.
#include "editor/fonts.h"
#include "editor/juce_text.h"

#include "editor/freetype_typeface.h"
#include "editor/script_objects.h"
#include "platform/files.h"
#include "script/runtime/lua_support.h"
#include "script/runtime/script_files.h"
#include "script/runtime/script_input_bounds.h"
#include "script/runtime/script_natives.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

namespace {

constexpr float kMinFontHeight = 0.1f;
constexpr float kMaxFontHeight = 10000.0f;
// Serves both when the size argument is absent and when it is not finite.
constexpr float kDefaultFontSize = 15.0f;
// The height at which a reference text's ink is measured, and the ink height assumed when the
// reference has none.
constexpr float kReferenceHeight = 15.0f;
constexpr float kEmptyReferenceInk = 7.0f;
// The sum of the style flags 1, 2 and 4.
constexpr int kMaxStyleFlags = 7;
// Text widths and spacings beyond this are absurd for any window.
constexpr double kTextSizeLimit = 1.0e6;
// Laying out a text finds, places and wraps a glyph for each character: about this many
// instructions' work a byte.
constexpr size_t kLayoutInstructionsPerByte = 64;
// Counted a piece at a time, as a copy is, so that the budget looks as often as in a loop.
constexpr size_t kLayoutPieceBytes = 128;

// Makes a script's number fit for layout: NaN and infinities become the fallback, the rest is held
// within the limit on both sides, so 5e7 becomes 1e6.
float bounded(double value, double fallback) {
  if (!std::isfinite(value)) return static_cast<float>(fallback);
  return static_cast<float>(std::fmax(-kTextSizeLimit, std::fmin(kTextSizeLimit, value)));
}

// Anything but 1 and 2 gives the monospaced face; create_font has already refused numbers other
// than 1, 2 and 3.
juce::String typeface_name_for(int placeholder) {
  if (placeholder == 1) return juce::Font::getDefaultSansSerifFontName();
  if (placeholder == 2) return juce::Font::getDefaultSerifFontName();
  return juce::Font::getDefaultMonospacedFontName();
}

// Measures the drawn outline, not the line height, so "x" gives less than "X" and a blank text
// gives 0. The result holds for the font's current height.
float ink_height(const juce::Font& font, const juce::String& text) {
  juce::GlyphArrangement glyphs;
  glyphs.addLineOfText(font, text, 0.0f, 0.0f);
  juce::Path outline;
  glyphs.createPath(outline);
  return outline.getBounds().getHeight();
}

float limited_height(float height) {
  // Written as a negated comparison so that NaN also ends up at the minimum.
  if (!(height >= kMinFontHeight)) return kMinFontHeight;
  return std::fmin(height, kMaxFontHeight);
}

// The plain values createFont read; the font is built from them once nothing can raise.
struct t_font_request {
  const char* name;  // null: placeholder gives the typeface
  int placeholder;
  int style;
  // The font height, or, when a reference text is given, the height that text's ink should have.
  double size;
  const char* reference;  // null: none
  double kerning;
};

// A font folder a script names: its files read as the script's reads of fonts are judged, its
// work counted against the call's budget.
class ScriptFontRules final : public FontScanRules {
 public:
  explicit ScriptFontRules(lua_State* state) : state_(state) {}
  void count(std::size_t instructions) override { count_native_work(state_, instructions); }
  bool may_read(int file) override {
    return script_object_allowed(state_, file, ScriptFileUse::kReadFont);
  }

 private:
  lua_State* state_;
};

// The folder of a "folder|family" name, opened and judged as a script's read of fonts (raises
// when refused); -1 for another name, or when the folder does not open.
int open_font_folder(lua_State* state, const char* name) {
  const char* bar = name ? std::strchr(name, '|') : nullptr;
  if (!bar) return -1;
  // The folder part needs its own terminated copy: "fonts|Sans" pushes "fonts". The copy stays on
  // the stack until the open is done, because the pointer from lua_tostring is good only while the
  // string is held there.
  lua_pushlstring(state, name, static_cast<size_t>(bar - name));
  const int folder = open_script_object_or_raise(state, "createFont", lua_tostring(state, -1),
                                                 ScriptFileUse::kReadFont);
  lua_pop(state, 1);
  return folder;
}

// Call it only for a name with a bar and a scan that did not end in kRead; any result other than
// kTooDeep is worded as too many entries. The text is never empty, which new_font relies on to
// recognise a refusal.
std::string folder_refusal(const char* name, FontScan scan) {
  const std::string folder(name, std::strchr(name, '|'));
  const std::string limits = " (fonts are read from a folder of at most " +
                             std::to_string(kMostFontFolderEntries) + " entries, " +
                             std::to_string(kMostFontFolderDepth) + " levels deep)";
  if (scan == FontScan::kTooDeep) return folder + ": folders nested too deep" + limits;
  return folder + ": too many entries" + limits;
}

// The typeface name of a "folder|family" font: the folder, read now, by its real location (none
// when it did not open or lies nowhere now: the font draws nothing). Empty, with the refusal,
// past the limits.
juce::String folder_typeface_name(lua_State* state, const char* name, int folder,
                                  std::string& refusal) {
  // Points at the bar itself, so the bar stays in the typeface name: "fonts|Sans" leaves "|Sans",
  // to which the folder's key is prefixed below.
  const char* family = std::strchr(name, '|');
  if (folder < 0) return juce_text(family);
  std::string root;
  FontScan scan;
  // The descriptor belongs to this function from here on. It is closed both after a normal scan
  // and when the scan throws, since the caller never closes it.
  try {
    root = descriptor_path(folder);
    ScriptFontRules rules(state);
    // A folder without a path now is not scanned and counts as read, so it leads to a font name
    // and not to a refusal.
    scan = root.empty() ? FontScan::kRead : read_font_folder(folder, root, rules);
  } catch (...) {
    close(folder);
    throw;
  }
  close(folder);
  if (scan == FontScan::kRead) return juce_text(font_folder_key(root) + family);
  refusal = folder_refusal(name, scan);
  return {};
}

// Null, with the refusal, when the font's folder is past the limits. Takes the folder.
juce::Font* new_font(lua_State* state, const t_font_request& request, int folder,
                     std::string& refusal) {
  // The folder is used only for a name with a bar. For a placeholder or a plain name
  // open_font_folder has returned -1, so there is nothing to close on those paths.
  const juce::String name =
      !request.name ? typeface_name_for(request.placeholder)
                    : (std::strchr(request.name, '|')
                           ? folder_typeface_name(state, request.name, folder, refusal)
                           : juce_text(request.name));
  if (!refusal.empty()) return nullptr;
  // Created at the reference height first, because the ink measurement below must be taken at the
  // height that the scaling formula uses.
  juce::Font font(name, kReferenceHeight, request.style);
  float height = limited_height(bounded(request.size, kDefaultFontSize));
  if (request.reference) {
    float ink = ink_height(font, juce_text(request.reference));
    // Keeps the division below from dividing by zero: a blank reference with size 14 gives 14 * 15
    // / 7 = 30.
    if (ink == 0.0f) ink = kEmptyReferenceInk;
    // Scales the height so that the reference's ink comes out at the requested size. With size 20
    // and ink of 10 measured at height 15, the height is 20 * 15 / 10 = 30, and the ink then is
    // about 20.
    height = limited_height(bounded(request.size, kDefaultFontSize) * kReferenceHeight / ink);
  }
  font.setHeight(height);
  font.setExtraKerningFactor(bounded(request.kerning, 0.0));
  // The caller takes ownership of the raw pointer; create_font stores it in the font object at
  // once.
  return std::make_unique<juce::Font>(font).release();
}

juce::Font* new_default_font() { return std::make_unique<juce::Font>().release(); }

// ink, set before measuring, decides which group is filled: the four floats or the two extents. It
// holds plain values only, so a script error raised while it is alive skips no destructor.
struct t_measure {
  bool ink;
  float x, y, width, height;
  int extent_width, extent_height;
};

// The framework's string and layout objects live and die inside this call, before measure_text
// goes back to the Lua stack with plain numbers.
void measure_into(t_measure& result, const juce::Font& font, const char* text, size_t length,
                  float width, int flags, float spacing) {
  const juce::String string = juce_text({text, length});
  if (result.ink) {
    const juce::Rectangle<float> box = measure_text_ink(font, string, width, flags, spacing);
    result.x = box.getX();
    result.y = box.getY();
    result.width = box.getWidth();
    result.height = box.getHeight();
    return;
  }
  const t_text_extent extent = measure_text_extent(font, string, width, flags, spacing);
  result.extent_width = extent.width;
  result.extent_height = extent.height;
}

void lay_out_from_top(juce::GlyphArrangement& glyphs, const juce::Font& font,
                      const juce::String& text, float width, int flags, float spacing) {
  // Putting the baseline one ascent down places the top of the first line at 0, so a glyph's
  // bottom can be read directly as a height.
  layout_text(glyphs, font, text, 0.0f, font.getAscent(), width, flags, spacing);
}

}  // namespace

// The length is checked against the bound before any work is counted. A text of 300 bytes is then
// charged as pieces of 128, 128 and 44 bytes, 19200 instructions in total; an empty text costs
// nothing. Call it before laying out, as create_font and measure_text do.
void check_laid_out_text(lua_State* state, const char* name, size_t length) {
  check_script_input(state, name, kLaidOutTextBound, length);
  for (size_t done = 0; done < length; done += kLayoutPieceBytes)
    count_native_work(state,
                      std::min(kLayoutPieceBytes, length - done) * kLayoutInstructionsPerByte);
}

// 0 stands for an unknown code, and check_justification turns it into an argument error.
int justification_flags(long long code) {
  if (code == 1) return juce::Justification::left | juce::Justification::verticallyCentred;
  if (code == 2) return juce::Justification::centred;
  if (code == 3) return juce::Justification::right | juce::Justification::verticallyCentred;
  return 0;
}

int check_justification(lua_State* state, int index) {
  const double code = luaL_checknumber(state, index);
  // Clamping to -1 and 4 first keeps the conversion to an integer in range for huge numbers, and
  // both ends are still refused. Fractions are cut off: 2.7 counts as 2, while 0.5 becomes 0 and
  // is refused.
  const int flags = std::isfinite(code) ? justification_flags(static_cast<long long>(
                                              std::fmax(-1.0, std::fmin(4.0, code))))
                                        : 0;
  if (flags == 0) luaL_argerror(state, index, "expected justification integer 1, 2 or 3");
  return flags;
}

void layout_text(juce::GlyphArrangement& glyphs, const juce::Font& font, const juce::String& text,
                 float x, float baseline, float width, int flags, float spacing) {
  // Spacing is the distance from one line to the next, but the framework wants the extra beyond
  // the font's height: spacing 20 with height 15 gives 5. A spacing smaller than the height gives
  // a negative extra and pulls lines together; 0 or less keeps the font's own distance.
  const float leading = spacing > 0.0f ? spacing - font.getHeight() : 0.0f;
  glyphs.addJustifiedText(font, text, x, baseline, width, juce::Justification(flags), leading);
}

t_text_extent measure_text_extent(const juce::Font& font, const juce::String& text, float width,
                                  int flags, float spacing) {
  juce::GlyphArrangement glyphs;
  lay_out_from_top(glyphs, font, text, width, flags, spacing);
  float right = 0.0f;
  float bottom = 0.0f;
  for (const juce::PositionedGlyph& glyph : glyphs) {
    // Spaces are left out so that trailing blanks do not widen the result; a text of blanks alone
    // measures 0 by 0.
    if (glyph.isWhitespace()) continue;
    right = std::fmax(right, glyph.getRight());
    bottom = std::fmax(bottom, glyph.getBottom());
  }
  const float line = spacing > 0.0f ? spacing : font.getHeight();
  // Rounds the lowest glyph bottom to the nearest whole number of lines. With height 15 and
  // spacing 20, two lines end at 35; 35 / 20 + 0.5 is 2.25, so 2 lines and a height of 40.
  const float lines = std::floor(bottom / line + 0.5f);
  return {static_cast<int>(std::ceil(right)), static_cast<int>(std::ceil(lines * line))};
}

// Gives the box of the drawn outlines, relative to the top left of the layout, where
// measure_text_extent gives whole lines from the origin. Its x and y can therefore differ from 0.
juce::Rectangle<float> measure_text_ink(const juce::Font& font, const juce::String& text,
                                        float width, int flags, float spacing) {
  juce::GlyphArrangement glyphs;
  lay_out_from_top(glyphs, font, text, width, flags, spacing);
  juce::Path outline;
  glyphs.createPath(outline);
  return outline.getBounds();
}

int create_font(lua_State* state) {
  if (lua_gettop(state) == 0) {
    push_empty_font_object(state)->font = new_default_font();
    return 1;
  }
  t_font_request request{nullptr, 0, 0, 0.0, nullptr, 0.0};
  // Tests the actual type, so the string "2" is a typeface name and not placeholder 2.
  if (lua_type(state, 1) == LUA_TSTRING) {
    request.name = lua_tostring(state, 1);
  } else {
    const double placeholder = lua_type(state, 1) == LUA_TNUMBER ? lua_tonumber(state, 1) : 0.0;
    if (!(placeholder == 1.0 || placeholder == 2.0 || placeholder == 3.0))
      luaL_argerror(state, 1, "expected integer between 1 and 3, or string");
    request.placeholder = static_cast<int>(placeholder);
  }
  const double style = luaL_optnumber(state, 2, 0.0);
  // The negated form also refuses NaN. A fraction passes and is cut off, so 2.5 becomes style 2.
  if (!(style >= 0.0 && style <= kMaxStyleFlags))
    luaL_argerror(state, 2, "expected a combination of style flags 0, 1, 2 and 4");
  request.style = static_cast<int>(style);
  request.size = luaL_optnumber(state, 3, kDefaultFontSize);
  size_t reference_length = 0;
  request.reference = luaL_optlstring(state, 4, nullptr, &reference_length);
  // The reference text is laid out in ink_height, so it is bounded and charged like measured text.
  // Without one the length is 0.
  check_laid_out_text(state, "createFont", reference_length);
  request.kerning = luaL_optnumber(state, 5, 0.0);
  // The object is created before the folder is opened, so an error while creating it cannot leave
  // a descriptor open. It stays on the stack as the result, and its font is filled in last.
  t_font_object* object = push_empty_font_object(state);
  const int folder = open_font_folder(state, request.name);
  bool refused = false;
  {
    std::string refusal;
    object->font = new_font(state, request, folder, refusal);
    refused = !object->font;
    if (refused) push_script_refusal(state, "createFont", refusal);
  }
  // Raised only after the block above has ended, because lua_error does not return and may jump
  // past the destructor of the refusal string. The message is already on the Lua stack by then.
  if (refused) lua_error(state);
  return 1;
}

int measure_text(lua_State* state) {
  size_t length = 0;
  const char* text = luaL_checklstring(state, 1, &length);
  check_laid_out_text(state, "measureText", length);
  const float width = bounded(luaL_checknumber(state, 2), 0.0);
  const int flags = check_justification(state, 3);
  auto* object = static_cast<t_font_object*>(luaL_checkudata(state, 4, kFontMetatable));
  // A font object can exist without a font, as create_font pushes it before the font is built.
  if (!object->font) luaL_argerror(state, 4, "bad font");
  t_measure result{};
  result.ink = lua_toboolean(state, 5) != 0;
  const float spacing = bounded(luaL_optnumber(state, 6, 0.0), 0.0);
  measure_into(result, *object->font, text, length, width, flags, spacing);
  // Without the ink flag the script gets two integers, width and height; with it, four numbers: x,
  // y, width and height.
  if (!result.ink) {
    lua_pushinteger(state, result.extent_width);
    lua_pushinteger(state, result.extent_height);
    return 2;
  }
  lua_pushnumber(state, result.x);
  lua_pushnumber(state, result.y);
  lua_pushnumber(state, result.width);
  lua_pushnumber(state, result.height);
  return 4;
}
