// Servers the stand-alone's tests start and stop themselves: an X display (Xvfb) on a claimed
// number, and a JACK server with its dummy driver under a name of its own, so tests run side by side.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/x11/display_claim.h"

class ChildProcess {
public:
  ChildProcess() = default;
  ~ChildProcess();  // interrupts the process and waits for it
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts `arguments` (the program first, found on PATH) with `extraEnvironment`
  // ("NAME=value" each) added; false when it cannot start.
  bool start(const std::vector<std::string>& arguments,
             const std::vector<std::string>& extraEnvironment = {});
  bool running();
  pid_t pid() const { return pid_; }
  // Sends SIGINT (Ctrl-C) and waits up to `timeoutMs`; answers the exit status (also of a process that
  // had ended already), or -1 when it had to be killed or never ran.
  int interruptAndWait(int timeoutMs) { return signalAndWait(SIGINT, timeoutMs); }
  // The same with another signal.
  int signalAndWait(int signal, int timeoutMs);

private:
  pid_t pid_ = -1;
  int exitCode_ = -1;
};

// A display name that no X server can hold (Xlib refuses it at once).
constexpr const char* kNoDisplayName = ":-1";

// An X server of its own on a claimed number (DisplayClaim); sets DISPLAY for this process (and
// the children it starts). With no window manager the window-manager atoms JUCE looks up would
// not exist, so a connection of its own creates them and holds them for the server's life.
class XvfbDisplay {
public:
  XvfbDisplay();
  ~XvfbDisplay();
  bool running() const { return claim_.held(); }
  std::string name() const { return ":" + std::to_string(claim_.number()); }

private:
  // Held once the server serves its number.
  DisplayClaim claim_;
  ChildProcess server_;
  void* atomHolder_ = nullptr;
};

// The viewable top-level window of the display that holds a child window of exactly this size at
// its top left (the stand-alone's window around its plug-in's editor): its screen pixels there
// as 0xRRGGBB words, row by row. Empty when no such window is shown.
std::vector<uint32_t> pixelsOfChildWindow(const std::string& display, int width, int height);

// Whether a viewable top-level window titled `title` is shown.
bool windowTitledIsShown(const std::string& display, const std::string& title);

// Asks the viewable top-level window titled `title` to close, as a window manager's close button
// does (WM_DELETE_WINDOW); false when no such window is shown.
bool closeWindowTitled(const std::string& display, const std::string& title);

// A JACK server under its own name; sets JACK_DEFAULT_SERVER for this process and its children.
// JACK's per-user registry holds eight servers and frees a dead server's entry only when a new
// server takes the same name, so test servers take one of a few fixed names, each held by a lock
// file while its server runs (test runs of other build trees share the registry). One test server
// runs on the machine at a time (a lock file of its own): servers side by side disturb each
// other's clients. A name some server still answers to (one left behind) is passed over; with
// every name held it waits a while for one.
class JackServer {
public:
  explicit JackServer(int sampleRate = 48000, int period = 256);
  bool running() const { return running_; }
  const std::string& name() const { return name_; }
  // Stops the server as its user would (its clients are told it shuts down), keeping the name.
  void stop();
  // Starts it again under the same name; false when it does not come up.
  bool start();

private:
  struct NameLock {
    ~NameLock();
    int fd = -1;
  };
  NameLock machine_;
  NameLock lock_;
  ChildProcess server_;
  std::string name_;
  int sampleRate_;
  int period_;
  bool running_ = false;
};
