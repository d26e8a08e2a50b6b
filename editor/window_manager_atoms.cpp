// The framework asks only for existing atoms of the window manager's protocols (WM_PROTOCOLS,
// which it sets on every window it makes, and WM_STATE, which it reads on every move). On a
// display no window manager ever ran on they do not exist, and each such request fails with
// BadAtom, which ends a host that keeps Xlib's default error handler. Made beforehand, as any
// toolkit that speaks those protocols makes them, they exist for the framework's whole run.
#include <X11/Xlib.h>

#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "editor/window_manager_atoms.h"

namespace {

const char* const kWindowManagerAtoms[] = {"WM_PROTOCOLS", "WM_STATE"};

}  // namespace

void make_window_manager_atoms() {
  // Xlib comes through the framework's own loader: the plug-in links no X library.
  juce::X11Symbols* x11 = juce::X11Symbols::getInstance();
  if (!x11->loadAllSymbols()) return;
  // A connection of our own: the framework's is made with its atoms.
  ::Display* display = x11->xOpenDisplay(nullptr);
  if (!display) return;
  for (const char* name : kWindowManagerAtoms) x11->xInternAtom(display, name, False);
  x11->xCloseDisplay(display);
}
