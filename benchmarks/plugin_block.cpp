// The plug-in shell's share of a block: processReplacing of the example instrument (controller
// host, parameter mirroring, conversions, metering, the wrapper) with 8 held notes at 44100 Hz in
// 256-frame blocks, beside the same graph driven directly through Synth in the same program.
//
// Measured on an 8-core AMD EPYC while other builds ran (load 3 to 5), RelWithDebInfo, medians
// of 5 repetitions of 2 s each, two interleaved runs:
//   processReplacing, 8 notes        76.9 and 78.2 us per block
//   Synth::process, the same graph   76.7 and 76.7 us
// The run-to-run spread is about 2 %; perf puts the shell at 2.3 % of the plug-in's samples: the
// four level detectors 1.7 % (a 12-cycle recursion per sample, now run side by side; one after
// the other they cost 8 %), the clipper 0.15 % (skipped in blocks below its knee), everything
// else (controller host, parameter sync, wrapper, clock reads) under 0.5 %.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <vector>

#include "modular/midi_state.h"
#include "plugin/generic_vst_plugin.h"
#include "plugin/plugin_engine.h"
#include "script/synth/lua_synth.h"
#include "script/synth/lua_synth_interface.h"
#include "script/runtime/bootstrap.h"
#include "script/synth/old_school_synth_wrapper.h"

namespace {

constexpr int kBlock = 256;
constexpr float kRate = 44100;
constexpr int kNotes = 8;
constexpr int kFirstNote = 48;
// The notes strike again every this many blocks (1.5 s), so every voice keeps sounding.
constexpr int kStrikeBlocks = 256;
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

void use_example_support() {
  namespace fs = std::filesystem;
  const fs::path programs = fs::temp_directory_path() / "kestrel-bench-programs";
  fs::create_directories(programs / "Orvane");
  std::error_code ignored;
  fs::remove(programs / "Orvane" / "Kestrelmoor", ignored);
  fs::create_directory_symlink(KESTREL_EXAMPLE_SUPPORT, programs / "Orvane" / "Kestrelmoor");
  setenv("PROGRAMFILES(X86)", programs.c_str(), 1);
}

template <class Add>
void strike(int block, Add add) {
  if (block % kStrikeBlocks != 0) return;
  for (int k = 0; k < kNotes; ++k) add(k, kFirstNote + 3 * k);
}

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
  t_vst_midi_event notes[kNotes] = {};
  std::vector<intptr_t> list(2 + kNotes);
  int block = 0;
  for (auto _ : state) {
    int count = 0;
    strike(block++, [&](int k, int note) {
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
  PluginEngine* engine = create_plugin_engine(kSupportScriptPath);
  if (!engine->playable()) return state.SkipWithError("example instrument missing");
  engine->wrapper->setParameter(kDecayIndex, kLongestDecay);
  LuaSynth& synth = *engine->synth->synth();
  t_midi_state* midi = create_midi_state();
  midi_state_set_omni(midi, 1);
  std::vector<float> left(kBlock), right(kBlock);
  float* outputs[2] = {left.data(), right.data()};
  int block = 0;
  for (auto _ : state) {
    midi_state_clear_block(midi);
    strike(block++, [&](int k, int note) { midi_state_add_event(midi, k, 0x90, note, 100); });
    synth.process(midi, outputs, kBlock, nullptr);
  }
  benchmark::DoNotOptimize(left.data());
  free_midi_state(midi);
  destroy_plugin_engine(engine);
}
BENCHMARK(synth_process)->Unit(benchmark::kMicrosecond)->MinTime(2)->Repetitions(5);

}  // namespace
