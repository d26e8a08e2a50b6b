// The pipe is filled through its write end made non-blocking for the filling only.
#include "tests/support/full_output.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>

namespace {

// The standard output's buffer while and after a scope: a buffer handed over resets the stream,
// so a new mode holds at once (without one, a stream already written keeps its old mode).
char output_buffer[BUFSIZ];

void set_blocking(int fd, bool blocking) {
  const int flags = fcntl(fd, F_GETFL);
  fcntl(fd, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK);
}

enum class WriterSeen { kNone, kWaiting, kUnknown };

// The write calls of this build's system call numbering.
#if defined(__x86_64__)
constexpr long kWriteCalls[] = {1, 20};  // write, writev
#elif defined(__i386__)
constexpr long kWriteCalls[] = {4, 146};
#endif

// Whether the thread sits in a write to the descriptor: the kernel shows a thread's current call,
// its number and first argument, in /proc/self/task/<tid>/syscall.
WriterSeen writer_waiting(pid_t thread, int fd) {
  const std::string path = "/proc/self/task/" + std::to_string(thread) + "/syscall";
  FILE* file = std::fopen(path.c_str(), "r");
  if (!file) return WriterSeen::kUnknown;
  // "running" while it runs outside a call, else the call's number and arguments.
  char call[32] = {};
  unsigned long first = 0;
  const int read = std::fscanf(file, "%31s %lx", call, &first);
  std::fclose(file);
  if (read < 1) return WriterSeen::kUnknown;
  const long number = std::strtol(call, nullptr, 10);
  const bool writes = read == 2 && first == static_cast<unsigned long>(fd) &&
                      std::find(std::begin(kWriteCalls), std::end(kWriteCalls), number) !=
                          std::end(kWriteCalls);
  return writes ? WriterSeen::kWaiting : WriterSeen::kNone;
}

}  // namespace

FullOutput::FullOutput(int stream, std::chrono::seconds waits)
    : stream_(stream),
      file_(stream == STDERR_FILENO ? stderr : stdout),
      owner_(static_cast<pid_t>(syscall(SYS_gettid))),
      waits_(waits) {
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
  // The scope's own thread seen waiting in a write to the stream is stuck, however long its work
  // takes on a busy or slowed machine; only where the kernel does not show its call does the
  // watch go by time. Other threads (one that tells the audio thread's errors) may wait there.
  const auto since = std::chrono::steady_clock::now();
  for (;;) {
    if (ended_.wait_for(lock, std::chrono::milliseconds(5), [this] { return done_; })) return;
    const WriterSeen seen = writer_waiting(owner_, stream_);
    if (seen == WriterSeen::kWaiting) break;
    // Past ten times as long the watch gives up looking, so that a wait it missed fails the test
    // rather than hanging it.
    const auto waited = std::chrono::steady_clock::now() - since;
    if (waited >= (seen == WriterSeen::kUnknown ? waits_ : 10 * waits_)) break;
  }
  stuck_ = true;
  while (!ended_.wait_for(lock, std::chrono::milliseconds(10), [this] { return done_; }))
    readAvailable(nullptr);
}
