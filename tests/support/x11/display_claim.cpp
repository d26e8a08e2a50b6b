// Claiming a display number for a test's X server.
#include "tests/support/x11/display_claim.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <utility>

namespace {

std::string x_lock_file(int number) { return "/tmp/.X" + std::to_string(number) + "-lock"; }

// A lock or socket still there may belong to another program's server, perhaps one that is
// shutting down: a client could reach that server and lose the connection when it ends.
bool x_server_holds(int number) {
  return access(x_lock_file(number).c_str(), F_OK) == 0 ||
         access(("/tmp/.X11-unix/X" + std::to_string(number)).c_str(), F_OK) == 0;
}

// Parallel test programs pick numbers of their own, spread by the process id, so that they
// seldom even try the same one.
int number_of(int attempt) {
  return DisplayClaim::kFirstNumber +
         (static_cast<int>(getpid()) * 7 + attempt * 131) % DisplayClaim::kNumbers;
}

}  // namespace

DisplayClaim::DisplayClaim(int attempt) : number_(number_of(attempt)) {
  const std::string path = "/tmp/kestrel_test_display_" + std::to_string(number_) + ".lock";
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return;
  // Claimed first, looked at after: a server of another test program that started on the
  // number has left its X lock by the time this program can take the claim.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0 || x_server_holds(number_)) {
    close(fd);
    return;
  }
  fd_ = fd;
}

DisplayClaim::~DisplayClaim() {
  if (fd_ >= 0) close(fd_);
}

DisplayClaim::DisplayClaim(DisplayClaim&& other) noexcept
    : number_(other.number_), fd_(std::exchange(other.fd_, -1)) {}

DisplayClaim& DisplayClaim::operator=(DisplayClaim&& other) noexcept {
  if (this == &other) return *this;
  if (fd_ >= 0) close(fd_);
  number_ = other.number_;
  fd_ = std::exchange(other.fd_, -1);
  return *this;
}

bool DisplayClaim::servedBy(pid_t server) const {
  const int fd = open(x_lock_file(number_).c_str(), O_RDONLY);
  if (fd < 0) return false;
  char text[16] = {};
  const ssize_t length = read(fd, text, sizeof text - 1);
  close(fd);
  return length > 0 && std::atol(text) == static_cast<long>(server);
}
