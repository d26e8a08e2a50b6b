// Cost of one dual-resonator voice: a alone (string), a and b in parallel (strings) and a coupled
// to b (plates), at quality 0..3, with the mode loops' AVX2 build and with the baseline, in
// 256-frame blocks at 44100 Hz; counters give the time per sample, per mode-sample and the voices
// one core sustains in real time.
//
// Measured on an 8-core AMD EPYC (Zen 2: AVX2, no AVX-512) at about 3.1 GHz while other builds
// ran: the least ns per mode-sample of 21 runs, voices per core at 44.1 kHz in brackets. "before"
// is the loops of the SSE2-only build that preceded the mode bank; "baseline" the SSE2 build now.
//   topology  quality  modes  before       baseline     avx2
//   coupled   3        142     2.57 (62)    1.65 (97)    1.05 (152)
//   coupled   2        62      3.11 (118)   2.14 (171)   1.55 (235)
//   coupled   1        34      4.24 (157)   3.02 (221)   2.45 (272)
//   coupled   0        8       8.65 (328)   7.91 (358)   8.19 (346)
//   parallel  3        142     1.85 (86)    1.42 (113)   0.91 (175)
//   parallel  2        62      2.31 (158)   1.87 (195)   1.42 (257)
//   parallel  1        34      3.17 (210)   2.70 (247)   2.22 (301)
//   parallel  0        8       7.50 (378)   7.48 (379)   7.28 (390)
//   alone     3        71      2.66 (120)   1.89 (169)   1.07 (297)
//   alone     2        31      3.31 (221)   2.56 (286)   1.68 (435)
//   alone     1        17      4.47 (298)   3.62 (369)   2.71 (492)
//   alone     0        4      10.53 (538)   9.95 (570)   9.57 (592)
// At low qualities the per-sample work outside the mode loops (40 to 65 ns) dominates.
#include <benchmark/benchmark.h>

#include <string>

#include "modules/modal/dual_resonator.h"
#include "modules/modal/mode_bank.h"
#include "modules/modal/zub_resonator.h"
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

void run_voice(benchmark::State& state, Case c, int quality, bool portable) {
  dual::mode_bank_use_portable(portable);
  RecordRig voice(create_zub_resonator("44100 1024 voice"));
  voice.setInt(c.topology, 1);
  voice.setInt(c.typeA, 1);
  voice.setInt(c.typeB, 1);
  voice.setInt(kQualityA, quality);
  voice.setInt(kQualityB, quality);
  for (int i = 0; i < kBlock; ++i) voice.input(1)[i] = 1.0f;  // damper held
  voice.input(2)[0] = 1.0f;                                     // one strike
  voice.process(kBlock);
  voice.input(2)[0] = 0.0f;
  for (int i = 0; i < 8; ++i) voice.process(kBlock);
  state.SetLabel(dual::mode_bank_runs_avx2() ? "avx2" : "sse2");
  for (auto _ : state) {
    voice.process(kBlock);
    benchmark::DoNotOptimize(voice.output(1)[kBlock - 1]);
  }
  dual::mode_bank_use_portable(false);
  // Every mode of these objects lies below the highest frequency a mode may have at 261.62 Hz.
  const double modes = c.bodies * dual::mode_count_for_quality(quality, c.typeA);
  const double samples = static_cast<double>(state.iterations()) * kBlock;
  const auto inverse = benchmark::Counter::kIsRate | benchmark::Counter::kInvert;
  state.counters["time_per_sample"] = benchmark::Counter(samples, inverse);
  state.counters["time_per_mode_sample"] = benchmark::Counter(samples * modes, inverse);
  state.counters["voices_per_core"] =
      benchmark::Counter(samples / kRate, benchmark::Counter::kIsRate);
}

const bool kRegistered = [] {
  for (bool portable : {false, true})
    for (const Case& c : kCases)
      for (int quality = 3; quality >= 0; --quality) {
        const std::string name = std::string("DualResonator/") + c.name + "/quality:" +
                                 std::to_string(quality) + (portable ? "/baseline" : "/dispatched");
        benchmark::RegisterBenchmark(name.c_str(), run_voice, c, quality, portable);
      }
  return true;
}();

}  // namespace
