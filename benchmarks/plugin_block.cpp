// The plug-in shell's share of a block: processReplacing of the example instrument (controller
// host, parameter mirroring, conversions, metering, the wrapper) with 8 held notes at 44100 Hz in
// 256-frame blocks, beside the same graph driven directly through Synth in the same program.
//
// Measured on an 8-core AMD EPYC while other builds ran (load 5 to 6), RelWithDebInfo, medians
// of 5 repetitions of 2 s each, two interleaved runs:
//   processReplacing, 8 notes        73.0 and 74.5 us per block
//   Synth::process, the same graph   78.7 and 72.5 us
// The load moves either figure by several per cent between runs, so the shell's share is taken
// from perf instead: 2.5 % of the plug-in's samples, of which the four level detectors 2.0 % (a
// 12-cycle recursion per sample, the four run side by side; one after the other they cost 8 %),
// the clipper 0.13 % (skipped for blocks below its knee), the controller host, parameter sync,
// wrapper and clock reads together 0.4 %.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstring>
#include <vector>

#include "benchmarks/bench_chord.h"
#include "plugin/generic_vst_plugin.h"
#include "plugin/plugin_engine.h"
#include "script/synth/lua_synth.h"
#include "script/synth/lua_synth_interface.h"
#include "script/synth/old_school_synth_wrapper.h"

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

void process_replacing(benchmark::State& state) {
  use_example_support();
  host_time.sample_rate = kRate;
  host_time.tempo = 120;
  host_time.flags = kVstTimePlaying | kVstTimePpqValid | kVstTimeTempoValid;
  GenericVSTPlugin plugin(bench_host);
  if (plugin.parameterCount() != 3) return state.SkipWithError("example instrument missing");
  plugin.setSampleRate(kRate);
  plugin.resume();
  plugin.setParameter(kDecayIndex, 1.0f);
  std::vector<float> left(kBlock), right(kBlock);
  float* outputs[2] = {left.data(), right.data()};
  t_vst_midi_event notes[bench::kExampleChord.notes] = {};
  std::vector<intptr_t> list(2 + bench::kExampleChord.notes);
  int block = 0;
  for (auto _ : state) {
    int count = 0;
    bench::strike(bench::kExampleChord, block++, [&](int k, int note) {
      notes[k] = {};
      notes[k].type = kVstEventMidi;
      notes[k].byte_size = sizeof notes[k];
      notes[k].delta_frames = k;
      notes[k].midi_data[0] = 0x90;
      notes[k].midi_data[1] = static_cast<uint8_t>(note);
      notes[k].midi_data[2] = 100;
      list[2 + k] = reinterpret_cast<intptr_t>(&notes[k]);
      count = k + 1;
    });
    if (count) {
      list[0] = count;
      plugin.processEvents(reinterpret_cast<t_vst_events*>(list.data()));
    }
    plugin.processReplacing(nullptr, outputs, kBlock);
    host_time.ppq_pos += 120.0 / 60 * kBlock / kRate;
  }
  benchmark::DoNotOptimize(left.data());
  plugin.suspend();
}
BENCHMARK(process_replacing)->Unit(benchmark::kMicrosecond)->MinTime(2)->Repetitions(5);

void synth_process(benchmark::State& state) {
  use_example_support();
  PluginEngine* engine = create_plugin_engine(plugin_support_path().c_str());
  if (!engine->playable()) return state.SkipWithError("example instrument missing");
  engine->wrapper->setParameter(kDecayIndex, kLongestDecay);
  bench::play_through_synth(state, *engine->synth->synth(), bench::kExampleChord, kBlock);
  destroy_plugin_engine(engine);
}
BENCHMARK(synth_process)->Unit(benchmark::kMicrosecond)->MinTime(2)->Repetitions(5);

}  // namespace
