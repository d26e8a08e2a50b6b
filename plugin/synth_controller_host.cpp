// The controller host's life, blocks, idle work and state through the script.
#include "plugin/synth_controller_host.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "dsp/ramp.h"
#include "platform/debug_sink.h"
#include "platform/threads.h"
#include "plugin/gui_communication.h"
#include "plugin/midi_controller_map.h"
#include "plugin/parameter_storage.h"
#include "plugin/script_libraries.h"
#include "script/runtime/bootstrap.h"
#include "script/runtime/script_failures.h"
#include "script/runtime/script_pool.h"
#include "script/runtime/script_state.h"
#include "script/synth/script_run_module.h"
#include "script/synth/zub_dsp_interface.h"

namespace {

constexpr int kIdlePauseMs = 2;
constexpr float kFastSeconds = 0.01f;
constexpr float kSlowSeconds = 4.0f;

ControllerHostTiming system_timing;
// The block's event list when the host gives none.
const MidiEventBuffer kNoEvents(0);

// One callback of the script's global table callbacks, with at most one text argument and one
// result; what the result says is copied out before the call returns.
struct CallbackCall {
  const char* name;
  const char* argument = nullptr;
  size_t argumentLength = 0;
  int results = 0;
  bool found = false;
  bool answeredFalse = false;
  std::string* text = nullptr;  // receives a text or number result
  size_t mostTextBytes = SIZE_MAX;
  size_t refusedLength = 0;     // of a text result past mostTextBytes, which is not copied
};

int run_callback(lua_State* state) {
  auto* call = static_cast<CallbackCall*>(lua_touserdata(state, 1));
  if (!push_script_function(state, call->name, "callbacks")) return 0;
  call->found = true;
  int arguments = 0;
  if (call->argument) {
    lua_pushlstring(state, call->argument, call->argumentLength);
    arguments = 1;
  }
  lua_call(state, arguments, call->results);
  if (call->results == 0) return 0;
  call->answeredFalse = lua_type(state, -1) == LUA_TBOOLEAN && !lua_toboolean(state, -1);
  size_t length = 0;
  const char* text = lua_isstring(state, -1) ? lua_tolstring(state, -1, &length) : nullptr;
  if (!call->text || !text) return 0;
  if (length > call->mostTextBytes) {
    call->refusedLength = length;
  } else {
    call->text->assign(text, length);
  }
  return 0;
}

// True when the callback exists and returned without an error; the error's text goes to
// failures when given. It runs under the callback budget (inside a longer one, that one's); a
// stop marks the state, whose callbacks are then not called again.
bool invoke(lua_State* state, CallbackCall& call, ScriptFailures* failures = nullptr) {
  if (script_state_stopped(state)) return false;
  const int top = lua_gettop(state);
  ScriptTimeBudget budget(state, kScriptCallbackBudgetSeconds);
  const bool ran = budget.settle(lua_cpcall(state, run_callback, &call), top) == 0;
  if (!ran && failures) failures->addFromStack(state, -1);
  if (budget.stopped()) mark_script_state_stopped(state, lua_tostring(state, -1));
  lua_settop(state, top);
  return ran && call.found;
}

struct Attachment {
  ZubDSPInterface* engine;
  ZubParameterControllerInterface* controller;
  ZubGUICommunicationInterface* synthEnd;
  EngineRequestGate* gate;
};

void set_registry_pointer(lua_State* state, const char* key, void* pointer) {
  lua_pushlightuserdata(state, pointer);
  lua_setfield(state, LUA_REGISTRYINDEX, key);
}

int register_instances(lua_State* state) {
  const auto* attachment = static_cast<const Attachment*>(lua_touserdata(state, 1));
  set_registry_pointer(state, "ZubDSPInterfaceInstance", attachment->engine);
  set_registry_pointer(state, "ZubParameterControllerInterfaceInstance", attachment->controller);
  set_registry_pointer(state, "ZubGUICommunicationInterfaceInstance", attachment->synthEnd);
  set_registry_pointer(state, kEngineRequestGateKey, attachment->gate);
  return 0;
}

// Between two looks at the stop word, a script runs this many instructions.
constexpr int kClosingCheckInstructions = 10000;

// The controller state's scripts look at the stop word now and then, so that a close stops one
// that runs long; from then on every instruction raises the error again, past every message
// handler, so that no pcall loop or xpcall handler gets past it. Installed once, before any
// other thread runs a script there.
void stop_when_closing(lua_State* state, lua_Debug*) {
  const auto* host = static_cast<const SynthControllerHost*>(get_script_state_owner(state));
  if (!host || !host->closing()) return;
  lua_sethook(state, stop_when_closing, LUA_MASKCOUNT, 1);
  lua_pushliteral(state, "the instance is closing");
  raise_script_stop(state);
}

// The wait for the lock is set aside from the thread's deadline: it is the time of the call that
// holds it (a state load on the host's thread, the idle thread's tick), not of the one that waits.
class ControllerLockScope {
public:
  explicit ControllerLockScope(t_mutex* lock) : lock_(lock) {
    const ScriptCallDeadlineAside waiting;
    mutex_lock(lock_);
  }
  ~ControllerLockScope() { mutex_unlock(lock_); }
  ControllerLockScope(const ControllerLockScope&) = delete;
  ControllerLockScope& operator=(const ControllerLockScope&) = delete;

private:
  t_mutex* lock_;
};

// Waits at most that long, on the system's clock, for the lock; true when it is held.
bool lock_within(t_mutex* lock, double seconds) {
  constexpr int kTryPauseMicroseconds = 1000;
  const double until = clock_seconds() + seconds;
  while (!mutex_try_lock(lock)) {
    if (clock_seconds() >= until) return false;
    sleep_us(kTryPauseMicroseconds);
  }
  return true;
}

}  // namespace

SynthControllerHost::SynthControllerHost(const char* supportPath, const char* environment,
                                         ControllerHostTiming* timing)
    : ring_(std::make_unique<InjectedMidiRing>()),
      supportPath_(supportPath ? supportPath : ""),
      environment_(environment ? environment : ""),
      timing_(timing ? timing : &system_timing),
      handshake_(*timing_) {
  for (int i = 0; i < kSlotCount; ++i) storeSlot(i, i <= kProgramSlot ? -1.0f : 0.0f);
  storeSlot(kTempoSlot, 120.0f);
  initDetectors();
  lock_ = mutex_new();
}

// A script the idle thread runs is stopped at its next look at the stop word, inside the Lua
// library's C functions too, so that a close never waits for a long script (nor for the lock it
// holds).
bool SynthControllerHost::stopIdleThread() {
  handshake_.requestStop();
  timing_->stopping();
  if (!thread_stop(idleThread_)) return false;
  idleThread_ = nullptr;
  return true;
}

// The idle thread ends first. One that still cannot be ended keeps what the host holds (an owner
// that heeded stopIdleThread keeps the host itself, and the rest the thread reaches).
SynthControllerHost::~SynthControllerHost() {
  if (!stopIdleThread()) return;
  if (state_) lua_sethook(state_, nullptr, 0, 0);
  suspend();
  if (state_) unregister_gui_communication(synthEnd_, state_);
  mutex_free(lock_);
  close_script_state(state_);
  if (engine_) engine_->close();
  delete map_.load();
}

lua_State* SynthControllerHost::luaState() {
  if (state_) return state_;
  state_ = new_owned_script_state(this);
  if (!state_) return nullptr;
  lua_sethook(state_, stop_when_closing, LUA_MASKCOUNT, kClosingCheckInstructions);
  if (stateStart_) stateStart_(state_);
  const ScriptTimeBudget budget(state_);
  init_script_state(state_, supportPath_.c_str(), environment_.c_str(), &startFailures_);
  run_script_chunk_noting(state_, "require 'synth_controller'", startFailures_);
  if (budget.stopped()) mark_script_state_stopped(state_, startFailures_.first().c_str());
  return state_;
}

void SynthControllerHost::initDetectors() {
  const float rate = sampleRate_.load();
  detectors_[0].init(rate, kFastSeconds);
  detectors_[1].init(rate, kFastSeconds);
  detectors_[2].init(rate, kSlowSeconds);
  detectors_[3].init(rate, kSlowSeconds);
}

void SynthControllerHost::attach(ZubDSPInterface* engine,
                                 ZubParameterControllerInterface* controller,
                                 ZubGUICommunicationInterface* synthEnd) {
  lua_State* state = luaState();
  engine_ = engine;
  synthEnd_ = synthEnd;
  controller_ = controller;
  hostVisibleCount_ = engine ? engine->getExportedParameterCount() : 0;
  parameterCount_ = engine ? engine->getParameterCount() : 0;
  hostVisibleCount_ = std::min(hostVisibleCount_, parameterCount_);
  mirror_ = std::vector<std::atomic<float>>(parameterCount_);
  dirty_ = std::vector<std::atomic<uint8_t>>(parameterCount_);
  handshake_.prepareReads(parameterCount_);
  {
    ParameterSuppressionGuard quiet(controller);
    for (uint64_t i = 0; i < parameterCount_; ++i) {
      const float value = engine->getParameter(i);
      if (i < hostVisibleCount_ && controller) controller->setParameter(i, value);
      mirror_[i].store(value);
    }
  }
  stateFloats_ = std::vector<std::atomic<float>>(engine ? engine->getStateFloatCount() : 0);
  if (engine) engine->open(sampleRate_.load());
  if (state) {
    Attachment attachment{engine, controller, synthEnd, this};
    call_native_protected(state, register_instances, &attachment);
    register_gui_communication(synthEnd, state, lock_);
    register_synth_library(state, parameterCount_);
    const ScriptTimeBudget budget(state);
    CallbackCall initialize{"initialize"};
    invoke(state, initialize, &startFailures_);
    stopTold_ = script_state_stopped(state);
  }
  idleThread_ = thread_start(idleThreadEntry, this);
}

uint32_t SynthControllerHost::idleThreadEntry(void* host) {
  static_cast<SynthControllerHost*>(host)->idleLoop();
  return 0;
}

int SynthControllerHost::setSampleRate(float rate) {
  if (handshake_.active()) return 1;
  // The host plays on from the last samples it was given, however long it took to resume (an
  // offline render takes no time, a loaded machine any): what sounded there falls away instead
  // of stopping dead, decided by the host's calls alone. A host that ran blocks while the
  // instance was off was given silence, and the fall starts from that rest.
  handshake_.setFallLength(static_cast<uint64_t>(kSampleFallSeconds * rate));
  handshake_.fallFromLastSamples();
  sampleRate_.store(rate);
  initDetectors();
  {
    // The idle thread's script calls use the engine under this lock, held from the tick on so
    // that a resume waits for at most one call of the idle thread besides its own.
    ControllerLockScope locked(lock_);
    idleTickLocked();
    // Every converter call of the values together, not each, within a callback's time.
    const ScriptCallDeadline parameters(kScriptCallbackBudgetSeconds);
    for (uint64_t i = 0; i < parameterCount_; ++i) {
      if (i < hostVisibleCount_ && controller_) mirror_[i].store(controller_->getParameter(i));
      if (engine_) engine_->setParameter(i, mirror_[i].load());
    }
    resetEngineNow(rate);
    handshake_.leaveSafeContext();
  }
  handshake_.activate();
  return 1;
}

// The idle thread may hold the controller lock inside a call that no budget ends: the instance
// goes off without waiting for it beyond a callback's budget, and learn links retired meanwhile
// are reclaimed by the next safe handler instead.
void SynthControllerHost::suspend() {
  if (!handshake_.active()) return;
  const bool taken = handshake_.suspendBlocks();
  handshake_.enterSafeContext();
  // No block can walk the learn links while the state is ours.
  if (MidiControllerMap* map = map_.load();
      map && taken && lock_within(lock_, kScriptCallbackBudgetSeconds)) {
    map->reclaimRetired();
    mutex_unlock(lock_);
  }
  handshake_.giveBackProcessingState();
}

void SynthControllerHost::holdOut(MidiEventBuffer* events, float** outputs, uint64_t frames,
                                  uint64_t outputCount, double blockStart) {
  handshake_.silenceOutputs(outputs, frames, outputCount);
  // The host's events wait for the blocks held out for the idle thread; those of a block while
  // the host has the instance off (a bypass) belong to no block that will play.
  if (!handshake_.active()) events = nullptr;
  for (uint64_t i = 0; events && i < events->size(); ++i) {
    MidiEvent event = events->at(i);
    if (event.time >= frames) continue;
    event.time = 0;
    injected_.append(event);
  }
  drainInjectedMidi(blockStart);
}

bool SynthControllerHost::runBlock(MidiEventBuffer* events, MidiEventBuffer* outputEvents,
                                   float** inputs, float** outputs, uint64_t frames,
                                   uint64_t inputCount, uint64_t outputCount,
                                   const HostTimeInfo* timeInfo, double blockStart) {
  // The converter and the engine's scripts run here: their states take only pool memory.
  ScriptAudioThreadScope audioThread;
  const uint32_t reads = handshake_.readsPosted();
  drainInjectedMidi(blockStart);
  if (injected_.size() > 0) {
    for (uint64_t i = 0; events && i < events->size(); ++i)
      if (events->at(i).time < frames) injected_.append(events->at(i));
    events = &injected_;
  }
  const MidiEventBuffer& blockEvents = events ? *events : kNoEvents;
  {
    // The changes the block applies convert under one deadline of their own: a burst of them (a
    // host automating every parameter at once) sets modules whose own work (a resonator's
    // redesign) a block's share would cut short, and a stop is for good. The graph's scripts keep
    // the block's deadline.
    const ScriptCallDeadlineAside graphScripts;
    const ScriptCallDeadline conversions(kScriptBlockBudgetSeconds, ScriptClock::kThread);
    applyMidiLinks(blockEvents, frames);
    syncParametersToDSP();
  }
  const bool result = engine_ && engine_->process(events, outputEvents, inputs, outputs, frames,
                                                  inputCount, outputCount, timeInfo);
  for (uint64_t i = 0; i < stateFloats_.size(); ++i)
    stateFloats_[i].store(engine_->getStateFloat(i), std::memory_order_relaxed);
  handshake_.serveReads(reads, [this](uint64_t index) { return engine_->getParameter(index); });
  const SafeContextHandshake::BlockEnd end = handshake_.fadeBlock(
      slot(kSafeRequestSlot) == 1.0f, outputs, frames, outputCount);
  trackMidiState(blockEvents, frames);
  storeSlot(kPlayingSlot, timeInfo->playing ? 1.0f : 0.0f);
  storeSlot(kTempoSlot, static_cast<float>(timeInfo->tempo));
  if (injected_.size() > 0) injected_.advance(static_cast<uint32_t>(frames));
  // Metered before the state is given back: a resume that takes it re-initialises the meters.
  softClipAndMeter(outputs, frames);
  handshake_.endBlock(end);
  handshake_.keepTail(end, outputs, outputCount, frames);
  return result;
}

bool SynthControllerHost::process(MidiEventBuffer* events, MidiEventBuffer* outputEvents,
                                  float** inputs, float** outputs, uint64_t frames,
                                  bool realtime, uint64_t inputCount, uint64_t outputCount,
                                  const HostTimeInfo* timeInfo) {
  const double t0 = timing_->now();
  const HostTimeInfo* time = timeInfo ? timeInfo : &defaultTime_;
  bool result = true;
  const ScriptBlockDeadline deadline(static_cast<double>(frames), sampleRate_.load());
  if (!handshake_.beginBlock(t0)) {
    holdOut(events, outputs, frames, outputCount, t0);
  } else {
    result = runBlock(events, outputEvents, inputs, outputs, frames, inputCount, outputCount,
                      time, t0);
    if (!realtime) {
      // The idle thread's work, done here: its own deadline, not the block's.
      const ScriptCallDeadlineAside idleAside;
      handshake_.setOfflineIdle(true);
      idleTick();
      handshake_.setOfflineIdle(false);
    }
  }
  const double spent = timing_->now() - t0;
  if (frames > 0)
    storeSlot(kLoadSlot, static_cast<float>(spent) / static_cast<float>(frames) *
                             sampleRate_.load());
  return result;
}

bool SynthControllerHost::processInPieces(MidiEventBuffer& events, float** inputs,
                                          float** outputs, uint64_t frames, bool realtime,
                                          uint64_t inputCount, uint64_t outputCount,
                                          HostTimeInfo* timeInfo, float hostRate) {
  float* in[kMaxPieceChannels] = {};
  float* out[kMaxPieceChannels] = {};
  inputCount = std::min(inputCount, kMaxPieceChannels);
  outputCount = std::min(outputCount, kMaxPieceChannels);
  for (uint64_t c = 0; inputs && c < inputCount; ++c) in[c] = inputs[c];
  for (uint64_t c = 0; outputs && c < outputCount; ++c) out[c] = outputs[c];
  bool result = true;
  // One deadline for the scripts of the host's whole call, however many pieces it takes.
  const ScriptBlockDeadline deadline(static_cast<double>(frames), sampleRate_.load());
  for (uint64_t done = 0; done < frames;) {
    const uint64_t n = std::min(frames - done, kMaxPieceFrames);
    result = process(&events, nullptr, inputs ? in : nullptr, outputs ? out : nullptr, n, realtime,
                     inputCount, outputCount, timeInfo) && result;
    events.advance(static_cast<uint32_t>(n));
    for (uint64_t c = 0; c < inputCount; ++c)
      if (in[c]) in[c] += n;
    for (uint64_t c = 0; c < outputCount; ++c)
      if (out[c]) out[c] += n;
    if (timeInfo && hostRate > 0.0f)
      timeInfo->position += timeInfo->tempo / 60.0 * (1.0 / hostRate) * static_cast<double>(n);
    done += n;
  }
  return result;
}

void SynthControllerHost::runSafeHandler() {
  handshake_.enterSafeContext();
  slots_[kSafeRequestSlot].exchange(0.0f);
  CallbackCall safe{"safe"};
  safe.results = 1;
  invoke(state_, safe);
  handshake_.leaveSafeContext();
  syncParametersToDSP();
  if (deferredReset_.exchange(false)) resetEngineNow(sampleRate_.load());
  // The audio side is still held out (parked, or taken by a suspend waiting for this lock).
  if (MidiControllerMap* map = map_.load()) map->reclaimRetired();
  handshake_.finishSafeRequest();
}

void SynthControllerHost::releaseBlocks(Hold hold) {
  handshake_.releaseBlocks(hold, slot(kSafeRequestSlot) == 1.0f);
}

void SynthControllerHost::idleTick() {
  if (!state_) return;
  // Inside the idle thread's turn, that one holds.
  const ScriptCallDeadline deadline(kScriptCallbackBudgetSeconds);
  ControllerLockScope locked(lock_);
  idleTickLocked();
}

void SynthControllerHost::idleTickLocked() {
  if (!state_) return;
  CallbackCall idle{"idle"};
  ScriptFailures failures;
  // A tick that fails fails again at the next one: the slot keeps the text once.
  if (!invoke(state_, idle, &failures) && !failures.empty() && !script_state_stopped(state_) &&
      !closing())
    idleErrors_.offer(failures.first().c_str());
  if (slot(kSafeRequestSlot) == 1.0f) handshake_.parkForSafeRequest();
  if (handshake_.parked()) runSafeHandler();
  tellStop();
}

void SynthControllerHost::tellStop() {
  if (stopTold_ || !script_state_stopped(state_)) return;
  stopTold_ = true;
  const std::string error = script_state_stop_error(state_);
  if (stopReport_) {
    stopReport_(error);
  } else {
    debug_output(("Error: " + error + "\n").c_str());
  }
}

void SynthControllerHost::idleLoop() {
  while (!handshake_.stopRequested()) {
    // One deadline for each turn: the editor's messages and the tick together.
    const ScriptCallDeadline deadline(kScriptCallbackBudgetSeconds);
    if (synthEnd_) synthEnd_->receive();
    idleTick();
    if (idleReport_) idleReport_();
    top_up_script_pools();
    timing_->idlePause(kIdlePauseMs);
  }
}

std::string SynthControllerHost::stateText(bool* held) {
  std::string text;
  if (held) *held = false;
  if (!state_) return text;
  ControllerLockScope locked(lock_);
  CallbackCall save{"saveState"};
  save.results = 1;
  save.text = &text;
  save.mostTextBytes = kMostStateTextBytes;
  ScriptFailures failures;
  const bool saved = invoke(state_, save, &failures) && save.refusedLength == 0;
  if (saved && !text.empty()) {
    heldState_ = text;
  } else if (!saved && (save.found || script_state_stopped(state_) || !startFailures_.empty())) {
    // The instance holds its state still: the host's project must not reload with the defaults.
    if (save.found && !script_state_stopped(state_))
      tellSaveFailure(save.refusedLength, failures);
    text = heldState_;
    if (held) *held = true;
  } else {
    text.clear();
  }
  tellStop();
  return text;
}

void SynthControllerHost::tellSaveFailure(size_t refusedLength, const ScriptFailures& failures) {
  const std::string why =
      refusedLength ? "it gave " + std::to_string(refusedLength) + " bytes, more than the " +
                          std::to_string(kMostStateTextBytes) + " a state text may hold"
                    : failures.empty() ? std::string("it failed") : failures.first();
  debug_output(("Error: the controller script's saveState: " + why +
                "; the host saves the last state and every parameter as it set them\n")
                   .c_str());
}

bool SynthControllerHost::callRestore(const void* bytes, uint64_t length,
                                      ScriptFailures& failures) {
  CallbackCall restore{"restoreState"};
  restore.argument = static_cast<const char*>(bytes);
  restore.argumentLength = length;
  restore.results = 1;
  return invoke(state_, restore, &failures) && !restore.answeredFalse;
}

bool SynthControllerHost::restoreState(const void* bytes, uint64_t length,
                                       ScriptFailures* stopped, std::string* refused) {
  if (!bytes || length == 0 || !state_) return false;
  ControllerLockScope locked(lock_);
  // A controller that did not start reads no state: it keeps this one whole, to hand it back at
  // the next save, so that a project saved meanwhile loses nothing.
  if (!startFailures_.empty()) {
    heldState_.assign(static_cast<const char*>(bytes), length);
    return true;
  }
  // A new state gives a stopped script its chance again. One budget for the load and the
  // return to the previous state: a script stopped once is not waited for again.
  clear_script_state_stop(state_);
  stopTold_ = false;
  const ScriptTimeBudget budget(state_);
  ScriptFailures failures;
  const std::string previous = stateText();
  const bool read = callRestore(bytes, length, failures);
  // A restored instance sounds as a new one given the state: nothing it played goes on.
  if (read) {
    heldState_.assign(static_cast<const char*>(bytes), length);
    resetEngine();
  }
  if (!read && refused)
    *refused = failures.empty() ? "the controller script did not take it" : failures.first();
  if (!read && !previous.empty()) callRestore(previous.data(), previous.size(), failures);
  lua_settop(state_, 0);
  // The caller tells of a stop here, with what it means for the instance.
  stopTold_ = budget.stopped();
  if (budget.stopped() && stopped)
    for (const std::string& message : failures.messages()) stopped->add(message);
  return read && !budget.stopped();
}

void SynthControllerHost::syncParametersToDSP() {
  if (!controller_ || !engine_) return;
  for (uint64_t i = 0; i < hostVisibleCount_; ++i) {
    const float value = controller_->getParameter(i);
    if (same_or_nan(value, mirror_[i].load(std::memory_order_relaxed))) continue;
    mirror_[i].store(value, std::memory_order_relaxed);
    engine_->setParameter(i, value);
  }
  for (uint64_t i = hostVisibleCount_; i < parameterCount_; ++i)
    if (dirty_[i].exchange(0)) engine_->setParameter(i, mirror_[i].load());
}

bool SynthControllerHost::getValue(uint64_t index, float& value) {
  if (index < hostVisibleCount_ && controller_) {
    value = controller_->getParameter(index);
    return true;
  }
  if (index >= parameterCount_) return false;
  value = mirror_[index].load();
  return true;
}

void SynthControllerHost::setValue(uint64_t index, float value, bool immediate) {
  if (index >= parameterCount_) return;
  if (index < hostVisibleCount_) {
    if (controller_) controller_->setParameter(index, value);
  } else {
    mirror_[index].store(value);
    dirty_[index].store(handshake_.active() ? 1 : 0);
  }
  if (engine_ && (!handshake_.active() || (immediate && handshake_.inSafeContext())))
    engine_->setParameter(index, value);
}

void SynthControllerHost::takeEngineValue(uint64_t index, float value) {
  if (same_or_nan(value, mirror_[index].load())) return;
  // The storage first: a block that syncs in between sends the engine its own value back.
  if (index < hostVisibleCount_ && controller_) controller_->setParameter(index, value);
  mirror_[index].store(value);
  dirty_[index].store(0);
}

void SynthControllerHost::refreshDirectly(uint64_t first, uint64_t last) {
  syncParametersToDSP();
  if (!engine_) return;
  for (uint64_t i = first; i <= last && i < parameterCount_; ++i)
    takeEngineValue(i, engine_->getParameter(i));
}

// Reading values leaves the sound alone: the blocks read them for the call while they run, and
// only when none can start does this thread read them itself.
void SynthControllerHost::refresh(uint64_t first, uint64_t last) {
  if (handshake_.blocksStayOut() || !engine_) return refreshDirectly(first, last);
  last = std::min(last, parameterCount_ - 1);
  // Nothing to read: values the script set reach the engine with the next block's sync anyway.
  if (first >= parameterCount_ || first > last) return;
  if (handshake_.readByBlocks(first, last)) {
    for (uint64_t i = first; i <= last; ++i) takeEngineValue(i, handshake_.readValue(i));
    return;
  }
  // No block runs now to serve it: read here.
  refreshDirectly(first, last);
  releaseBlocks(SafeContextHandshake::kQuietHold);
}

void SynthControllerHost::resetEngineNow(float rate) {
  if (!engine_) return;
  engine_->reset(rate);
  handshake_.startFromRest();
}

void SynthControllerHost::resetEngine() {
  if (!handshake_.inSafeContext()) {
    // The values just set reach the engine before it starts from rest, as the safe handler's
    // deferred reset has them: none glides towards its value after.
    withBlocksHeldOut(SafeContextHandshake::kFadedHold, [&] {
      {
        // Every converter call of the values together within a callback's time.
        const ScriptCallDeadline parameters(kScriptCallbackBudgetSeconds);
        syncParametersToDSP();
      }
      resetEngineNow(sampleRate_.load());
    });
  } else {
    deferredReset_.store(true);
  }
}

float SynthControllerHost::slot(int index) const {
  return index >= 0 && index < kSlotCount ? slots_[index].load() : 0.0f;
}

void SynthControllerHost::setSlot(int index, float value) {
  if (index < 0 || index >= kSlotCount) return;
  float seen = slots_[index].load();
  while (!slots_[index].compare_exchange_weak(seen, value)) {
  }
}

float SynthControllerHost::stateFloat(uint64_t index) const {
  return index < stateFloats_.size() ? stateFloats_[index].load() : 0.0f;
}

int SynthControllerHost::specialRequest(int code, void* data, uint64_t* size) {
  if (!engine_) return 0;
  if (code == special_request::kLoadState || code == special_request::kSoftReset ||
      code == special_request::kSaveState)
    return heldRequest(engine_, code, data, size);
  return engine_->specialRequest(code, data, size);
}

int SynthControllerHost::heldRequest(ZubDSPInterface* engine, int code, void* data,
                                     uint64_t* size) {
  int answer = -1;
  const Hold hold = code == special_request::kSaveState ? SafeContextHandshake::kQuietHold
                                                       : SafeContextHandshake::kFadedHold;
  withBlocksHeldOut(hold, [&] {
    answer = engine->specialRequest(code, data, size);
    // A state loaded or a soft reset leaves the graph at rest.
    if (code == special_request::kLoadState || code == special_request::kSoftReset)
      handshake_.startFromRest();
  });
  return answer;
}

MidiControllerMap* SynthControllerHost::enableMidiLinks() {
  if (!map_.load()) map_.store(new (std::nothrow) MidiControllerMap);
  return map_.load();
}
