// One job run on a thread of its own at the request of a thread that must not wait (the audio
// thread): the requester fills the job's inputs while it is idle, requests it, and takes its
// result once it is done. Neither side locks.
#pragma once

#include <atomic>
#include <cstdint>

struct t_thread;

class BackgroundJob {
public:
  using Run = void (*)(void* argument);

  // Starts the thread.
  BackgroundJob(Run run, void* argument);
  // Waits for a running job to end.
  ~BackgroundJob();
  BackgroundJob(const BackgroundJob&) = delete;
  BackgroundJob& operator=(const BackgroundJob&) = delete;

  // Whether the thread could be started; without it no request is taken.
  bool started() const { return thread_ != nullptr; }
  // Neither requested nor holding a result: the requester may write the inputs.
  bool idle() const { return state_.load(std::memory_order_acquire) == kIdle; }
  // From idle: the worker runs the job. False, and nothing runs, without a thread.
  bool request();
  // The job has run: the requester may read its result, then call finish().
  bool done() const { return state_.load(std::memory_order_acquire) == kDone; }
  // Until a requested job is done: the requester waits (at once when none is under way).
  void wait() const;
  void finish() { state_.store(kIdle, std::memory_order_release); }

private:
  enum State { kIdle, kQueued, kRunning, kDone, kStopping };
  static uint32_t loop(void* self);

  Run run_;
  void* argument_;
  std::atomic<int> state_{kIdle};
  t_thread* thread_ = nullptr;
};
