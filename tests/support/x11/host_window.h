// A host's parent window on the virtual display, as a plug-in host gives one to an editor: its
// pixels read back, and the pointer moved and pressed over it as a person would (XTest).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct _XDisplay;

struct Rgb {
  int red;
  int green;
  int blue;
};

class HostWindow {
 public:
  // Mapped at the top left corner of the screen; the display must be running.
  HostWindow(int width, int height);
  ~HostWindow();
  HostWindow(const HostWindow&) = delete;
  HostWindow& operator=(const HostWindow&) = delete;

  bool valid() const { return window_ != 0; }
  // The X window id, handed to a plug-in as its parent window.
  void* handle() const { return reinterpret_cast<void*>(window_); }
  // What the screen shows at (x, y) of the window, children included.
  Rgb pixel(int x, int y);
  // The rectangle's pixels as 0xRRGGBB words, row by row, into out (width * height words).
  void capture(int x, int y, int width, int height, uint32_t* out);
  // What the screen shows of the window's top left width by height pixels, as a PNG file;
  // false when it could not be written.
  bool screenshot(int width, int height, const std::string& path);
  void movePointer(int x, int y);
  void pressButton(bool down);
  // X11 children of the window (an open editor adds one).
  int childCount();
  // The name (WM_NAME, UTF-8) of the first child; empty without one.
  std::string childName();

 private:
  std::vector<unsigned long> children();

  _XDisplay* display_ = nullptr;
  unsigned long window_ = 0;
};
