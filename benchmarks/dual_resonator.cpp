// Cost of one dual-resonator voice at the highest mode count (71 modes in each body, the coupled
// topology, so both banks and the coupling pass run), in 256-frame blocks at 44100 Hz; the
// counters give the time per sample and the voices one core sustains in real time.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "modular/module_record.h"
#include "modular/module_tree.h"
#include "modules/modal/zub_resonator.h"

namespace {

constexpr int kBlock = 256;
constexpr double kRate = 44100;

struct Voice {
  ModuleRecord* record = create_zub_resonator("44100 1024 voice");
  std::vector<std::vector<float>> buffers;

  Voice() {
    const int ports = record->input_count + record->output_count;
    buffers.assign(ports, std::vector<float>(1024, 0.0f));
    record->ports = static_cast<float**>(std::calloc(2 * ports, sizeof(float*)));
    for (int i = 0; i < ports; ++i) record->ports[2 * i] = buffers[i].data();
  }
  ~Voice() { module_free(record); }
  void set(int id, int value) {
    t_parameter_message message{};
    message.kind = 1;
    message.parameter_id = id;
    message.value.as_int = value;
    record->set_parameter(record, &message);
  }
};

void run_voice(benchmark::State& state, int topology, int typeA, int typeB) {
  Voice voice;
  voice.set(topology, 1);
  voice.set(typeA, 1);
  voice.set(typeB, 1);
  // Quality 3 gives 71 modes; a quality beyond 3 (127, say) falls back to 31.
  voice.set(45, 3);
  voice.set(245, 3);
  for (int i = 0; i < kBlock; ++i) voice.buffers[0][i] = 1.0f;  // damper held
  voice.buffers[1][0] = 1.0f;                                     // one strike
  voice.record->process(voice.record, kBlock);
  voice.buffers[1][0] = 0.0f;
  for (int i = 0; i < 8; ++i) voice.record->process(voice.record, kBlock);
  for (auto _ : state) {
    voice.record->process(voice.record, kBlock);
    benchmark::DoNotOptimize(voice.buffers[10][kBlock - 1]);
  }
  const double samples = static_cast<double>(state.iterations()) * kBlock;
  state.counters["time_per_sample"] =
      benchmark::Counter(samples, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["realtime_voices"] =
      benchmark::Counter(samples / kRate, benchmark::Counter::kIsRate);
}

void BM_DualResonatorCoupledPlates(benchmark::State& state) { run_voice(state, 313, 55, 255); }
void BM_DualResonatorParallelStrings(benchmark::State& state) { run_voice(state, 312, 50, 250); }
void BM_DualResonatorAloneString(benchmark::State& state) { run_voice(state, 310, 50, 250); }

BENCHMARK(BM_DualResonatorCoupledPlates);
BENCHMARK(BM_DualResonatorParallelStrings);
BENCHMARK(BM_DualResonatorAloneString);

}  // namespace
