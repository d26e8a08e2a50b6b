// The editor look-and-feel's colours and its typeface lookup.
#include "editor/freetype_look_and_feel.h"

#include "editor/freetype_typeface.h"

namespace {

// The base colour that one of the editor's colours copies.
constexpr int kCopiedBaseColour = 0x1000c00;
constexpr int kCopyingColour = 0x1002810;
constexpr int kButtonColour = 0x1000100;
constexpr int kButtonCopyColour = 0x1000206;

struct t_colour_setting {
  int identifier;
  juce::uint32 argb;
};

// Each value is alpha, red, green, blue from the top byte down: 0x7f000000 is black at 127/255,
// about half opaque.
constexpr t_colour_setting kColours[] = {
    {kButtonColour, 0xffdcdcdc}, {0x1000101, 0xffbebebe}, {0x1000d00, 0xff808080},
    {0x1000400, 0xdddcdcdc},     {0x1000300, 0x00000000}, {0x1001300, 0xffffffff},
    {0x1001310, 0x7f000000},     {0x1001700, 0xff808080}, {0x1001900, 0x99ffffff},
    {0x1001a00, 0xb2008000},     {0x1000700, 0xf8ffffff}, {0x1000900, 0xbfa4c2ce},
    {0x1000800, 0xff000000},
};

}  // namespace

FreetypeLookAndFeel::FreetypeLookAndFeel() {
  for (const t_colour_setting& setting : kColours)
    setColour(setting.identifier, juce::Colour(setting.argb));
  // The table has no entry for the copied colour, so this takes the value the base look set.
  setColour(kCopyingColour, findColour(kCopiedBaseColour));
  // Has to follow the loop, so that the copy is the table's 0xffdcdcdc; a later change to the
  // button colour does not reach it.
  setColour(kButtonCopyColour, findColour(kButtonColour));
}

juce::Typeface::Ptr FreetypeLookAndFeel::getTypefaceForFont(const juce::Font& font) {
  // A folder that was never read still gets a typeface here, one with empty glyphs, not a fallback
  // font.
  if (font.getTypefaceName().containsChar('|')) return new FreetypeTypeface(font);
  return LookAndFeel_V1::getTypefaceForFont(font);
}
