// The VN keyboard's cost per block: 32 voices with unison copies and the arpeggiator running on
// a changing chord, beside a 32-voice polyvkey playing the same keys, in 256-frame blocks at
// 44100 Hz.
//
// Measured on an 8-core AMD EPYC (Zen 2) while other builds ran (load 5): the least median of
// three runs of 10 repetitions, ns per 256-frame block.
//                          polyvkey 32   vn_polyvkey 32 plain   vn_polyvkey 32 unison + arpeggio
//   copies frame by frame  545           535                    18400
//   copies as spans        544           532                    7390
//   vector fills, load 14  185           162                    7310 (28 ns a frame)
// Unison mode 2 gives 8 voices 3 copies each: 96 spans of 256 floats into and out of the rings
// per block is most of the cost; the arpeggiator's clock adds about 1 us.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "benchmarks/bench_counters.h"
#include "modules/midi_io/polykey.h"
#include "modules/midi_io/vn_polyvkey.h"
#include "tests/support/midi_input.h"
#include "tests/support/record_rig.h"

namespace {

constexpr int kBlock = 256;
constexpr int kCycleBlocks = 64;

// A four-note chord moves every 16 blocks; every note is let go before the next chord.
std::vector<std::vector<MidiInput>> performance() {
  std::vector<std::vector<MidiInput>> blocks(kCycleBlocks);
  for (int chord = 0; chord < kCycleBlocks / 16; ++chord) {
    for (int n = 0; n < 4; ++n) {
      const int note = 48 + 3 * chord + 4 * n;
      blocks[chord * 16].push_back(note_on(17 * n, note, 60 + 10 * n));
      blocks[chord * 16 + 15].push_back(note_off(200, note));
    }
  }
  return blocks;
}

class KeyboardRun {
public:
  explicit KeyboardRun(ModuleRecord* keyboard)
      : rig_(keyboard), state_(create_midi_state()), blocks_(performance()) {}
  ~KeyboardRun() { free_midi_state(state_); }

  RecordRig& rig() { return rig_; }
  // The loudest of the keyboard's signals in the last block.
  BlockLevel level() const {
    return loudest_of(rig_.record()->output_count, kBlock,
                      [this](int n) { return rig_.output(n + 1); });
  }

  void run() {
    fill_midi_block(state_, blocks_[block_]);
    block_ = (block_ + 1) % kCycleBlocks;
    ModuleRecord* keyboard = rig_.record();
    keyboard->special_request(keyboard, kCapabilityMidiIn, state_, 0);
    keyboard->process(keyboard, kBlock);
  }

private:
  RecordRig rig_;
  t_midi_state* state_;
  std::vector<std::vector<MidiInput>> blocks_;
  int block_ = 0;
};

void run_blocks(benchmark::State& state, KeyboardRun& keyboard) {
  for (int i = 0; i < kCycleBlocks; ++i) keyboard.run();  // settle
  for (auto _ : state) {
    keyboard.run();
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["time_per_sample"] = time_per_unit(kBlock);
  report_sounding(state, keyboard.level());
}

void BM_Polyvkey32(benchmark::State& state) {
  KeyboardRun keyboard(create_polyvkey("44100 1 1 0 32 keys"));
  run_blocks(state, keyboard);
}
BENCHMARK(BM_Polyvkey32);

void BM_VnPolyvkey32(benchmark::State& state) {
  KeyboardRun keyboard(create_vn_polyvkey("44100 1 1 0 32 keys"));
  run_blocks(state, keyboard);
}
BENCHMARK(BM_VnPolyvkey32);

void BM_VnPolyvkey32UnisonArpeggio(benchmark::State& state) {
  KeyboardRun keyboard(create_vn_polyvkey("44100 1 1 0 32 keys"));
  keyboard.rig().setInt(kVnUnisonModeId, 2);
  keyboard.rig().setInt(kVnArpActiveId, 1);
  keyboard.rig().setInt(kVnArpSyncId, 0);
  keyboard.rig().setInt(kVnArpOctaveRangeId, 2);
  keyboard.rig().setPhysical(kVnArpRateId, 12.0f);
  run_blocks(state, keyboard);
}
BENCHMARK(BM_VnPolyvkey32UnisonArpeggio);

}  // namespace
