// Starting and stopping the X and JACK servers of the stand-alone's tests.
#include "tests/standalone/test_servers.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <jack/jack.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <utility>

extern char** environ;

namespace {

constexpr int kDisplaysTried = 64;
// Test programs of other build trees may hold the machine's JACK server, or every name, for a
// while.
constexpr int kMachineWaitMs = 600000;
constexpr int kNameWaitMs = 120000;
constexpr int kNamePauseMs = 200;
// How long a server or display may take to come up, or to end once asked: a loaded machine
// gives them a small share of a processor, and the time is only waited out when one is stuck.
constexpr int kStartTimeoutMs = 60000;
constexpr int kPollMs = 20;

const char* const kWindowManagerAtoms[] = {
    "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "WM_CHANGE_STATE", "WM_STATE",
    "_NET_WM_PING", "_NET_WM_USER_TIME", "_NET_ACTIVE_WINDOW", "_NET_WM_PID",
    "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_WINDOW_TYPE_COMBO",
    "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN", "_NET_WM_STATE_FULLSCREEN", "_NET_FRAME_EXTENTS",
    "_NET_WM_ALLOWED_ACTIONS", "_NET_WORKAREA", "_MOTIF_WM_HINTS", "_WIN_HINTS",
    "KWM_WIN_DECORATION", "_KDE_NET_WM_WINDOW_TYPE_OVERRIDE"};

// The tests look at the program's windows from outside, and a window can go between the listing
// and the look: Xlib's own handler would end the test on that error.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

bool exists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

template <class Ready>
bool waitFor(ChildProcess& process, Ready&& ready) {
  for (int waited = 0; waited < kStartTimeoutMs; waited += kPollMs) {
    if (ready()) return true;
    if (!process.running()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
  }
  return false;
}

// Some server answers to the name.
bool jackServes(const std::string& name) {
  jack_client_t* probe = jack_client_open("kestrel_probe",
                                          JackOptions(JackNoStartServer | JackServerName),
                                          nullptr, name.c_str());
  if (probe == nullptr) return false;
  jack_client_close(probe);
  return true;
}

// Ready once its driver's ports are there: JUCE lists JACK devices by them.
bool jackAnswers(const std::string& name) {
  jack_status_t status;
  jack_client_t* probe = jack_client_open("kestrel_probe",
                                          JackOptions(JackNoStartServer | JackServerName),
                                          &status, name.c_str());
  if (probe == nullptr) return false;
  const bool ready = jack_port_by_name(probe, "system:playback_2") != nullptr;
  jack_client_close(probe);
  return ready;
}

}  // namespace

ChildProcess::~ChildProcess() {
  if (pid_ > 0) interruptAndWait(3000);
}

bool ChildProcess::start(const std::vector<std::string>& arguments,
                         const std::vector<std::string>& extraEnvironment) {
  std::vector<char*> argv;
  for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // The extra settings replace those of the same name.
  std::vector<char*> envp;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    const auto name = entry.substr(0, entry.find('=') + 1);
    bool replaced = false;
    for (const auto& extra : extraEnvironment) replaced = replaced || extra.rfind(name, 0) == 0;
    if (!replaced) envp.push_back(*e);
  }
  for (const auto& e : extraEnvironment) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_ = fork();
  if (pid_ == 0) {
    // A test that dies takes its servers with it.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    execvpe(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  return pid_ > 0;
}

namespace {

int exitCode(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

}  // namespace

bool ChildProcess::running() {
  if (pid_ <= 0) return false;
  int status;
  if (waitpid(pid_, &status, WNOHANG) == 0) return true;
  exitCode_ = exitCode(status);
  pid_ = -1;
  return false;
}

int ChildProcess::signalAndWait(int signal, int timeoutMs) {
  if (pid_ <= 0) return exitCode_;
  kill(pid_, signal);
  for (int waited = 0; waited < timeoutMs; waited += kPollMs) {
    int status;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return exitCode_ = exitCode(status);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
  return -1;
}

XvfbDisplay::XvfbDisplay() {
  XSetErrorHandler(ignore_x_error);
  for (int attempt = 0; attempt < kDisplaysTried && !claim_.held(); ++attempt) {
    DisplayClaim claim(attempt);
    if (!claim.held()) continue;
    const std::string number = std::to_string(claim.number());
    const std::string socket = "/tmp/.X11-unix/X" + number;
    if (!server_.start({"Xvfb", ":" + number, "-screen", "0", "1280x1024x24", "-nolisten", "tcp"}))
      return;
    // Its socket, and the X lock naming this very server: no other program's server answers.
    if (!waitFor(server_, [&] { return exists(socket) && claim.servedBy(server_.pid()); })) {
      server_.interruptAndWait(1000);
      continue;
    }
    claim_ = std::move(claim);
    setenv("DISPLAY", name().c_str(), 1);
    Display* holder = XOpenDisplay(name().c_str());
    for (const char* atom : kWindowManagerAtoms) XInternAtom(holder, atom, False);
    XSync(holder, False);
    atomHolder_ = holder;
  }
}

XvfbDisplay::~XvfbDisplay() {
  if (atomHolder_ != nullptr) XCloseDisplay(static_cast<Display*>(atomHolder_));
}

namespace {

// The first child of the window with the size at (0, 0).
Window childOfSize(Display* display, Window window, int width, int height) {
  Window root = 0, parent = 0, found = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(display, window, &root, &parent, &children, &count)) return 0;
  for (unsigned int i = 0; i < count && found == 0; ++i) {
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, children[i], &attributes) &&
        attributes.map_state == IsViewable && attributes.x == 0 && attributes.y == 0 &&
        attributes.width == width && attributes.height == height)
      found = children[i];
  }
  if (children != nullptr) XFree(children);
  return found;
}

// Hands each viewable top-level window of the display to `visit` until it answers true; false
// when none did (or there is no display).
template <class Visit>
bool anyShownWindow(const std::string& name, Visit&& visit) {
  Display* display = XOpenDisplay(name.c_str());
  if (display == nullptr) return false;
  Window rootReturn = 0, parent = 0;
  Window* windows = nullptr;
  unsigned int count = 0;
  XQueryTree(display, DefaultRootWindow(display), &rootReturn, &parent, &windows, &count);
  bool done = false;
  for (unsigned int i = 0; i < count && !done; ++i) {
    XWindowAttributes attributes;
    done = XGetWindowAttributes(display, windows[i], &attributes) &&
           attributes.map_state == IsViewable && visit(display, windows[i]);
  }
  if (windows != nullptr) XFree(windows);
  XCloseDisplay(display);
  return done;
}

std::string titleOf(Display* display, Window window) {
  XTextProperty name{};
  if (!XGetWMName(display, window, &name) || name.value == nullptr) return {};
  std::string title(reinterpret_cast<const char*>(name.value), name.nitems);
  XFree(name.value);
  return title;
}

}  // namespace

std::vector<uint32_t> pixelsOfChildWindow(const std::string& name, int width, int height) {
  std::vector<uint32_t> pixels;
  anyShownWindow(name, [&](Display* display, Window window) {
    const Window child = childOfSize(display, window, width, height);
    if (child == 0) return false;
    int x = 0, y = 0;
    Window unused = 0;
    const Window root = DefaultRootWindow(display);
    XTranslateCoordinates(display, child, root, 0, 0, &x, &y, &unused);
    XImage* image = XGetImage(display, root, x, y, width, height, AllPlanes, ZPixmap);
    if (image == nullptr) return false;
    for (int row = 0; row < height; ++row)
      for (int column = 0; column < width; ++column)
        pixels.push_back(uint32_t(XGetPixel(image, column, row) & 0xffffff));
    XDestroyImage(image);
    return true;
  });
  return pixels;
}

bool windowTitledIsShown(const std::string& name, const std::string& title) {
  return anyShownWindow(
      name, [&](Display* display, Window window) { return titleOf(display, window) == title; });
}

bool closeWindowTitled(const std::string& name, const std::string& title) {
  return anyShownWindow(name, [&](Display* display, Window window) {
    if (titleOf(display, window) != title) return false;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    return XSendEvent(display, window, False, NoEventMask, &event) != 0;
  });
}

JackServer::NameLock::~NameLock() {
  if (fd >= 0) close(fd);
}

JackServer::JackServer(int sampleRate, int period) : sampleRate_(sampleRate), period_(period) {
  constexpr int kNames = 4;
  // One test server on the machine at a time: servers side by side disturb each other's clients,
  // also those of test programs of other build trees. Closed on exec: a program started later
  // (an X server of the test's) must not hold it past this object; the server dies with the test.
  const int machine = open("/tmp/kestrel_test_jack.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  for (int waited = 0; machine >= 0 && machine_.fd < 0 && waited < kMachineWaitMs;
       waited += kNamePauseMs) {
    if (flock(machine, LOCK_EX | LOCK_NB) == 0) machine_.fd = machine;
    else std::this_thread::sleep_for(std::chrono::milliseconds(kNamePauseMs));
  }
  if (machine_.fd < 0) {
    if (machine >= 0) close(machine);
    return;
  }
  for (int waited = 0; !running_ && waited < kNameWaitMs; waited += kNamePauseMs) {
    for (int n = 0; n < kNames && !running_; ++n) {
      const std::string name = "kestrel_test_" + std::to_string(n);
      // Not closed on exec: the server holds the lock as well, so a test that dies frees the
      // name only once its server has gone too, and the next test never meets it still serving.
      const int fd = open(("/tmp/" + name + ".lock").c_str(), O_RDWR | O_CREAT, 0600);
      if (fd < 0) continue;
      if (flock(fd, LOCK_EX | LOCK_NB) != 0 || jackServes(name)) {
        close(fd);
        continue;
      }
      lock_.fd = fd;
      name_ = name;
      setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
      // A server killed under its name can leave the name refused to the next one ("server
      // already active", with no server running): another name serves.
      if (start()) break;
      close(fd);
      lock_.fd = -1;
    }
    if (!running_) std::this_thread::sleep_for(std::chrono::milliseconds(kNamePauseMs));
  }
}

void JackServer::stop() {
  server_.interruptAndWait(kStartTimeoutMs);
  running_ = false;
}

bool JackServer::start() {
  if (lock_.fd < 0 || !server_.start({"jackd", "--no-realtime", "-n", name_, "-d", "dummy", "-r",
                                      std::to_string(sampleRate_), "-p", std::to_string(period_)}))
    return false;
  // Ours: no server answered to the name before it started, and it still runs.
  running_ = waitFor(server_, [&] { return jackAnswers(name_) && server_.running(); });
  return running_;
}
