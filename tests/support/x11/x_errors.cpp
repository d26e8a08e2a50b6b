// The recording handler: Xlib calls it on the thread that reads the error's reply.
#include "tests/support/x11/x_errors.h"

#include <X11/Xlib.h>

#include <mutex>
#include <string>

namespace {

// Gathers X protocol errors as text in one program-wide list, since an Xlib handler gets no user
// pointer; every access takes the lock.
std::mutex recorded_lock;
std::vector<std::string> recorded;

int record_x_error(Display* display, XErrorEvent* error) {
  char text[128] = {};
  XGetErrorText(display, error->error_code, text, sizeof text);
  char request[128] = {};
  // The database is keyed by the decimal major opcode, so 18 gives X_ChangeProperty; a code
  // without an entry reads "unknown request".
  XGetErrorDatabaseText(display, "XRequest", std::to_string(error->request_code).c_str(),
                        "unknown request", request, sizeof request);
  const std::lock_guard<std::mutex> lock(recorded_lock);
  recorded.push_back(std::string(text) + " in " + request + " on resource " +
                     std::to_string(error->resourceid));
  // Xlib ignores the value; returning at all keeps the program running.
  return 0;
}

}  // namespace

XErrorRecorder::XErrorRecorder()
    : previous_(reinterpret_cast<void*>(XSetErrorHandler(record_x_error))) {
  // The handler is already installed here, so another thread may be appending.
  const std::lock_guard<std::mutex> lock(recorded_lock);
  recorded.clear();
}

XErrorRecorder::~XErrorRecorder() {
  // Nested recorders must end in reverse order, or a stale handler is restored.
  XSetErrorHandler(reinterpret_cast<XErrorHandler>(previous_));
}

// Returns a copy; errors of requests not yet answered by the server are missing until the
// connection is synced.
std::vector<std::string> XErrorRecorder::errors() const {
  const std::lock_guard<std::mutex> lock(recorded_lock);
  return recorded;
}
