// One deadline for each host call, through the VST 2 test host: scripts that each stay under
// their own stop (script-run modules busy in every block, 120 parameter rows whose conversions
// take 40 ms each, an editor whose paint and timer each take half a second) hold a block to its
// deadline (a share of its audio time), and a resume or an editor idle to one callback's time. The
// verdicts count the scripts' calls begun and the host thread's own processor time, stretched
// where work runs slower (run_slowdown), never the clock.
#include <gtest/gtest.h>

#include <time.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/threads.h"
#include "tests/support/signal.h"
#include "tests/support/tree_paths.h"
#include "tests/support/x11/host_window.h"
#include "tests/vst/display_suite.h"
#include "tests/vst/hang_guard.h"
#include "tests/vst/plugin_under_test.h"

// A namespace of its own: the test program compiles its files together.
namespace host_call_deadlines {

constexpr double kRate = 44100;
constexpr int kBlock = 256;
// The graph scripts' deadline of such a block: half its audio time.
constexpr double kBlockDeadline = 0.5 * kBlock / kRate;
// What the conversions of the changes a block applies have together.
constexpr double kBlockConversions = 0.1;
// What a resume's conversions and an editor idle's callbacks have together.
constexpr double kCallbackDeadline = 1.0;
// Past a deadline, the stop's look (every few thousand instructions) and the host call's own work.
constexpr double kStopMargin = 0.02;
constexpr double kCallbackMargin = 0.3;
// How long the fixtures' busy calls work: a conversion, an editor callback.
constexpr double kBusyConversion = 0.04;
constexpr double kBusyCallback = 0.5;
constexpr std::chrono::seconds kHostWaits(120);
// The fixtures play a hundredth of their count of busy calls begun on the right output.
constexpr double kPlayedPerCall = 0.01;

// That count, from the right output's peaks.
double busy_calls(double peak) { return std::round(peak / kPlayedPerCall); }

std::string fault_folder(const std::string& name) {
  return std::string(KESTREL_TEST_FIXTURES) + "/faults/" + name;
}

double stretched_seconds(double seconds) { return seconds * run_slowdown(); }

// The calling thread's own processor time a piece of work took: the plug-in runs the host's
// call, and every script it causes, there.
template <class Work>
double processor_seconds_of(Work&& work) {
  const double start = thread_clock_seconds();
  work();
  return thread_clock_seconds() - start;
}

// The lines of the text that hold both parts.
size_t lines_with(const std::string& text, const std::string& one, const std::string& other) {
  size_t count = 0;
  for (size_t start = 0; start < text.size();) {
    const size_t end = std::min(text.find('\n', start), text.size());
    const std::string line = text.substr(start, end - start);
    count += line.find(one) != std::string::npos && line.find(other) != std::string::npos;
    start = end + 1;
  }
  return count;
}

struct BusyModules {
  const char* folder;
  int modules;  // each busy 50 or 60 ms in every block, under the old 0.1 s stop
};

// Each module is stopped in its first block, within the block's deadline and a margin, and never
// called again (the count of their calls begun, which the fixture plays on the right, stays at
// one a module); the instrument tells the stop once (the modules stop at one script line).
TEST(HostCallDeadlines, BusyScriptRunModulesAreStoppedWithinTheirBlocksDeadline) {
  const BusyModules rows[] = {{"module_busy", 1}, {"modules_busy", 3}};
  for (const BusyModules& row : rows) {
    SCOPED_TRACE(row.folder);
    PluginUnderTest plugin(fault_folder(row.folder));
    ASSERT_TRUE(plugin.created());
    VstTestHost& host = plugin.host;
    host.start(kRate, kBlock);
    const HangGuard guard(std::string("blocks of ") + row.folder, kHostWaits);
    double longest = 0, calls = 0;
    testing::internal::CaptureStderr();
    for (int block = 0; block < 40; ++block) {
      Tracks out;
      longest = std::max(longest, processor_seconds_of([&] { out = host.render(kBlock, kBlock); }));
      calls = std::max(calls, busy_calls(peak_level(out[1])));
    }
    // The idle thread tells what the blocks kept.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::string report = testing::internal::GetCapturedStderr();
    EXPECT_EQ(calls, row.modules) << "blocks ran a stopped module's script";
    EXPECT_LT(longest, stretched_seconds(kBlockDeadline + kStopMargin));
    EXPECT_EQ(lines_with(report, "instrument/busy.lua:", "and was stopped"), 1u) << report;
  }
}

// Once the host sets the first row to 0.75, the controller's idle sets all 120 rows, whose
// conversions take 40 ms each: the next block stops them, and the converter with it, within the
// 0.1 s its conversions have together and a margin.
TEST(HostCallDeadlines, ABlockHoldsOneDeadlineForEveryConversionItRuns) {
  PluginUnderTest plugin(fault_folder("rows_busy_block"));
  ASSERT_TRUE(plugin.created());
  VstTestHost& host = plugin.host;
  host.start(kRate, kBlock);
  const HangGuard guard("blocks after the rows are set", kHostWaits);
  host.render(kBlock, kBlock);
  host.setParameter(0, 0.75f);
  double longest = 0, calls = 0;
  // Blocks run until 40 after the first busy call, while the idle thread sets the rows.
  for (int block = 0, after = 0; block < 4000 && after < 40; ++block) {
    Tracks out;
    longest = std::max(longest, processor_seconds_of([&] { out = host.render(kBlock, kBlock); }));
    calls = std::max(calls, busy_calls(peak_level(out[1])));
    if (calls > 0) ++after;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_GE(calls, 1);
  EXPECT_LE(calls, stretched_seconds(kBlockConversions) / kBusyConversion + 1)
      << "conversions ran past the block's deadline";
  EXPECT_LT(longest, stretched_seconds(kBlockConversions + kStopMargin));
}

// The resume that hands the engine all 120 rows at 0.5 runs their conversions within one
// callback's time: it stops there, and so do the conversions begun.
TEST(HostCallDeadlines, AResumeHoldsOneDeadlineForEveryConversionItRuns) {
  PluginUnderTest plugin(fault_folder("rows_busy_resume"));
  ASSERT_TRUE(plugin.created());
  VstTestHost& host = plugin.host;
  const HangGuard guard("the resume of 120 busy rows", kHostWaits);
  double longest = 0;
  host.start(kRate, kBlock, [&](const char*, const std::function<void()>& dispatch) {
    longest = std::max(longest, processor_seconds_of(dispatch));
  });
  const double calls = busy_calls(peak_level(host.render(kBlock, kBlock)[1]));
  EXPECT_GE(calls, 1);
  EXPECT_LE(calls, stretched_seconds(kCallbackDeadline) / kBusyConversion + 1);
  EXPECT_LT(longest, stretched_seconds(kCallbackDeadline + kCallbackMargin));
}

class EditorDeadline : public VirtualDisplaySuite {};

// An editor whose paint and timer each work half a second, the timer asking for a paint: no idle
// of the host takes longer than one callback's time and a margin, however many of them it runs.
TEST_F(EditorDeadline, AnIdleHoldsOneDeadlineForEveryCallbackItRuns) {
  if (!displayRunning()) GTEST_SKIP() << "no Xvfb";
  HostWindow window(480, 320);
  ASSERT_TRUE(window.valid());
  PluginUnderTest plugin(fault_folder("editor_busy"));
  ASSERT_TRUE(plugin.created());
  VstTestHost& host = plugin.host;
  host.start(kRate, kBlock);
  const HangGuard guard("the busy editor's idles", kHostWaits);
  testing::internal::CaptureStderr();
  ASSERT_EQ(host.dispatch(kPluginEditorOpen, 0, 0, window.handle()), 1);
  double longest = 0, spent = 0;
  // Enough idles for several of the busy callbacks each.
  while (spent < 8 * kBusyCallback * run_slowdown()) {
    const double idle = processor_seconds_of([&] { host.dispatch(kPluginEditorIdle); });
    longest = std::max(longest, idle);
    spent += idle + 0.005;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  host.dispatch(kPluginEditorClose);
  testing::internal::GetCapturedStderr();
  // The deadline is on the wall clock: on a busy machine it may end a callback short of its work,
  // though never before a tenth of it; an idle that runs no callback spends microseconds.
  EXPECT_GE(longest, kBusyCallback / 10) << "the editor's callbacks never ran";
  EXPECT_LT(longest, stretched_seconds(kCallbackDeadline + kCallbackMargin));
}

}  // namespace host_call_deadlines
