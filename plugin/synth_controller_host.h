// The controller host: runs the controller script synth_controller on its own idle thread beside
// the host's audio thread, mirrors the engine's parameters, and holds the audio thread out with
// silence and fades (a lock-free handshake) while the script's safe handler, a deferred reset or
// a script's call into the engine runs. Its per-block MIDI and output services live in
// controller_midi.cpp.
#pragma once

#include <lua.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "modular/midi_events.h"
#include "modular/sync_ports.h"
#include "platform/threads.h"
#include "plugin/controller_output.h"
#include "plugin/injected_midi_ring.h"
#include "script/runtime/script_failures.h"
#include "script/synth/old_school_synth_wrapper.h"

class MidiControllerMap;
class ZubDSPInterface;
class ZubGUICommunicationInterface;
class ZubParameterControllerInterface;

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

class SynthControllerHost : public EngineRequestGate {
public:
  static constexpr int kSlotCount = 150;
  static constexpr uint64_t kMaxPieceFrames = 1024;
  static constexpr uint64_t kMaxPieceChannels = 16;

  // Slots of the DSPAtomicSlots table with a meaning of their own.
  enum Slot {
    kProgramSlot = 128,
    kFastLevelSlot = 129,   // and 130
    kPeakSlot = 131,        // and 132
    kActivitySlot = 133,
    kSafeRequestSlot = 134,
    kPlayingSlot = 136,
    kTempoSlot = 137,
    kLoadSlot = 138,
    kLastControllerSlot = 139,
    kPitchBendSlot = 140,
    kPressureSlot = 141,
    kSlowLevelSlot = 142,   // and 143
    kHeldNoteSlot = 144,    // to 149
  };

  // Processing states of the handshake.
  static constexpr uint32_t kIdle = 0;
  static constexpr uint32_t kHeld = 1;
  static constexpr uint32_t kParked = 2;
  static constexpr uint32_t kSafeRequest = 0x2000000;

  // What a script's call into the engine asks of the block that lets it in. A call that rebuilds
  // or resets the graph has the sound faded out before it and in after it; one that only reads
  // it leaves the sound as it stands.
  enum Hold : uint32_t { kNoHold = 0, kQuietHold = 1, kFadedHold = 2 };

  // The timing is not owned; null gives the system clock and sleeps.
  SynthControllerHost(const char* supportPath, const char* environment,
                      ControllerHostTiming* timing = nullptr);
  ~SynthControllerHost() override;
  SynthControllerHost(const SynthControllerHost&) = delete;
  SynthControllerHost& operator=(const SynthControllerHost&) = delete;

  // Created on first use, running "require 'synth_controller'".
  lua_State* luaState();
  // Runs on the new state before its start-up (the plug-in object defines its host's name).
  void setStateStart(std::function<void(lua_State*)> start) { stateStart_ = std::move(start); }
  // Serialises every use of the script state; the plug-in object takes it for its evaluations.
  t_mutex* controllerLock() const { return lock_; }

  // Once: mirrors the engine's parameters, registers the script's libraries, runs
  // callbacks.initialize and starts the idle thread.
  void attach(ZubDSPInterface* engine, ZubParameterControllerInterface* controller,
              ZubGUICommunicationInterface* synthEnd);
  // Resume: activates the host at the rate. Answers 1.
  int setSampleRate(float rate);
  void suspend();

  // One block on the audio thread: no lock, no allocation, no script (unless offline).
  bool process(MidiEventBuffer* events, MidiEventBuffer* outputEvents, float** inputs,
               float** outputs, uint64_t frames, bool realtime, uint64_t inputCount,
               uint64_t outputCount, const HostTimeInfo* timeInfo);
  // A host block of any length as pieces of at most 1024 frames: the events and channel
  // pointers move on by each piece, and a given time info's position by its beats.
  bool processInPieces(MidiEventBuffer& events, float** inputs, float** outputs,
                       uint64_t frames, bool realtime, uint64_t inputCount,
                       uint64_t outputCount, HostTimeInfo* timeInfo, float hostRate);

  void idleTick();
  void idleLoop();

  // The controller script's state text: its length, copied when the buffer holds it (0 when it
  // does not fit or there is none). Without a buffer or capacity only the length.
  uint64_t saveState(void* buffer, uint64_t capacity);
  // False, with the previous state put back, when the script cannot read the bytes. A script
  // stopped by the start-up budget on the way leaves its error in stopped (when given).
  bool restoreState(const void* bytes, uint64_t length, ScriptFailures* stopped = nullptr);
  // What failed while the controller script started (its state, synth_controller, initialize).
  const ScriptFailures& startFailures() const { return startFailures_; }

  void syncParametersToDSP();

  // What the synth library reaches (0-based parameter indices).
  bool getValue(uint64_t index, float& value);
  void setValue(uint64_t index, float value, bool immediate);
  void refresh(uint64_t first, uint64_t last);
  void resetEngine();
  bool inSafeContext() const { return busy_.load() > 0; }
  float slot(int index) const;
  void setSlot(int index, float value);
  uint64_t stateFloatCount() const { return stateFloats_.size(); }
  float stateFloat(uint64_t index) const;
  void setSoftClipping(bool on) { softClipping_.store(on); }
  // Loading a state and a soft reset change the graph, saving one reads all of it: they run with
  // the blocks held out.
  int specialRequest(int code, void* data, uint64_t* size);
  int heldRequest(ZubDSPInterface* engine, int code, void* data, uint64_t* size) override;
  uint64_t parameterCount() const { return parameterCount_; }
  uint64_t hostVisibleCount() const { return hostVisibleCount_; }
  ZubParameterControllerInterface* parameterController() const { return controller_; }
  InjectedMidiRing& injectedMidi() { return *ring_; }
  // Made on the first call, empty and enabled; null when memory cannot be had.
  MidiControllerMap* enableMidiLinks();
  MidiControllerMap* midiLinks() const { return map_.load(); }
  float samplingRate() const { return sampleRate_.load(); }
  double now() const { return timing_->now(); }
  bool active() const { return active_.load(); }

  // Per-block services (controller_midi.cpp).
  void drainInjectedMidi(double blockStart);
  void applyMidiLinks(const MidiEventBuffer& events, uint64_t frames);
  void trackMidiState(const MidiEventBuffer& events, uint64_t frames);
  void softClipAndMeter(float** outputs, uint64_t frames);

private:
  static uint32_t idleThreadEntry(void* host);
  // The script state's one thread at a time also holds for the engine's: a script's call that
  // uses the engine (beside its per-block parameter sync) runs with no block inside it. When no
  // block can start (inside a safe handler, while inactive or parked, on the block thread
  // itself) it runs at once. Otherwise the block that ends next parks the processing state for
  // it, or a suspend takes the state, or the calling thread parks it once blocks have stopped;
  // blocks write silence while it runs. It waits as long as the block in progress lasts and is
  // never dropped.
  template <class Work>
  void withBlocksHeldOut(Hold hold, Work&& work) {
    const bool taken = holdBlocks(hold);
    work();
    if (taken) releaseBlocks(hold);
  }
  bool holdBlocks(Hold hold);
  void releaseBlocks(Hold hold);
  // No block can start until this thread lets one: inside a safe handler, while inactive or
  // parked, or on the block thread itself after its block.
  bool blocksStayOut() const;
  // Pause by pause until `done` holds or no block can start any more: a block ended parked, a
  // suspend took the processing state, or blocks stopped for a while and this thread parked it.
  template <class Done>
  void waitForBlocksOut(Done done);
  // Parks the processing state from this thread when no block has started for `seconds`.
  bool parkWithoutBlocksFor(double seconds);
  // Lets blocks run again from the parked state, the next one fading in.
  void unparkWithFadeIn();
  void unpark();
  void holdOut(MidiEventBuffer* events, float** outputs, uint64_t frames, uint64_t outputCount,
               double blockStart, bool fromTail);
  void keepTail(float** outputs, uint64_t outputCount, uint64_t frames);
  // Values read back from the engine: the block after the request reads them, a few a block,
  // and publishes them; without blocks the calling thread reads them itself.
  void serveParameterReads(uint32_t request);
  void refreshDirectly(uint64_t first, uint64_t last);
  void takeEngineValue(uint64_t index, float value);
  bool runBlock(MidiEventBuffer* events, MidiEventBuffer* outputEvents, float** inputs,
                float** outputs, uint64_t frames, uint64_t inputCount, uint64_t outputCount,
                const HostTimeInfo* timeInfo, double blockStart);
  void fadeOutputs(float** outputs, uint64_t frames, uint64_t outputCount, bool in);
  bool takeProcessingState();
  void runSafeHandler();
  std::string scriptStateText();
  bool callRestore(const void* bytes, uint64_t length, ScriptFailures& failures);
  void initDetectors();
  void storeSlot(int index, float value) { slots_[index].store(value, std::memory_order_relaxed); }

  lua_State* state_ = nullptr;
  ZubDSPInterface* engine_ = nullptr;
  std::atomic<bool> active_{false};
  ZubParameterControllerInterface* controller_ = nullptr;
  uint64_t parameterCount_ = 0;
  uint64_t hostVisibleCount_ = 0;
  std::vector<std::atomic<float>> mirror_;
  std::vector<std::atomic<uint8_t>> dirty_;
  ZubGUICommunicationInterface* synthEnd_ = nullptr;
  std::atomic<uint32_t> processingState_{kIdle};
  std::atomic<uint32_t> requestWord_{0};
  std::atomic<uint32_t> stopWord_{0};
  std::atomic<int32_t> busy_{1};
  std::atomic<float> slots_[kSlotCount];
  std::unique_ptr<InjectedMidiRing> ring_;
  t_thread* idleThread_ = nullptr;
  t_mutex* lock_ = nullptr;
  std::atomic<float> sampleRate_{44100.0f};
  LevelDetector detectors_[4];  // fast 0, fast 1, slow 0, slow 1
  std::atomic<double> lastBlockStart_{0.0};
  std::atomic<bool> deferredReset_{false};
  std::atomic<uint32_t> holdRequest_{kNoHold};
  std::atomic<bool> offlineIdle_{false};
  std::atomic<bool> fadeIn_{true};
  // The last samples of a block that parked without a fade, for the next block to fall from
  // when it finds the blocks still held out (audio thread only).
  float tail_[kMaxPieceChannels] = {};
  bool tailKept_ = false;
  // Parameter reads for the blocks: the range, the request posted and the last one served.
  std::atomic<uint64_t> readFirst_{0};
  std::atomic<uint64_t> readLast_{0};
  std::atomic<uint32_t> readPosted_{0};
  std::atomic<uint32_t> readServed_{0};
  std::vector<std::atomic<float>> published_;
  uint32_t readServing_ = 0;  // audio thread only, with its cursor
  uint64_t readCursor_ = 0;
  MidiEventBuffer injected_{MidiEventBuffer::inlineCapacity};
  std::atomic<MidiControllerMap*> map_{nullptr};
  std::vector<std::atomic<float>> stateFloats_;
  std::atomic<bool> softClipping_{true};
  HostTimeInfo defaultTime_{false, 0.0, 120.0};
  std::string supportPath_;
  std::string environment_;
  ControllerHostTiming* timing_;
  std::function<void(lua_State*)> stateStart_;
  ScriptFailures startFailures_;
};
