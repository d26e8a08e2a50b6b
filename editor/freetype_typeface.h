// Typefaces from the font files of a folder: a font named "folder|family" is drawn with the
// folder's file of that family and style, its glyph outlines converted through FreeType on demand.
#pragma once

#include <juce_graphics/juce_graphics.h>

struct t_font_folder;
struct FT_Outline_;

// The contours of an unscaled glyph outline as a path in units of `units` font units, y pointing
// down. False when a contour's points cannot be walked (its end out of order or out of range, a
// cubic control not followed by a second one and a point on the curve).
bool outline_to_path(const FT_Outline_& outline, float units, juce::Path& path);

class FreetypeTypeface : public juce::CustomTypeface {
 public:
  // The font's typeface name holds the folder before its first "|" and the family after it.
  explicit FreetypeTypeface(const juce::Font& font);

  bool loadGlyphIfPossible(juce::juce_wchar character) override;

 private:
  t_font_folder* folder_;
  juce::String family_;
  bool bold_;
  bool italic_;
};
