// The counting replacements of malloc, calloc, realloc, free, the aligned allocations and the
// mutex lock calls; each forwards to the C library and counts only on a thread that counts.
#include "tests/support/audio_thread_calls.h"

#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>

#include <atomic>

#include "platform/sanitizers.h"

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* memory, size_t size);
void __libc_free(void* memory);
void* __libc_memalign(size_t alignment, size_t size);
}

// A ThreadSanitizer or AddressSanitizer build keeps the C library's calls: the sanitizer
// intercepts them itself (ThreadSanitizer sees a lock only through its own pthread_mutex_lock,
// AddressSanitizer's heap is not the C library's). Nothing is counted there.
#define KESTREL_COUNTS_CALLS !(KESTREL_THREAD_SANITIZER || KESTREL_ADDRESS_SANITIZER)

namespace {

thread_local bool counting = false;
thread_local std::size_t memory_calls = 0;
thread_local std::size_t lock_calls = 0;

#if KESTREL_COUNTS_CALLS
using MutexCall = int (*)(pthread_mutex_t*);

// The C library's function, found on first use (static initialisers may lock before ours run).
MutexCall real_mutex_call(std::atomic<MutexCall>& cached, const char* name) {
  MutexCall call = cached.load(std::memory_order_acquire);
  if (!call) {
    call = reinterpret_cast<MutexCall>(dlsym(RTLD_NEXT, name));
    cached.store(call, std::memory_order_release);
  }
  return call;
}

std::atomic<MutexCall> real_lock{nullptr};
std::atomic<MutexCall> real_try_lock{nullptr};

void count_memory() {
  if (counting) ++memory_calls;
}

void count_lock() {
  if (counting) ++lock_calls;
}
#endif

}  // namespace

#if KESTREL_COUNTS_CALLS
extern "C" {

void* malloc(size_t size) {
  count_memory();
  return __libc_malloc(size);
}

void* calloc(size_t count, size_t size) {
  count_memory();
  return __libc_calloc(count, size);
}

void* realloc(void* memory, size_t size) {
  count_memory();
  return __libc_realloc(memory, size);
}

void free(void* memory) {
  if (memory) count_memory();
  __libc_free(memory);
}

void* aligned_alloc(size_t alignment, size_t size) {
  count_memory();
  return __libc_memalign(alignment, size);
}

void* memalign(size_t alignment, size_t size) {
  count_memory();
  return __libc_memalign(alignment, size);
}

int posix_memalign(void** memory, size_t alignment, size_t size) {
  count_memory();
  *memory = __libc_memalign(alignment, size);
  return *memory || size == 0 ? 0 : ENOMEM;
}

int pthread_mutex_lock(pthread_mutex_t* mutex) {
  count_lock();
  return real_mutex_call(real_lock, "pthread_mutex_lock")(mutex);
}

int pthread_mutex_trylock(pthread_mutex_t* mutex) {
  count_lock();
  return real_mutex_call(real_try_lock, "pthread_mutex_trylock")(mutex);
}

}  // extern "C"
#endif

AudioThreadCalls::AudioThreadCalls() {
  memory_calls = 0;
  lock_calls = 0;
  counting = true;
}

AudioThreadCalls::~AudioThreadCalls() { counting = false; }

std::size_t AudioThreadCalls::memoryCalls() const { return memory_calls; }

std::size_t AudioThreadCalls::lockCalls() const { return lock_calls; }

bool AudioThreadCalls::counts() { return KESTREL_COUNTS_CALLS; }
