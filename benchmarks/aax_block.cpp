// The adapter's share of a block: the example instrument in the 64-bit plug-in library, played
// with 8 held notes at 44100 Hz in 256-frame blocks, once through kestrelmoor_aax's instance
// (RenderAudio: the bypass read, MIDI packets into VST events, the transport into time
// information, then processReplacing) and once straight through the VST 2 test host.
//
// Measured on an 8-core AMD EPYC while other builds ran (load 3 to 5), RelWithDebInfo, medians
// of 5 repetitions of 2 s each, two runs:
//   through the adapter    86.5 and 84.2 us per block
//   straight               86.3 and 80.9 us
// The difference lies within the spread between runs (2 to 4 %): the adapter's own work, a
// bypass read, the packets copied into events and the time record filled, is lost in the engine.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>

#include "benchmarks/bench_chord.h"
#include "benchmarks/bench_counters.h"
#include "platform/aax/aax_entry.h"
#include "tests/support/aax/aax_test_host.h"
#include "tests/support/tree_paths.h"
#include "tests/support/vst2/test_host.h"

namespace {

constexpr int32_t kBlock = 256;
constexpr double kRate = 44100;
// The example's decay at its longest (normalized 1), so the voices ring through the run.
constexpr int kDecayIndex = 1;

// The product folder under a temporary program-files folder: the example instrument's scripts,
// and the plug-in library in bin64 under the adapter's name for it.
void install_example() {
  namespace fs = std::filesystem;
  const fs::path product = fs::temp_directory_path() / "kestrel-bench-aax" / "Orvane" / "Kestrelmoor";
  std::error_code ignored;
  fs::remove_all(product, ignored);
  fs::create_directories(product / "bin64");
  for (const auto& file : fs::directory_iterator(KESTREL_EXAMPLE_SUPPORT))
    fs::create_symlink(file.path(), product / file.path().filename());
  fs::create_symlink(KESTREL_VST_LIBRARY, product / "bin64" / "Kestrelmoor Shared.bin");
  setenv("PROGRAMFILES(X86)", product.parent_path().parent_path().c_str(), 1);
}

void adapter_block(benchmark::State& state) {
  install_example();
  AaxTestCollection description;
  if (GetEffectDescriptions(&description) != kAAXSuccess)
    return state.SkipWithError("plug-in library not installed");
  AaxTestInstance instance(description, kRate, kBlock);
  instance.initialise();
  instance.move(std::to_string(kDecayIndex).c_str(), 1.0);
  instance.transport().playing = true;
  int block = 0;
  for (auto _ : state) {
    bench::strike_again(
        bench::kExampleChord, block++,
        [&](int k, int note) { instance.midi(k, {0x80, static_cast<uint8_t>(note), 0}); },
        [&](int k, int note) { instance.noteOn(k, note); });
    instance.renderBlock(kBlock);
  }
  benchmark::DoNotOptimize(instance.output(0));
  report_sounding(state, instance.output(0), kBlock);
}
BENCHMARK(adapter_block)->Unit(benchmark::kMicrosecond)->MinTime(2)->Repetitions(5);

void direct_block(benchmark::State& state) {
  install_example();
  VstLibrary library(KESTREL_VST_LIBRARY);
  VstTestHost host;
  if (!library.entry() || !host.create(library.entry()))
    return state.SkipWithError("plug-in library not loadable");
  host.start(kRate, kBlock);
  host.setParameter(kDecayIndex, 1.0f);
  int block = 0;
  for (auto _ : state) {
    bench::strike_again(
        bench::kExampleChord, block++,
        [&](int k, int note) { host.noteOff(host.position() + k, note); },
        [&](int k, int note) { host.noteOn(host.position() + k, note, 100); });
    host.processBlock(kBlock);
  }
  benchmark::DoNotOptimize(host.output(0));
  report_sounding(state, host.output(0), kBlock);
  host.close();
}
BENCHMARK(direct_block)->Unit(benchmark::kMicrosecond)->MinTime(2)->Repetitions(5);

}  // namespace
