// POSIX form of the lock and thread helpers.
#include "platform/threads.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "platform/sanitizers.h"

#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#define KESTREL_HAS_VALGRIND_H 1
#endif

namespace {

// Valgrind's memcheck runs script work about 70 times slower than natively (a test's 65535
// calls: 12 ms natively, 0.8 s there), more on a busy machine. At twenty a script fits there that
// natively takes under a quarter of its budget (that test: a hundredth); an endless one costs its
// test twenty budgets.
constexpr double kValgrindSlowdown = 20.0;
// The address sanitizer (with the undefined-behaviour checks of the fuzz build) costs about two
// times. No more: a fuzzed input may meet several budgets in turn (a wait, an endless loop), and
// each must still end well inside the fuzzer's own 25 s timeout.
constexpr double kSanitizedSlowdown = 2.0;
// The thread sanitizer watches every memory access and lock: the plug-in's, runtime's and
// editor's tests run five to ten times slower there, so their budgets stretch by the most.
constexpr double kThreadSanitizedSlowdown = 10.0;

#if KESTREL_THREAD_SANITIZER
constexpr double kBuildSlowdown = kThreadSanitizedSlowdown;
#elif KESTREL_ADDRESS_SANITIZER
constexpr double kBuildSlowdown = kSanitizedSlowdown;
#else
constexpr double kBuildSlowdown = 1.0;
#endif

}  // namespace

struct t_mutex {
  pthread_mutex_t mutex;
};

t_mutex* mutex_new() {
  auto* lock = static_cast<t_mutex*>(std::malloc(sizeof(t_mutex)));
  if (!lock) return nullptr;
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
  const int failed = pthread_mutex_init(&lock->mutex, &attributes);
  pthread_mutexattr_destroy(&attributes);
  if (failed) {
    std::free(lock);
    return nullptr;
  }
  return lock;
}

void mutex_free(t_mutex* lock) {
  if (!lock) return;
  pthread_mutex_destroy(&lock->mutex);
  std::free(lock);
}

void mutex_lock(t_mutex* lock) {
  if (lock) pthread_mutex_lock(&lock->mutex);
}

bool mutex_try_lock(t_mutex* lock) {
  return lock && pthread_mutex_trylock(&lock->mutex) == 0;
}

void mutex_unlock(t_mutex* lock) {
  if (lock) pthread_mutex_unlock(&lock->mutex);
}

// The thread's record outlives a forced end: the runner marks it finished under the lock, and
// thread_stop frees it only once the runner can no longer touch it.
struct t_thread {
  pthread_t handle;
  thread_entry entry;
  void* argument;
  pthread_mutex_t lock;
  pthread_cond_t ended;
  // Atomic as well as under the lock: a cancelled thread marks it from its cancellation cleanup,
  // where the thread sanitizer no longer sees the thread's locks (it was cancelled inside a
  // blocking call it intercepts), so the lock alone would look like no order at all there.
  std::atomic<bool> finished;
  // Left running by a stop that gave up: nothing joins it any more.
  bool detached;
};

namespace {

void mark_finished(void* record) {
  auto* thread = static_cast<t_thread*>(record);
  pthread_mutex_lock(&thread->lock);
  thread->finished.store(true, std::memory_order_release);
  pthread_cond_broadcast(&thread->ended);
  pthread_mutex_unlock(&thread->lock);
}

void* run_thread(void* record) {
  auto* thread = static_cast<t_thread*>(record);
  pthread_cleanup_push(mark_finished, thread);
  thread->entry(thread->argument);
  pthread_cleanup_pop(1);
  return nullptr;
}

void release_thread(t_thread* thread) {
  pthread_cond_destroy(&thread->ended);
  pthread_mutex_destroy(&thread->lock);
  delete thread;
}

std::atomic<int> starts_to_fail{0};

bool fails_by_request() {
  int left = starts_to_fail.load(std::memory_order_relaxed);
  while (left > 0 && !starts_to_fail.compare_exchange_weak(left, left - 1)) {
  }
  return left > 0;
}

}  // namespace

void thread_start_fail_next(int count) { starts_to_fail.store(count); }

t_thread* thread_start(thread_entry entry, void* argument) {
  if (fails_by_request()) return nullptr;
  auto* thread = new (std::nothrow) t_thread{};
  if (!thread) return nullptr;
  thread->entry = entry;
  thread->argument = argument;
  pthread_mutex_init(&thread->lock, nullptr);
  // The stop wait runs on the monotonic clock, so a change of the wall clock cannot stretch it.
  pthread_condattr_t attributes;
  pthread_condattr_init(&attributes);
  pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
  pthread_cond_init(&thread->ended, &attributes);
  pthread_condattr_destroy(&attributes);
  if (pthread_create(&thread->handle, nullptr, run_thread, thread) != 0) {
    release_thread(thread);
    return nullptr;
  }
  return thread;
}

namespace {

bool wait_finished(t_thread* thread, int milliseconds) {
  timespec deadline;
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += milliseconds / 1000;
  deadline.tv_nsec += (milliseconds % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  pthread_mutex_lock(&thread->lock);
  int result = 0;
  while (!thread->finished.load(std::memory_order_acquire) && result != ETIMEDOUT)
    result = pthread_cond_timedwait(&thread->ended, &thread->lock, &deadline);
  const bool finished = thread->finished.load(std::memory_order_acquire);
  pthread_mutex_unlock(&thread->lock);
  return finished;
}

}  // namespace

namespace {

// The library that holds a thread's code stays loaded for the process's life once the thread is
// left running: a host that unloads a plug-in library after closing its last instance would
// otherwise pull the code from under it.
void keep_code_loaded(thread_entry entry) {
  Dl_info where;
  if (!dladdr(reinterpret_cast<void*>(entry), &where) || !where.dli_fname) return;
  dlopen(where.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
}

}  // namespace

// A thread still running after the wait is cancelled. POSIX cancellation is the nearest form of
// ending a thread by force: it takes effect at the thread's next cancellation point (a sleep, a
// wait, most blocking calls), and locks the thread holds at that moment stay held. A thread that
// reaches no cancellation point within a further second is detached and its record (and code)
// left to it, so that the caller is never blocked for good; a later stop of the same thread
// waits for it again and releases the record once it has ended.
bool thread_stop(t_thread* thread) {
  if (!thread) return true;
  if (!wait_finished(thread, 5000)) {
    pthread_cancel(thread->handle);
    if (!wait_finished(thread, 1000)) {
      if (!thread->detached) {
        keep_code_loaded(thread->entry);
        pthread_detach(thread->handle);
        thread->detached = true;
      }
      return false;
    }
  }
  if (!thread->detached) pthread_join(thread->handle, nullptr);
  release_thread(thread);
  return true;
}

void sleep_us(int microseconds) {
  if (microseconds <= 0) return;
  timespec duration{microseconds / 1000000, (microseconds % 1000000) * 1000L};
  while (nanosleep(&duration, &duration) == -1 && errno == EINTR) {
  }
}

void sleep_ms(int milliseconds) {
  if (milliseconds > 0) sleep_us(milliseconds * 1000);
}

double run_slowdown() {
#ifdef KESTREL_HAS_VALGRIND_H
  if (RUNNING_ON_VALGRIND) return kValgrindSlowdown;
#endif
  return kBuildSlowdown;
}

namespace {

double seconds_on(clockid_t clock) {
  timespec now;
  clock_gettime(clock, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

}  // namespace

double clock_seconds() { return seconds_on(CLOCK_MONOTONIC); }

double thread_clock_seconds() { return seconds_on(CLOCK_THREAD_CPUTIME_ID); }

namespace {

// The thread's scheduler figures, kept open for its life: a look is one read, no open.
struct ScheduleFile {
  int fd = open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
  ~ScheduleFile() {
    if (fd >= 0) close(fd);
  }
};

}  // namespace

double thread_wait_seconds() {
  thread_local ScheduleFile file;
  // "run wait slices": nanoseconds on a processor, nanoseconds ready but waiting, time slices.
  char text[96];
  const ssize_t got = file.fd >= 0 ? pread(file.fd, text, sizeof text - 1, 0) : -1;
  if (got <= 0) return 0.0;
  text[got] = '\0';
  unsigned long long ran = 0, waited = 0;
  return std::sscanf(text, "%llu %llu", &ran, &waited) == 2 ? static_cast<double>(waited) * 1e-9
                                                             : 0.0;
}
