// The wall-clock time of each host call that runs a stranger's scripts, against the call's
// deadline: the attacks of the host-call deadline tests, loaded through the plug-in library as a
// host loads it (the VST 2 test host, a fresh instance for each stop, which is for good), the
// editor ones in a host window on a virtual display of the program's own (Xvfb).
//
// Each row times one kind of host call: worst_ms and median_ms over `calls` calls, deadline_ms
// the deadline that holds the call's scripts (on the thread's clock where so marked below, with
// limit_ms on the wall clock behind it), margin_ms the worst past that limit, cpu_worst_ms the
// most time the calling thread itself ran in one call. A block row times the longest block of
// each of 12 instances (the one that stops its scripts), an editor row the longest of 4 idles
// after each of 8 opens, a reload row one call of each of 8 instances.
//
// Measured on a 15-core AMD EPYC shared with other builds (load average about 25),
// RelWithDebInfo, pinned to two cores (taskset -c 11,12): quiet, with nothing else of this run's
// there, and loaded, beside 8 busy loops on the same two cores, ms:
//
//   call (its scripts' deadline; the wall limit)       quiet worst / median   loaded worst / median
//   block, one module busy for ever (2.9 thread; 100)       9.9 / 5.0              27.0 / 17.3
//   block, three such modules (2.9 thread; 100)            11.0 / 7.5              25.5 / 19.5
//   block, 120 rows x 40 ms (100 + 2.9 thread; 200)       106.2 / 102.3           108.6 / 104.0
//   start's resume, the 120 rows (1000; 3000)            1137.0 / 1003.4         3019.8 / 3011.5
//   setChunk of their state (5000; 15000)                  50.1 / 50.0             50.1 / 50.0
//   suspend (1000; 3000)                                   0.01 / 0.01             0.01 / 0.01
//   new rate (5000; 15000)                                 0.00 / 0.00             0.00 / 0.00
//   resume at the new rate (1000; 3000)                     1.2 / 0.8               1.1 / 0.9
//   editor idle, paint and timer busy (1000; 3000)       1021.4 / 1020.7         3108.3 / 3060.3
//   editor idle, long word in a text field (1000; 3000)    16.6 / 15.4             68.2 / 64.1
//   editor idle, PNG of 200 zTXt chunks (1000; 3000)        3.6 / 3.5              16.4 / 8.5
//
// A deadline outside the blocks counts the time the calling thread ran or waited on its own
// account, not the time the system gave its processor to other work, up to three times its
// seconds on the clock: quiet, the calls end at their deadlines (the busy editor's idle 21 ms
// past, its own drawing after the stop); beside the loops, the busy ones at the wall limit
// (three times the deadline, 108 ms past it at most), where before this the same calls ended
// at 1,069 ms and a converter preempted past its 0.1 s was stopped for good. The blocks' scripts
// stop within 5.8 ms of the thread's time (2.9 the share, then the stop's look and the block's
// own work), 27 ms on the wall clock loaded, against the 100 ms behind them. The set chunk waits
// 50 ms for blocks that the host does not run meanwhile.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/threads.h"
#include "script/runtime/script_failures.h"
#include "tests/support/png_bytes.h"
#include "tests/support/signal.h"
#include "tests/support/tree_paths.h"
#include "tests/support/x11/host_window.h"
#include "tests/support/x11/virtual_display.h"
#include "tests/vst/plugin_under_test.h"

namespace {

constexpr double kRate = 44100;
constexpr double kOtherRate = 48000;
constexpr int kBlock = 256;
// Instances made for the attacks that stop a script for good; blocks each plays.
constexpr int kInstances = 12;
constexpr int kBlocksEach = 20;
// The fixtures play a hundredth of their count of busy calls begun on the right output.
constexpr double kPlayedPerCall = 0.01;

std::string fault_folder(const std::string& name) {
  return std::string(KESTREL_TEST_FIXTURES) + "/faults/" + name;
}

// One host call's time on the wall clock and on the calling thread's own (where the plug-in runs
// the call and every script it causes).
struct CallTime {
  double wall = 0;  // ms
  double cpu = 0;   // ms
};

CallTime time_of(const std::function<void()>& call) {
  const auto start = std::chrono::steady_clock::now();
  const double cpu = thread_clock_seconds();
  call();
  return {std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
              .count(),
          1e3 * (thread_clock_seconds() - cpu)};
}

// What a row reports of its calls' wall times, against the deadline (ms) and the limit on the
// wall clock behind it (the deadline itself where the deadline is on the wall clock), with the
// most processor time a call took.
void report(benchmark::State& state, std::vector<CallTime> times, double deadline,
            double limit = 0) {
  if (times.empty()) return state.SkipWithError("no call was timed");
  std::sort(times.begin(), times.end(),
            [](const CallTime& a, const CallTime& b) { return a.wall < b.wall; });
  limit = std::max(limit, deadline);
  double cpu = 0;
  for (const CallTime& time : times) cpu = std::max(cpu, time.cpu);
  state.counters["calls"] = static_cast<double>(times.size());
  state.counters["worst_ms"] = times.back().wall;
  state.counters["median_ms"] = times[times.size() / 2].wall;
  state.counters["cpu_worst_ms"] = cpu;
  state.counters["deadline_ms"] = deadline;
  state.counters["limit_ms"] = limit;
  state.counters["margin_ms"] = times.back().wall - limit;
}

// The longest of the calls by wall time.
CallTime longest_of(const std::vector<CallTime>& times) {
  CallTime longest;
  for (const CallTime& time : times)
    if (time.wall > longest.wall) longest = time;
  return longest;
}

// The graph scripts of one block: half its audio time on the audio thread's clock, the
// block budget on the wall clock.
const double kBlockDeadlineMs = 1e3 * script_block_seconds(kBlock, kRate);
const double kBlockLimitMs = 1e3 * kScriptBlockBudgetSeconds;

// The longest block of each of kInstances fresh instances of the folder: the block that stops the
// busy modules, or the conversions, for good.
std::vector<CallTime> longest_blocks(const std::string& folder,
                                     const std::function<void(VstTestHost&)>& before = {}) {
  std::vector<CallTime> longest;
  for (int instance = 0; instance < kInstances; ++instance) {
    PluginUnderTest plugin(fault_folder(folder));
    if (!plugin.created()) return {};
    VstTestHost& host = plugin.host;
    host.start(kRate, kBlock);
    if (before) before(host);
    std::vector<CallTime> blocks;
    double calls = 0;
    for (int block = 0, after = 0; block < 4000 && after < kBlocksEach; ++block) {
      blocks.push_back(time_of([&] { host.processBlock(kBlock); }));
      const std::vector<float> right(host.output(1), host.output(1) + kBlock);
      calls = std::max(calls, peak_level(right) / kPlayedPerCall);
      if (calls > 0.5) ++after;
      // The controller's idle thread runs between the host's blocks.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    longest.push_back(longest_of(blocks));
  }
  return longest;
}

// One g.addLua module, and three, that would work for ever in every block.
void block_of_busy_modules(benchmark::State& state, const char* folder) {
  for (auto _ : state) report(state, longest_blocks(folder), kBlockDeadlineMs, kBlockLimitMs);
}
BENCHMARK_CAPTURE(block_of_busy_modules, one_module, "module_busy_forever")
    ->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(block_of_busy_modules, three_modules, "modules_busy_forever")
    ->Unit(benchmark::kMillisecond)->Iterations(1);

// 120 parameter rows whose conversions take 40 ms each, all set by the controller's idle once
// the host has set the first to 0.75: the next block converts them under the block budget (on
// the thread's clock, ending on the wall clock at the same time), beside the graph's share.
void block_of_busy_conversions(benchmark::State& state) {
  for (auto _ : state)
    report(state,
           longest_blocks("rows_busy_block", [](VstTestHost& host) {
             host.processBlock(kBlock);
             host.setParameter(0, 0.75f);
           }),
           kBlockLimitMs + kBlockDeadlineMs, kBlockLimitMs + kBlockLimitMs);
}
BENCHMARK(block_of_busy_conversions)->Unit(benchmark::kMillisecond)->Iterations(1);

// An instrument whose 120 rows convert for 40 ms each at their value, 0.5: its start's resume
// hands the engine every value under one callback's time (and stops the converter for good);
// then its reload: its state set, the instance suspended, the rate changed and the instance
// resumed, which builds the graph again.
enum ReloadCall { kFirstResume, kSetChunk, kSuspend, kSetRate, kResume, kReloadCalls };

constexpr int kReloads = 8;

const std::vector<CallTime>* reload_times() {
  static std::vector<CallTime> times[kReloadCalls];
  static bool timed = false;
  if (timed) return times;
  timed = true;
  for (int reload = 0; reload < kReloads; ++reload) {
    PluginUnderTest plugin(fault_folder("rows_busy_resume"));
    if (!plugin.created()) return times;
    VstTestHost& host = plugin.host;
    host.start(kRate, kBlock, [&](const char* call, const std::function<void()>& dispatch) {
      if (std::string(call) == "mains_on") times[kFirstResume].push_back(time_of(dispatch));
      else dispatch();
    });
    host.processBlock(kBlock);
    const std::vector<uint8_t> chunk = host.getChunk();
    times[kSetChunk].push_back(time_of([&] { host.setChunk(chunk); }));
    times[kSuspend].push_back(time_of([&] { host.dispatch(kPluginMainsChanged, 0, 0); }));
    times[kSetRate].push_back(time_of([&] {
      host.dispatch(kPluginSetSampleRate, 0, 0, nullptr, static_cast<float>(kOtherRate));
    }));
    times[kResume].push_back(time_of([&] { host.dispatch(kPluginMainsChanged, 0, 1); }));
    host.processBlock(kBlock);
  }
  return times;
}

void reload_call(benchmark::State& state, ReloadCall call, double deadline) {
  for (auto _ : state) report(state, reload_times()[call], 1e3 * deadline);
}
// A resume holds a start's deadline; the conversions it runs, one callback's time.
BENCHMARK_CAPTURE(reload_call, first_resume, kFirstResume, kScriptCallbackBudgetSeconds)
    ->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(reload_call, set_chunk, kSetChunk, kScriptStartBudgetSeconds)
    ->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(reload_call, suspend, kSuspend, kScriptCallbackBudgetSeconds)
    ->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(reload_call, new_rate, kSetRate, kScriptStartBudgetSeconds)
    ->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(reload_call, resume, kResume, kScriptCallbackBudgetSeconds)
    ->Unit(benchmark::kMillisecond)->Iterations(1);

// The editors' idles: each timed idle comes after the editor's 50 ms timer interval, so that
// every one runs the timer's callback; a stop is for good, so the editor opens again for each
// timed idle, and its longest idle counts.
constexpr int kOpens = 8;
constexpr int kIdlesEach = 4;
constexpr auto kTimerInterval = std::chrono::milliseconds(60);

// The PNG the text-chunk editor loads: 200 zTXt chunks that each inflate to 7.9 MB.
void write_text_chunks_png() {
  const std::string chunk = compressed_text_chunk("zTXt", 7900000);
  std::string chunks;
  for (int i = 0; i < 200; ++i) chunks += chunk;
  std::ofstream(std::filesystem::path(support_folder_in_use()) / "text_chunks.png",
                std::ios::binary)
      << grey_pixel_png(chunks);
}

void editor_idle(benchmark::State& state, const char* folder) {
  static VirtualDisplay display;
  if (!display.running()) return state.SkipWithError("no Xvfb");
  HostWindow window(480, 320);
  use_support_folder(fault_folder(folder));
  if (std::string(folder) == "editor_text_chunks") write_text_chunks_png();
  PluginUnderTest plugin(fault_folder(folder));
  if (!plugin.created() || !window.valid()) return state.SkipWithError("no instance or window");
  VstTestHost& host = plugin.host;
  host.start(kRate, kBlock);
  for (auto _ : state) {
    std::vector<CallTime> longest;
    for (int open = 0; open < kOpens; ++open) {
      if (host.dispatch(kPluginEditorOpen, 0, 0, window.handle()) != 1)
        return state.SkipWithError("the editor did not open");
      std::vector<CallTime> idles;
      for (int idle = 0; idle < kIdlesEach; ++idle) {
        std::this_thread::sleep_for(kTimerInterval);
        idles.push_back(time_of([&] { host.dispatch(kPluginEditorIdle); }));
      }
      host.dispatch(kPluginEditorClose);
      longest.push_back(longest_of(idles));
    }
    report(state, longest, 1e3 * kScriptCallbackBudgetSeconds);
  }
}
// onPaint and onTimer each busy half a second, the timer asking for a paint.
BENCHMARK_CAPTURE(editor_idle, busy_paint_and_timer, "editor_busy")
    ->Unit(benchmark::kMillisecond)->Iterations(1);
// showTextField of one word of 32,768 'W', multi-line, 2 px wide.
BENCHMARK_CAPTURE(editor_idle, text_field_of_a_long_word, "editor_long_word")
    ->Unit(benchmark::kMillisecond)->Iterations(1);
// loadPNGString of a 1 x 1 PNG with 200 zTXt chunks of 7.9 MB.
BENCHMARK_CAPTURE(editor_idle, png_of_text_chunks, "editor_text_chunks")
    ->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
