// The test program's standard output or standard error on a pipe nobody reads, its buffer filled
// first, as a host started with its output piped to a program that stopped reading has it: a
// write there waits for good (the pipe stays blocking), and the stream writes line by line, so
// the first line does. A watch lets the work of the scope go on if it hangs there.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include <unistd.h>

class FullOutput {
public:
  // The stream is STDOUT_FILENO or STDERR_FILENO. Once the thread that made it waits in a write
  // to it (or, where the kernel does not show the thread's call, after `waits`), the watch reads
  // the pipe until the scope ends, so that work stuck in a write returns (and the test can fail,
  // not hang).
  explicit FullOutput(int stream = STDOUT_FILENO,
                      std::chrono::seconds waits = std::chrono::seconds(30));
  // The stream back where it was; what the pipe still holds is dropped.
  ~FullOutput();
  FullOutput(const FullOutput&) = delete;
  FullOutput& operator=(const FullOutput&) = delete;

  // Whether the watch had to read the pipe: something waited on the full output.
  bool stuck() const { return stuck_.load(); }
  // Reads the pipe empty, then what reaches it within `seconds` more, the filling skipped.
  std::string drain(double seconds);

private:
  void watch();
  void readAvailable(std::string* kept);

  int stream_;
  FILE* file_;
  pid_t owner_;
  int pipe_[2] = {-1, -1};
  int saved_ = -1;
  size_t filling_ = 0;
  std::chrono::seconds waits_;
  std::atomic<bool> stuck_{false};
  std::mutex mutex_;
  std::condition_variable ended_;
  bool done_ = false;
  std::thread watch_;
};
