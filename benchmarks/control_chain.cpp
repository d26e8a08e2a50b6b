// What a voice's control chain costs beside its sound engine: 32 voices of adsr -> vca on a
// tone, with notes arriving and leaving, against one dual-resonator voice at its default quality,
// both in 256-frame blocks at 44100 Hz; each reports the time per voice-sample.
// Baseline (median of 5, 8-core build machine under load 4.5): 2.01 ns for adsr + vca, 42.6 ns
// for the resonator voice (4.7 %); the exponential segment's recursion (a multiply and a
// subtraction per sample, one depending on the other) is most of the envelope's share.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "modules/analog/basic_modules.h"
#include "modules/analog/envelopes.h"
#include "modules/modal/zub_resonator.h"
#include "tests/support/record_rig.h"

namespace {

constexpr int kBlock = 256;
constexpr int kVoices = 32;
// Two seconds of gates: each voice holds a note for 0.4 s, then rests 0.2 s, voices staggered.
constexpr int kGateFrames = 88064;
constexpr int kNoteFrames = 17640;
constexpr int kRestFrames = 8820;

struct ControlVoice {
  RecordRig envelope{create_adsr("44100 1024 0.005 0.2 0.6 0.3 env")};
  RecordRig amplifier{create_vca("44100 1024 amp")};
  std::vector<float> gate;

  ControlVoice(int index, const float* tone) : gate(kGateFrames) {
    for (int i = 0; i < kGateFrames; ++i)
      gate[i] = (i + index * 1733) % (kNoteFrames + kRestFrames) < kNoteFrames ? 1.0f : 0.0f;
    amplifier.connect(1, const_cast<float*>(tone));
    amplifier.connect(2, envelope.output(1));
  }
  void run(int offset) {
    envelope.connect(1, gate.data() + offset);
    envelope.record()->process(envelope.record(), kBlock);
    amplifier.record()->process(amplifier.record(), kBlock);
  }
};

void per_voice_sample(benchmark::State& state, int voices) {
  const double samples = static_cast<double>(state.iterations()) * kBlock * voices;
  state.counters["time_per_voice_sample"] =
      benchmark::Counter(samples, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_ControlChainAdsrVca(benchmark::State& state) {
  std::vector<float> tone(kBlock);
  for (int i = 0; i < kBlock; ++i) tone[i] = static_cast<float>(0.5 * std::sin(0.0627 * i));
  std::vector<std::unique_ptr<ControlVoice>> voices;
  for (int v = 0; v < kVoices; ++v)
    voices.push_back(std::make_unique<ControlVoice>(v, tone.data()));
  int offset = 0;
  for (auto _ : state) {
    for (auto& voice : voices) voice->run(offset);
    benchmark::DoNotOptimize(voices.back()->amplifier.output(1)[kBlock - 1]);
    offset = offset + 2 * kBlock > kGateFrames ? 0 : offset + kBlock;
  }
  per_voice_sample(state, kVoices);
}

// The dual resonator as the catalogue creates it, struck once with the damper held.
void BM_DualResonatorVoiceDefaultQuality(benchmark::State& state) {
  RecordRig voice(create_zub_resonator("44100 1024 voice"));
  ModuleRecord* record = voice.record();
  for (int i = 0; i < kBlock; ++i) voice.input(1)[i] = 1.0f;
  voice.input(2)[0] = 1.0f;
  record->process(record, kBlock);
  voice.input(2)[0] = 0.0f;
  for (int i = 0; i < 8; ++i) record->process(record, kBlock);
  for (auto _ : state) {
    record->process(record, kBlock);
    benchmark::DoNotOptimize(voice.output(1)[kBlock - 1]);
  }
  per_voice_sample(state, 1);
}

BENCHMARK(BM_ControlChainAdsrVca);
BENCHMARK(BM_DualResonatorVoiceDefaultQuality);

}  // namespace
