// Starting the virtual display on a claimed number.
#include "tests/support/x11/virtual_display.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <X11/Xlib.h>

#include <cstdlib>
#include <string>
#include <utility>

namespace {

constexpr int kDisplayStartTimeoutMs = 10000;
constexpr int kStartAttempts = 5;
constexpr int kNumbersTried = 64;
constexpr int kConnectPauseUs = 20000;

void stop_display(pid_t server) {
  kill(server, SIGTERM);
  waitpid(server, nullptr, 0);
}

// A client gets through to the display.
bool accepts_clients(int display) {
  if (Display* connection = XOpenDisplay((":" + std::to_string(display)).c_str())) {
    XCloseDisplay(connection);
    return true;
  }
  return false;
}

// Starts Xvfb on the claimed number and answers true once it serves. Not with -displayfd: a
// server told so writes no X lock file, and another program's server could then start on the
// number and take its socket over; the lock naming this very server also proves it is ours.
bool start_display(pid_t& server, const DisplayClaim& claim) {
  const std::string name = ":" + std::to_string(claim.number());
  const char* arguments[] = {"Xvfb", name.c_str(), "-screen", "0", "1024x768x24",
                             "-nolisten", "tcp", "-noreset", nullptr};
  const pid_t program = getpid();
  server = fork();
  if (server == 0) {
    // The server ends with the test program, however the program ends, and not before; its own
    // output would hold the test's output pipe open.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != program) _exit(0);
    const int null_device = open("/dev/null", O_WRONLY);
    dup2(null_device, 1);
    dup2(null_device, 2);
    execvp("Xvfb", const_cast<char* const*>(arguments));
    _exit(127);
  }
  if (server < 0) return false;
  for (int waited = 0; waited < kDisplayStartTimeoutMs * 1000; waited += kConnectPauseUs) {
    if (waitpid(server, nullptr, WNOHANG) == server) return false;
    if (claim.servedBy(server) && accepts_clients(claim.number())) return true;
    usleep(kConnectPauseUs);
  }
  stop_display(server);
  return false;
}

// The virtual display runs no window manager: requests about manager-only properties fail
// there, and Xlib's default handler would end the program.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

}  // namespace

VirtualDisplay::VirtualDisplay() {
  int starts = 0;
  for (int attempt = 0; attempt < kNumbersTried && starts < kStartAttempts && !claim_.held();
       ++attempt) {
    DisplayClaim claim(attempt);
    if (!claim.held()) continue;
    ++starts;
    if (start_display(server_, claim)) claim_ = std::move(claim);
  }
  if (!claim_.held()) return;
  setenv("DISPLAY", (":" + std::to_string(claim_.number())).c_str(), 1);
  XSetErrorHandler(ignore_x_error);
}

// The server is not stopped here: connections of the framework or of a library may outlive any
// object of the test (closed in static destruction, or never), and Xlib ends a program whose
// server goes away under an open connection. The server gets its signal when the program ends.
VirtualDisplay::~VirtualDisplay() = default;
