// Cost of the guitar strings per sample: six acoustic strings of a chord (time per sample of all
// six and per string-sample), one electric string, one string machine note, and beside them in the
// same program the 31-mode dual resonator body (one object alone at quality 2), in 256-frame
// blocks at 44100 Hz.
//
// Measured on the 8-core AMD EPYC (Zen 2) while other builds ran, so the figures move by a third
// between runs; the ratios hold. Per sample, one run: six acoustic strings 191 ns (32 ns a
// string), one acoustic string 30, the script string 32, the electric string 32, a string machine
// note 91, the 31-mode body 34; so an acoustic string costs about 0.9 bodies (0.9 to 0.95 over
// runs), the electric one the same. The loop's chain of filters (all-pass, two double-precision
// body peaks, loss) run one after the other would wait on each stage every sample (1.3 to 1.4
// bodies a string): both polarisations run the chain side by side, each filter's input
// passes one product and one sum, and no call in the sample loop pushes the filters' states
// out of their registers. Shifted junction histories cost some 10 ns a sample more (their
// overlapping stores stalled the next sample's loads); they are rings now.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "benchmarks/bench_counters.h"
#include "benchmarks/bench_record.h"
#include "benchmarks/yardstick.h"
#include "modules/guitar/guitar_strings.h"
#include "modules/guitar/string_machine.h"
#include "modular/module_creator.h"
#include "tests/support/record_rig.h"

namespace {

constexpr int kBlock = 256;
constexpr int kChord[6] = {-20, -15, -10, -5, -1, 4};  // open strings in semitones from C4

// Left hand pressed at the open pitch, palm off, neutral velocity, a pluck in the first block.
void hold_string(RecordRig& rig, int semitones, bool pluck) {
  for (int i = 0; i < kBlock; ++i) {
    rig.input(1)[i] = rig.input(2)[i] = 1.0f;
    rig.input(3)[i] = pluck ? 1.0f : 0.0f;
    rig.input(4)[i] = rig.input(6)[i] = 0.0f;
    rig.input(5)[i] = semitones / 12.0f;
    rig.input(7)[i] = 0.5f;
    if (rig.record()->input_count > 7) rig.input(8)[i] = 0.0f;
  }
}

void time_strings(benchmark::State& state, ModuleCreator create, int count) {
  std::vector<std::unique_ptr<RecordRig>> strings;
  for (int s = 0; s < count; ++s) {
    const std::string text = "44100 1024 " + std::to_string(kChord[s]) + " string";
    strings.push_back(std::make_unique<RecordRig>(create(text.c_str())));
    hold_string(*strings.back(), kChord[s], false);
  }
  for (int b = 0; b < 12; ++b)
    for (int s = 0; s < count; ++s) {
      hold_string(*strings[s], kChord[s], b == 4);
      strings[s]->process(kBlock);
    }
  // Plucked again as they ring out.
  long block = 1;
  for (auto _ : state) {
    for (auto& string : strings) {
      strike_when_due(*string, 3, block);
      string->process(kBlock);
      benchmark::DoNotOptimize(string->output(1)[kBlock - 1]);
    }
    ++block;
  }
  state.counters["time_per_sample"] = time_per_unit(kBlock);
  state.counters["time_per_string_sample"] = time_per_unit(kBlock * count);
  report_sounding(state, quietest_of(count, kBlock, [&](int s) { return strings[s]->output(1); }));
}

// The hammered note, damped within half a second, is played again every 32 blocks (0.19 s).
void run_machine(benchmark::State& state) {
  RecordRig note(create_string_machine_for_script("44100 1024 machine"));
  for (int i = 0; i < kBlock; ++i) note.input(1)[i] = note.input(2)[i] = 1.0f;
  long block = 1;
  for (; block <= 8; ++block) note.process(kBlock);
  for (auto _ : state) {
    regate_when_due(note, 1, block++, 32);
    note.process(kBlock);
    benchmark::DoNotOptimize(note.output(1)[kBlock - 1]);
  }
  state.counters["time_per_sample"] = time_per_unit(kBlock);
  report_sounding(state, note.output(1), kBlock);
}

const bool kRegistered = [] {
  benchmark::RegisterBenchmark("GuitarString/six", time_strings, create_guitar_string, 6);
  benchmark::RegisterBenchmark("GuitarString/one", time_strings, create_guitar_string, 1);
  benchmark::RegisterBenchmark("ScriptGuitarString/one", time_strings, create_guitar_string_tx3,
                               1);
  benchmark::RegisterBenchmark("ElectricGuitarString/one", time_strings,
                               create_electric_guitar_string, 1);
  benchmark::RegisterBenchmark("StringMachine/hammer", run_machine);
  benchmark::RegisterBenchmark("DualResonator/alone/modes:31", run_ringing_body);
  return true;
}();

}  // namespace
