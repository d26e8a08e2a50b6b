// Pieces of the power-of-two delay rings: the quadratic read between three samples behind a
// read position, and the one-pole glide a delay length follows after a change.
#pragma once

// The ring sample `current` samples behind the write position, read at position `read` (the
// whole part of current behind it) and the two before it through `at(index)`: quadratic
// Lagrange weights at F = current + 0.5 - int(current).
template <class Sample>
inline float quadratic_read(Sample at, int read, float current) {
  const float f = current + 0.5f - static_cast<float>(static_cast<int>(current));
  const float c0 = (f - 1) * (f - 2) / 2;
  const float c1 = -f * (f - 2);
  const float c2 = f * (f - 1) / 2;
  return c0 * at(read) + c1 * at(read - 1) + c2 * at(read - 2);
}

inline float quadratic_ring_read(const float* line, int read, int mask, float current) {
  return quadratic_read([=](int index) { return line[index & mask]; }, read, current);
}

// How much of a ring holds what was written since it was last cleared: a clear costs nothing
// however long the ring, and a read further back than the samples written since gives the
// silence a full clear would have left there.
struct ClearMark {
  int written = 0;  // held at the ring's length
  int length = 0;

  void clear() { written = 0; }
  // Every slot holds a sample written since the clear: reads need no check.
  bool whole() const { return written >= length; }
  void wrote() {
    if (written < length) ++written;
  }
  // The sample at `index` of a ring whose newest sample is at `newest`.
  float read(const float* line, int index, int newest, int mask) const {
    const int at = index & mask;
    return ((newest - at) & mask) < written ? line[at] : 0.0f;
  }
};

// The slots of a line that still hold what was there before a clear, from where a pointer
// walking through them stands to the end of the span: each block zeroes only the slots its
// pointer will reach, so a clear costs one block's reach at a time, however long the line.
struct StaleSpan {
  int next = 0;
  int end = 0;

  void start(int from, int to) {
    next = from;
    end = to;
  }
  // Zeroes the next `reach` slots of the span (the pointer's walk over one block).
  void clear_ahead(float* line, int reach) {
    const int to = next + reach < end ? next + reach : end;
    for (int i = next; i < to; ++i) line[i] = 0.0f;
    if (to > next) next = to;
  }
};

// A delay length heading for its target by a one-pole step of factor k (2 pi / fs) for a
// second's worth of samples: within e^-2pi of the change when the count runs out.
struct DelayGlide {
  float current;
  float target;
  float k;
  int count;

  // Starts a glide of `samples` steps; with none the target is taken at once.
  void start(float to, int samples, float factor) {
    target = to;
    k = factor;
    count = samples;
    if (samples <= 0) current = to;
  }
  void jumpTo(float to) {
    current = target = to;
    count = 0;
  }
  // One sample; true when a glide step ran.
  bool advance() {
    if (count > 0) {
      current = target * k - current * (k - 1);
      --count;
      return true;
    }
    current = target;
    return false;
  }
};

// The smallest power of two ring that the sampling-rate rows give: `base` floats up to
// `first_rate`, doubling with every doubling of the rate up to `rows` rows.
inline int ring_length_for_rate(float rate, int base, float first_rate, int rows) {
  int length = base;
  float bound = first_rate;
  for (int row = 1; row < rows && rate > bound; ++row) {
    length *= 2;
    bound *= 2;
  }
  return length;
}

#include <memory>
#include <new>

// A zeroed power-of-two ring owned by its module, sized at creation.
struct DelayRing {
  std::unique_ptr<float[]> data;
  int length = 0;
  int mask = 0;

  // False when the memory is not there (the module is then not created).
  bool allocate(int size) {
    data.reset(new (std::nothrow) float[static_cast<size_t>(size)]());
    length = data ? size : 0;
    mask = length - 1;
    return data != nullptr;
  }
};
