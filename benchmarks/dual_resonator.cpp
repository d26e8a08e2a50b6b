// Cost of one dual-resonator voice: a alone (string), a and b in parallel (strings) and a coupled
// to b (plates), at quality 0..3, with the mode loops' AVX2 build and with the baseline, in
// 256-frame blocks at 44100 Hz; counters give the time per sample, per mode-sample and the voices
// one core sustains in real time.
//
// Measured on an 8-core AMD EPYC (Zen 2: AVX2, no AVX-512) at about 3.1 GHz while other builds
// ran: the least ns per mode-sample of 20 runs, voices per core at 44.1 kHz in brackets. "sse2
// only" is the loops before the mode bank (an earlier session); "first avx2" the mode bank's
// first AVX2 build, run in turns with the present one; "baseline" and "avx2" the SSE2 and AVX2
// builds now, which look each object up once per type change and pass the coupled topology's two
// banks together.
//   topology  quality  modes    sse2 only   first avx2     baseline         avx2
//   coupled   3        142     2.57 (62)   0.90 (177)   1.41 (114)   0.74 (216)
//   coupled   2        62     3.11 (118)   1.31 (278)   1.72 (212)   1.06 (346)
//   coupled   1        34     4.24 (157)   2.05 (325)   2.35 (284)   1.49 (446)
//   coupled   0        8      8.65 (328)   7.02 (404)   4.88 (581)   4.32 (657)
//   parallel  3        142     1.85 (86)   0.80 (201)   1.23 (130)   0.69 (231)
//   parallel  2        62     2.31 (158)   1.22 (300)   1.49 (246)   0.97 (378)
//   parallel  1        34     3.17 (210)   1.90 (351)   1.99 (334)   1.46 (458)
//   parallel  0        8      7.50 (378)   6.43 (441)   4.54 (624)   4.47 (633)
//   alone     3        71     2.66 (120)   0.94 (338)   1.64 (195)   0.87 (368)
//   alone     2        31     3.31 (221)   1.45 (505)   2.07 (354)   1.27 (576)
//   alone     1        17     4.47 (298)   2.30 (579)   2.88 (464)   1.99 (671)
//   alone     0        4     10.53 (538)   8.01 (708)   7.10 (798)   6.67 (850)
// At low qualities the per-sample work outside the mode loops (25 to 35 ns) dominates.
//
// The modal cores at 50 modes, same machine, beside the lines above in the same runs: the struck
// core 0.75 ns per mode-sample with its AVX2 build (0.99 with SSE2 only, 1.20 before its frames
// were summed side by side), the dual resonator's coupled and alone topologies at quality 3 then
// 0.81 and 0.94; the bowed core 1.45, its friction waiting on each frame's summed output. The
// partner resonator at 70 modes: 2.08 ns per mode-sample with its modes side by side, its AVX2
// build and eight frames summed together (4.9 as first written). Later, in one run at load 20:
// 0.62 with its block under flush-to-zero (a string ringing out had sent its modes' products
// into the denormal range, 1.39 without), whole aligned registers of modes, no right row in
// mono and its pitch knobs read once a block (1.85 before), beside the dual resonator's coupled,
// parallel and alone topologies at quality 3 at 0.85, 0.80 and 1.04.
// With a's pitch modulation moving every sample (the vibrato row), the voice carries each of a's
// modes across each step: alone at quality 3, 3.96 ns per mode-sample against 1.02 held still
// (81 voices per core against 312) with the carry on AVX2 quads, 6.96 when it was a scalar loop;
// two square roots and two divisions per mode are most of it. One run beside other builds.
// All of these were taken with one strike that rang out while it was timed, and with the bowed
// core's bow force back at 0 after the first block; the voices are now struck again as they
// ring out and the bow is held, and every row checks that its voice sounds.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "benchmarks/bench_counters.h"
#include "benchmarks/bench_record.h"
#include "dsp/constants.h"
#include "modules/modal/dual_resonator.h"
#include "modules/modal/mode_bank.h"
#include "modules/modal/multi_mode.h"
#include "modules/modal/mv_resonator.h"
#include "modules/modal/zub_resonator.h"
#include "modular/module_creator.h"
#include "tests/support/record_rig.h"

namespace {

constexpr int kBlock = 256;
constexpr double kRate = 44100;
constexpr int kQualityA = 45, kQualityB = 245;  // parameter ids of quality_a and quality_b

struct Case {
  const char* name;
  int topology, typeA, typeB, bodies;
};

constexpr Case kCases[] = {
    {"Coupled", dual::kCoupled, 55, 255, 2},
    {"Parallel", dual::kParallel, 50, 250, 2},
    {"Alone", dual::kAlone, 50, 250, 1},
};

void excite_and_time(benchmark::State& state, RecordRig& voice, double modes, bool bowed = false);

// vibrato: a's pitch modulation input moves every sample (0.05 octaves), so the voice carries
// a's modes across each step.
void run_voice(benchmark::State& state, Case c, int quality, bool portable, bool vibrato) {
  dual::mode_bank_use_portable(portable);
  RecordRig voice(create_zub_resonator("44100 1024 voice"));
  voice.setInt(c.topology, 1);
  voice.setInt(c.typeA, 1);
  voice.setInt(c.typeB, 1);
  voice.setInt(kQualityA, quality);
  voice.setInt(kQualityB, quality);
  for (int i = 0; i < kBlock; ++i) voice.input(1)[i] = 1.0f;  // damper held
  if (vibrato)
    for (int i = 0; i < kBlock; ++i)
      voice.input(4)[i] = static_cast<float>(0.05 * std::sin(kTwoPi * i / kBlock));
  state.SetLabel(dual::mode_bank_runs_avx2() ? "avx2" : "sse2");
  // Every mode of these objects lies below the highest frequency a mode may have at 261.62 Hz.
  excite_and_time(state, voice, c.bodies * dual::mode_count_for_quality(quality, c.typeA));
  dual::mode_bank_use_portable(false);
}

void count_samples(benchmark::State& state, double modes) {
  const double samples = static_cast<double>(state.iterations()) * kBlock;
  state.counters["time_per_sample"] = time_per_unit(kBlock);
  state.counters["time_per_mode_sample"] = time_per_unit(kBlock * modes);
  state.counters["voices_per_core"] =
      benchmark::Counter(samples / kRate, benchmark::Counter::kIsRate);
}

// Input 2 excites the voice: a struck one gets a force impulse, and another each time it has
// rung for a while; a bowed one's bow force is held. Eight blocks to ring in (a second for the
// bow to set the string going), then the timed blocks.
void excite_and_time(benchmark::State& state, RecordRig& voice, double modes, bool bowed) {
  if (bowed) std::fill(voice.input(2), voice.input(2) + kBlock, 1.0f);
  long block = 0;
  const auto excite = [&] {
    if (!bowed) strike_when_due(voice, 2, block);
    ++block;
  };
  for (int i = 0; i < (bowed ? 172 : 9); ++i) {
    excite();
    voice.process(kBlock);
  }
  for (auto _ : state) {
    excite();
    voice.process(kBlock);
    benchmark::DoNotOptimize(voice.output(1)[kBlock - 1]);
  }
  count_samples(state, modes);
  report_sounding(state, voice.output(1), kBlock);
}

// The modal cores at the catalogue's highest mode count: a 100 Hz string heard at its first
// point keeps all 50 modes, every one below 0.9 pi.
void run_modal_core(benchmark::State& state, ModuleCreator create, bool bowed) {
  RecordRig voice(create("44100 1024 1 100 1 0 50 0 0 voice"));
  voice.setInt(4, 32);  // computes the bank of both cores (damp_freq 0)
  voice.setInt(7, 64);  // the bowed core's force; the struck core's freq_dev
  voice.setInt(8, 64);  // the bowed core's velocity
  for (int i = 0; i < kBlock; ++i) voice.input(1)[i] = 1.0f;
  excite_and_time(state, voice, 50, bowed);
}

// The partner resonator at its highest quality (70 string modes), struck.
void run_partner(benchmark::State& state) {
  RecordRig voice(create_mv_resonator("44100 1024 0 voice"));
  voice.setInt(kMvQualityId, 3);
  for (int i = 0; i < kBlock; ++i) voice.input(1)[i] = voice.input(6)[i] = 1.0f;
  excite_and_time(state, voice, 70);
}

const bool kCoresRegistered = [] {
  benchmark::RegisterBenchmark("MvResonator/string/modes:70", run_partner);
  benchmark::RegisterBenchmark("MultiMode/string/modes:50", run_modal_core, create_string,
                               false);
  benchmark::RegisterBenchmark("BowedMultiMode/string/modes:50", run_modal_core,
                               create_bowed_string, true);
  return true;
}();

const bool kRegistered = [] {
  for (bool portable : {false, true})
    for (const Case& c : kCases)
      for (int quality = 3; quality >= 0; --quality) {
        const std::string name = std::string("DualResonator/") + c.name + "/quality:" +
                                 std::to_string(quality) + (portable ? "/baseline" : "/dispatched");
        benchmark::RegisterBenchmark(name.c_str(), run_voice, c, quality, portable, false);
      }
  benchmark::RegisterBenchmark("DualResonator/Alone/quality:3/vibrato", run_voice, kCases[2], 3,
                               false, true);
  return true;
}();

}  // namespace
