// The pipe is filled through its write end made non-blocking for the filling only.
#include "tests/vst/full_standard_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace {

void set_blocking(int fd, bool blocking) {
  const int flags = fcntl(fd, F_GETFL);
  fcntl(fd, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK);
}

}  // namespace

FullStandardOutput::FullStandardOutput(std::chrono::seconds waits) : waits_(waits) {
  std::fflush(stdout);
  if (pipe(pipe_) != 0) return;
  set_blocking(pipe_[0], false);
  set_blocking(pipe_[1], false);
  const char filler[4096] = {};
  for (ssize_t n; (n = write(pipe_[1], filler, sizeof filler)) > 0;) filling_ += n;
  set_blocking(pipe_[1], true);
  saved_ = dup(STDOUT_FILENO);
  dup2(pipe_[1], STDOUT_FILENO);
  // Line by line, as a host that logs so: the first line written waits.
  std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
  watch_ = std::thread([this] { watch(); });
}

FullStandardOutput::~FullStandardOutput() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    done_ = true;
  }
  ended_.notify_all();
  if (watch_.joinable()) watch_.join();
  if (saved_ < 0) return;
  // Room for what the program's own buffer still holds, then the output back.
  readAvailable(nullptr);
  std::fflush(stdout);
  dup2(saved_, STDOUT_FILENO);
  std::setvbuf(stdout, nullptr, isatty(STDOUT_FILENO) ? _IOLBF : _IOFBF, BUFSIZ);
  for (int fd : {saved_, pipe_[0], pipe_[1]}) close(fd);
}

void FullStandardOutput::readAvailable(std::string* kept) {
  char buffer[4096];
  for (ssize_t n; (n = read(pipe_[0], buffer, sizeof buffer)) > 0;) {
    const size_t skipped = std::min(filling_, static_cast<size_t>(n));
    filling_ -= skipped;
    if (kept) kept->append(buffer + skipped, static_cast<size_t>(n) - skipped);
  }
}

std::string FullStandardOutput::drain(double seconds) {
  std::string kept;
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  // The watch reads the pipe too once it has fired: one reader at a time.
  const auto read = [&] {
    const std::lock_guard<std::mutex> lock(mutex_);
    readAvailable(&kept);
  };
  do {
    read();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  } while (std::chrono::steady_clock::now() < until);
  read();
  return kept;
}

void FullStandardOutput::watch() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (ended_.wait_for(lock, waits_, [this] { return done_; })) return;
  stuck_ = true;
  while (!ended_.wait_for(lock, std::chrono::milliseconds(10), [this] { return done_; }))
    readAvailable(nullptr);
}
