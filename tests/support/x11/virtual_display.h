// A virtual X display of a test program's own: Xvfb on a free display number, DISPLAY pointed at
// it and Xlib's fatal default error handler replaced. The server runs until the program ends.
#pragma once

#include <sys/types.h>

class VirtualDisplay {
 public:
  VirtualDisplay();
  ~VirtualDisplay();
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;

  // False when Xvfb could not be started.
  bool running() const { return display_ >= 0; }

 private:
  int display_ = -1;
  pid_t server_ = 0;
};
