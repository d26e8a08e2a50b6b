// Editor test rig: a virtual display and the framework started once per program, the DejaVu
// font folder, and a script state that executes command lists onto offscreen images.
#pragma once

#include "editor/graphics_commands.h"

#include <juce_graphics/juce_graphics.h>
#include <juce_gui_basics/juce_gui_basics.h>
#include <lua.hpp>

#include <string>

std::string fixture_path(const std::string& relative);
// The support script of the editor fixtures: their folder is the editor's instrument folder.
std::string editor_support_path();
// A file's path in the instrument data folder, the one folder editor scripts write in (under a
// temporary APPDATA of the test program's own); the folder is made.
std::string script_data_file(const std::string& name);
// A file of Debian's fonts-dejavu-core; a missing one fails the test, naming the package.
std::string dejavu_font_file(const char* file);
// The DejaVu font folder's name for a family, as editor scripts write it; a DejaVu family whose
// regular face is missing fails the test, naming the package.
std::string fixture_font_name(const char* family = "DejaVu Sans Mono");
// True once the virtual display runs (the component tests need it).
bool display_available();

class ScriptRig {
 public:
  ScriptRig();
  ~ScriptRig();
  ScriptRig(const ScriptRig&) = delete;
  ScriptRig& operator=(const ScriptRig&) = delete;

  lua_State* state() const { return state_; }
  // Runs a chunk; fails the test on a script error.
  void run(const std::string& chunk);
  // Sets a global to a bitmap object holding the image (an invalid image: an object without one).
  void set_bitmap(const char* name, const juce::Image& image);
  // Executes the list the expression gives onto the image; answers the error text, empty on success.
  std::string paint(juce::Image& image, const std::string& list_expression);
  std::string paint(juce::Graphics& graphics, const std::string& list_expression);
  // A cleared 64 x 64 image with the list drawn on it.
  juce::Image painted(const std::string& list_expression, int width = 64, int height = 64);
  TextImageCache& cache() { return cache_; }

 private:
  lua_State* state_;
  TextImageCache cache_;
};

// tostring of a script expression evaluated in the state; the stack is emptied.
std::string script_text(lua_State* state, const std::string& expression);

// A mouse event of the main mouse source at (x, y) of the component.
juce::MouseEvent mouse_at(juce::Component& component, float x, float y, juce::ModifierKeys mods,
                          int clicks = 1);

// The pointer and keyboard of the virtual display, moved, pressed and typed on as a person would
// (XTest), on a connection of its own.
class ScreenPointer {
 public:
  ScreenPointer();
  ~ScreenPointer();
  ScreenPointer(const ScreenPointer&) = delete;
  ScreenPointer& operator=(const ScreenPointer&) = delete;

  void move(juce::Point<int> screen);
  void press(bool down);
  // Presses and releases the key that carries the key symbol (an X keysym).
  void type(unsigned long keysym);
  // True when the pointer is over the top-level window of the component (on the desktop).
  bool isOver(juce::Component& component);
  // How much ink the cursor the pointer shows now holds (alpha-weighted); -1 when the display
  // cannot tell.
  double cursorInk();
  // The connection, for the tests' own X requests.
  void* display() const { return display_; }

 private:
  void* display_;
};

// Alpha-weighted sum of an image's pixels: how much ink it holds.
double ink(const juce::Image& image);
bool same_pixels(const juce::Image& a, const juce::Image& b);

// How often the time budget looked at its clock while the chunk ran, under a budget no machine
// reaches (a slow one, valgrind's, stops nothing): it looks every 10 000 instructions, and a
// native that counts its work as instructions makes it look as a loop would. The chunk's error,
// if any, goes to `error`.
int count_budget_looks(lua_State* state, const std::string& chunk, std::string* error = nullptr);
