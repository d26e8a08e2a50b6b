// What the stand-alone's audio callback itself costs per 256-frame block: the ring drain, the
// event conversion and the two plug-in calls, with a plug-in that does nothing, for 0, 1 and 16
// messages arriving per block (their pushes by the MIDI side included, so the figure is high),
// beside the bar: a whole 256-frame block of the example instrument through the same callback
// with the program's own plug-in, eight voices sounding. Under 1 % of that block is the aim.
//
// Measured on an 8-core AMD EPYC (Zen 2) while other builds ran (load 4 to 8; wall and CPU time
// agreed), median of 5 repetitions, per block:
//   messages per block              0        1        16
//   callback (pushes included)      4.6 ns   8.1 ns   67 ns
//   ring pushes and drain alone     0.5 ns   2.1 ns   31 ns
//   example instrument block        57.3 us
// So the callback's own work is 0.008 % of the instrument's block when idle, 0.014 % with one
// note and 0.12 % with sixteen messages in one block (a dense chord with pedal). At load 18 the
// CPU times were 4.9, 8.6 and 71 ns against 69.6 us.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include "benchmarks/bench_chord.h"
#include "benchmarks/bench_counters.h"
#include "plugin/vst_plugin_main.h"
#include "standalone/audio_path.h"
#include "standalone/hosted_plugin.h"
#include "tests/standalone/fake_device.h"
#include "tests/support/tree_paths.h"

namespace {

constexpr int kFrames = 256;

intptr_t nullDispatcher(t_vst_effect*, int32_t, int32_t, intptr_t, void*, float) { return 0; }
void nullProcess(t_vst_effect*, float**, float**, int32_t) {}

t_vst_effect* nullPluginMain(vst_host_callback) {
  static t_vst_effect effect{};
  effect.magic = kVstMagic;
  effect.dispatcher = nullDispatcher;
  effect.process_replacing = nullProcess;
  effect.num_outputs = 2;
  return &effect;
}

void CallbackPerBlock(benchmark::State& state) {
  juce::String failure;
  auto plugin = HostedPlugin::fromEntry(nullPluginMain, failure);
  PluginAudioPath path(plugin.get());
  juce::AudioBuffer<float> buffer(2, kFrames);
  float* outputs[] = {buffer.getWritePointer(0), buffer.getWritePointer(1)};
  const uint8_t note[] = {0x90, 60, 100};
  const juce::MidiMessage message(note, 3);
  FakeDevice device;
  path.audioDeviceAboutToStart(&device);
  const int messages = int(state.range(0));
  for (auto _ : state) {
    for (int m = 0; m < messages; ++m) path.handleIncomingMidiMessage(nullptr, message);
    path.audioDeviceIOCallbackWithContext(nullptr, 0, outputs, 2, kFrames, {});
    benchmark::ClobberMemory();
  }
}
BENCHMARK(CallbackPerBlock)->Arg(0)->Arg(1)->Arg(16);

// The MIDI side's pushes and a bare drain, to take out of the row above.
void RingAlonePerBlock(benchmark::State& state) {
  MidiRing ring;
  const uint8_t note[] = {0x90, 60, 100};
  const int messages = int(state.range(0));
  for (auto _ : state) {
    for (int m = 0; m < messages; ++m) ring.push(note, 3);
    ring.drain([](const MidiRingEntry& entry) { benchmark::DoNotOptimize(entry); });
  }
}
BENCHMARK(RingAlonePerBlock)->Arg(0)->Arg(1)->Arg(16);

// The bar itself: a whole block of the example instrument as the stand-alone plays it, through
// the same callback with the program's own plug-in, its eight voices struck again through the
// MIDI input often enough that they keep sounding.
void ExampleInstrumentPerBlock(benchmark::State& state) {
  setenv("KESTREL_SUPPORT", KESTREL_EXAMPLE_SUPPORT, 1);
  juce::String failure;
  auto plugin = HostedPlugin::fromEntry(VSTPluginMain, failure);
  if (plugin == nullptr) return state.SkipWithError(failure.toRawUTF8());
  PluginAudioPath path(plugin.get());
  juce::AudioBuffer<float> buffer(2, kFrames);
  float* outputs[] = {buffer.getWritePointer(0), buffer.getWritePointer(1)};
  FakeDevice device;
  path.audioDeviceAboutToStart(&device);
  constexpr bench::Chord kHeldChord = {8, 48, 3, 32};
  int block = 0;
  for (auto _ : state) {
    bench::strike_again(
        kHeldChord, block++,
        [&](int, int note) {
          path.handleIncomingMidiMessage(nullptr, juce::MidiMessage::noteOff(1, note));
        },
        [&](int, int note) {
          path.handleIncomingMidiMessage(nullptr,
                                         juce::MidiMessage::noteOn(1, note, uint8_t(100)));
        });
    path.audioDeviceIOCallbackWithContext(nullptr, 0, outputs, 2, kFrames, {});
  }
  report_sounding(state, buffer.getReadPointer(0), kFrames);
  path.audioDeviceStopped();
}
BENCHMARK(ExampleInstrumentPerBlock)->Unit(benchmark::kMicrosecond)->MinTime(2);

}  // namespace
