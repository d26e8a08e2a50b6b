// What the controller host adds to a block: an engine of eight sine voices run directly, and the
// same engine run through SynthControllerHost::process (handshake, parameter mirror, MIDI
// services, meters and soft clipper), 256-frame blocks at 44100 Hz.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "benchmarks/bench_counters.h"
#include "dsp/constants.h"
#include "modular/midi_events.h"
#include "plugin/parameter_storage.h"
#include "plugin/synth_controller_host.h"
#include "script/synth/zub_dsp_interface.h"

namespace {

// Times one block of summed sines in two ways, so the gap between the two rows is the host's
// share. SineVoices writes both channels through the pointer pair of an Outputs, called either by
// the loop itself or by way of a host attached to it and a parameter controller. Each row builds
// its own engine and buffers, so no phase or gain carries over.
constexpr uint64_t kFrames = 256;
constexpr int kVoices = 8;
constexpr float kRate = 44100.0f;

class SineVoices : public ZubDSPInterface {
public:
  // Must equal the length of values_, which the two accessors below index without a bounds check.
  uint64_t getParameterCount() override { return 8; }
  float getParameter(uint64_t index) override { return values_[index]; }
  void setParameter(uint64_t index, float value) override { values_[index] = value; }
  bool process(MidiEventBuffer*, MidiEventBuffer*, float**, float** outputs, uint64_t frames,
               uint64_t, uint64_t, const HostTimeInfo*) override {
    for (uint64_t i = 0; i < frames; ++i) {
      float sample = 0.0f;
      for (int v = 0; v < kVoices; ++v) {
        phases_[v] += 0.01f * (v + 1);
        // One subtraction is enough, since the largest step is 0.08 rad (v = 7), far below a full
        // turn.
        if (phases_[v] > kTwoPiF) phases_[v] -= kTwoPiF;
        sample += 0.1f * std::sin(phases_[v]);
      }
      // Parameter 0 is the gain: at its initial 0.5 the eight voices peak at no more than 8 * 0.1
      // * 0.5 = 0.4, and at 0 the output is silent.
      outputs[0][i] = sample * values_[0];
      outputs[1][i] = sample * values_[0];
    }
    return true;
  }

private:
  float values_[8] = {0.5f};
  float phases_[kVoices] = {};
};

struct Outputs {
  std::vector<float> left = std::vector<float>(kFrames);
  std::vector<float> right = std::vector<float>(kFrames);
  // Declared after the vectors because members initialise in order; a copied Outputs would still
  // point at the original's buffers.
  float* pointers[2] = {left.data(), right.data()};
};

void BM_EngineDirect(benchmark::State& state) {
  SineVoices engine;
  Outputs out;
  MidiEventBuffer events;
  for (auto _ : state) {
    engine.process(&events, nullptr, nullptr, out.pointers, kFrames, 0, 2, nullptr);
    benchmark::DoNotOptimize(out.left.data());
  }
  report_sounding(state, out.left.data(), kFrames);
}
BENCHMARK(BM_EngineDirect);

void BM_EngineThroughControllerHost(benchmark::State& state) {
  SineVoices engine;
  SimpleParameterStorage storage(engine.getExportedParameterCount());
  ZubVSTParameterController controller(nullptr, &storage, false);
  // No support script: the controller state runs without callbacks.
  SynthControllerHost host(nullptr, nullptr);
  // The host is declared last, so it is destroyed before the engine, controller and storage whose
  // addresses were handed over.
  host.attach(&engine, &controller, nullptr);
  host.setSampleRate(kRate);
  Outputs out;
  MidiEventBuffer events;
  for (auto _ : state) {
    host.process(&events, nullptr, nullptr, out.pointers, kFrames, true, 0, 2, nullptr);
    benchmark::DoNotOptimize(out.left.data());
  }
  report_sounding(state, out.left.data(), kFrames);
}
BENCHMARK(BM_EngineThroughControllerHost);

}  // namespace
