// Locks, threads, the clock and the background job behave as the controller host, the script
// states and the brass tuning rely on.
#include "platform/threads.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <memory>

#include "platform/background_job.h"

TEST(Lock, NullLockIsAcceptedEverywhere) {
  mutex_lock(nullptr);
  mutex_unlock(nullptr);
  mutex_free(nullptr);
  EXPECT_FALSE(mutex_try_lock(nullptr));
}

namespace {

struct TryFromOtherThread {
  t_mutex* lock;
  std::atomic<int> answer{-1};
};

uint32_t try_lock_once(void* argument) {
  auto* job = static_cast<TryFromOtherThread*>(argument);
  const bool taken = mutex_try_lock(job->lock);
  if (taken) mutex_unlock(job->lock);
  job->answer = taken ? 1 : 0;
  return 0;
}

int try_from_other_thread(t_mutex* lock) {
  TryFromOtherThread job{lock};
  thread_stop(thread_start(try_lock_once, &job));
  return job.answer;
}

}  // namespace

TEST(Lock, IsReentrantForItsHolderAndRefusedToOthers) {
  t_mutex* lock = mutex_new();
  ASSERT_NE(lock, nullptr);
  EXPECT_EQ(try_from_other_thread(lock), 1);
  mutex_lock(lock);
  EXPECT_TRUE(mutex_try_lock(lock));
  EXPECT_EQ(try_from_other_thread(lock), 0);
  mutex_unlock(lock);
  EXPECT_EQ(try_from_other_thread(lock), 0);  // each success needs its own unlock
  mutex_unlock(lock);
  EXPECT_EQ(try_from_other_thread(lock), 1);
  mutex_free(lock);
}

namespace {

uint32_t quick_job(void* argument) {
  static_cast<std::atomic<bool>*>(argument)->store(true);
  return 7;
}

// A job that never ends, counting its turns.
struct EndlessJob {
  std::atomic<bool> started{false};
  std::atomic<int> turns{0};
};

uint32_t endless_job(void* argument) {
  auto* job = static_cast<EndlessJob*>(argument);
  job->started = true;
  for (;;) {
    ++job->turns;
    sleep_ms(10);
  }
  return 0;
}

// The least thread_stop waits for a thread that does not end (five seconds, less the clock's
// grain): a stop that returns sooner did not wait it out, however busy the machine.
constexpr double kStopWaitFloor = 4.9;

// Far beyond the stop's own waits (five seconds, then one for the cancelled thread), stretched
// where work runs slower: a busy machine does not reach it, a stop that waits on past its own
// waits does.
double stop_wait_ceiling() { return 30 * run_slowdown(); }

}  // namespace

// The quick job ends at once: its stop does not wait out the stop's wait for a thread that
// never ends.
TEST(Thread, StopReturnsAsSoonAsTheThreadEnds) {
  std::atomic<bool> ran{false};
  const double start = clock_seconds();
  thread_stop(thread_start(quick_job, &ran));
  EXPECT_TRUE(ran);
  EXPECT_LT(clock_seconds() - start, kStopWaitFloor);
  thread_stop(nullptr);
}

// The stop waits its five seconds, then ends the thread: it answers that the thread ended, and
// the job's turns no longer grow.
TEST(Thread, StopEndsAThreadThatNeverEndsAfterFiveSeconds) {
  auto job = std::make_unique<EndlessJob>();
  t_thread* thread = thread_start(endless_job, job.get());
  ASSERT_NE(thread, nullptr);
  while (!job->started) sleep_ms(1);
  const double start = clock_seconds();
  const bool ended = thread_stop(thread);
  const double waited = clock_seconds() - start;
  const int turns = job->turns;
  sleep_ms(100);
  EXPECT_TRUE(ended);
  EXPECT_EQ(job->turns, turns) << "the thread runs on after its stop";
  EXPECT_GE(waited, kStopWaitFloor);
  EXPECT_LT(waited, stop_wait_ceiling());
  // A thread the stop left running keeps its job.
  if (!ended) job.release();
}

// The sleep lasts at least its time, however long a busy machine makes it, and no longer than the
// system's steady clock counts around it: the clock counts seconds.
TEST(Clock, MeasuresASleep) {
  const auto steadyBefore = std::chrono::steady_clock::now();
  const double before = clock_seconds();
  sleep_ms(100);
  const double measured = clock_seconds() - before;
  const double steady =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - steadyBefore).count();
  EXPECT_GE(measured, 0.1);
  EXPECT_LE(measured, steady);
}

namespace {

struct CountedJob {
  std::atomic<int> runs{0};
  std::atomic<bool> elsewhere{false};
  pthread_t requester = pthread_self();
};

void count_run(void* argument) {
  auto* job = static_cast<CountedJob*>(argument);
  job->elsewhere = !pthread_equal(pthread_self(), job->requester);
  ++job->runs;
}

bool wait_done(const BackgroundJob& job) {
  for (int i = 0; i < 5000 && !job.done(); ++i) sleep_ms(1);
  return job.done();
}

}  // namespace

TEST(BackgroundJob, ARequestRunsOnceOnItsOwnThreadAndWaitsToBeTaken) {
  CountedJob counted;
  BackgroundJob job(count_run, &counted);
  EXPECT_TRUE(job.idle());
  for (int round = 1; round <= 3; ++round) {
    job.request();
    EXPECT_FALSE(job.idle());
    ASSERT_TRUE(wait_done(job));
    sleep_ms(5);  // a done job is not run again until it is requested
    EXPECT_EQ(counted.runs, round);
    EXPECT_TRUE(counted.elsewhere);
    job.finish();
    EXPECT_TRUE(job.idle());
  }
}

// The requester that waits wakes when the job is done, and at once when none is under way.
TEST(BackgroundJob, ARequesterThatWaitsWakesWhenTheJobIsDone) {
  CountedJob counted;
  BackgroundJob job(count_run, &counted);
  job.wait();
  ASSERT_TRUE(job.request());
  job.wait();
  EXPECT_TRUE(job.done());
  EXPECT_EQ(counted.runs, 1);
  job.wait();
  job.finish();
}

// Without a thread a request is refused: nothing runs, least of all on the requester's thread.
TEST(BackgroundJob, WithoutAThreadARequestIsRefused) {
  CountedJob counted;
  thread_start_fail_next(1);
  BackgroundJob job(count_run, &counted);
  EXPECT_FALSE(job.started());
  EXPECT_FALSE(job.request());
  EXPECT_TRUE(job.idle());
  EXPECT_EQ(counted.runs, 0);
  BackgroundJob next(count_run, &counted);  // only the one start failed
  EXPECT_TRUE(next.started());
}
