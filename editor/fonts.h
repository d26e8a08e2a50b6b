// Font objects and text measurement: the justification codes, the justified layout that text
// drawing and measuring share, and the script functions createFont and measureText.
#pragma once

#include <juce_graphics/juce_graphics.h>
#include <lua.hpp>

// Layout flags of a justification code 1, 2 or 3; 0 for any other code.
int justification_flags(long long code);
// Reads the code at index; raises the argument error unless it is 1, 2 or 3. Answers its flags.
int check_justification(lua_State* state, int index);
// Refuses a text past the bound of texts laid out in one call (raises at the script's line, so the
// caller holds no C++ objects), and counts its layout's work against the budget.
void check_laid_out_text(lua_State* state, const char* name, size_t length);

// Lines broken at line breaks and before the glyph that passes width, placed by the flags'
// horizontal part; baselines spacing apart, or the font's height apart when spacing <= 0.
void layout_text(juce::GlyphArrangement& glyphs, const juce::Font& font, const juce::String& text,
                 float x, float baseline, float width, int flags, float spacing);

struct t_text_extent {
  int width;
  int height;
};
t_text_extent measure_text_extent(const juce::Font& font, const juce::String& text, float width,
                                  int flags, float spacing);
// Bounding box of the laid-out glyph outlines.
juce::Rectangle<float> measure_text_ink(const juce::Font& font, const juce::String& text,
                                        float width, int flags, float spacing);

// Script functions; neither needs an editor component.
int create_font(lua_State* state);
int measure_text(lua_State* state);
