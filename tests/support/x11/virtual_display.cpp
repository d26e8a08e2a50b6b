// Starting the virtual display; the server reports its display number on a pipe.
#include "tests/support/x11/virtual_display.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <X11/Xlib.h>

#include <cstdlib>
#include <string>

namespace {

constexpr int kDisplayStartTimeoutMs = 10000;
constexpr int kStartAttempts = 5;
constexpr int kNumbersTried = 64;
constexpr int kFirstDisplay = 100;
constexpr int kDisplayNumbers = 800;
constexpr int kConnectAttempts = 100;
constexpr int kConnectPauseUs = 20000;

void stop_display(pid_t server) {
  kill(server, SIGTERM);
  waitpid(server, nullptr, 0);
}

// Servers left to pick their own number race for the same free one when parallel tests start
// them together (one may take over the other's socket), so each process asks for numbers of its
// own, spread by its process id.
int display_number(int attempt) {
  return kFirstDisplay + (static_cast<int>(getpid()) * 7 + attempt * 131) % kDisplayNumbers;
}

// A number whose lock or socket is still there may belong to another program's server, perhaps
// one that is shutting down: a client could reach that server through its socket and lose the
// connection when it ends.
bool display_in_use(int number) {
  const std::string n = std::to_string(number);
  return access(("/tmp/.X" + n + "-lock").c_str(), F_OK) == 0 ||
         access(("/tmp/.X11-unix/X" + n).c_str(), F_OK) == 0;
}

// Starts Xvfb on that display and answers the number once it serves, or -1.
int start_display(pid_t& server, int number) {
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) return -1;
  const std::string fd = std::to_string(pipe_ends[1]);
  const std::string name = ":" + std::to_string(number);
  const char* arguments[] = {"Xvfb", name.c_str(), "-displayfd", fd.c_str(), "-screen", "0",
                             "1024x768x24", "-nolisten", "tcp", "-noreset", nullptr};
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
    close(pipe_ends[0]);
    execvp("Xvfb", const_cast<char* const*>(arguments));
    _exit(127);
  }
  const int spawned = server > 0 ? 0 : -1;
  close(pipe_ends[1]);
  int display = -1;
  pollfd wait_for{pipe_ends[0], POLLIN, 0};
  char text[16] = {};
  if (spawned == 0 && poll(&wait_for, 1, kDisplayStartTimeoutMs) == 1 &&
      read(pipe_ends[0], text, sizeof text - 1) > 0)
    display = std::atoi(text);
  close(pipe_ends[0]);
  if (spawned == 0 && display < 0) stop_display(server);
  return spawned == 0 ? display : -1;
}

// The display counts only once a client gets through.
bool accepts_clients(int display) {
  const std::string name = ":" + std::to_string(display);
  for (int attempt = 0; attempt < kConnectAttempts; ++attempt) {
    if (Display* connection = XOpenDisplay(name.c_str())) {
      XCloseDisplay(connection);
      return true;
    }
    usleep(kConnectPauseUs);
  }
  return false;
}

// The virtual display runs no window manager: requests about manager-only properties fail
// there, and Xlib's default handler would end the program.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

}  // namespace

VirtualDisplay::VirtualDisplay() {
  int starts = 0;
  for (int attempt = 0; attempt < kNumbersTried && starts < kStartAttempts && display_ < 0;
       ++attempt) {
    const int number = display_number(attempt);
    if (display_in_use(number)) continue;
    ++starts;
    display_ = start_display(server_, number);
    if (display_ >= 0 && !accepts_clients(display_)) {
      stop_display(server_);
      display_ = -1;
    }
  }
  if (display_ < 0) return;
  setenv("DISPLAY", (":" + std::to_string(display_)).c_str(), 1);
  XSetErrorHandler(ignore_x_error);
}

// The server is not stopped here: connections of the framework or of a library may outlive any
// object of the test (closed in static destruction, or never), and Xlib ends a program whose
// server goes away under an open connection. The server gets its signal when the program ends.
VirtualDisplay::~VirtualDisplay() = default;
