// Cost of the modulation hub and the envelope module at 16 voices, per block of 256 frames at
// 44100 Hz, beside the dual resonator voice at its defaults in the same program. Counters give
// the time per voice-sample.
//
// Measured on an 8-core AMD EPYC (Zen 2) at about 3.1 GHz while other builds ran: the hub 3.7 ns
// and the envelope (attack-decay loop of 5 ms) 5.2 ns per voice-sample, 15 and 21 us per block
// of 16 voices; the dual resonator voice 20 ns per sample in the same run.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "benchmarks/bench_counters.h"
#include "benchmarks/yardstick.h"
#include "catalogue/creator_table.h"
#include "modular/midi_state.h"
#include "modules/classes/envelope_module.h"
#include "modules/classes/modulation_hub.h"
#include "tests/support/midi_input.h"
#include "tests/support/record_rig.h"

namespace {

constexpr int kBlock = 256;
constexpr int kVoices = 16;

std::vector<std::unique_ptr<RecordRig>> voices(const char* key) {
  std::vector<std::unique_ptr<RecordRig>> rigs;
  for (int k = 0; k < kVoices; ++k) {
    rigs.push_back(std::make_unique<RecordRig>(class_creator_table().creator(key)("44100 1024 v")));
  }
  return rigs;
}

void time_blocks(benchmark::State& state, std::vector<std::unique_ptr<RecordRig>>& rigs,
                 int output) {
  for (auto _ : state) {
    for (auto& rig : rigs) rig->process(kBlock);
    benchmark::DoNotOptimize(rigs.back()->output(output)[kBlock - 1]);
  }
  state.counters["time_per_voice_sample"] = time_per_unit(kBlock * kVoices);
  report_sounding(state,
                  quietest_of(kVoices, kBlock, [&](int v) { return rigs[v]->output(output); }));
}

// Each voice holds a note from MIDI, bent and detuned, its pitch taken from the MIDI note.
void run_hub(benchmark::State& state) {
  auto rigs = voices(OmbrelModulationHub::typeKey);
  t_midi_state* midi = create_midi_state();
  for (int k = 0; k < kVoices; ++k) {
    RecordRig& rig = *rigs[k];
    rig.setInt(OmbrelModulationHub::TuneSource, 1);
    rig.setInt(OmbrelModulationHub::GateSource, 1);
    rig.setPhysical(OmbrelModulationHub::Detune, 0.01f);
    fill_midi_block(midi, {note_on(0, 48 + k), wheel(10, 9000)});
    rig.record()->special_request(rig.record(), kCapabilityMidiIn, midi, 0);
    rig.process(kBlock);
  }
  free_midi_state(midi);
  time_blocks(state, rigs, 2);
}

// Each voice's gate is held with the attack-decay loop running, so segments keep ending.
void run_envelope(benchmark::State& state) {
  auto rigs = voices(VnVadsr2Module::typeKey);
  for (auto& rig : rigs) {
    rig->setPhysical(VnVadsr2Module::Attack, 0.002f);
    rig->setPhysical(VnVadsr2Module::Decay, 0.003f);
    rig->setInt(VnVadsr2Module::Loop, VnVadsr2Module::LoopAD);
    for (int i = 0; i < kBlock; ++i) {
      rig->input(1)[i] = 1.0f;
      rig->input(2)[i] = 0.6f;
    }
  }
  time_blocks(state, rigs, 1);
}

void run_dual_resonator(benchmark::State& state) { run_dual_resonator_voice(state); }

}  // namespace

BENCHMARK(run_hub)->Name("OmbrelModulationHub/voices:16");
BENCHMARK(run_envelope)->Name("VnVadsr2/voices:16/loop:AD");
BENCHMARK(run_dual_resonator)->Name("DualResonator/defaults");
