// The plug-in shell's share of a block: processReplacing of the example instrument (controller
// host, parameter mirroring, conversions, metering, the wrapper) with 8 held notes at 44100 Hz in
// 256-frame blocks, beside the same graph driven directly through Synth in the same program.
//
// shell_share runs the two side by side, block for block, and gives the shell's share as the
// median of the blocks' time ratios: the figure to hold against the bar of 3 %. The two lone
// benchmarks, run one after the other, differ by as much as the machine's load moves them.
//
// Measured on an 8-core AMD EPYC while other builds ran (load 10 to 13), RelWithDebInfo, 5
// repetitions of 2 s each:
//   shell_share, median of 5          1.8 % and 2.5 % in two runs (plug-in 52.2 us, graph 51.2 us)
//   process_replacing / synth_process  85.4 / 79.2 us in one run (variation 7 %)
// sound_off_block (All Sound Off every other block, 3 repetitions of 1 s, load about 10): the
// block with it 13.9 us median against 4.0 us for the blocks between (the graph mostly at rest
// after each reset), the worst of them 0.86 ms (a preemption as often as not).
// perf: the four level detectors, stepped as one four-lane vector, 1.1 % of the plug-in's
// samples (2.3 % as four scalar chains, whose shell share came to 3.3 to 3.8 %), the clipper
// 0.2 % (skipped for blocks below its knee), the controller host, parameter sync, wrapper and
// clock reads together about 0.4 %.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "benchmarks/bench_chord.h"
#include "benchmarks/bench_pairs.h"
#include "plugin/generic_vst_plugin.h"
#include "plugin/plugin_engine.h"
#include "script/synth/lua_synth.h"
#include "script/synth/lua_synth_interface.h"
#include "script/synth/old_school_synth_wrapper.h"
#include "tests/support/tree_paths.h"

namespace {

constexpr int kBlock = 256;
constexpr float kRate = 44100;
// Decay 10 s: the example's longest, the voices ring through the run.
constexpr int kDecayIndex = 1;
constexpr float kLongestDecay = 10.0f;

t_vst_time_info host_time = {};

intptr_t bench_host(t_vst_effect*, int32_t opcode, int32_t, intptr_t, void* ptr, float) {
  switch (opcode) {
    case kHostVersion: return kVstVersion;
    case kHostGetProductString:
      std::strcpy(static_cast<char*>(ptr), "Benchmark Host");
      return 1;
    case kHostGetTime: return reinterpret_cast<intptr_t>(&host_time);
    case kHostGetCurrentProcessLevel: return kVstProcessLevelRealtime;
    default: return 0;
  }
}

void use_example_support() { setenv("KESTREL_SUPPORT", KESTREL_EXAMPLE_SUPPORT, 1); }

vst_host_callback example_host() {
  use_example_support();
  host_time.sample_rate = kRate;
  host_time.tempo = 120;
  host_time.flags = kVstTimePlaying | kVstTimePpqValid | kVstTimeTempoValid;
  return bench_host;
}

// The example instrument as a host plays it, one block at a time: the chord's notes (released and
// struck again) through processEvents, then processReplacing, then the host's position moves on.
class PluginBlocks {
public:
  PluginBlocks() : plugin_(example_host()) {
    plugin_.setSampleRate(kRate);
    plugin_.resume();
    plugin_.setParameter(kDecayIndex, 1.0f);
  }
  ~PluginBlocks() { plugin_.suspend(); }
  PluginBlocks(const PluginBlocks&) = delete;
  PluginBlocks& operator=(const PluginBlocks&) = delete;

  bool ready() const { return plugin_.parameterCount() == 3; }
  // With `soundOff`, an All Sound Off halfway through the block.
  void run(bool soundOff = false) {
    int count = 0;
    auto add = [&](int k, uint8_t status, int note, uint8_t velocity) {
      t_vst_midi_event& event = notes_[count];
      event = {};
      event.type = kVstEventMidi;
      event.byte_size = sizeof event;
      event.delta_frames = k;
      event.midi_data[0] = status;
      event.midi_data[1] = static_cast<uint8_t>(note);
      event.midi_data[2] = velocity;
      list_[2 + count] = reinterpret_cast<intptr_t>(&event);
      ++count;
    };
    bench::strike_again(
        bench::kExampleChord, block_++, [&](int k, int note) { add(k, 0x80, note, 0); },
        [&](int k, int note) { add(k, 0x90, note, 100); });
    if (soundOff) add(kBlock / 2, 0xB0, 120, 0);
    if (count) {
      list_[0] = count;
      plugin_.processEvents(reinterpret_cast<t_vst_events*>(list_.data()));
    }
    plugin_.processReplacing(nullptr, outputs_, kBlock);
    host_time.ppq_pos += 120.0 / 60 * kBlock / kRate;
  }
  const float* left() const { return left_.data(); }

private:
  GenericVSTPlugin plugin_;
  std::vector<float> left_ = std::vector<float>(kBlock);
  std::vector<float> right_ = std::vector<float>(kBlock);
  float* outputs_[2] = {left_.data(), right_.data()};
  // A release and a strike per note, and an All Sound Off.
  t_vst_midi_event notes_[2 * bench::kExampleChord.notes + 1] = {};
  std::vector<intptr_t> list_ = std::vector<intptr_t>(3 + 2 * bench::kExampleChord.notes);
  int block_ = 0;
};

// The same graph built as the plug-in builds it, with the same decay, for Synth::process.
struct DirectEngine {
  DirectEngine()
      : engine((use_example_support(), create_plugin_engine(plugin_support_path().c_str()))) {
    if (ready()) engine->wrapper->setParameter(kDecayIndex, kLongestDecay);
  }
  ~DirectEngine() { destroy_plugin_engine(engine); }
  DirectEngine(const DirectEngine&) = delete;
  DirectEngine& operator=(const DirectEngine&) = delete;

  bool ready() const { return engine->playable(); }
  LuaSynth& synth() const { return *engine->synth->synth(); }

  PluginEngine* engine;
};

void process_replacing(benchmark::State& state) {
  PluginBlocks plugin;
  if (!plugin.ready()) return state.SkipWithError("example instrument missing");
  for (auto _ : state) plugin.run();
  benchmark::DoNotOptimize(plugin.left());
  report_sounding(state, plugin.left(), kBlock);
}
BENCHMARK(process_replacing)->Unit(benchmark::kMicrosecond)->MinTime(2)->Repetitions(5);

void synth_process(benchmark::State& state) {
  DirectEngine direct;
  if (!direct.ready()) return state.SkipWithError("example instrument missing");
  bench::play_through_synth(state, direct.synth(), bench::kExampleChord, kBlock);
}
BENCHMARK(synth_process)->Unit(benchmark::kMicrosecond)->MinTime(2)->Repetitions(5);

// Every other block brings an All Sound Off halfway: the block runs in two pieces and the graph
// starts from rest between them. sound_off_us is the median of those blocks, plain_us of the
// others (the chord struck again after the reset, as in them).
void sound_off_block(benchmark::State& state) {
  PluginBlocks plugin;
  if (!plugin.ready()) return state.SkipWithError("example instrument missing");
  std::vector<double> plain, soundOff;
  bool panic = false;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    plugin.run(panic);
    (panic ? soundOff : plain)
        .push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    panic = !panic;
  }
  benchmark::DoNotOptimize(plugin.left());
  state.counters["plain_us"] = bench::median(plain) * 1e6;
  state.counters["sound_off_us"] = bench::median(soundOff) * 1e6;
  state.counters["worst_sound_off_us"] =
      (soundOff.empty() ? 0 : *std::max_element(soundOff.begin(), soundOff.end())) * 1e6;
}

BENCHMARK(sound_off_block)->Unit(benchmark::kMicrosecond)->MinTime(2)->Repetitions(3);

// Both sides in one loop, block for block: each pair of blocks plays the same notes at the same
// point of their decay. shell_percent is the median of the pairs' ratios, less 100.
void shell_share(benchmark::State& state) {
  PluginBlocks plugin;
  DirectEngine direct;
  if (!plugin.ready() || !direct.ready()) return state.SkipWithError("example instrument missing");
  bench::SynthChordBlocks synth(direct.synth(), bench::kExampleChord, kBlock);
  const bench::PairTimes times = bench::time_pairs(state, [&] { synth.run(); }, [&] { plugin.run(); });
  benchmark::DoNotOptimize(plugin.left());
  benchmark::DoNotOptimize(synth.left());
  state.counters["plugin_us"] = times.secondSeconds * 1e6;
  state.counters["synth_us"] = times.firstSeconds * 1e6;
  state.counters["shell_percent"] = (times.ratio - 1.0) * 100.0;
  report_sounding(state,
                  quietest_of(2, kBlock, [&](int i) { return i ? synth.left() : plugin.left(); }));
}
BENCHMARK(shell_share)->Unit(benchmark::kMicrosecond)->MinTime(2)->Repetitions(5);

}  // namespace
