// The fake engine, the pass-by-pass timing and the attached controller host of the plug-in tests.
#include "tests/plugin/plugin_rig.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "dsp/constants.h"
#include "tests/support/tree_paths.h"

namespace {

// A safety net only: a pass that never comes fails the test instead of hanging it.
constexpr auto kPassTimeout = std::chrono::seconds(20);

// Equal temperament around A4: note 69 gives 440 Hz, 81 gives 880 and 57 gives 220.
double note_frequency(int note) { return 440.0 * std::pow(2.0, (note - 69) / 12.0); }

}  // namespace

bool FakeEngine::prepare(float rate) {
  preparedRate = rate;
  rate_ = rate;
  return true;
}

void FakeEngine::setParameter(uint64_t index, float value) {
  if (index >= kParameters) return;
  values[index] = value;
  // Counts calls, not changes: setting the same value again still adds one, while an index past
  // the table adds nothing.
  ++sets[index];
}

void FakeEngine::reset(float rate) {
  ++resets;
  resetRate = rate;
  rate_ = rate;
  frequency_ = 0.0;
  // At rest, as a real engine's reset leaves it: its next note starts as its first did.
  phase_ = 0.0;
}

// Fills the half-open range [from, to) on both channels. The phase carries on from call to call,
// so a note held over a block's end goes on without a jump.
void FakeEngine::renderTo(float** outputs, uint64_t from, uint64_t to) {
  for (uint64_t i = from; i < to; ++i) {
    float sample = 0.0f;
    if (frequency_ > 0.0) {
      sample = values[0] * static_cast<float>(std::sin(phase_));
      phase_ += 2.0 * kPi * frequency_ / rate_;
    }
    outputs[0][i] = sample;
    outputs[1][i] = sample;
  }
}

// Splits the block at its events: sound up to an event is rendered with the old frequency, then
// the event changes it. In a block of 64 with a note struck at 16 and released at 48, samples 16
// to 47 sound. Events must come in order of time.
bool FakeEngine::process(MidiEventBuffer* inputEvents, MidiEventBuffer*, float**,
                         float** outputs, uint64_t frames, uint64_t, uint64_t,
                         const HostTimeInfo* timeInfo) {
  if (eachBlock) eachBlock();
  // The records have a fixed size, so nothing is allocated during a block; later blocks are still
  // counted. Position -1 marks a block without time info.
  if (blocks < blockFrames.size()) {
    blockFrames[blocks] = frames;
    blockPositions[blocks] = timeInfo ? timeInfo->position : -1.0;
  }
  uint64_t rendered = 0;
  for (uint64_t i = 0; inputEvents && i < inputEvents->size(); ++i) {
    const MidiEvent& event = inputEvents->at(i);
    if (event.time >= frames) continue;
    if (logged_ < kLogSize) log_[logged_++] = {blocks, event};
    if (!outputs) continue;
    const uint64_t at = event.time < frames ? event.time : frames;
    renderTo(outputs, rendered, at);
    rendered = at;
    // One voice: a new note replaces the old one, and a release ends the tone whatever its note
    // number. A note-on with velocity 0 counts as a release.
    if ((event.status & 0xF0) == 0x90 && event.data2 > 0) frequency_ = note_frequency(event.data1);
    if ((event.status & 0xF0) == 0x80 || ((event.status & 0xF0) == 0x90 && event.data2 == 0))
      frequency_ = 0.0;
  }
  if (outputs) renderTo(outputs, rendered, frames);
  // Raised last, so the log and the records above number this block from 0.
  ++blocks;
  return true;
}

int FakeEngine::specialRequest(int code, void* data, uint64_t* size) {
  if (eachRequest) eachRequest();
  lastCode = code;
  lastText = data ? static_cast<const char*>(data) : "(none)";
  lastHadSize = size != nullptr;
  lastSize = size ? *size : 0;
  return code + 1;
}

std::vector<FakeEngine::Received> FakeEngine::received() const {
  return std::vector<Received>(log_.begin(), log_.begin() + logged_);
}

double FakeTiming::now() {
  std::lock_guard<std::mutex> locked(mutex_);
  return clock_;
}

// Does not wake the idle thread, which waits for grants and not for time.
void FakeTiming::advance(double seconds) {
  std::lock_guard<std::mutex> locked(mutex_);
  clock_ += seconds;
}

void FakeTiming::pause(int microseconds) {
  // Runs before the mutex is taken, since callbacks may call now() or advance(), which lock it.
  if (eachPause) eachPause();
  if (stillClock) std::this_thread::yield();
  else advance(microseconds / 1e6);
}

// Arriving here marks the previous pass as finished, so the first arrival counts 1 before any pass
// was granted. After stopping() the wait returns at once, grant or not.
void FakeTiming::idlePause(int milliseconds) {
  std::unique_lock<std::mutex> locked(mutex_);
  ++finished_;
  changed_.notify_all();
  changed_.wait(locked, [this] { return granted_ > 0 || stopping_; });
  if (granted_ > 0) --granted_;
  clock_ += milliseconds / 1000.0;
}

void FakeTiming::stopping() {
  std::lock_guard<std::mutex> locked(mutex_);
  stopping_ = true;
  changed_.notify_all();
}

void FakeTiming::waitForIdleThread() {
  std::unique_lock<std::mutex> locked(mutex_);
  ASSERT_TRUE(changed_.wait_for(locked, kPassTimeout, [this] { return finished_ >= 1; }));
}

// The idle thread must already be waiting here. After attach finished_ is 1, so two passes wait
// for it to reach 3.
void FakeTiming::runIdlePasses(int n) {
  std::unique_lock<std::mutex> locked(mutex_);
  const int target = finished_ + n;
  granted_ += n;
  changed_.notify_all();
  ASSERT_TRUE(changed_.wait_for(locked, kPassTimeout, [&] { return finished_ >= target; }));
}

const char* fixture_support_path() {
  // The fixture support script finds its folder through this variable, also when run by hand.
  setenv("KESTREL_FIXTURES", std::getenv("KESTREL_FIXTURES") ? std::getenv("KESTREL_FIXTURES")
                                                             : KESTREL_TEST_FIXTURES, 1);
  return "$(KESTREL_FIXTURES)/plugin/support.lua";
}

void HostRig::SetUp() {
  for (uint64_t i = 0; i < storage.count(); ++i) storage.automatable[i] = 1;
  controller = std::make_unique<ZubVSTParameterController>(&reports, &storage, false);
  synthEnd = std::make_unique<ZubSimpleGUICommunicationForSynth>(channel);
  // A host keeps a bare pointer to its timing, so an earlier host must go before the timing is
  // replaced.
  host.reset();
  timing = std::make_unique<FakeTiming>();
  host = std::make_unique<SynthControllerHost>(fixture_support_path(), "TEST_ENVIRONMENT=true",
                                               timing.get());
}

// Ends the host while the engine, buffers and derived fixture's members it may use still exist.
void HostRig::TearDown() { host.reset(); }

void HostRig::attach() {
  host->attach(&engine, controller.get(), synthEnd.get());
  timing->waitForIdleThread();
}

LuaValueList HostRig::run(const std::string& chunk) {
  return LuaEvaluator(host->luaState(), host->controllerLock()).evaluate0(chunk);
}

double HostRig::number(const std::string& chunk) {
  const LuaValueList results = run(chunk);
  EXPECT_FALSE(results.error) << chunk;
  // The odd number marks a chunk that returned nothing.
  return results.values.empty() ? -12345.0 : results.values[0].number;
}

bool HostRig::truth(const std::string& chunk) {
  const LuaValueList results = run(chunk);
  EXPECT_FALSE(results.error) << chunk;
  return !results.values.empty() && results.values[0].flag;
}

// Frames may be at most 8192, the size of left and right.
bool HostRig::block(uint64_t frames, bool realtime, const HostTimeInfo* time) {
  float* outputs[2] = {left.data(), right.data()};
  const bool result = host->process(&events, nullptr, nullptr, outputs, frames, realtime, 0, 2, time);
  // Cleared so that queued events reach one block and are not played again.
  events.clear();
  return result;
}
