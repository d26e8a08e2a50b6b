// The pipe is filled through its write end made non-blocking for the filling only.
#include "tests/support/full_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace {

// The standard output's buffer while and after a scope: a buffer handed over resets the stream,
// so a new mode holds at once (without one, a stream already written keeps its old mode).
char output_buffer[BUFSIZ];

void set_blocking(int fd, bool blocking) {
  const int flags = fcntl(fd, F_GETFL);
  fcntl(fd, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK);
}

}  // namespace

FullOutput::FullOutput(int stream, std::chrono::seconds waits)
    : stream_(stream), file_(stream == STDERR_FILENO ? stderr : stdout), waits_(waits) {
  std::fflush(file_);
  if (pipe(pipe_) != 0) return;
  set_blocking(pipe_[0], false);
  set_blocking(pipe_[1], false);
  const char filler[4096] = {};
  for (ssize_t n; (n = write(pipe_[1], filler, sizeof filler)) > 0;) filling_ += n;
  set_blocking(pipe_[1], true);
  saved_ = dup(stream_);
  dup2(pipe_[1], stream_);
  // Line by line, as a host that logs so: the first line written waits.
  if (file_ == stdout) std::setvbuf(stdout, output_buffer, _IOLBF, sizeof output_buffer);
  watch_ = std::thread([this] { watch(); });
}

FullOutput::~FullOutput() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    done_ = true;
  }
  ended_.notify_all();
  if (watch_.joinable()) watch_.join();
  if (saved_ < 0) return;
  // Room for what the program's own buffer still holds, then the output back.
  readAvailable(nullptr);
  std::fflush(file_);
  dup2(saved_, stream_);
  if (file_ == stdout)
    std::setvbuf(stdout, output_buffer, isatty(stream_) ? _IOLBF : _IOFBF, sizeof output_buffer);
  for (int fd : {saved_, pipe_[0], pipe_[1]}) close(fd);
}

void FullOutput::readAvailable(std::string* kept) {
  char buffer[4096];
  for (ssize_t n; (n = read(pipe_[0], buffer, sizeof buffer)) > 0;) {
    const size_t skipped = std::min(filling_, static_cast<size_t>(n));
    filling_ -= skipped;
    if (kept) kept->append(buffer + skipped, static_cast<size_t>(n) - skipped);
  }
}

std::string FullOutput::drain(double seconds) {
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

void FullOutput::watch() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (ended_.wait_for(lock, waits_, [this] { return done_; })) return;
  stuck_ = true;
  while (!ended_.wait_for(lock, std::chrono::milliseconds(10), [this] { return done_; }))
    readAvailable(nullptr);
}
