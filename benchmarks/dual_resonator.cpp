// Cost of one dual-resonator voice at the highest mode count (71 modes in each body, the coupled
// topology, so both banks and the coupling pass run), in 256-frame blocks at 44100 Hz; the
// counters give the time per sample and the voices one core sustains in real time.
#include <benchmark/benchmark.h>

#include "modules/modal/zub_resonator.h"
#include "tests/support/record_rig.h"

namespace {

constexpr int kBlock = 256;
constexpr double kRate = 44100;

void run_voice(benchmark::State& state, int topology, int typeA, int typeB) {
  RecordRig voice(create_zub_resonator("44100 1024 voice"));
  voice.setInt(topology, 1);
  voice.setInt(typeA, 1);
  voice.setInt(typeB, 1);
  // Quality 3 gives 71 modes; a quality beyond 3 (127, say) falls back to 31.
  voice.setInt(45, 3);
  voice.setInt(245, 3);
  for (int i = 0; i < kBlock; ++i) voice.input(1)[i] = 1.0f;  // damper held
  voice.input(2)[0] = 1.0f;                                     // one strike
  voice.process(kBlock);
  voice.input(2)[0] = 0.0f;
  for (int i = 0; i < 8; ++i) voice.process(kBlock);
  for (auto _ : state) {
    voice.process(kBlock);
    benchmark::DoNotOptimize(voice.output(1)[kBlock - 1]);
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
