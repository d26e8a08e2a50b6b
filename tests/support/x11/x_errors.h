// The protocol errors of every X connection of the program, counted as a careful host counts
// them: the handler is the test's, installed for the object's life, and tells what failed.
#pragma once

#include <string>
#include <vector>

class XErrorRecorder {
 public:
  XErrorRecorder();
  ~XErrorRecorder();
  XErrorRecorder(const XErrorRecorder&) = delete;
  XErrorRecorder& operator=(const XErrorRecorder&) = delete;

  // One line per error: its name, the request's name and the bad resource (an atom, a window).
  std::vector<std::string> errors() const;

 private:
  void* previous_;
};
