// A display number for one X server a test program starts, claimed so that the server is the
// program's own beyond doubt: no X server's lock file or socket holds the number, and a lock
// file of the test programs' (flock) holds it while the claim lives, so test programs of other
// build trees, of both widths, never pick it meanwhile. Once started, the server proves itself
// the display's by the pid in the X lock file.
#pragma once

#include <sys/types.h>

class DisplayClaim {
public:
  // The test programs' display numbers, tried from a place spread by the process id.
  static constexpr int kFirstNumber = 100;
  static constexpr int kNumbers = 800;

  // Holds no number.
  DisplayClaim() = default;
  // Claims the `attempt`th number of this process's sequence when it is free; held() says.
  explicit DisplayClaim(int attempt);
  ~DisplayClaim();
  DisplayClaim(DisplayClaim&& other) noexcept;
  DisplayClaim& operator=(DisplayClaim&& other) noexcept;

  bool held() const { return fd_ >= 0; }
  int number() const { return number_; }
  // Whether the display's X lock file names `server`: it, and no other program's server, serves
  // the number.
  bool servedBy(pid_t server) const;

private:
  int number_ = -1;
  // Closed on exec, so that no program the test starts holds the claim past it. A server that
  // outlives the claim for a moment (it ends with its program) still holds its X lock, which
  // keeps the number from being claimed.
  int fd_ = -1;
};
