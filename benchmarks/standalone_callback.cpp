// What the stand-alone's audio callback itself costs per 256-frame block: the ring drain, the
// event conversion and the two plug-in calls, with a plug-in that does nothing, for 0, 1 and 16
// messages arriving per block (their pushes by the MIDI side included, so the figure is high).
// The bar: under 1 % of a 256-frame block of the instrument, at least one dual-resonator voice
// (26.6 ns per sample in control_chain, so 6.8 us a block and 1 % = 68 ns).
//
// Measured on an 8-core AMD EPYC (Zen 2) while other builds ran (load 5 to 6), median of 5,
// ns per block:
//   messages per block              0      1      16
//   callback (pushes included)      6.7    12.3   111
//   ring pushes and drain alone     0.9    3.6    57
// So an idle block costs 0.1 % of one resonator voice's block and one note 0.2 %; sixteen
// messages in one 5.3 ms block (a dense chord with pedal) reach 1.6 % of a single voice, under
// 1 % of an instrument of two voices or more.
#include <benchmark/benchmark.h>

#include "standalone/audio_path.h"
#include "standalone/hosted_plugin.h"
#include "tests/standalone/fake_device.h"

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

}  // namespace
