// The controller host's handshake with its audio thread: blocks in and out, holds, parks, fades
// and the parameter reads the blocks serve.
#include "plugin/safe_context_handshake.h"

#include <algorithm>
#include <utility>

#include "platform/threads.h"

namespace {

constexpr int kSuspendAttempts = 1001;
constexpr int kSuspendPauseMicroseconds = 5000;
// Without blocks for this long, the idle thread parks the audio side itself for a safe request.
constexpr double kSafeWithoutBlocksSeconds = 0.5;
// Without blocks for this long, a script's engine call parks the audio side itself: a host that
// stopped calling for blocks must not stall the script for half a second each call.
constexpr double kHoldWithoutBlocksSeconds = 0.05;
// Short, so that a call that reads the graph catches the gap between two blocks.
constexpr int kWaitPauseMicroseconds = 100;

// A fade over the block, in or out.
void fade_outputs(float** outputs, uint64_t frames, uint64_t outputCount, bool in) {
  if (!outputs || frames == 0) return;
  const float length = static_cast<float>(frames);
  for (uint64_t c = 0; c < outputCount; ++c) {
    if (!outputs[c]) continue;
    for (uint64_t j = 0; j < frames; ++j) {
      const float step = static_cast<float>(in ? j : frames - j);
      outputs[c][j] *= step / length;
    }
  }
}

}  // namespace

double ControllerHostTiming::now() { return clock_seconds(); }

void ControllerHostTiming::pause(int microseconds) { sleep_us(microseconds); }

void ControllerHostTiming::idlePause(int milliseconds) { sleep_ms(milliseconds); }

SafeContextHandshake::SafeContextHandshake(ControllerHostTiming& timing)
    : timing_(timing), lastBlockStart_(timing.now()) {}

bool SafeContextHandshake::beginBlock(double blockStart) {
  lastBlockStart_.store(blockStart);
  fallFromTail_ = std::exchange(tailKept_, false);
  uint32_t idle = kIdle;
  if (!processingState_.compare_exchange_strong(idle, kHeld)) return false;
  // Looked at once the state is taken: a suspend takes it before it clears the active flag,
  // so a block that still sees the host active keeps every other thread's engine call out.
  if (blocksRun()) return true;
  giveBackProcessingState();
  return false;
}

bool SafeContextHandshake::blocksRun() const { return active_.load() && busy_.load() == 0; }

void SafeContextHandshake::silenceOutputs(float** outputs, uint64_t frames,
                                          uint64_t outputCount) {
  for (uint64_t c = 0; outputs && c < outputCount; ++c) {
    if (!outputs[c]) continue;
    std::fill(outputs[c], outputs[c] + frames, 0.0f);
    if (fallFromTail_ && c < kMaxChannels) {
      const float step = tail_[c] / static_cast<float>(frames);
      for (uint64_t j = 0; j < frames; ++j) outputs[c][j] = step * static_cast<float>(frames - j);
    }
    if (frames > 0 && c < kMaxChannels) last_[c] = outputs[c][frames - 1];
  }
  fall_.stop();
  fadeIn_.store(true);
}

SafeContextHandshake::BlockEnd SafeContextHandshake::fadeBlock(bool safeRequested,
                                                               float** outputs, uint64_t frames,
                                                               uint64_t outputCount) {
  // Taken, not read: a call that waits owns the park this block makes, and one that stopped
  // waiting (the blocks went out another way) left nothing for a later block to park for.
  const uint32_t hold = holdRequest_.exchange(kNoHold);
  const BlockEnd end{safeRequested || hold != kNoHold, safeRequested || hold == kFadedHold};
  if (safeRequested) requestWord_.exchange(kSafeRequest);
  // The fade-in takes the engine's sound in again after silence; the fall continues what was
  // heard before it.
  const bool fromRest = fromRest_.exchange(false);
  if (fadeIn_.exchange(false) && !fromRest) fade_outputs(outputs, frames, outputCount, true);
  if (const uint64_t fall = fallFrames_.exchange(0)) fall_.start(last_, fall);
  if (outputs) fall_.addTo(outputs, outputCount, frames);
  if (end.fadedOut) fade_outputs(outputs, frames, outputCount, false);
  return end;
}

void SafeContextHandshake::endBlock(const BlockEnd& end) {
  uint32_t held = kHeld;
  processingState_.compare_exchange_strong(held, end.park ? kParked : kIdle);
}

void SafeContextHandshake::keepTail(const BlockEnd& end, float** outputs, uint64_t outputCount,
                                    uint64_t frames) {
  for (uint64_t c = 0; outputs && frames > 0 && c < std::min(outputCount, kMaxChannels); ++c)
    last_[c] = outputs[c] ? outputs[c][frames - 1] : 0.0f;
  if (!end.park || end.fadedOut) return;
  tailKept_ = outputs && frames > 0;
  for (uint64_t c = 0; tailKept_ && c < std::min(outputCount, kMaxChannels); ++c)
    tail_[c] = outputs[c] ? outputs[c][frames - 1] : 0.0f;
}

bool SafeContextHandshake::suspendBlocks() {
  bool taken = false;
  for (int attempt = 0; attempt < kSuspendAttempts && !taken; ++attempt) {
    uint32_t idle = kIdle;
    uint32_t parked = kParked;
    taken = processingState_.compare_exchange_strong(idle, kHeld) ||
            processingState_.compare_exchange_strong(parked, kHeld);
    if (!taken && attempt + 1 < kSuspendAttempts) timing_.pause(kSuspendPauseMicroseconds);
  }
  active_.store(false);
  return taken;
}

void SafeContextHandshake::giveBackProcessingState() {
  uint32_t held = kHeld;
  uint32_t parked = kParked;
  if (!processingState_.compare_exchange_strong(held, kIdle))
    processingState_.compare_exchange_strong(parked, kIdle);
}

void SafeContextHandshake::parkForSafeRequest() {
  if (parkWithoutBlocksFor(kSafeWithoutBlocksSeconds)) requestWord_.exchange(kSafeRequest);
}

void SafeContextHandshake::finishSafeRequest() {
  requestWord_.exchange(0);
  unparkWithFadeIn();
}

bool SafeContextHandshake::parkWithoutBlocksFor(double seconds) {
  uint32_t idle = kIdle;
  return timing_.now() > lastBlockStart_.load() + seconds &&
         processingState_.compare_exchange_strong(idle, kParked);
}

void SafeContextHandshake::unparkWithFadeIn() {
  fadeIn_.store(true);
  fallFromLastSamples();
  unpark();
}

void SafeContextHandshake::unpark() {
  uint32_t parked = kParked;
  processingState_.compare_exchange_strong(parked, kIdle);
}

bool SafeContextHandshake::blocksStayOut() const {
  return !blocksRun() || offlineIdle_.load() || processingState_.load() == kParked;
}

template <class Done>
void SafeContextHandshake::waitForBlocksOut(Done done) {
  while (!done() && processingState_.load() != kParked && active_.load() &&
         !parkWithoutBlocksFor(kHoldWithoutBlocksSeconds))
    timing_.pause(kWaitPauseMicroseconds);
}

bool SafeContextHandshake::holdBlocks(Hold hold) {
  if (blocksStayOut()) return false;
  holdRequest_.store(hold);
  waitForBlocksOut([] { return false; });
  // No block runs now, so none can take the request up after this.
  holdRequest_.store(kNoHold);
  return true;
}

void SafeContextHandshake::releaseBlocks(Hold hold, bool safeRequestPending) {
  if (safeRequestPending) {
    requestWord_.exchange(kSafeRequest);
    return;
  }
  if (hold == kFadedHold) unparkWithFadeIn();
  else unpark();
}

bool SafeContextHandshake::readByBlocks(uint64_t first, uint64_t last) {
  readFirst_.store(first, std::memory_order_relaxed);
  readLast_.store(last, std::memory_order_relaxed);
  const uint32_t request = readPosted_.load() + 1;
  readPosted_.store(request, std::memory_order_release);
  const auto served = [&] { return readServed_.load(std::memory_order_acquire) == request; };
  waitForBlocksOut(served);
  if (served()) return true;
  // No block runs now to serve it: withdrawn.
  readServed_.store(request, std::memory_order_relaxed);
  return false;
}
