// Modal dialogs of editor scripts: a second scripted component in a borderless, always-on-top
// window centred on the editor, run in a nested modal loop until its script closes it.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <lua.hpp>

class TempDialogWindow : public juce::DialogWindow {
 public:
  TempDialogWindow();
  // The window handles no key, not even Escape.
  bool keyPressed(const juce::KeyPress&) override { return false; }
  juce::BorderSize<int> getBorderThickness() override { return border_; }
  void closeButtonPressed() override { setVisible(false); }

 private:
  juce::BorderSize<int> border_{0};
};

int show_modal_dialog(lua_State* state);
int close_modal_dialog(lua_State* state);
