// What the step sequencers cost beside a sound engine: the multi sequencer playing a note on every
// step (slides and swing included) and the control-voltage sequencer gliding between its levels,
// each running on its own clock, against one dual-resonator voice at its default quality, all in
// 256-frame blocks at 44100 Hz; each reports the time per sample.
//
// Measured on an 8-core AMD EPYC while other builds ran (load 5 to 9), ns per sample, the
// sequencer's share of the voice in brackets:
//                                         multi          cv             dual resonator
//   frame by frame, as first written      11.5 (37 %)    13.4 (43 %)    31.0
//   quiet runs at once                     2.5 (12 %)     4.7 (23 %)    20.6
//   outputs held as runs, one reduction    1.33 (6.8 %)   1.34 (6.9 %)  19.5
//   (the same code, load 9)                2.37 (8.1 %)   2.29 (7.8 %)  29.3
//   inputs 2, 3 scanned once a block       1.48-2.09      2.07-2.11     31.2-31.4
//     (load 6 to 8; 4.8 to 6.7 %)
//   before and after the next three rows, the faster of 8 alternated runs (load 3 to 5):
//     before                               1.26 (6.5 %)   1.26 (6.5 %)  19.3
//     aligned vector stores, lane counts,
//     a quiet run and its toggle in one
//     pass, falling toggles without the
//     frame's rule                         0.96 (4.8 %)   1.03 (5.1 %)  20.1
//   the seven output stores alone          0.27 (1.4 %)
// Most frames only count the clock on; they are carried out as runs between the clock's
// toggles, every 46 frames at 120 BPM. What is left is about equal parts: the stores (every
// output written whole at every block, as the engine's buffers may be cleared or shared between
// blocks), the scan of inputs 2 and 3 (512 loads a block) and the toggles (about 20 ns each).
// The stores alone are over 1 % of the voice; the glide writes a new value every frame.
#include <benchmark/benchmark.h>

#include "benchmarks/bench_counters.h"
#include "benchmarks/yardstick.h"
#include "dsp/multiversion.h"
#include "modules/modal/zub_resonator.h"
#include "modules/sequencers/sequencers.h"
#include "tests/support/record_rig.h"

namespace {

constexpr int kBlock = 256;

void time_blocks(benchmark::State& state, RecordRig& rig, int output) {
  ModuleRecord* record = rig.record();
  for (int i = 0; i < 64; ++i) record->process(record, kBlock);
  for (auto _ : state) {
    record->process(record, kBlock);
    benchmark::DoNotOptimize(rig.output(output)[kBlock - 1]);
  }
  state.counters["time_per_sample"] = time_per_unit(kBlock);
  report_sounding(state, rig.output(output), kBlock);
}

void BM_MultiSequencer(benchmark::State& state) {
  RecordRig rig(create_sequencer("44100 1024 seq"));
  for (int n = 0; n < 16; ++n) {
    rig.setInt(kSeqNoteId + n, 48 + 3 * n);
    rig.setInt(kSeqGateId + n, 1);
    rig.setInt(kSeqSlideId + n, n % 4 == 3);
    rig.setInt(kSeqDelayId + n, 8 * (n % 3));
  }
  rig.setInt(kSeqSwingId, 40);
  rig.setInt(kSeqPlayId, 1);
  time_blocks(state, rig, 5);
}

void BM_ControlVoltageSequencer(benchmark::State& state) {
  RecordRig rig(create_sequencer_cv("44100 1024 seq"));
  for (int n = 0; n < 16; ++n) rig.setInt(kSeqLevelId + n, 8 * n);
  rig.setInt(kSeqSmoothId, 1);
  rig.setInt(kSeqPlayModeId, kSeqPendulum);
  rig.setInt(kSeqPlayId, 1);
  time_blocks(state, rig, 4);
}

// The least any record with the multi sequencer's seven outputs pays: each output buffer written
// whole at every block with one value, in whole vectors (also built for AVX2).
KESTREL_ALSO_AVX2
void store_block(float* out, float value) {
  for (int j = 0; j < kBlock; ++j) out[j] = value;
}

void BM_SevenOutputStores(benchmark::State& state) {
  RecordRig rig(create_sequencer("44100 1024 seq"));
  float value = 1.0f;
  for (auto _ : state) {
    for (int k = 1; k <= 7; ++k) store_block(rig.output(k), value);
    value = value == 1.0f ? 0.5f : 1.0f;
    benchmark::DoNotOptimize(rig.output(7)[kBlock - 1]);
  }
  state.counters["time_per_sample"] = time_per_unit(kBlock);
  report_sounding(state, rig.output(7), kBlock);
}

void BM_DualResonatorVoiceDefaultQuality(benchmark::State& state) { run_dual_resonator_voice(state); }

BENCHMARK(BM_MultiSequencer);
BENCHMARK(BM_ControlVoltageSequencer);
BENCHMARK(BM_SevenOutputStores);
BENCHMARK(BM_DualResonatorVoiceDefaultQuality);

}  // namespace
