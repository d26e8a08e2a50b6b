// The worker waits on the job's state word (a futex on Linux): a request only stores and wakes,
// and so does the end of a job, for a requester that waits.
#include "platform/background_job.h"

#include <cstdint>

#include "platform/threads.h"

BackgroundJob::BackgroundJob(Run run, void* argument) : run_(run), argument_(argument) {
  thread_ = thread_start(loop, this);
}

BackgroundJob::~BackgroundJob() {
  if (!thread_) return;
  state_.store(kStopping, std::memory_order_release);
  state_.notify_all();
  thread_stop(thread_);
}

bool BackgroundJob::request() {
  if (!thread_) return false;
  state_.store(kQueued, std::memory_order_release);
  state_.notify_one();
  return true;
}

void BackgroundJob::wait() const {
  for (int state = state_.load(std::memory_order_acquire); state == kQueued || state == kRunning;
       state = state_.load(std::memory_order_acquire))
    state_.wait(state, std::memory_order_acquire);
}

uint32_t BackgroundJob::loop(void* self) {
  BackgroundJob& job = *static_cast<BackgroundJob*>(self);
  for (;;) {
    int state = job.state_.load(std::memory_order_acquire);
    if (state == kStopping) return 0;
    if (state != kQueued) {
      job.state_.wait(state, std::memory_order_acquire);
      continue;
    }
    if (!job.state_.compare_exchange_strong(state, kRunning, std::memory_order_acq_rel)) continue;
    job.run_(job.argument_);
    // A stop that came while it ran stands.
    int running = kRunning;
    if (job.state_.compare_exchange_strong(running, kDone, std::memory_order_acq_rel))
      job.state_.notify_all();
  }
}
