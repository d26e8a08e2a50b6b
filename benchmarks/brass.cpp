// Cost of one brass voice per sample, beside one dual-resonator voice (a struck string alone at
// quality 3) in the same program, in 256-frame blocks at 44100 Hz: a held note (tongued again
// before its automatic sustain ends), the same note under the live pitch correction, and a note
// changing every block's worth of a bar (so the cross-fades of the previous note's filters and
// lip run half the time).
//
// Measured on the shared 8-core build machine (other builds running), mean of 3 runs; the two
// runs a few minutes apart show how much the load moves them:
//   DualResonator/alone/quality:3    72 /  57 ns per sample (315 / 398 voices per core)
//   Brass/held                      192 / 160 ns per sample (118 / 142)
//   Brass/corrected                 197 / 156 ns per sample (115 / 145)
//   Brass/changing                  270 / 200 ns per sample (84 / 114)
// The second run skips the hole fade's sine once the fade is done and the register taps below
// the overblow note. So one brass voice costs about 2.7 to 2.8 dual-resonator voices.
// The brass sample is a chain of dependent steps (lip, two smooth openings with atan, the flow's
// square roots, the tanh table, 20 to 60 bore taps), none of which vectorises across samples.
// These figures were taken while the held and corrected notes had released and fallen silent
// after their automatic sustain, and the dual-resonator voice had rung out; both are played
// again now, and every row checks that its voice sounds.
#include "modules/wave_guide/brass.h"

#include <benchmark/benchmark.h>

#include "benchmarks/bench_counters.h"
#include "benchmarks/bench_record.h"
#include "benchmarks/yardstick.h"
#include "modules/modal/dual_resonator.h"
#include "modules/modal/zub_resonator.h"
#include "tests/support/record_rig.h"

namespace {

constexpr int kBlock = 256;

void per_sample(benchmark::State& state) {
  state.counters["time_per_sample"] = time_per_unit(kBlock);
  state.counters["voices_per_core"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kBlock / 44100.0, benchmark::Counter::kIsRate);
}

void hold_note(RecordRig& voice, int midi) {
  for (int i = 0; i < kBlock; ++i) {
    voice.input(1)[i] = (midi - 60) / 12.0f;
    voice.input(2)[i] = 0.8f;
    voice.input(3)[i] = 1.0f;
  }
}

// mode 0: held note; 1: with the pitch correction; 2: a new note every 16 blocks. A held note
// is tongued again now and then, as its automatic sustain would end it after a second.
void run_brass(benchmark::State& state, int mode) {
  RecordRig voice(create_brass("44100 1024 voice"));
  if (mode == 1) voice.setInt(kBrassCorrectPitchId, 1);
  hold_note(voice, 60);
  long block = 0;
  for (; block < 40; ++block) voice.process(kBlock);
  for (auto _ : state) {
    ++block;
    if (mode != 2) {
      regate_when_due(voice, 3, block);
    } else if (block % 16 == 0) {
      voice.input(3)[0] = 0.0f;  // a one-frame gap: a legato change of note
      voice.input(1)[1] = ((block / 16) % 2 ? 7 : 0) / 12.0f;
    }
    voice.process(kBlock);
    benchmark::DoNotOptimize(voice.output(1)[kBlock - 1]);
    if (mode == 2) hold_note(voice, (block / 16) % 2 ? 67 : 60);
  }
  per_sample(state);
  report_sounding(state, voice.output(1), kBlock);
}

// A struck string alone at quality 3.
void run_dual_resonator(benchmark::State& state) {
  run_dual_resonator_voice(state, {{dual::kAlone, 1}, {50, 1}, {45, 3}});
}

BENCHMARK(run_dual_resonator)->Name("DualResonator/alone/quality:3");
BENCHMARK_CAPTURE(run_brass, held, 0)->Name("Brass/held");
BENCHMARK_CAPTURE(run_brass, corrected, 1)->Name("Brass/corrected");
BENCHMARK_CAPTURE(run_brass, changing, 2)->Name("Brass/changing");

}  // namespace
