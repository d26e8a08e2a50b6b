// The editor tests' virtual display is theirs beyond doubt: its number's X lock names a server
// this program started, so other programs' servers (and their number finders, which look at the
// lock files) pass the number over, and one started on it anyway fails while ours goes on.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "tests/editor/editor_rig.h"

// Last: its macros would rename words of the headers above.
#include <X11/Xlib.h>

namespace {

// The parent of a process, from its /proc entry; -1 when it has none.
long parent_of(long pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t name_end = text.rfind(')');
  if (name_end == std::string::npos) return -1;
  char state = 0;
  long parent = -1;
  return std::sscanf(text.c_str() + name_end + 1, " %c %ld", &state, &parent) == 2 ? parent : -1;
}

bool serves(const std::string& display) {
  Display* connection = XOpenDisplay(display.c_str());
  if (!connection) return false;
  XCloseDisplay(connection);
  return true;
}

TEST(VirtualDisplayServer, HoldsTheXLockOfItsNumberAndKeepsItAgainstAnotherServer) {
  if (!display_available()) GTEST_SKIP() << "no Xvfb";
  const std::string display = std::getenv("DISPLAY");
  std::ifstream lock("/tmp/.X" + display.substr(1) + "-lock");
  long server = -1;
  ASSERT_TRUE(lock >> server) << "no X lock for " << display;
  EXPECT_EQ(parent_of(server), static_cast<long>(getpid()));

  const pid_t other = fork();
  if (other == 0) {
    const int null_device = open("/dev/null", O_WRONLY);
    dup2(null_device, 1);
    dup2(null_device, 2);
    execlp("Xvfb", "Xvfb", display.c_str(), "-nolisten", "tcp", static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(other, 0);
  int status = 0;
  pid_t ended = 0;
  for (int waited = 0; waited < 5000 && ended == 0; waited += 20) {
    ended = waitpid(other, &status, WNOHANG);
    if (ended == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (ended == 0) {
    kill(other, SIGTERM);
    waitpid(other, nullptr, 0);
  }
  EXPECT_EQ(ended, other) << "a second server ran on " << display;
  EXPECT_TRUE(serves(display));
}

}  // namespace
