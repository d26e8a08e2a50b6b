// What a voice's control chain costs beside its sound engine: a 32-voice polyvkey, with notes
// arriving and leaving, whose gates drive 32 adsr -> vca on a tone, against one dual-resonator
// voice at its default quality, all in 256-frame blocks at 44100 Hz; each reports the time per
// voice-sample (the keyboard alone as well, so its share shows).
//
// Measured on an 8-core AMD EPYC (Zen 2) while other builds ran (load 3 to 5): the least of three
// rounds of 10 repetitions, ns per voice-sample.
//                          polyvkey   polyvkey+adsr+vca   dual resonator   chain / resonator
//   before                 0.148      1.79                32.4             5.5 %
//   after                  0.083      1.36                32.4             4.2 %
//   faster resonator       0.081      1.36                26.6             5.1 %
//   eight-gate steps       0.080      1.32                26.6             4.96 %
//   vector fills and VCA   0.038      1.20                25.9             4.6 %
//   approach in fours      0.025      0.68                19.5             3.5 %
// (The resonator is the same code in the first two rows.) Before, the envelope repeated a held
// value frame by frame behind a gate test and ran its release as a multiply and a subtraction,
// and the keyboard wrote its touched voices frame by frame. What is left is mostly the attack and
// decay recursion: a multiply, then a subtraction that waits for it, per sample. The third row is
// the same chain after the resonator's mode loops got faster (idle machine, least of 5
// repetitions). In the fourth, a running envelope tests its gates eight at a time beside its
// recursion (1.32 to 1.35 from round to round, the code before it 1.35 to 1.36 in the same runs).
// In the fifth (load 4 to 6, least of three rounds of 10; the resonator is the same code), the
// VCA's loop is unrolled and also built for AVX2, the port-buffer lookups are inline, and the
// keyboard's constant runs and the envelope's held stretches fill with vector stores (AVX2 where
// the CPU has it): 1.20 to 1.27 and 4.4 to 4.8 % from round to round, where the code before it
// gave 1.34 to 1.43 and 5.0 to 5.1 % in the same runs. Of the 1.20, the envelope's recursion
// alone takes about 0.92, reckoned from its dependent operations (1.8 ns a sample in the attack
// and decay, 0.9 in the release): a floor for any code that keeps them in their order.
// The sixth row (the same machine idle, least of two rounds of 5; the fifth row's code measured
// 1.10 and 19.8 beside it, 5.5 %: the resonator's AVX2 path gains most on an idle machine)
// takes the exponential approach in fours from a base value, step j of a four being
// aim_j + base f_j: one multiply and one add to wait for per four frames. Its rounding differs
// from frame-by-frame steps and is closer to the exact approach; at load 4 it gave 0.86 against
// 30.1 (2.9 %) where the fifth row's code gave 1.23 against 29.5 (4.2 %).
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "benchmarks/bench_counters.h"
#include "benchmarks/yardstick.h"
#include "modules/analog/basic_modules.h"
#include "modules/analog/envelopes.h"
#include "modules/midi_io/polykey.h"
#include "modules/modal/zub_resonator.h"
#include "tests/support/midi_input.h"
#include "tests/support/record_rig.h"

namespace {

constexpr int kBlock = 256;
constexpr int kVoices = 32;
// Each of 32 notes is held for 69 blocks of every 104 (0.4 s of 0.6 s), the notes staggered so
// that one starts or ends every one to two blocks.
constexpr int kCycleBlocks = 104;
constexpr int kHoldBlocks = 69;

std::vector<std::vector<MidiInput>> performance() {
  std::vector<MidiInput> events;
  const int cycle = kCycleBlocks * kBlock;
  for (int k = 0; k < kVoices; ++k) {
    const unsigned on = static_cast<unsigned>(k * cycle / kVoices + 37 * k % kBlock);
    events.push_back(note_on(on, 36 + k, 40 + 2 * k));
    events.push_back(note_off((on + kHoldBlocks * kBlock) % cycle, 36 + k));
  }
  std::vector<std::vector<MidiInput>> blocks;
  for (int b = 0; b < kCycleBlocks; ++b) blocks.push_back(events_of_call(events, b * kBlock, kBlock));
  return blocks;
}

class KeyboardChain {
public:
  explicit KeyboardChain(bool envelopes)
      : keyboard_(create_polyvkey("44100 1 1 0 32 keys")),
        state_(create_midi_state()),
        blocks_(performance()),
        tone_(kBlock) {
    for (int i = 0; i < kBlock; ++i) tone_[i] = static_cast<float>(0.5 * std::sin(0.0627 * i));
    for (int v = 0; envelopes && v < kVoices; ++v) {
      auto envelope = std::make_unique<RecordRig>(create_adsr("44100 1024 0.005 0.2 0.6 0.3 env"));
      auto amplifier = std::make_unique<RecordRig>(create_vca("44100 1024 amp"));
      envelope->connect(1, keyboard_.output(3 * v + 1));
      amplifier->connect(1, tone_.data());
      amplifier->connect(2, envelope->output(1));
      envelopes_.push_back(std::move(envelope));
      amplifiers_.push_back(std::move(amplifier));
    }
  }
  ~KeyboardChain() { free_midi_state(state_); }

  void run() {
    fill_midi_block(state_, blocks_[block_]);
    block_ = (block_ + 1) % kCycleBlocks;
    ModuleRecord* keyboard = keyboard_.record();
    keyboard->special_request(keyboard, kCapabilityMidiIn, state_, 0);
    keyboard->process(keyboard, kBlock);
    for (int v = 0; v < static_cast<int>(envelopes_.size()); ++v) {
      envelopes_[v]->process(kBlock);
      amplifiers_[v]->process(kBlock);
    }
  }
  float last() const {
    return amplifiers_.empty() ? keyboard_.output(3 * kVoices)[kBlock - 1]
                               : amplifiers_.back()->output(1)[kBlock - 1];
  }
  // The loudest of the voices' signals of the last block: the amplifiers, or the keyboard's gates.
  BlockLevel level() const {
    return loudest_of(kVoices, kBlock, [this](int v) {
      return amplifiers_.empty() ? keyboard_.output(3 * v + 1) : amplifiers_[v]->output(1);
    });
  }

private:
  RecordRig keyboard_;
  t_midi_state* state_;
  std::vector<std::vector<MidiInput>> blocks_;
  std::vector<float> tone_;
  std::vector<std::unique_ptr<RecordRig>> envelopes_, amplifiers_;
  int block_ = 0;
};

void per_voice_sample(benchmark::State& state, int voices) {
  state.counters["time_per_voice_sample"] = time_per_unit(static_cast<double>(kBlock) * voices);
}

void run_chain(benchmark::State& state, bool envelopes) {
  KeyboardChain chain(envelopes);
  for (int b = 0; b < kCycleBlocks; ++b) chain.run();  // every voice has played once
  for (auto _ : state) {
    chain.run();
    benchmark::DoNotOptimize(chain.last());
  }
  per_voice_sample(state, kVoices);
  report_sounding(state, chain.level());
}

void BM_Polyvkey32Voices(benchmark::State& state) { run_chain(state, false); }
void BM_ControlChainPolyvkeyAdsrVca(benchmark::State& state) { run_chain(state, true); }

// After eight blocks of ringing.
void BM_DualResonatorVoiceDefaultQuality(benchmark::State& state) {
  run_dual_resonator_voice(state, {}, 8);
}

BENCHMARK(BM_Polyvkey32Voices);
BENCHMARK(BM_ControlChainPolyvkeyAdsrVca);
BENCHMARK(BM_DualResonatorVoiceDefaultQuality);

}  // namespace
