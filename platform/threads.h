// Locks, threads, sleep and the monotonic clock: the thin layer through which the rest of the
// system reaches the operating system. Every helper but mutex_new accepts a null handle.
#pragma once

#include <cstdint>

struct t_mutex;
struct t_thread;

typedef uint32_t (*thread_entry)(void* argument);

// Re-entrant lock. Null when memory cannot be had; the helpers below accept null.
t_mutex* mutex_new();
void mutex_free(t_mutex* lock);
void mutex_lock(t_mutex* lock);
bool mutex_try_lock(t_mutex* lock);
void mutex_unlock(t_mutex* lock);

// Starts a thread that runs at once; null when it cannot be created.
t_thread* thread_start(thread_entry entry, void* argument);
// For tests of what a caller does when the system has no thread to give: the next `count`
// starts fail.
void thread_start_fail_next(int count);
// Waits at most 5000 ms for the thread to end, then ends it by force, then releases the handle.
// It does not ask the thread to stop: the caller sets its own stop word first. False when the
// thread could not be ended and was left running: what it uses must stay, and the handle too,
// which a later stop waits on again (true, and released, once the thread has ended).
bool thread_stop(t_thread* thread);

void sleep_ms(int milliseconds);
void sleep_us(int microseconds);
// Seconds on a monotonic clock; only differences between two readings mean anything.
double clock_seconds();
// Seconds this thread has run on a processor (not the time the system gave other threads):
// differences only, as clock_seconds.
double thread_clock_seconds();
// Seconds this thread has waited, ready to run, while the system gave its processors to other
// work (0 where the system does not tell): differences only. The clock less this is the time
// the thread itself took, running or waiting on its own account (a sleep, a lock).
double thread_wait_seconds();
// How many times slower than natively this run does its work: 1, except under valgrind (which
// runs our scripts some 70 times slower) or in a build with the address or thread sanitizer.
// Time budgets for work (a script's) stretch by it, so what fits natively fits there too.
double run_slowdown();
