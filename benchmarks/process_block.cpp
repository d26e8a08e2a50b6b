// Cost per sample of a class module's block callback through the bridge: rendered whole, and
// cut at the edges of a gate input that changes every N frames (N = 1 is the worst case).
#include <benchmark/benchmark.h>

#include "benchmarks/bench_counters.h"
#include "modular/class_bridge/standard_module_bridge.h"
#include "tests/support/record_rig.h"

namespace {

constexpr int kBlock = 1024;

// A gain: about the least work a class module does per sample.
class GainModule : public StandardModule {
public:
  static constexpr char typeKey[] = "bench_gain";
  static constexpr int numInputs = 2;  // gate, signal
  static constexpr int numOutputs = 1;

  void process(int frames) override {
    const float* in = inputBuffer(2);
    float* out = outputBuffer(1);
    for (int i = 0; i < frames; ++i) out[i] = 0.5f * in[i];
  }
};

// The gain behind its record, a signal of 0.25 and a gate with an edge every edgeSpacing frames.
struct Gain {
  RecordRig rig{StandardModuleBridge<GainModule>::create("44100 1024 gain"), kBlock};

  Gain(int split, int edgeSpacing) {
    StandardModuleBridge<GainModule>::object(rig.record())->splitInput = split;
    for (int k = 0; k < kBlock; ++k) {
      rig.input(1)[k] = edgeSpacing > 0 && (k / edgeSpacing) % 2 ? 1.0f : 0.0f;
      rig.input(2)[k] = 0.25f;
    }
  }
};

void run(benchmark::State& state, int split, int edgeSpacing) {
  Gain gain(split, edgeSpacing);
  for (auto _ : state) {
    gain.rig.process(kBlock);
    benchmark::DoNotOptimize(gain.rig.output(1));
    benchmark::ClobberMemory();
  }
  state.counters["per_sample"] = time_per_unit(kBlock);
  report_sounding(state, gain.rig.output(1), kBlock);
}

void process_block_whole(benchmark::State& state) { run(state, 0, 0); }
void process_block_split_constant_gate(benchmark::State& state) { run(state, 1, 0); }
void process_block_split_edges(benchmark::State& state) {
  run(state, 1, static_cast<int>(state.range(0)));
}

}  // namespace

BENCHMARK(process_block_whole);
BENCHMARK(process_block_split_constant_gate);
BENCHMARK(process_block_split_edges)->Arg(256)->Arg(16)->Arg(1);
