// The script-built engine: building the fixture graph at 16 voices (prepare), saving its state
// text, a reset to a new rate (save, rebuild, restore), each in microseconds; and one 256-frame
// block with 16 voices sounding, through LuaSynthInterface::process beside the same graph
// driven directly through Synth, so the script layer's share of a block shows. The last, paired
// benchmark runs both paths in turn on one graph and gives the share as layer_percent.
//
// Measured on an 8-core AMD EPYC while other builds ran (load 12 to 15), RelWithDebInfo, medians
// of 3 repetitions (0.3 s each):
//   prepare + build at 16 voices   3349 us   (runs spread from 550 us: most of a build is the
//                                             dual resonator's zero-filled records on pages
//                                             the allocator has just mapped)
//   state save (request 1)           32 us
//   reset to a new rate            1003 us   (save, release, rebuild, restore)
//   block through the interface     119 us   (16 voices sounding, 256 frames)
//   block through Synth directly    123 us
//   paired, on the thread's CPU clock: 121.3 us through the interface, 121.9 us direct; over 5
//   repetitions the layer's share was +0.3 % on average (spread 1.1 %), under the 2 % bar.
// Per call the layer clears the report buffer, copies the host's events into the MIDI state and
// advances the sync port.
// Three g.addLua modules busy 60 ms a block, 8 blocks: worst block 100.9 ms (the block's budget;
// each module on a budget of its own: 179.9 ms, every block), 70.0 ms a block on average.
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <chrono>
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
  report_sounding(state, left.data(), kBlock);
}
BENCHMARK(block_through_interface)->Unit(benchmark::kMicrosecond);

void block_through_synth(benchmark::State& state) {
  ScriptSynthRig rig(kVoices);
  if (!ready(state, rig)) return;
  bench::play_through_synth(state, *rig.engine.synth(), kChord, kBlock);
}
BENCHMARK(block_through_synth)->Unit(benchmark::kMicrosecond);

// The CPU time of this thread: a shared machine's preemptions do not count.
std::chrono::nanoseconds thread_cpu_time() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// The two paths block by block in turn on one graph, each call timed alone on the thread's CPU
// clock and the order swapped every block, so that the load of a shared machine falls on both
// alike: the script layer's share is the difference of the two sums.
void script_layer_share(benchmark::State& state) {
  ScriptSynthRig rig(kVoices);
  if (!ready(state, rig)) return;
  LuaSynth& synth = *rig.engine.synth();
  t_midi_state* midi = create_midi_state();
  midi_state_set_omni(midi, 1);
  std::vector<float> left(kBlock), right(kBlock);
  float* outputs[2] = {left.data(), right.data()};
  MidiEventBuffer events;
  std::chrono::nanoseconds through{}, direct{};
  auto timed = [](std::chrono::nanoseconds& sum, auto call) {
    const std::chrono::nanoseconds start = thread_cpu_time();
    call();
    sum += thread_cpu_time() - start;
  };
  auto interfaceBlock = [&] {
    rig.engine.process(&events, nullptr, nullptr, outputs, kBlock, 0, 2, nullptr);
  };
  auto synthBlock = [&] { synth.process(midi, outputs, kBlock, nullptr); };
  int block = 0;
  for (auto _ : state) {
    events.clear();
    midi_state_clear_block(midi);
    bench::strike(kChord, block, [&](int k, int note) {
      events.insert(k, 0x90, note, 100);
      midi_state_add_event(midi, k, 0x90, note, 100);
    });
    if (block++ % 2) {
      timed(through, interfaceBlock);
      timed(direct, synthBlock);
    } else {
      timed(direct, synthBlock);
      timed(through, interfaceBlock);
    }
  }
  benchmark::DoNotOptimize(left.data());
  free_midi_state(midi);
  const double blocks = static_cast<double>(state.iterations());
  const double throughUs = std::chrono::duration<double, std::micro>(through).count() / blocks;
  const double directUs = std::chrono::duration<double, std::micro>(direct).count() / blocks;
  state.counters["interface_us"] = throughUs;
  state.counters["synth_us"] = directUs;
  state.counters["layer_percent"] = 100.0 * (throughUs - directUs) / directUs;
  report_sounding(state, left.data(), kBlock);
}
BENCHMARK(script_layer_share)->Unit(benchmark::kMicrosecond);

// Three g.addLua modules each busy 60 ms a block: the block's one budget holds for them
// together, so the worst block is about the budget (0.1 s), not three modules' 0.18 s, and once
// the second and third are stopped in turn a block costs the first one's 60 ms.
void busy_script_modules_block(benchmark::State& state) {
  ScriptSynthRig rig;
  if (!rig.bind("return function(g) local function busy(n, i, o) local t = os.clock() "
                "while os.clock() - t < 0.06 do end end "
                "for _, name in ipairs { 'a', 'b', 'c' } do g.addLua(name, 0, 1, busy) end "
                "g.add('keep', 'vca') end") ||
      !rig.engine.prepare(ScriptSynthRig::kRate)) {
    state.SkipWithError("graph not built");
    return;
  }
  std::vector<float> left(kBlock), right(kBlock);
  float* outputs[2] = {left.data(), right.data()};
  MidiEventBuffer events;
  double worst = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    rig.engine.process(&events, nullptr, nullptr, outputs, kBlock, 0, 2, nullptr);
    worst = std::max(worst, std::chrono::duration<double, std::milli>(
                                std::chrono::steady_clock::now() - start)
                                .count());
  }
  state.counters["worst_block_ms"] = worst;
}
BENCHMARK(busy_script_modules_block)->Unit(benchmark::kMillisecond)->Iterations(8);

}  // namespace
