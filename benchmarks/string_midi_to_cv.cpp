// Cost of the string MIDI-to-CV module with all six strings sounding, per block of 256 frames at
// 44100 Hz: every block plucks each string once, bends the pitch wheel and keeps the vibrato
// running, so all 42 signals are written. Beside it the dual resonator voice at its defaults.
//
// Measured on the shared 8-core build machine while other builds ran: 10.6 us per block, 41 ns
// per frame for all 42 signals; the dual resonator voice 20 ns per sample in the same run.
#include <benchmark/benchmark.h>

#include "benchmarks/bench_counters.h"
#include "benchmarks/yardstick.h"
#include "modular/class_bridge/standard_module_bridge.h"
#include "modules/strumming/string_midi_to_cv.h"
#include "tests/support/record_rig.h"

namespace {

constexpr int kBlock = 256;
constexpr int kStrings = 6;

void run_string_midi_to_cv(benchmark::State& state) {
  RecordRig rig(StandardModuleBridge<DrevikMidiToCvModule>::create("44100 1024 cv"));
  rig.setPhysical(DrevikMidiToCvModule::kVibratoDepthId, 0.3f);
  MidiEventBuffer& in = rig.inputEvents(1);
  for (int s = 0; s < kStrings; ++s) in.insert(0, static_cast<uint8_t>(0x90 + s), 50 + s * 3, 90);
  in.insert(0, 0xB6, 1, 100);
  in.insert(0, 0xB6, 37, 0);
  rig.process(kBlock);
  in.clear();
  for (int s = 0; s < kStrings; ++s)
    in.insert(static_cast<uint32_t>(10 + 40 * s), 0xB6, static_cast<uint8_t>(30 + s), 100);
  in.insert(128, 0xE6, 0, 80);
  for (auto _ : state) {
    rig.process(kBlock);
    benchmark::DoNotOptimize(rig.output(6 * 7)[kBlock - 1]);
  }
  state.counters["time_per_block"] = time_per_unit(1);
  state.counters["time_per_sample"] = time_per_unit(kBlock);
  report_sounding(state, loudest_of(rig.record()->output_count, kBlock,
                                    [&](int n) { return rig.output(n + 1); }));
}

void run_dual_resonator(benchmark::State& state) { run_dual_resonator_voice(state); }

}  // namespace

BENCHMARK(run_string_midi_to_cv)->Name("DrevikMidiToCv/strings:6");
BENCHMARK(run_dual_resonator)->Name("DualResonator/defaults");
