// Modal dialogs of editor scripts: a second scripted component in a borderless, always-on-top
// window centred on the editor, run in a nested modal loop until its script closes it; the
// window drag of a dialog, the file-open chooser and the outgoing drag of a file.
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
int start_dragging_window(lua_State* state);
// The file chooser and the outgoing file drag need no editor component.
int show_file_open_dialog(lua_State* state);
int drag_file(lua_State* state);

// Whether the file chooser may be the system's own (a helper program on Linux) when it has one;
// tests turn it off so that the framework's own dialog, which they can answer, comes up.
void use_system_file_chooser(bool allowed);
