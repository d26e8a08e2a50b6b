// The cost of every type a graph script creates by key, as the graph's cost table holds it
// (script/synth/module_costs.cpp): each made at its costliest creation (its defaults, with its
// count field of modes, voices or inputs at its most, and its parameters at their costliest
// setting, benchmarks/costliest_settings.h) at 44100, 96000 and 192000 Hz, a type with a count
// also at its least at 44100 Hz; 16 copies played in turn in 256-frame blocks under two drives,
// their inputs filled within the timing: the catalogue sweep's (gates, notes, steps and noise,
// repeating every second), and noise at every input that takes a signal ("/noise": a script may
// wire noise or audio to a gate or a damper, where the sweep gives a slow gate). After the runs
// the program prints the table's rows: nanoseconds per frame of one copy at the most and at the
// least at 44.1 kHz and at the most at 96 and 192 kHz, the larger of the two drives, rounded up
// and at least the floor, each the least of its repetitions. The committed table is the most of
// four such runs, five for some (`taskset -c 13`,
// `--benchmark_repetitions=3 --benchmark_enable_random_interleaving=true`), leaving out a
// figure more than 1.3x of the runs' median: on a shared machine a run meets a busy spell. The
// noise drive came later: its figures entered the table where they lay above its rows, the most
// of four runs of it alone (`--benchmark_filter=/noise@`); the types it changed (the organ, the
// string machine) and brass were measured again alone, both drives, four runs each.
//
// With --check_table it prints instead every row of the committed table that lies outside 1.5x
// of what it measured here (a row at the floor only above, and a row above by its rounding up
// as well), and fails when one does. Timings on a busy machine run long, so the check belongs
// here, run by hand on a quiet one, not in a test whose verdict would follow the machine's load;
// the committed table is data.
//
// With --settings it surveys the parameters instead: each type at its costliest creation at
// 44.1 kHz under the sweep's drive with each parameter the catalogue describes at MIDI 0, 32,
// 64, 96 and 127 alone, and prints every setting more than 1.2x of its defaults. On a shared
// machine a busy spell makes a run of settings look costly: the committed settings are those
// that stayed so through `--benchmark_repetitions=5 --benchmark_enable_random_interleaving=true`.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "benchmarks/costliest_settings.h"
#include "catalogue/creation.h"
#include "modular/module_tree.h"
#include "modular/type_repository.h"
#include "script/synth/module_costs.h"
#include "tests/script/synth/sweep/swept_types.h"
#include "tests/support/record_rig.h"
#include "tests/support/stress_play.h"

namespace {

// A type's work per frame may change with the rate (a filter that oversamples less, a bore of
// more sections): each is measured at the table's rates.
constexpr const auto& kRates = kModuleCostRates;
constexpr int kBlock = 256;
constexpr const char* kLeastSuffix = "/least";
constexpr const char* kNoiseSuffix = "/noise";
constexpr double kTableStretch = 1.5;

// What a run feeds the inputs: the catalogue sweep's drive, or noise at every input that takes
// a signal (a script may wire anything to a gate or a damper), with the sweep's notes at those
// that carry events.
enum class Drive { Sweep, Noise };

// Noise the inputs read from, each at its own place in it: copied in, it costs the timing a
// copy, as a wire from a noise module costs a graph nothing but that module.
constexpr uint32_t kNoiseFrames = 1 << 16;
constexpr uint32_t kNoiseStride = 4099;

const std::vector<float>& noise_table() {
  static const std::vector<float> table = [] {
    std::vector<float> noise(kNoiseFrames + kBlock);
    uint32_t seed = 1;
    for (float& value : noise) value = lcg_uniform(seed);
    return noise;
  }();
  return table;
}

void fill_inputs(RecordRig& rig, Drive drive, int offset, int frames, int rate) {
  fill_sweep_inputs(rig, offset, frames, rate);
  if (drive == Drive::Sweep) return;
  const float* noise = noise_table().data();
  ModuleRecord* record = rig.record();
  for (int n = 1; n <= record->input_count; ++n) {
    if (record->inputs[n - 1]->carries_events) continue;
    const uint32_t at = (static_cast<uint32_t>(offset) + n * kNoiseStride) % kNoiseFrames;
    std::copy(noise + at, noise + at + frames, rig.input(n));
  }
}

// The type's record at the rate at its costliest creation, or with its count field at its least.
ModuleRecord* make_counted(const SweptType& swept, int rate, bool most, std::string& error) {
  const ZUBModuleTypeUse* type = sweep_repository().findModuleType(swept.key.c_str());
  if (!type || creation_count_field(*type) < 0) return swept.make(rate, error);
  const std::string text = creation_text(creation_opening(*type), rate, kMaxBlockFrames,
                                         creation_defaults_counted(*type, most).c_str(), "sweep");
  return create_registered_module(sweep_repository(), swept.key.c_str(), text.c_str(), error);
}

// A parameter at a MIDI value, sent to each copy before it starts.
struct Setting {
  std::string parameter;
  float midi;
};

// The type's costliest settings, at which its row is measured.
std::vector<Setting> costliest_settings(const std::string& key) {
  std::vector<Setting> settings;
  for (const CostliestSetting& costliest : kCostliestSettings)
    if (key == costliest.key) settings.push_back({costliest.parameter, costliest.midi});
  return settings;
}

// Copies played in turn, as a graph holds many modules: a type whose state outgrows the caches
// pays for it here as it does in a graph.
constexpr int kCopies = 16;

void time_type(benchmark::State& state, const SweptType& type, int rate, bool most,
               const std::vector<Setting>& settings, Drive drive) {
  std::vector<std::unique_ptr<RecordRig>> rigs;
  for (int copy = 0; copy < kCopies; ++copy) {
    std::string error;
    ModuleRecord* record = make_counted(type, rate, most, error);
    if (!record || !record->process) {
      state.SkipWithError(error.empty() ? "no block routine" : error.c_str());
      if (record) module_free(record);
      return;
    }
    rigs.push_back(std::make_unique<RecordRig>(record, kBlock));
    for (const Setting& setting : settings) {
      const int id = catalogue_parameter_id(*sweep_repository().findModuleType(type.key.c_str()),
                                            setting.parameter.c_str());
      if (id < 0) {
        state.SkipWithError(("no parameter " + setting.parameter).c_str());
        return;
      }
      rigs.back()->setFloat(id, setting.midi);
    }
    record->reset(record);
    record->start(record);
  }
  int offset = 0;
  for (auto _ : state) {
    for (const auto& rig : rigs) {
      fill_inputs(*rig, drive, offset, kBlock, rate);
      rig->process(kBlock);
    }
    offset = (offset + kBlock) % rate;
  }
  state.counters["ns_per_frame"] = benchmark::Counter(
      kCopies * kBlock * 1e-9,
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Keeps the least time per frame of each benchmark's repetitions under its name, "key@rate" or
// "key/least@rate" (what other work on the machine added to a run is not the type's), and shows
// the runs as usual.
class TableReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const auto counter = run.counters.find("ns_per_frame");
      if (run.error_occurred || run.run_type == Run::RT_Aggregate ||
          counter == run.counters.end())
        continue;
      const auto [cost, first] = costs.emplace(run.run_name.function_name, counter->second.value);
      if (!first) cost->second = std::min(cost->second, counter->second.value);
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> costs;
};

std::string at_rate(const std::string& name, int rate) { return name + "@" + std::to_string(rate); }

// A type's measured row: at its most and least at the first rate, at its most at the others.
struct Measured {
  double most, least, higher[2];
};

// The larger of what the two drives cost at the rate (either alone where only it ran); false
// when neither ran.
bool measured_cost(const std::map<std::string, double>& costs, const std::string& name, int rate,
                   double& cost) {
  const auto swept = costs.find(at_rate(name, rate));
  const auto noise = costs.find(at_rate(name + kNoiseSuffix, rate));
  if (swept == costs.end() && noise == costs.end()) return false;
  cost = std::max(swept == costs.end() ? 0.0 : swept->second,
                  noise == costs.end() ? 0.0 : noise->second);
  return true;
}

bool measured_row(const std::map<std::string, double>& costs, const std::string& key,
                  Measured& row) {
  if (!measured_cost(costs, key, kRates[0], row.most) ||
      !measured_cost(costs, key, kRates[1], row.higher[0]) ||
      !measured_cost(costs, key, kRates[2], row.higher[1]))
    return false;
  if (!measured_cost(costs, key + kLeastSuffix, kRates[0], row.least)) row.least = row.most;
  return true;
}

unsigned rounded(double nanoseconds) {
  return std::max(static_cast<unsigned>(std::ceil(nanoseconds)), kModuleCostFloor);
}

void print_table(const std::map<std::string, double>& costs) {
  // By key alone: "gain2@..." sorts before "gain@...", the table "gain" before "gain2".
  std::set<std::string> keys;
  for (const auto& named : costs)
    keys.insert(named.first.substr(0, named.first.find_first_of("/@")));
  for (const std::string& key : keys) {
    Measured row{};
    if (!measured_row(costs, key, row)) continue;
    std::printf("    {\"%s\", %u, %u, {%u, %u}},\n", key.c_str(), rounded(row.most),
                rounded(std::min(row.least, row.most)), rounded(row.higher[0]),
                rounded(row.higher[1]));
  }
}

// Above, a row may also lie by its rounding up: 3 for 1.9 ns is what the table is printed as.
bool row_agrees(unsigned row, double measured) {
  return row * kTableStretch >= measured &&
         (row <= kModuleCostFloor || row - 1 <= measured * kTableStretch);
}

// The committed rows outside the stretch of what was measured, each told; false when one is.
bool check_table(const std::map<std::string, double>& costs) {
  int outside = 0;
  for (const ModuleCost& row : module_costs()) {
    Measured measured{};
    if (!measured_row(costs, row.key, measured)) continue;
    if (row_agrees(row.nanoseconds, measured.most) && row_agrees(row.least, measured.least) &&
        row_agrees(row.higher[0], measured.higher[0]) &&
        row_agrees(row.higher[1], measured.higher[1]))
      continue;
    std::printf("%s: the table has %u, %u, %u, %u; measured %.1f, %.1f, %.1f, %.1f\n", row.key,
                row.nanoseconds, row.least, row.higher[0], row.higher[1], measured.most,
                measured.least, measured.higher[0], measured.higher[1]);
    ++outside;
  }
  std::printf("%d of %zu rows outside %.1fx of what was measured\n", outside,
              module_costs().size(), kTableStretch);
  return outside == 0;
}

// Takes the flag out of the arguments; true when it was there.
bool take_flag(int& argc, char** argv, const char* flag) {
  bool found = false;
  int kept = 0;
  for (int i = 0; i < argc; ++i) {
    if (i > 0 && std::strcmp(argv[i], flag) == 0) {
      found = true;
      continue;
    }
    argv[kept++] = argv[i];
  }
  argc = kept;
  return found;
}

void register_rows(const SweptType& type, const ZUBModuleTypeUse& found) {
  const bool counted =
      creation_defaults_counted(found, false) != creation_defaults_counted(found, true);
  const std::vector<Setting> settings = costliest_settings(type.key);
  for (const auto& [drive, suffix] : {std::pair{Drive::Sweep, ""}, {Drive::Noise, kNoiseSuffix}}) {
    for (int rate : kRates)
      benchmark::RegisterBenchmark(at_rate(type.key + suffix, rate).c_str(), time_type, type,
                                   rate, true, settings, drive)
          ->MinTime(0.05);
    if (counted)
      benchmark::RegisterBenchmark(at_rate(type.key + kLeastSuffix + suffix, kRates[0]).c_str(),
                                   time_type, type, kRates[0], false, settings, drive)
          ->MinTime(0.05);
  }
}

// The survey's values of each parameter, on its MIDI scale.
constexpr float kSurveyed[] = {0, 32, 64, 96, 127};
// A setting this much costlier than the defaults is told.
constexpr double kSettingStretch = 1.2;
constexpr char kSettingMark = '#';

std::string setting_name(const std::string& key, const Setting& setting) {
  return key + kSettingMark + setting.parameter + "=" + std::to_string(int(setting.midi));
}

// At its costliest creation at the first rate: at its defaults, and with each described
// parameter at each surveyed value alone.
void register_survey(const SweptType& type) {
  benchmark::RegisterBenchmark(at_rate(type.key, kRates[0]).c_str(), time_type, type, kRates[0],
                               true, std::vector<Setting>{}, Drive::Sweep)
      ->MinTime(0.05);
  std::set<std::string> named;
  for (const DescribedParameter& described : type.described) {
    if (described.name.empty() || !named.insert(described.name).second) continue;
    for (float midi : kSurveyed) {
      const std::vector<Setting> settings{{described.name, midi}};
      benchmark::RegisterBenchmark(at_rate(setting_name(type.key, settings[0]), kRates[0]).c_str(),
                                   time_type, type, kRates[0], true, settings, Drive::Sweep)
          ->MinTime(0.05);
    }
  }
}

// Each surveyed setting past the stretch of its type's defaults, with both figures.
void print_settings(const std::map<std::string, double>& costs) {
  for (const auto& [name, cost] : costs) {
    const std::size_t mark = name.find(kSettingMark);
    if (mark == std::string::npos) continue;
    const auto base = costs.find(at_rate(name.substr(0, mark), kRates[0]));
    if (base == costs.end() || cost <= base->second * kSettingStretch) continue;
    std::printf("%s: %.1f ns a frame, %.1f at the defaults (%.2fx)\n",
                name.substr(0, name.find('@')).c_str(), cost, base->second, cost / base->second);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const bool check = take_flag(argc, argv, "--check_table");
  const bool survey = take_flag(argc, argv, "--settings");
  static const std::vector<SweptType> types = swept_types();
  for (const SweptType& type : types) {
    const ZUBModuleTypeUse* found = sweep_repository().findModuleType(type.key.c_str());
    if (!found) continue;
    if (survey) register_survey(type);
    else register_rows(type, *found);
  }
  benchmark::Initialize(&argc, argv);
  TableReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  bool agrees = true;
  if (survey) print_settings(reporter.costs);
  else if (check) agrees = check_table(reporter.costs);
  else print_table(reporter.costs);
  benchmark::Shutdown();
  return agrees ? 0 : 1;
}
