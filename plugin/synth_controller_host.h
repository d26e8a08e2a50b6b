// The controller host: runs the controller script synth_controller on its own idle thread beside
// the host's audio thread, mirrors the engine's parameters, and holds the audio thread out with
// silence and fades (the lock-free handshake of safe_context_handshake.h) while the script's safe
// handler, a deferred reset or a script's call into the engine runs. Its per-block MIDI and
// output services live in controller_midi.cpp.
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
#include "plugin/safe_context_handshake.h"
#include "script/runtime/script_failures.h"
#include "script/synth/old_school_synth_wrapper.h"

class MidiControllerMap;
class ZubDSPInterface;
class ZubGUICommunicationInterface;
class ZubParameterControllerInterface;

class SynthControllerHost : public EngineRequestGate {
public:
  static constexpr int kSlotCount = 150;
  static constexpr uint64_t kMaxPieceFrames = 1024;
  static constexpr uint64_t kMaxPieceChannels = SafeContextHandshake::kMaxChannels;
  // The longest state text a saveState may give: far beyond any instrument's settings, and a
  // chunk every host can keep.
  static constexpr size_t kMostStateTextBytes = size_t{64} << 20;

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
  // Told, on the thread that ran it and under the controller lock, of a controller callback
  // (the idle tick, a message, a state save) that the callback budget stopped; the controller's
  // scripts are called no more until a state is loaded. Without one the stop is only printed.
  void setStopReport(std::function<void(const std::string&)> report) {
    stopReport_ = std::move(report);
  }
  // Runs on the idle thread after each tick, outside the controller lock: the owner tells there
  // what the audio thread could only keep, and the idle tick's errors (takeIdleError).
  void setIdleReport(std::function<void()> report) { idleReport_ = std::move(report); }
  // An error the idle tick raised (not a stop, which the stop report tells), kept for the idle
  // report; each text once while it is the last one kept. False while none is held.
  bool takeIdleError(std::string& text) { return idleErrors_.take(text); }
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
  // The tick's work, with the controller lock held.
  void idleTickLocked();
  void idleLoop();
  // Ends the idle thread (at most thread_stop's wait). False when it could not be ended and runs
  // on (in a C call that nothing stops): the host and everything the thread reaches (the engine,
  // the plug-in object) must then stay, never freed. A later call waits for it again; the
  // destructor calls it too.
  bool stopIdleThread();

  // The controller script's state text of one save; empty when there is none. When the script is
  // stopped, did not start, or its saveState fails (an error, its memory cap, a text past
  // kMostStateTextBytes; told on the standard error), `held` is set (when given) and the text is
  // the last one it made or took (a loaded state), empty when there was none.
  std::string stateText(bool* held = nullptr);
  // False, with the previous state put back, when the script cannot read the bytes; a script that
  // did not start takes them unread, as the text it holds. A script
  // stopped by the start-up budget on the way leaves its error in stopped (when given).
  // A refused state leaves the controller script's reason in `refused` (when given).
  bool restoreState(const void* bytes, uint64_t length, ScriptFailures* stopped = nullptr,
                    std::string* refused = nullptr);
  // What failed while the controller script started (its state, synth_controller, initialize).
  const ScriptFailures& startFailures() const { return startFailures_; }

  void syncParametersToDSP();

  // What the synth library reaches (0-based parameter indices).
  bool getValue(uint64_t index, float& value);
  void setValue(uint64_t index, float value, bool immediate);
  void refresh(uint64_t first, uint64_t last);
  void resetEngine();
  bool inSafeContext() const { return handshake_.inSafeContext(); }
  // The instance is closing: a script still running is stopped.
  bool closing() const { return handshake_.stopRequested(); }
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
  bool active() const { return handshake_.active(); }

  // Per-block services (controller_midi.cpp).
  void drainInjectedMidi(double blockStart);
  void applyMidiLinks(const MidiEventBuffer& events, uint64_t frames);
  void trackMidiState(const MidiEventBuffer& events, uint64_t frames);
  void softClipAndMeter(float** outputs, uint64_t frames);

private:
  using Hold = SafeContextHandshake::Hold;

  static uint32_t idleThreadEntry(void* host);
  // Tells of a stop marked on the state once, under the controller lock.
  void tellStop();
  // Tells why a save gave no text of its own (a text of refusedLength bytes, or the failure).
  void tellSaveFailure(size_t refusedLength, const ScriptFailures& failures);
  // The script state's one thread at a time also holds for the engine's: a script's call that
  // uses the engine (beside its per-block parameter sync) runs with no block inside it
  // (SafeContextHandshake::holdBlocks).
  // The wait and the engine's work are the calling script's time: its native tells its budget
  // (count_script_wait).
  template <class Work>
  void withBlocksHeldOut(Hold hold, Work&& work) {
    const bool taken = handshake_.holdBlocks(hold);
    work();
    if (taken) releaseBlocks(hold);
  }
  void releaseBlocks(Hold hold);
  // A held-out block: silence, and its MIDI deferred to the start of the next block that runs.
  void holdOut(MidiEventBuffer* events, float** outputs, uint64_t frames, uint64_t outputCount,
               double blockStart);
  // Values read back from the engine: the blocks read them for the call while they run; without
  // blocks the calling thread reads them itself.
  void refreshDirectly(uint64_t first, uint64_t last);
  void takeEngineValue(uint64_t index, float value);
  bool runBlock(MidiEventBuffer* events, MidiEventBuffer* outputEvents, float** inputs,
                float** outputs, uint64_t frames, uint64_t inputCount, uint64_t outputCount,
                const HostTimeInfo* timeInfo, double blockStart);
  void runSafeHandler();
  // The engine reset to rest at the rate: its next block is its own start (no fade-in).
  void resetEngineNow(float rate);
  bool callRestore(const void* bytes, uint64_t length, ScriptFailures& failures);
  void initDetectors();
  void storeSlot(int index, float value) { slots_[index].store(value, std::memory_order_relaxed); }

  lua_State* state_ = nullptr;
  ZubDSPInterface* engine_ = nullptr;
  ZubParameterControllerInterface* controller_ = nullptr;
  uint64_t parameterCount_ = 0;
  uint64_t hostVisibleCount_ = 0;
  std::vector<std::atomic<float>> mirror_;
  std::vector<std::atomic<uint8_t>> dirty_;
  ZubGUICommunicationInterface* synthEnd_ = nullptr;
  std::atomic<float> slots_[kSlotCount];
  std::unique_ptr<InjectedMidiRing> ring_;
  t_thread* idleThread_ = nullptr;
  t_mutex* lock_ = nullptr;
  std::atomic<float> sampleRate_{44100.0f};
  LevelDetector detectors_[4];  // fast 0, fast 1, slow 0, slow 1
  std::atomic<bool> deferredReset_{false};
  MidiEventBuffer injected_{MidiEventBuffer::inlineCapacity};
  std::atomic<MidiControllerMap*> map_{nullptr};
  std::vector<std::atomic<float>> stateFloats_;
  std::atomic<bool> softClipping_{true};
  HostTimeInfo defaultTime_{false, 0.0, 120.0};
  std::string supportPath_;
  std::string environment_;
  ControllerHostTiming* timing_;
  // Processing state, request, stop and busy words, the active flag, holds, fades and reads.
  SafeContextHandshake handshake_;
  std::function<void(lua_State*)> stateStart_;
  std::function<void(const std::string&)> stopReport_;
  std::function<void()> idleReport_;
  // Whether the stop marked on the state was told (a stop at start-up is told with the start's
  // failures).
  bool stopTold_ = false;
  ScriptFailures startFailures_;
  ScriptErrorSlot idleErrors_;
  // The last state text the controller script made or took, under the controller lock.
  std::string heldState_;
};
