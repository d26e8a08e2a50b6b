// The bowed example with the friction solved within the sample beside the same example with the
// friction read from the last sample, as the bowed core did before (its block routine kept here
// as the reference, not as a way the module plays): the example built as the plug-in builds it,
// its chord (MIDI 48 to 69 a minor third apart, velocity 100) held, 256-frame blocks, once with
// its bowed strings as they play and once with each string's block routine swapped for the
// reference. Before them, the example's eight strings alone, bowed as a key at velocity 100 bows
// them (their bow envelopes settled), one 256-frame span each. Each set plays block for block in
// one loop so that the machine's load falls on all alike; solve_ratio and example_ratio are the
// medians of the spans' time ratios (within the sample / from the last sample).
//
// Measured on the 15-core build machine while other builds ran, RelWithDebInfo, 2 s (before_us,
// within_us, solve_ratio):
//   the closed form (cube root, arc cosine at the fold) every sample    83    217   2.64
//   Newton's steps from the last root, the bank's sum off the path      71    207   2.91
//     (a bowed string's relative velocity moves by up to 0.1 a sample: 3 to 4 steps, and a
//     fifth of the samples fell back to the closed form)
//   Halley's steps from u (from the last root where the curve folds)    72-76 171-192 2.37-2.54
//   ... from the last root moved along its slope by u's move             62    131   2.07
//   ... the modes four at a time, the friction at the root (u - v) / h   63-78 103-135 1.63-1.73
//     (the example's ratio, estimated from the strings' difference: 1.45-1.48)
//   ... the bank padded to whole fours (no mode left to a scalar loop),
//       the loop's state in registers, the next guess's slope from the
//       step's own division, u, the guess and the force each one
//       multiply-add from what they wait on                            61-73 76-105 1.25-1.43
// With the last, the example itself (example_before_us, example_us, example_ratio): 79-104,
// 95-135 us, 1.20-1.29; the higher figures in runs beside other builds, which weigh on the
// solve's chain of dependent steps (a Halley step's division in every frame) more than on the
// explicit friction's.
// On a quiet core of the same machine (before_us, within_us, solve_ratio; example_before_us,
// example_us, example_ratio):
//   the last, again                                   57-61 72-77 1.25-1.26; 74-80 88-96 1.20-1.21
//   one pass over the modes a frame: each mode's y1 waits without the force it
//     answers, which the next frame's pass adds (the same samples bit for bit)
//                                                     57-62 67-74 1.18-1.19; 72-80 84-93 1.15-1.16
//   the steps settled at 1e-8 of a unit of velocity rather than 1e-10 (a second
//     step in a twelfth of the frames, not a fifth), the bank's view read once a
//     block                                           57-61 62-67 1.09-1.11; 73-80 79-86 1.07-1.09
// The last beside load (the bowed tests running on the other cores, or the run sharing theirs):
// 1.07-1.10, but for the runs caught in a spell that slowed the whole machine (the friction read
// from the last sample by a quarter, one run in five to ten), in which the example's ratio rose to
// 1.18-1.21, and that of "the last, again" to 1.25. Tried and dropped, as example_ratio against the
// row they were tried on: a guess of the root good to the cube of u's move (second steps in a tenth
// of the frames rather than a fifth) 1.19-1.23 against 1.15; the force split at the root's last
// step, so that u and the guess wait on that step for one multiply-add, 1.16-1.17 against 1.15 and
// 1.10-1.11 against 1.08; the retuning tests out of the frame loop, into a scan of the block's
// pitch before it (fewer instructions a frame), 1.18-1.19 against 1.15 and 1.10-1.12 against 1.08.
// For scale: one Halley step and no test at all, which does not settle the friction, 1.00-1.02, and
// the bound at 1e-7 rather than 1e-8, 1.07.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "benchmarks/bench_counters.h"
#include "benchmarks/bench_pairs.h"
#include "benchmarks/bench_chord.h"
#include "modular/record_ports.h"
#include "plugin/plugin_engine.h"
#include "script/synth/lua_synth.h"
#include "script/synth/lua_synth_interface.h"
#include "modules/modal/bowed_multi_mode.h"
#include "modules/modal/multi_mode.h"
#include "tests/support/record_rig.h"
#include "tests/support/tree_paths.h"

namespace {

constexpr int kSpan = 256;
constexpr int kVoices = 8;
// The example's string, bow force, bow speed and amplitude steps (examples/bowed).
constexpr const char* kString = "44100 256 1 261.62 2 0 11 0.2 0.2 string";
constexpr int kForceStep = 127, kSpeedStep = 22, kAmplitudeStep = 107;
// A key at velocity 100: its bow speed 0.4 + 0.6 v, its force that times 0.2 (2.4 - octaves).
constexpr float kSpeed = 0.4f + 0.6f * 100 / 127;

// The friction read from the last sample's body velocity, as the core played before it solved
// the friction within the sample.
float friction_before(float v, float bow, float fk, float nk, float body_peak, float r) {
  const float f = v * (fk * bow / (v * v + 0.0016f) + bowed_noise_gain(bow, nk, r, body_peak));
  if (std::fabs(f) <= kLargestBowFriction) return f;
  return f > 0 ? kLargestBowFriction : (f < 0 ? -kLargestBowFriction : 0.0f);
}

void process_before(ModuleRecord* record, int frames) {
  t_bowed_multi_mode* m = static_cast<t_bowed_multi_mode*>(record);
  t_modal_core& core = m->core;
  const float* velocity = module_input_buffer(record, 1);
  const float* bow = module_input_buffer(record, 2);
  const float* pitch = module_input_buffer(record, 3);
  float* out = module_output_buffer(record, 1);
  const float fk = 0.08f * m->force;
  const float nk = m->noise * 3.0518509e-05f;
  m->bow_noise.begin(record);
  for (int i = 0; i < frames; ++i) {
    const float p = modal_core_pitch(core, pitch[i]);
    if (modal_core_due(core, p)) {
      modal_core_recompute(core, p, 1.0f, 1.0f / core.sampling_rate);
      m->answer.body_peak = bowed_body_peak(core);
    }
    const float v = m->velocity * velocity[i] - m->loop.body_velocity;
    const float r = static_cast<float>(m->bow_noise.next());
    const float f = friction_before(v, bow[i], fk, nk, m->answer.body_peak, r);
    const float x = f - m->loop.f2;
    float sum = 0;
    for (int j = 0; j < core.active_count; ++j) {
      const float y = core.numerator[j] * x - core.a1[j] * core.y1[j] -
                      core.a2[j] * core.y2[j] + 1e-22f;
      core.y2[j] = core.y1[j];
      core.y1[j] = y;
      sum += y;
    }
    out[i] = core.amplitude * sum;
    m->loop.body_velocity = sum;
    m->loop.f2 = m->loop.f1;
    m->loop.f1 = f;
    core.recompute = false;
  }
}

// The eight strings, bowed from rest for half a second before the timing.
class Strings {
public:
  explicit Strings(bool before) {
    for (int k = 0; k < kVoices; ++k) {
      auto& rig = voices_.emplace_back(std::make_unique<RecordRig>(create_bowed_string(kString),
                                                                   kSpan));
      if (before) rig->record()->process = process_before;
      rig->setInt(kBowedForceId, kForceStep);
      rig->setInt(kBowedVelocityId, kSpeedStep);
      rig->setInt(kMultiModeAmplitudeId, kAmplitudeStep);
      const float octaves = (48 + 3 * k - 60) / 12.0f;
      for (int i = 0; i < kSpan; ++i) {
        rig->input(1)[i] = kSpeed;
        rig->input(2)[i] = kSpeed * 0.2f * (2.4f - octaves);
        rig->input(3)[i] = octaves;
      }
    }
    for (int span = 0; span < 44100 / 2 / kSpan; ++span) run();
  }
  void run() {
    for (auto& rig : voices_) rig->process(kSpan);
  }
  const float* output(int k) const { return voices_[k]->output(1); }

private:
  std::vector<std::unique_ptr<RecordRig>> voices_;
};

// The bowed example built as the plug-in builds it; with `before`, its bowed strings (every
// voice's) play the reference block routine.
class Example {
public:
  explicit Example(bool before) {
    setenv("KESTREL_SUPPORT", (std::string(KESTREL_EXAMPLES) + "/bowed").c_str(), 1);
    engine_ = create_plugin_engine(plugin_support_path().c_str());
    if (!ready()) return;
    synth_ = engine_->synth->synth();
    if (before)
      for (ModuleRecord* record : synth_->modules()) {
        if (std::string(record->type_key).rfind("bowed_", 0) != 0) continue;
        record->process = process_before;
        for (t_module_node* slave = record->slaves; slave; slave = slave->next)
          slave->record->process = process_before;
      }
    blocks_ = std::make_unique<bench::SynthChordBlocks>(*synth_, bench::kExampleChord, kSpan);
  }
  ~Example() {
    blocks_.reset();
    destroy_plugin_engine(engine_);
  }
  Example(const Example&) = delete;
  Example& operator=(const Example&) = delete;

  bool ready() const { return engine_ && engine_->playable(); }
  void run() { blocks_->run(); }
  const float* left() const { return blocks_->left(); }

private:
  PluginEngine* engine_ = nullptr;
  LuaSynth* synth_ = nullptr;
  std::unique_ptr<bench::SynthChordBlocks> blocks_;
};

using Clock = std::chrono::steady_clock;

double seconds_of(Clock::time_point start, Clock::time_point end) {
  return std::chrono::duration<double>(end - start).count();
}

// The two sets of strings, then the example both ways, one after the other in each iteration.
void BowedExample(benchmark::State& state) {
  Strings before(true), within(false);
  Example exampleBefore(true), example(false);
  if (!exampleBefore.ready() || !example.ready())
    return state.SkipWithError("example instrument missing");
  std::vector<double> beforeSeconds, withinSeconds, exampleBeforeSeconds, exampleSeconds;
  std::vector<double> solveRatios, exampleRatios;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    before.run();
    const Clock::time_point solved = Clock::now();
    within.run();
    const Clock::time_point played = Clock::now();
    exampleBefore.run();
    const Clock::time_point exampleStart = Clock::now();
    example.run();
    const Clock::time_point end = Clock::now();
    beforeSeconds.push_back(seconds_of(start, solved));
    withinSeconds.push_back(seconds_of(solved, played));
    exampleBeforeSeconds.push_back(seconds_of(played, exampleStart));
    exampleSeconds.push_back(seconds_of(exampleStart, end));
    solveRatios.push_back(withinSeconds.back() / beforeSeconds.back());
    exampleRatios.push_back(exampleSeconds.back() / exampleBeforeSeconds.back());
  }
  state.counters["before_us"] = bench::median(beforeSeconds) * 1e6;
  state.counters["within_us"] = bench::median(withinSeconds) * 1e6;
  state.counters["example_before_us"] = bench::median(exampleBeforeSeconds) * 1e6;
  state.counters["example_us"] = bench::median(exampleSeconds) * 1e6;
  state.counters["solve_ratio"] = bench::median(solveRatios);
  state.counters["example_ratio"] = bench::median(exampleRatios);
  report_sounding(state, quietest_of(2 * kVoices + 2, kSpan, [&](int i) {
                    if (i == 2 * kVoices) return exampleBefore.left();
                    if (i == 2 * kVoices + 1) return example.left();
                    return i < kVoices ? before.output(i) : within.output(i - kVoices);
                  }));
}

BENCHMARK(BowedExample)->Unit(benchmark::kMicrosecond)->MinTime(2);

}  // namespace
