// A virtual X display of a test program's own: Xvfb on a claimed display number (DisplayClaim),
// DISPLAY pointed at it and Xlib's fatal default error handler replaced. The server runs until
// the program ends.
#pragma once

#include <sys/types.h>

#include "tests/support/x11/display_claim.h"

class VirtualDisplay {
 public:
  VirtualDisplay();
  ~VirtualDisplay();
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;

  // False when Xvfb could not be started.
  bool running() const { return claim_.held(); }

 private:
  pid_t server_ = 0;
  // Held once the server serves its number.
  DisplayClaim claim_;
};
