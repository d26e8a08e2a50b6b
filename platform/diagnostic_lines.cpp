// The ring is a bounded queue of many posters and one reader: a poster claims the next slot by
// moving the head on (none is claimed while the ring is full), copies its text in and marks the
// slot with its place; the writer takes marked slots in order and frees them by moving the tail.
#include "platform/diagnostic_lines.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstring>

#include "platform/threads.h"

namespace {

constexpr uint32_t kSlots = 256;
constexpr int kWriterPauseMs = 10;

struct Slot {
  std::atomic<uint32_t> filled{0};  // the claimed place + 1, once the text is in
  int stream = kDiagnosticOutput;
  uint32_t length = 0;
  char text[kDiagnosticLineLength] = {};
};

struct Ring {
  Slot slots[kSlots];
  std::atomic<uint32_t> head{0};
  std::atomic<uint32_t> tail{0};
  std::atomic<uint64_t> dropped{0};
};

Ring ring;

void post(const char* text, size_t length, int stream) {
  uint32_t place = ring.head.load(std::memory_order_relaxed);
  do {
    if (place - ring.tail.load(std::memory_order_acquire) >= kSlots) {
      ring.dropped.fetch_add(1, std::memory_order_relaxed);
      return;
    }
  } while (!ring.head.compare_exchange_weak(place, place + 1, std::memory_order_relaxed));
  Slot& slot = ring.slots[place % kSlots];
  slot.stream = stream;
  slot.length = static_cast<uint32_t>(std::min<size_t>(length, kDiagnosticLineLength));
  std::memcpy(slot.text, text, slot.length);
  slot.filled.store(place + 1, std::memory_order_release);
}

enum class Output { kTakes, kFull, kGone };

// Whether the stream takes a line now. A pipe that polls writable has a free page, so a line
// (far shorter) goes in whole without waiting.
Output stream_state(int stream) {
  pollfd out{stream, POLLOUT, 0};
  if (poll(&out, 1, 0) <= 0) return Output::kFull;
  if (out.revents & (POLLERR | POLLHUP | POLLNVAL)) return Output::kGone;
  return out.revents & POLLOUT ? Output::kTakes : Output::kFull;
}

// Writes out the marked lines in order while their streams take them; a line for a stream that
// is gone is let go unwritten.
void drain() {
  for (uint32_t place = ring.tail.load(std::memory_order_relaxed);; ++place) {
    Slot& slot = ring.slots[place % kSlots];
    if (slot.filled.load(std::memory_order_acquire) != place + 1) return;
    const Output output = stream_state(slot.stream);
    if (output == Output::kFull) return;
    if (output == Output::kTakes && write(slot.stream, slot.text, slot.length) < 0) return;
    ring.tail.store(place + 1, std::memory_order_release);
  }
}

class Writer {
public:
  Writer() : thread_(thread_start(run, this)) {}
  ~Writer() {
    stop_.store(true, std::memory_order_release);
    thread_stop(thread_);
  }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

private:
  static uint32_t run(void* self) {
    const Writer& writer = *static_cast<Writer*>(self);
    while (!writer.stop_.load(std::memory_order_acquire)) {
      drain();
      sleep_ms(kWriterPauseMs);
    }
    drain();
    return 0;
  }

  std::atomic<bool> stop_{false};
  t_thread* thread_;
};

}  // namespace

void diagnostic_lines_start() { static Writer writer; }

void diagnostic_line(const char* text, int stream) { post(text, std::strlen(text), stream); }

void diagnostic_line_number(const char* text, int number, const char* tail) {
  char line[kDiagnosticLineLength];
  char* const end = line + sizeof line;
  char* at = std::copy_n(text, std::min(std::strlen(text), sizeof line), line);
  at = std::to_chars(at, end, number).ptr;
  at = std::copy_n(tail, std::min(std::strlen(tail), static_cast<size_t>(end - at)), at);
  post(line, static_cast<size_t>(at - line), kDiagnosticOutput);
}

uint64_t diagnostic_lines_dropped() { return ring.dropped.load(std::memory_order_relaxed); }
