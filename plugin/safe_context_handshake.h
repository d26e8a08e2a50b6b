// The lock-free handshake between a controller host's audio thread and the threads that must use
// the engine with no block inside it: the processing state each block takes and gives back, the
// safe request and the holds of a script's engine call that park it, the fades and the fall from
// the last samples around a held-out stretch, the busy count and the active and stop words, and
// the parameter reads that running blocks serve.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "dsp/sample_fall.h"

// The clock and the waits of a controller host. Tests give their own so that the idle thread
// runs pass by pass on a clock they move.
class ControllerHostTiming {
public:
  virtual ~ControllerHostTiming() = default;
  // Seconds; the clock of block starts and injected MIDI times.
  virtual double now();
  // The wait between two looks at the handshake (a suspend's tries, a script call's wait).
  virtual void pause(int microseconds);
  // The wait between two passes of the idle thread.
  virtual void idlePause(int milliseconds);
  // The stop word is set: an idle pause in progress should end soon.
  virtual void stopping() {}
};

class SafeContextHandshake {
public:
  // The most output channels a held-out block falls from.
  static constexpr uint64_t kMaxChannels = 16;
  // Parameter reads a block serves after its own work: a refresh never costs a block more.
  static constexpr uint64_t kReadsPerBlock = 32;

  // Processing states, and the request word of a safe request.
  static constexpr uint32_t kIdle = 0;
  static constexpr uint32_t kHeld = 1;
  static constexpr uint32_t kParked = 2;
  static constexpr uint32_t kSafeRequest = 0x2000000;

  // What a script's call into the engine asks of the block that lets it in. A call that rebuilds
  // or resets the graph has the sound faded out before it and in after it; one that only reads
  // it leaves the sound as it stands.
  enum Hold : uint32_t { kNoHold = 0, kQuietHold = 1, kFadedHold = 2 };

  // What a block decided at its end: to park the processing state, and whether it faded out.
  struct BlockEnd {
    bool park;
    bool fadedOut;
  };

  // Inactive (the busy count at 1), idle, the engine at rest; the last block start is now.
  explicit SafeContextHandshake(ControllerHostTiming& timing);
  SafeContextHandshake(const SafeContextHandshake&) = delete;
  SafeContextHandshake& operator=(const SafeContextHandshake&) = delete;

  // Audio thread, in block order. A block that cannot take the processing state, or comes while
  // the host is inactive or a safe handler runs, is held out and writes silence with
  // silenceOutputs; one that takes it runs, then fades, ends and keeps its tail once its outputs
  // are final.
  bool beginBlock(double blockStart);
  // Silence, falling to it from the last samples of a block that parked without a fade; the
  // first block that runs again fades in.
  void silenceOutputs(float** outputs, uint64_t frames, uint64_t outputCount);
  // The reads posted before the block's own work began, to be served after it.
  uint32_t readsPosted() const { return readPosted_.load(std::memory_order_acquire); }
  // Publishes a few of the values the request asks for, read by `read` (index to value).
  template <class Read>
  void serveReads(uint32_t request, Read&& read);
  // A safe request or a waiting call parks the processing state at the block's end; a safe
  // request or a faded hold fades the block out (and posts the safe request word); the first
  // block after a held-out stretch fades in (unless the engine started from rest meanwhile), and
  // a fall posted is added after the fade-in.
  BlockEnd fadeBlock(bool safeRequested, float** outputs, uint64_t frames, uint64_t outputCount);
  // Gives the processing state back: parked for the request or the call, otherwise idle.
  void endBlock(const BlockEnd& end);
  // A block that parked without a fade keeps its last samples for a held-out block to fall from;
  // every block keeps them for a fall (fallFromLastSamples).
  void keepTail(const BlockEnd& end, float** outputs, uint64_t outputCount, uint64_t frames);
  // How long the fall below lasts, in frames at the host's rate (set at each resume).
  void setFallLength(uint64_t frames) { fallLength_.store(frames); }
  // The engine was brought to rest (a new instance, a reset, a state loaded): the next block that
  // runs plays as the engine renders it, without the fade-in after a held-out stretch, for a
  // note struck there is the engine's own start and a fade would soften it by as much as the
  // host's call is long. The fall from the last samples is left as it is.
  void startFromRest() { fromRest_.store(true); }
  // The next block that runs falls from the last samples written (a block's, or a held-out
  // stretch's) to what the engine plays then, instead of jumping there: the host plays on from
  // the samples it was last given, whatever time passed meanwhile. A resume asks for it, and so
  // does every release of blocks that fades in (an engine reset, a safe handler): when no block
  // was there to fade out in, the sound before falls away all the same.
  void fallFromLastSamples() { fallFrames_.store(fallLength_.load()); }
  // Offline blocks run the idle work on the block thread, where no block can start.
  void setOfflineIdle(bool on) { offlineIdle_.store(on); }

  // The busy count: above 0 while the host is inactive and while a safe handler runs.
  bool inSafeContext() const { return busy_.load() > 0; }
  void enterSafeContext() { busy_.fetch_add(1); }
  void leaveSafeContext() { busy_.fetch_sub(1); }
  bool active() const { return active_.load(); }
  void activate() { active_.store(true); }
  // A suspend takes the processing state from idle or parked (1001 tries, 5 ms apart; true when
  // taken) and makes the host inactive; it gives the state back as idle when done.
  bool suspendBlocks();
  void giveBackProcessingState();

  // The idle thread's side of a safe request: with no block for half a second it parks the
  // processing state itself and posts the request; once parked the handler runs, and its end
  // lets blocks run again, the next one fading in.
  void parkForSafeRequest();
  bool parked() const { return processingState_.load() == kParked; }
  void finishSafeRequest();
  uint32_t requestWord() const { return requestWord_.load(); }

  // No block can start until this thread lets one: inside a safe handler, while inactive or
  // parked, or on the block thread itself after its block.
  bool blocksStayOut() const;
  // A script's call that uses the engine runs with no block inside it. When no block can start
  // it runs at once (false: nothing to release). Otherwise the block that ends next parks the
  // processing state for it, or a suspend takes the state, or the calling thread parks it once
  // blocks have stopped for 50 ms; blocks write silence meanwhile. True: the blocks are held out
  // until releaseBlocks. It waits as long as the block in progress lasts and is never dropped.
  bool holdBlocks(Hold hold);
  // A safe request made meanwhile keeps the blocks out for its handler, which fades them in. A
  // suspend that took the processing state gives it back itself.
  void releaseBlocks(Hold hold, bool safeRequestPending);

  // Room for the values of `count` parameters read by the blocks.
  void prepareReads(uint64_t count) { published_ = std::vector<std::atomic<float>>(count); }
  // Posts a read of parameters first..last (within the prepared count) and waits for the blocks
  // to serve it: true when they did (the values are readValue's), false when no block runs any
  // more: the request is withdrawn and the blocks are held out until releaseBlocks(kQuietHold).
  bool readByBlocks(uint64_t first, uint64_t last);
  float readValue(uint64_t index) const {
    return published_[index].load(std::memory_order_relaxed);
  }

  // The stop word of the idle thread.
  void requestStop() { stopWord_.exchange(1); }
  bool stopRequested() const { return stopWord_.load() != 0; }

private:
  // Pause by pause until `done` holds or no block can start any more: a block ended parked, a
  // suspend took the processing state, or blocks stopped for a while and this thread parked it.
  template <class Done>
  void waitForBlocksOut(Done done);
  // Active and outside a safe context: the one rule by which blocks may enter the engine.
  bool blocksRun() const;
  // Parks the processing state from this thread when no block has started for `seconds`.
  bool parkWithoutBlocksFor(double seconds);
  // Lets blocks run again from the parked state, the next one fading in.
  void unparkWithFadeIn();
  void unpark();

  ControllerHostTiming& timing_;
  std::atomic<uint32_t> processingState_{kIdle};
  std::atomic<uint32_t> requestWord_{0};
  std::atomic<uint32_t> stopWord_{0};
  std::atomic<int32_t> busy_{1};
  std::atomic<bool> active_{false};
  std::atomic<bool> offlineIdle_{false};
  std::atomic<double> lastBlockStart_;
  std::atomic<uint32_t> holdRequest_{kNoHold};
  std::atomic<bool> fadeIn_{true};
  // A new instance's engine starts from rest.
  std::atomic<bool> fromRest_{true};
  // The last samples of a block that parked without a fade, for the next block to fall from
  // when it finds the blocks still held out (audio thread only).
  float tail_[kMaxChannels] = {};
  bool tailKept_ = false;
  bool fallFromTail_ = false;
  // The last samples written, by a block or a held-out stretch, and the fall a block starts
  // from them (audio thread only, but for the length posted and the length to post).
  float last_[kMaxChannels] = {};
  SampleFall<kMaxChannels> fall_;
  std::atomic<uint64_t> fallFrames_{0};
  std::atomic<uint64_t> fallLength_{0};
  // Parameter reads for the blocks: the range, the request posted and the last one served.
  std::atomic<uint64_t> readFirst_{0};
  std::atomic<uint64_t> readLast_{0};
  std::atomic<uint32_t> readPosted_{0};
  std::atomic<uint32_t> readServed_{0};
  std::vector<std::atomic<float>> published_;
  uint32_t readServing_ = 0;  // audio thread only, with its cursor
  uint64_t readCursor_ = 0;
};

// Reads asked for before the block began (so after its parameter sync), published a few a block.
template <class Read>
void SafeContextHandshake::serveReads(uint32_t request, Read&& read) {
  if (request == readServed_.load(std::memory_order_relaxed)) return;
  if (request != readServing_) {
    readServing_ = request;
    readCursor_ = readFirst_.load(std::memory_order_relaxed);
  }
  const uint64_t last = readLast_.load(std::memory_order_relaxed);
  for (uint64_t n = 0; n < kReadsPerBlock && readCursor_ <= last; ++n, ++readCursor_)
    published_[readCursor_].store(read(readCursor_), std::memory_order_relaxed);
  if (readCursor_ > last) readServed_.store(request, std::memory_order_release);
}
