// Cost per sample of a class module's block callback through the bridge: rendered whole, and
// cut at the edges of a gate input that changes every N frames (N = 1 is the worst case).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "modular/classes/standard_module_bridge.h"
#include "modular/module_tree.h"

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

struct Rig {
  ModuleRecord* record = StandardModuleBridge<GainModule>::create("44100 1024 gain");
  std::vector<std::vector<float>> buffers;

  explicit Rig(int split, int edgeSpacing) {
    const int ports = record->input_count + record->output_count;
    buffers.assign(ports, std::vector<float>(kBlock, 0.25f));
    record->ports = static_cast<float**>(std::calloc(2 * ports, sizeof(float*)));
    for (int i = 0; i < ports; ++i) record->ports[2 * i] = buffers[i].data();
    StandardModuleBridge<GainModule>::object(record)->splitInput = split;
    for (int k = 0; k < kBlock; ++k)
      buffers[0][k] = edgeSpacing > 0 && (k / edgeSpacing) % 2 ? 1.0f : 0.0f;
  }
  ~Rig() { module_free(record); }
};

void run(benchmark::State& state, int split, int edgeSpacing) {
  Rig rig(split, edgeSpacing);
  for (auto _ : state) {
    rig.record->process(rig.record, kBlock);
    benchmark::DoNotOptimize(rig.buffers[2].data());
    benchmark::ClobberMemory();
  }
  state.counters["per_sample"] = benchmark::Counter(
      kBlock, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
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
