// The editor's look-and-feel: the old framework look with the editor's colours, handing every
// font whose typeface name holds "|" to a FreeType typeface of that font folder.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class FreetypeLookAndFeel : public juce::LookAndFeel_V1 {
 public:
  FreetypeLookAndFeel();

  juce::Typeface::Ptr getTypefaceForFont(const juce::Font& font) override;
};
