// The script-built engine: building the fixture graph at 16 voices (prepare), saving its state
// text, a reset to a new rate (save, rebuild, restore), each in microseconds; and one 256-frame
// block with 16 voices sounding, through LuaSynthInterface::process beside the same graph
// driven directly through Synth, so the script layer's share of a block shows.
//
// Measured on an 8-core AMD EPYC while other builds ran (load 6 to 8), RelWithDebInfo, medians
// of 3 to 5 repetitions:
//   prepare + build at 16 voices    966 us   (the graph script, 80 records, analyzers, binding)
//   state save (request 1)           56 us
//   reset to a new rate            1428 us   (save, release, rebuild, restore)
//   block through the interface     151 us   (16 voices sounding, 256 frames)
//   block through Synth directly    151 us   (the same; the two agree to within 1 %)
// The script layer adds no measurable time per block: per call it clears the report buffer,
// copies the host's events into the MIDI state and advances the sync port.
#include <benchmark/benchmark.h>

#include <vector>

#include "benchmarks/bench_chord.h"
#include "modular/midi_events.h"
#include "tests/script/synth/rig/script_synth_rig.h"

namespace {

constexpr int kVoices = 16;
constexpr int kBlock = 256;
// A note for every voice, struck again every 64 blocks.
constexpr bench::Chord kChord = {kVoices, 48, 2, 64};

bool ready(benchmark::State& state, ScriptSynthRig& rig) {
  if (rig.bindFixture() && rig.engine.prepare(ScriptSynthRig::kRate)) return true;
  state.SkipWithError("graph not built");
  return false;
}

void prepare_graph(benchmark::State& state) {
  ScriptSynthRig rig(kVoices);
  if (!ready(state, rig)) return;
  for (auto _ : state) benchmark::DoNotOptimize(rig.engine.prepare(ScriptSynthRig::kRate));
}
BENCHMARK(prepare_graph)->Unit(benchmark::kMicrosecond);

void save_state(benchmark::State& state) {
  ScriptSynthRig rig(kVoices);
  if (!ready(state, rig)) return;
  std::vector<char> buffer(4 << 20);
  for (auto _ : state) {
    uint64_t capacity = buffer.size();
    benchmark::DoNotOptimize(
        rig.engine.specialRequest(special_request::kSaveState, buffer.data(), &capacity));
  }
}
BENCHMARK(save_state)->Unit(benchmark::kMicrosecond);

void reset_to_new_rate(benchmark::State& state) {
  ScriptSynthRig rig(kVoices);
  if (!ready(state, rig)) return;
  bool high = false;
  for (auto _ : state) {
    high = !high;
    rig.engine.reset(high ? 48000.0f : 44100.0f);
  }
}
BENCHMARK(reset_to_new_rate)->Unit(benchmark::kMicrosecond);

void block_through_interface(benchmark::State& state) {
  ScriptSynthRig rig(kVoices);
  if (!ready(state, rig)) return;
  std::vector<float> left(kBlock), right(kBlock);
  float* outputs[2] = {left.data(), right.data()};
  MidiEventBuffer events;
  int block = 0;
  for (auto _ : state) {
    events.clear();
    bench::strike(kChord, block++, [&](int k, int note) { events.insert(k, 0x90, note, 100); });
    rig.engine.process(&events, nullptr, nullptr, outputs, kBlock, 0, 2, nullptr);
  }
  benchmark::DoNotOptimize(left.data());
}
BENCHMARK(block_through_interface)->Unit(benchmark::kMicrosecond);

void block_through_synth(benchmark::State& state) {
  ScriptSynthRig rig(kVoices);
  if (!ready(state, rig)) return;
  bench::play_through_synth(state, *rig.engine.synth(), kChord, kBlock);
}
BENCHMARK(block_through_synth)->Unit(benchmark::kMicrosecond);

}  // namespace
