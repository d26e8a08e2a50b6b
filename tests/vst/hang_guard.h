// A watch on work that might never return: a script or a call that hangs the host must fail the
// test program, not hang it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "platform/threads.h"

// A bound on how long work may take, stretched as the script budgets are where work runs slower
// (run_slowdown: valgrind, a sanitizer).
inline std::chrono::milliseconds stretched(std::chrono::milliseconds bound) {
  return std::chrono::milliseconds(static_cast<long long>(bound.count() * run_slowdown()));
}

// Ends the test program, failing, when the work in its scope has not ended in time (stretched).
class HangGuard {
 public:
  explicit HangGuard(std::string what, std::chrono::seconds waits = std::chrono::seconds(60))
      : what_(std::move(what)),
        waits_(std::chrono::duration_cast<std::chrono::seconds>(stretched(waits))),
        watch_([this] { watch(); }) {}
  ~HangGuard() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    ended_.notify_all();
    watch_.join();
  }
  HangGuard(const HangGuard&) = delete;
  HangGuard& operator=(const HangGuard&) = delete;

 private:
  void watch() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (ended_.wait_for(lock, waits_, [this] { return done_; })) return;
    // Standard error may be captured by the test: the verdict goes to standard output.
    std::printf("FAILED: %s did not return within %lld s: the host would hang\n", what_.c_str(),
                static_cast<long long>(waits_.count()));
    std::fflush(stdout);
    std::_Exit(1);
  }

  std::string what_;
  std::chrono::seconds waits_;
  std::mutex mutex_;
  std::condition_variable ended_;
  bool done_ = false;
  std::thread watch_;
};
