// Broken scripts as a musician meets them, through the VST 2 test host: each fault of the minimal
// test instrument (tests/fixtures/faults) is told on the standard error and in the editor window
// with the script's file and line and the support folder as a path of this system; a script that
// never returns is stopped after the start-up budget, the instance plays silence and says why,
// and the host goes on.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/sanitizers.h"
#include "tests/support/cpu_clock.h"
#include "tests/support/signal.h"
#include "tests/support/tree_paths.h"
#include "tests/vst/hang_guard.h"
#include "tests/support/x11/host_window.h"
#include "tests/vst/display_suite.h"
#include "tests/vst/plugin_under_test.h"

namespace {

constexpr int kWindowWidth = 480;
constexpr int kWindowHeight = 320;
// Near-white text on the editor's problem panel; the fixture editor paints none of it.
constexpr int kBrightChannel = 200;
constexpr int kShownTextPixels = 30;
// How long a stopped script may keep the host: the plug-in's start-up budget (a few seconds)
// and room for a loaded machine.
constexpr std::chrono::seconds kHostWaits(60);
// The plug-in's start-up budget, in whole seconds.
constexpr int kScriptStartBudget = 5;
// The least a call of a script that never returns costs: the callback budget (1 s), the block
// budget of a block's conversions (100 ms) and the graph scripts' share of a 256-frame block at
// 44.1 kHz (half its 5.8 ms) each less their timer's grain. Load only lengthens such a call, so
// a call that ends sooner ran no stopped script, however busy the machine. A call that spends
// less processor time than these ran none either: the verdict that a stopped script was not run
// again, which a busy machine would otherwise fill. Upper bounds on calls count processor time.
constexpr std::chrono::milliseconds kCallbackBudgetFloor(900);
constexpr std::chrono::milliseconds kBlockBudgetFloor(90);
constexpr std::chrono::microseconds kBlockDeadlineFloor(2600);

std::string fault_folder(const std::string& name) {
  return std::string(KESTREL_TEST_FIXTURES) + "/faults/" + name;
}

// The folder the instance's support path names once expanded: the test's program-files folder.
std::string installed_folder() {
  return std::string(std::getenv("PROGRAMFILES(X86)")) + "/Orvane/Kestrelmoor";
}

// What the standard error said while a piece of work ran, the work bounded by a HangGuard.
template <class Work>
std::string reported_while(const std::string& what, Work&& work) {
  testing::internal::CaptureStderr();
  {
    const HangGuard guard(what, kHostWaits);
    work();
  }
  return testing::internal::GetCapturedStderr();
}

double played_peak(PluginUnderTest& plugin) {
  plugin.host.start(44100, 256);
  plugin.host.noteOn(0, 60, 100);
  const Tracks out = plugin.host.render(8192, 256);
  return peak_level(out[0]);
}

// A report names the script's own error at its file and line, and folders only as paths of
// this system.
void expect_report(const std::string& report, const std::string& where, const std::string& what,
                   const std::string& folder) {
  EXPECT_NE(report.find("Error: "), std::string::npos) << report;
  EXPECT_NE(report.find(where), std::string::npos) << report;
  EXPECT_NE(report.find(what), std::string::npos) << report;
  EXPECT_NE(report.find(folder), std::string::npos) << report;
  EXPECT_EQ(report.find("$("), std::string::npos) << report;
  EXPECT_EQ(report.find('\\'), std::string::npos) << report;
}

struct StartFault {
  const char* folder;
  const char* where;  // the script's file and line
  const char* what;   // the script's own error text, or the budget's
};

class BrokenScripts : public VirtualDisplaySuite {
 protected:
  void SetUp() override {
    if (!displayRunning()) GTEST_SKIP() << "no Xvfb";
    window = std::make_unique<HostWindow>(kWindowWidth, kWindowHeight);
    ASSERT_TRUE(window->valid());
  }

  std::unique_ptr<PluginUnderTest> instance(const std::string& folder) {
    auto plugin = std::make_unique<PluginUnderTest>(folder);
    EXPECT_TRUE(plugin->created());
    return plugin;
  }
  // An instance of a fault's folder, and what standard error said while it was made: the
  // fault's place and text, and the support folder.
  std::string madeWithFault(const StartFault& fault, std::unique_ptr<PluginUnderTest>& plugin) {
    const std::string report = reported_while(std::string("making the instance of ") + fault.folder,
                                              [&] { plugin = instance(fault_folder(fault.folder)); });
    expect_report(report, fault.where, fault.what, "support folder " + installed_folder());
    return report;
  }
  // Near-white pixels in the editor's rectangle: the text of a shown problem.
  int brightPixels(VstTestHost& host) {
    t_vst_rect* rect = nullptr;
    host.dispatch(kPluginEditorGetRect, 0, 0, &rect);
    if (!rect) return 0;
    const int width = std::min(rect->right - rect->left, kWindowWidth);
    const int height = std::min(rect->bottom - rect->top, kWindowHeight);
    std::vector<uint32_t> pixels(static_cast<size_t>(width) * height);
    window->capture(0, 0, width, height, pixels.data());
    int bright = 0;
    for (const uint32_t p : pixels)
      bright += (p >> 16) >= kBrightChannel && ((p >> 8) & 0xff) >= kBrightChannel &&
                (p & 0xff) >= kBrightChannel;
    return bright;
  }
  // The editor is opened (bounded, since an open script may loop) and idled until its window
  // names the text and shows text, at most five seconds; answers what standard error said.
  std::string openAndShow(VstTestHost& host, const std::string& where) {
    return reported_while("opening the editor", [&] {
      ASSERT_EQ(host.dispatch(kPluginEditorOpen, 0, 0, window->handle()), 1);
      for (int waited = 0; waited < 5000; waited += 50) {
        if (window->childName().find(where) != std::string::npos &&
            brightPixels(host) > kShownTextPixels)
          break;
        idle(host, 50);
      }
    });
  }
  void expectShown(VstTestHost& host, const std::string& where) {
    EXPECT_NE(window->childName().find(where), std::string::npos) << window->childName();
    EXPECT_GT(brightPixels(host), kShownTextPixels) << "the window shows no text";
  }

  // What the standard error said once the host set a parameter: the block sets it, and the
  // controller's idle thread tells what the block kept.
  std::string reportedAfterSetting(VstTestHost& host, int index, float value) {
    return reported_while("setting a parameter", [&] {
      host.setParameter(index, value);
      for (int block = 0; block < 12; ++block) {
        host.render(256, 256);
        idle(host, 50);
      }
    });
  }

  std::unique_ptr<HostWindow> window;
};

// The fixture instrument itself starts quietly, plays and paints its own editor without text.
TEST_F(BrokenScripts, TheMinimalInstrumentPlaysAndShowsNoProblem) {
  std::unique_ptr<PluginUnderTest> plugin;
  const std::string report =
      reported_while("making the instance", [&] { plugin = instance(fault_folder("instrument")); });
  EXPECT_EQ(report, "");
  EXPECT_GT(played_peak(*plugin), 0.01);
  ASSERT_EQ(plugin->host.dispatch(kPluginEditorOpen, 0, 0, window->handle()), 1);
  idle(plugin->host, 300);
  EXPECT_EQ(window->childCount(), 1);
  EXPECT_EQ(window->childName(), "");
  EXPECT_EQ(brightPixels(plugin->host), 0);
  plugin->host.dispatch(kPluginEditorClose);
}

constexpr const char* kStopped = "the script ran longer than";

// A script that fails while the instance is made leaves an instance that plays silence, says
// why on the standard error and shows it in its editor; the host goes on to the next instance.
TEST_F(BrokenScripts, FaultsAtStartUpAreToldAndTheInstancePlaysSilence) {
  const StartFault faults[] = {
      {"graph_syntax", "kestrelmoor_graph.lua:4:", "')' expected near ''polyvkey''"},
      {"controller_error", "synth_controller.lua:3:", "attempt to concatenate field"},
      {"graph_loop", "kestrelmoor_graph.lua:4:", kStopped},
      {"controller_loop", "synth_controller.lua:3:", kStopped},
  };
  for (const StartFault& fault : faults) {
    SCOPED_TRACE(fault.folder);
    std::unique_ptr<PluginUnderTest> plugin;
    const std::string report = madeWithFault(fault, plugin);
    EXPECT_NE(report.find("it plays silence"), std::string::npos) << report;
    ASSERT_TRUE(plugin->created());
    EXPECT_EQ(played_peak(*plugin), 0.0);
    openAndShow(plugin->host, fault.where);
    expectShown(plugin->host, fault.where);
    plugin->host.dispatch(kPluginEditorClose);
  }
  EXPECT_GT(played_peak(*instance(fault_folder("instrument"))), 0.01) << "the host went on";
}

// Without any support script the report names the script it could not open and every folder it
// looked in, expanded; no follow-on errors of scripts that never loaded.
TEST_F(BrokenScripts, MissingScriptsNameTheFoldersLookedIn) {
  std::unique_ptr<PluginUnderTest> plugin;
  const std::string report = reported_while(
      "making the instance", [&] { plugin = instance(fault_folder("no_such_folder")); });
  expect_report(report, installed_folder() + "/support.lua: No such file or directory",
                "the folders looked in:", installed_folder());
  EXPECT_EQ(report.find("appInfo"), std::string::npos) << report;
  EXPECT_EQ(played_peak(*plugin), 0.0);
  openAndShow(plugin->host, "support.lua: No such file or directory");
  expectShown(plugin->host, "support.lua: No such file or directory");
  plugin->host.dispatch(kPluginEditorClose);
}

struct EditorFault {
  const char* folder;
  const char* where;
  const char* what;
};

// The editor's own scripts: an error at load, in a callback, or an open callback that never
// returns is told on the standard error and shown in the window, and the instance plays on.
TEST_F(BrokenScripts, EditorFaultsAreShownInTheWindow) {
  const EditorFault faults[] = {
      {"app_error", "app.lua:3:", "attempt to index field 'view'"},
      {"editor_callback_error", "app.lua:4:", "attempt to index upvalue 'knobs'"},
      {"editor_loop", "app.lua:4:", kStopped},
  };
  for (const EditorFault& fault : faults) {
    SCOPED_TRACE(fault.folder);
    std::unique_ptr<PluginUnderTest> plugin = instance(fault_folder(fault.folder));
    plugin->host.start(44100, 256);
    const std::string report = openAndShow(plugin->host, fault.where);
    expect_report(report, fault.where, fault.what, "support folder " + installed_folder());
    expectShown(plugin->host, fault.where);
    plugin->host.dispatch(kPluginEditorClose);
    EXPECT_GT(played_peak(*plugin), 0.01) << "the instrument plays on";
  }
}

// The longest of the host's idle calls for a while, by each clock: the editor's callbacks run
// inside them.
Spent longest_idle(VstTestHost& host, int milliseconds) {
  Spent longest;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (std::chrono::steady_clock::now() < end) {
    const Spent idle = spent_on([&] { host.dispatch(kPluginEditorIdle); });
    longest.wall = std::max(longest.wall, idle.wall);
    longest.cpu = std::max(longest.cpu, idle.cpu);
  }
  return longest;
}

struct CallbackFault {
  const char* folder;
  bool click;  // the callback runs on a click, else by itself
};

// An editor callback that never returns, on a click or from the editor's timer: the host's idle
// that runs it returns after the callback budget, the window and the standard error tell why,
// no later idle or click lasts as long as a call of the stopped callback costs (the stopped
// editor's scripts are not called again) and
// the instance plays on.
TEST_F(BrokenScripts, AnEditorCallbackThatNeverReturnsIsStopped) {
  const CallbackFault faults[] = {{"editor_mouse_loop", true}, {"editor_timer_loop", false}};
  for (const CallbackFault& fault : faults) {
    SCOPED_TRACE(fault.folder);
    std::unique_ptr<PluginUnderTest> plugin = instance(fault_folder(fault.folder));
    VstTestHost& host = plugin->host;
    host.start(44100, 256);
    Spent first, later;
    auto click = [&] {
      window->movePointer(40, 40);
      window->pressButton(true);
      window->pressButton(false);
    };
    const std::string report = reported_while(fault.folder, [&] {
      ASSERT_EQ(host.dispatch(kPluginEditorOpen, 0, 0, window->handle()), 1);
      if (fault.click) {
        idle(host, 300);
        click();
      }
      first = longest_idle(host, 3000);
      click();
      later = longest_idle(host, 500);
    });
    expect_report(report, "app.lua:4:", "the script ran longer than 1 s and was stopped",
                  "support folder " + installed_folder());
    expectShown(host, "app.lua:4:");
    EXPECT_GE(first.wall, kCallbackBudgetFloor);
    EXPECT_LT(first.cpu, stretched(std::chrono::seconds(3)));
    EXPECT_LT(later.cpu, kCallbackBudgetFloor) << "an idle ran the stopped callback again";
    host.dispatch(kPluginEditorClose);
    EXPECT_GT(played_peak(*plugin), 0.01) << "the instrument plays on";
  }
}

// An editor whose start-up never ends is stopped by the start-up budget, and none of its
// callbacks is called again: no idle lasts as long as a call of its endless timer costs.
TEST_F(BrokenScripts, AnEditorStoppedAtStartUpIsNotCalledAgain) {
  std::unique_ptr<PluginUnderTest> plugin = instance(fault_folder("editor_start_loop"));
  VstTestHost& host = plugin->host;
  host.start(44100, 256);
  std::chrono::duration<double> later{};
  const std::string report = reported_while("opening the editor", [&] {
    ASSERT_EQ(host.dispatch(kPluginEditorOpen, 0, 0, window->handle()), 1);
    later = longest_idle(host, 1500).cpu;
  });
  expect_report(report, "app.lua:7:", kStopped, "support folder " + installed_folder());
  EXPECT_LT(later, kCallbackBudgetFloor) << "an idle ran the stopped timer";
  host.dispatch(kPluginEditorClose);
  EXPECT_GT(played_peak(*plugin), 0.01) << "the instrument plays on";
}

struct ControllerFault {
  const char* folder;
  const char* where;
  const char* work;  // what the host does meanwhile
};

// A controller callback, a conversion or a display text that never returns, on the controller's
// idle thread or the host's: the host's call returns after the callback budget (a suspend waits
// at most that long for the idle tick), and the next call ends before a call of the stopped
// callback could (it is not called again); the standard error and the editor
// tell why, and the instance plays on.
TEST_F(BrokenScripts, ControllerCallbacksThatNeverReturnAreStopped) {
  const ControllerFault faults[] = {
      {"controller_idle_loop", "synth_controller.lua:4:", "a suspend and a resume"},
      {"conversion_loop", "parameter_converter.lua:4:", "a parameter change"},
      {"display_loop", "params.lua:4:", "a parameter's display text"},
  };
  for (const ControllerFault& fault : faults) {
    SCOPED_TRACE(fault.folder);
    std::unique_ptr<PluginUnderTest> plugin;
    auto work = [&] {
      if (std::string(fault.folder) == "conversion_loop") {
        plugin->host.setParameter(0, 0.5f);
      } else if (std::string(fault.folder) == "display_loop") {
        plugin->host.text(kPluginGetParameterDisplay, 0);
      } else {
        plugin->host.stop();
        plugin->host.start(44100, 256);
      }
    };
    // The idle thread's first tick may come before the host's first call.
    std::chrono::duration<double> first{}, again{};
    const std::string report = reported_while(fault.work, [&] {
      plugin = instance(fault_folder(fault.folder));
      first = cpu_time_of([&] {
        plugin->host.start(44100, 256);
        work();
      });
      again = cpu_time_of(work);
    });
    VstTestHost& host = plugin->host;
    expect_report(report, fault.where, "the script ran longer than 1 s and was stopped",
                  "support folder " + installed_folder());
    EXPECT_LT(first, stretched(std::chrono::seconds(3)));
    EXPECT_LT(again, kCallbackBudgetFloor) << "the stopped callback ran again";
    openAndShow(host, fault.where);
    expectShown(host, fault.where);
    host.dispatch(kPluginEditorClose);
    EXPECT_GT(played_peak(*plugin), 0.01) << "the instrument plays on";
    const HangGuard closing("closing the instance", kHostWaits);
    plugin.reset();
  }
}

// What a host asks while a script runs long: a resume, a parameter's display text, a state save.
enum class HostCall { kResume, kDisplayText, kSaveState };

void call_host(VstTestHost& host, HostCall call) {
  switch (call) {
    case HostCall::kResume:
      host.stop();
      host.start(44100, 256);
      break;
    case HostCall::kDisplayText: host.text(kPluginGetParameterDisplay, 0); break;
    case HostCall::kSaveState: host.getChunk(); break;
  }
}

// The fixtures' idle tick runs long from its 200th call, well within this time after the start.
constexpr std::chrono::milliseconds kIdleTicksBeforeTheLongCall(1000);
// The callback budget and room for a loaded machine.
constexpr std::chrono::seconds kWithinTheCallbackBudget(3);

struct LongCallFault {
  const char* folder;
  const char* where;
  HostCall call;
};

// One pattern match that backtracks for longer than any budget inside the string library (a
// display text, the controller's idle tick), a loop around a native that waits for the blocks
// (synth.reset in the idle tick) and a loop after a try to remove the count hook that carries the
// budget (a display text): the host's call that meets it, or waits for the lock it holds,
// returns within the callback budget and a margin, and so does the next; the standard error and
// the editor tell why, and the instance plays on.
TEST_F(BrokenScripts, LongCallsInsideTheLibraryAndLoopsAroundWaitsAreStopped) {
  const LongCallFault faults[] = {
      {"display_backtrack", "params.lua:5:", HostCall::kDisplayText},
      {"controller_idle_backtrack", "synth_controller.lua:7:", HostCall::kResume},
      {"controller_idle_reset_loop", "synth_controller.lua:8:", HostCall::kSaveState},
      {"display_unhooked", "params.lua:6:", HostCall::kDisplayText},
  };
  for (const LongCallFault& fault : faults) {
    SCOPED_TRACE(fault.folder);
    std::unique_ptr<PluginUnderTest> plugin;
    std::chrono::duration<double> first{}, again{};
    const std::string report = reported_while(fault.folder, [&] {
      plugin = instance(fault_folder(fault.folder));
      plugin->host.start(44100, 256);
      std::this_thread::sleep_for(kIdleTicksBeforeTheLongCall);
      first = cpu_time_of([&] { call_host(plugin->host, fault.call); });
      again = cpu_time_of([&] { call_host(plugin->host, fault.call); });
    });
    VstTestHost& host = plugin->host;
    expect_report(report, fault.where, "the script ran longer than 1 s and was stopped",
                  "support folder " + installed_folder());
    EXPECT_LT(first, stretched(kWithinTheCallbackBudget));
    EXPECT_LT(again, stretched(kWithinTheCallbackBudget));
    openAndShow(host, fault.where);
    expectShown(host, fault.where);
    host.dispatch(kPluginEditorClose);
    EXPECT_GT(played_peak(*plugin), 0.01) << "the instrument plays on";
  }
}

// Closing an instance while its idle tick is inside such a pattern match or such a loop, the
// instance active or suspended: the close stops the script and returns within the callback
// budget, and frees nothing the idle thread still uses.
TEST(ClosingDuringALongIdleCall, ReturnsWithinTheBudgetAndNeverCrashes) {
  for (const char* folder : {"controller_idle_backtrack", "controller_idle_reset_loop"}) {
    for (const bool active : {true, false}) {
      SCOPED_TRACE(std::string(folder) + (active ? ", active" : ", suspended"));
      auto plugin = std::make_unique<PluginUnderTest>(fault_folder(folder));
      ASSERT_TRUE(plugin->created());
      if (active) plugin->host.start(44100, 256);
      std::this_thread::sleep_for(kIdleTicksBeforeTheLongCall);
      const HangGuard guard("closing the instance", kHostWaits);
      testing::internal::CaptureStderr();
      EXPECT_LT(cpu_time_of([&] { plugin.reset(); }), stretched(kWithinTheCallbackBudget));
      testing::internal::GetCapturedStderr();
    }
  }
}

// A script-run module whose block never returns: that block ends after the block's deadline (its
// share of the block's time), and from then on the module plays silence without its script: the
// 20 blocks after are silent, and the right output, the count of the script's calls after its
// loop that the fixture's second module plays, stays 0.
TEST_F(BrokenScripts, AScriptRunModuleThatNeverReturnsGoesSilent) {
  constexpr int kBlock = 256;
  std::unique_ptr<PluginUnderTest> plugin = instance(fault_folder("module_loop"));
  VstTestHost& host = plugin->host;
  host.start(44100, kBlock);
  const HangGuard guard("blocks of a module that never returns", kHostWaits);
  const Tracks steady = host.render(16 * kBlock, kBlock);
  EXPECT_NEAR(peak_level(steady[0]), 0.25, 0.05) << "the module plays before its loop";
  Spent longest;
  double peak_after = 0, calls_after = 0;
  for (int block = 0; block < 40; ++block) {
    Tracks out;
    const Spent spent = spent_on([&] { out = host.render(kBlock, kBlock); });
    longest.wall = std::max(longest.wall, spent.wall);
    longest.cpu = std::max(longest.cpu, spent.cpu);
    if (block >= 20) peak_after = std::max(peak_after, peak_level(out[0]));
    calls_after = std::max(calls_after, peak_level(out[1]));
  }
  EXPECT_GE(longest.wall, kBlockDeadlineFloor);
  EXPECT_LT(longest.cpu, stretched(std::chrono::milliseconds(800)));
  EXPECT_EQ(peak_after, 0.0);
  EXPECT_EQ(calls_after, 0.0) << "blocks ran the stopped module's script";
}

// A run of 256-frame blocks, each after a change of parameter 0 (the next value of from, by
// step) when step is not 0; answers the last block.
template <class Render>
Tracks play_changes(VstTestHost& host, int blocks, float from, float step, Render&& render) {
  Tracks last;
  for (int block = 0; block < blocks; ++block) {
    if (step != 0) host.setParameter(0, from + step * static_cast<float>(block % 50));
    last = render();
  }
  return last;
}

Tracks play_changes(VstTestHost& host, int blocks, float from, float step) {
  return play_changes(host, blocks, from, step, [&] { return host.render(256, 256); });
}

// The highest level the right output reaches in such a run.
double right_peak(VstTestHost& host, int blocks, float from, float step) {
  double peak = 0;
  play_changes(host, blocks, from, step, [&] {
    Tracks out = host.render(256, 256);
    peak = std::max(peak, peak_level(out[1]));
    return out;
  });
  return peak;
}

// Room for a loaded machine beside a budget a host call may take.
constexpr std::chrono::milliseconds kBudgetMargin(700);

// Each of the instance's script states tries every way a script might leave a finaliser that
// never returns (tests/fixtures/faults/instrument/looping_finalisers.lua): none works, so no
// collection hangs, neither those after the states' start-ups, nor the engine's step at each
// block's end, nor a close. Through 200 blocks the right output, the count of the ways that
// worked in the engine's state and of its finalisers' runs, stays 0; the instance is made,
// plays, shows, saves and closes, each within its budget.
TEST_F(BrokenScripts, NoScriptGetsAFinaliserThatCouldHangTheHost) {
  const char* const folders[] = {"finaliser_engine",  "finaliser_block",      "finaliser_conversion",
                                 "finaliser_display", "finaliser_controller", "finaliser_editor"};
  // A hang shows long before the usual wait of a stopped script.
  constexpr std::chrono::seconds kFinaliserWaits(20);
  for (const char* folder : folders) {
    SCOPED_TRACE(folder);
    const HangGuard guard(std::string("the instance of ") + folder, kFinaliserWaits);
    std::unique_ptr<PluginUnderTest> plugin;
    testing::internal::CaptureStderr();
    const auto made = cpu_time_of([&] { plugin = instance(fault_folder(folder)); });
    const std::string report = testing::internal::GetCapturedStderr();
    EXPECT_EQ(report, "");
    EXPECT_LT(made, stretched(std::chrono::seconds(kScriptStartBudget) + kBudgetMargin));
    VstTestHost& host = plugin->host;
    host.start(44100, 256);
    host.noteOn(0, 60, 100);
    EXPECT_EQ(right_peak(host, 200, 0.3f, 0.01f), 0.0)
        << "a looping finaliser could be left for, or ran in, the engine's collection";
    host.noteOn(host.position(), 64, 100);
    const Tracks out = host.render(4096, 256);
    EXPECT_GT(peak_level(out[0]), 0.01) << "the instrument plays";
    EXPECT_LT(cpu_time_of([&] { EXPECT_FALSE(host.text(kPluginGetParameterDisplay, 0).empty()); }),
              stretched(kBudgetMargin));
    EXPECT_LT(cpu_time_of([&] { EXPECT_FALSE(host.getChunk().empty()); }), stretched(kBudgetMargin));
    ASSERT_EQ(host.dispatch(kPluginEditorOpen, 0, 0, window->handle()), 1);
    idle(host, 300);
    EXPECT_LT(cpu_time_of([&] { host.dispatch(kPluginEditorClose); }), stretched(kBudgetMargin));
    EXPECT_LT(cpu_time_of([&] { plugin.reset(); }), stretched(kBudgetMargin));
  }
}

// Each folder's script tries every way the debug library would give it to change what the
// natives' C code reads without a check (tests/fixtures/faults/instrument/crashing_*.lua): io's
// environments in the controller, at loading and at each idle tick; C functions' upvalues and a
// sort's table in the engine's converter. None works, so nothing crashes: the instance is made,
// plays, saves and closes, each within its budget.
TEST(ScriptLibraries, NoScriptChangesWhatTheNativesReadUnchecked) {
  for (const char* folder : {"debug_environments", "debug_upvalues"}) {
    SCOPED_TRACE(folder);
    const HangGuard guard(std::string("the instance of ") + folder, kHostWaits);
    std::unique_ptr<PluginUnderTest> plugin;
    testing::internal::CaptureStderr();
    const auto made = cpu_time_of([&] {
      plugin = std::make_unique<PluginUnderTest>(fault_folder(folder));
    });
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_TRUE(plugin->created());
    EXPECT_LT(made, stretched(std::chrono::seconds(kScriptStartBudget) + kBudgetMargin));
    VstTestHost& host = plugin->host;
    host.start(44100, 256);
    host.noteOn(0, 60, 100);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_GT(peak_level(host.render(4096, 256)[0]), 0.01) << "the instrument plays";
    EXPECT_LT(cpu_time_of([&] { EXPECT_FALSE(host.getChunk().empty()); }), stretched(kBudgetMargin));
    EXPECT_LT(cpu_time_of([&] { plugin.reset(); }), stretched(kBudgetMargin));
  }
}

// A graph script the start-up budget stopped is not run again within the instance: not when the
// host resumes it at another rate (the graph is built anew there), not after a state is loaded,
// not at a new rate the host sets while it runs. The host waits once, not at every reload.
TEST_F(BrokenScripts, AGraphScriptStoppedAtStartUpIsNotRunAgain) {
  std::unique_ptr<PluginUnderTest> plugin;
  const std::string report = reported_while("making, resuming and reloading the instance", [&] {
    plugin = instance(fault_folder("graph_loop"));
    VstTestHost& host = plugin->host;
    host.start(48000, 256);
    const std::vector<uint8_t> chunk = host.getChunk();
    ASSERT_FALSE(chunk.empty());
    ASSERT_EQ(host.setChunk(chunk), static_cast<intptr_t>(chunk.size()));
    host.dispatch(kPluginSetSampleRate, 0, 0, nullptr, 96000.0f);
    host.stop();
    host.start(44100, 256);
  });
  const std::string ran = "the graph script runs";
  size_t runs = 0;
  for (size_t at = report.find(ran); at != std::string::npos; at = report.find(ran, at + 1)) ++runs;
  EXPECT_EQ(runs, 1u) << report;
  EXPECT_EQ(played_peak(*plugin), 0.0);
}

// A loaded state whose script never returns: setChunk answers after the budget, the instance
// plays silence from then on and its editor shows why.
TEST_F(BrokenScripts, AStateLoadThatNeverReturnsIsStopped) {
  std::unique_ptr<PluginUnderTest> plugin = instance(fault_folder("restore_loop"));
  const std::vector<uint8_t> chunk = plugin->host.getChunk();
  ASSERT_FALSE(chunk.empty());
  intptr_t answer = -1;
  const std::string report =
      reported_while("loading a state", [&] { answer = plugin->host.setChunk(chunk); });
  EXPECT_EQ(answer, 0);
  expect_report(report, "synth_controller.lua:4:", kStopped, "support folder " + installed_folder());
  EXPECT_EQ(played_peak(*plugin), 0.0);
  openAndShow(plugin->host, "synth_controller.lua:4:");
  expectShown(plugin->host, "synth_controller.lua:4:");
  plugin->host.dispatch(kPluginEditorClose);
}

// A state load that works longer than an idle turn's budget, within its own: the idle thread,
// which waits for the controller's lock meanwhile, spends none of its turn on the wait, so its
// tick after the load is not stopped and the instance keeps the state it loaded.
TEST_F(BrokenScripts, AnIdleTurnThatWaitedOutALongStateLoadIsNotStopped) {
  std::unique_ptr<PluginUnderTest> plugin = instance(fault_folder("restore_busy"));
  const std::vector<uint8_t> chunk = plugin->host.getChunk();
  ASSERT_FALSE(chunk.empty());
  intptr_t answer = -1;
  const std::string report = reported_while("loading a state", [&] {
    answer = plugin->host.setChunk(chunk);
    // The idle thread's tick that waited for the lock runs now.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  });
  EXPECT_EQ(answer, static_cast<intptr_t>(chunk.size()));
  EXPECT_EQ(report.find("ran longer"), std::string::npos) << report;
  EXPECT_EQ(plugin->host.getChunk(), chunk);
}

// Calls the library answers quietly, and a parameter target that reaches nothing, are told as
// warnings at the script's line, on the standard error and in the editor; the instrument plays.
// A module left out is told once: the calls and targets naming it later follow from that.
TEST_F(BrokenScripts, WiringMistakesAreToldAndTheInstrumentPlays) {
  std::unique_ptr<PluginUnderTest> plugin;
  const std::string report = reported_while(
      "making the instance", [&] { plugin = instance(fault_folder("wiring_mistakes")); });
  const char* const told[] = {
      "kestrelmoor_graph.lua:20: connect: module out (stereo_audio_out) has no input 7 (its "
      "inputs are 1 to 2)",
      "kestrelmoor_graph.lua:21: connect: there is no module named mixer",
      "kestrelmoor_graph.lua:22: connect: module mix (polymixer) has no output 3 (its outputs are 1 "
      "to 1)",
      "kestrelmoor_graph.lua:23: connectMonoToPoly: module body (zub_resonator) has no input 11 "
      "(its inputs are 1 to 10)",
      "kestrelmoor_graph.lua:24: connectPolyToMono: module mix (polymixer) has no input 4 (its inputs "
      "are 1 to 1)",
      "kestrelmoor_graph.lua:25: add: module twice (gain), creation text \"1 2\": its type takes 1 "
      "creation field (Smooth), the text gives 2; the module is not added",
      "kestrelmoor_graph.lua:26: add: module level (constant), creation text \"loud\": creation "
      "field 1 (Ouput Value) is \"loud\", not a number; the module is not added",
      "kestrelmoor_graph.lua:27: enslave: there is no module named nobody",
      "kestrelmoor_graph.lua:28: polyTimeSaverCheck: module body (zub_resonator) has no output 3 "
      "(its outputs are 1 to 2)",
      "kestrelmoor_graph.lua:29: attachPolyTimeSaver: there is no module named kees",
      "kestrelmoor_params.lua:8: parameter Level: module body has no parameter Decay",
      "kestrelmoor_params.lua:9: parameter Level: there is no module named nobody",
      "kestrelmoor_params.lua:14: parameter Decay: module body has no parameter Decay",
      "kestrelmoor_params.lua:18: parameter Output: module out: on takes MIDI steps only; use "
      "scale = 'midi'",
  };
  for (const char* text : told) EXPECT_NE(report.find(text), std::string::npos) << report;
  EXPECT_NE(report.find("Warning: "), std::string::npos) << report;
  EXPECT_EQ(report.find("Error: "), std::string::npos) << report;
  // Lines 1 to 19 are the working instrument's, and the calls from line 30 on and the last
  // parameter row name only modules left out and told: none of them is told.
  EXPECT_EQ(report.find("no module named twice"), std::string::npos) << report;
  EXPECT_EQ(report.find("no module named level"), std::string::npos) << report;
  for (int line = 1; line < 32; line = line == 19 ? 30 : line + 1)
    EXPECT_EQ(report.find("kestrelmoor_graph.lua:" + std::to_string(line) + ":"),
              std::string::npos)
        << report;
  EXPECT_GT(played_peak(*plugin), 0.01);
  openAndShow(plugin->host, "no input 7");
  expectShown(plugin->host, "no input 7");
  plugin->host.dispatch(kPluginEditorClose);
}

// A graph that fails is told first, and alone: the parameter table's targets, which then reach
// no module, would only follow from it.
TEST_F(BrokenScripts, AFailedGraphIsToldWithoutTheWarningsThatFollowFromIt) {
  const StartFault faults[] = {
      {"graph_unknown_type", "kestrelmoor_graph.lua:6:", "Unknown module type: no_such_resonator"},
      {"graph_syntax_targets", "kestrelmoor_graph.lua:4:", "')' expected near ''polyvkey''"},
  };
  for (const StartFault& fault : faults) {
    SCOPED_TRACE(fault.folder);
    std::unique_ptr<PluginUnderTest> plugin;
    const std::string report = madeWithFault(fault, plugin);
    EXPECT_EQ(report.rfind("Error: ", 0), 0u) << report;
    EXPECT_EQ(report.find("Warning: "), std::string::npos) << report;
  }
}

// A misspelt scale is told at its line and its target skipped; a row a helper function built
// is told at the line of the call that built it.
TEST_F(BrokenScripts, TableMistakesAreToldAtTheirLines) {
  std::unique_ptr<PluginUnderTest> plugin;
  const std::string report = reported_while(
      "making the instance", [&] { plugin = instance(fault_folder("table_mistakes")); });
  const std::string told[] = {
      "Warning: " + installed_folder() + "/kestrelmoor_params.lua:7: parameter Tone: scale "
      "phsyical is neither physical nor midi; the target is skipped",
      "Warning: " + installed_folder() + "/kestrelmoor_params.lua:9: parameter Volume: there is "
      "no module named volume",
  };
  for (const std::string& text : told) EXPECT_NE(report.find(text), std::string::npos) << report;
  EXPECT_EQ(report.find("Error: "), std::string::npos) << report;
  EXPECT_GT(played_peak(*plugin), 0.01);
}

// A row's value function that raises skips its target and is told as a script error with its
// file and line, at start-up and for a value the host sets later, on the standard error and in
// the editor; the other targets are set and the instrument plays on.
TEST_F(BrokenScripts, ValueFunctionsThatRaiseAreToldAndTheOtherTargetsAreSet) {
  std::unique_ptr<PluginUnderTest> plugin;
  const std::string start = reported_while(
      "making the instance", [&] { plugin = instance(fault_folder("value_errors")); });
  expect_report(start, "kestrelmoor_params.lua:7:", "attempt to index local 't'",
                "support folder " + installed_folder());
  EXPECT_EQ(start.find("it plays silence"), std::string::npos) << start;
  EXPECT_GT(played_peak(*plugin), 0.01) << "the Level row set the volume";
  VstTestHost& host = plugin->host;
  const std::string later = reportedAfterSetting(host, 1, 0.95f);
  expect_report(later, "kestrelmoor_params.lua:14:", "no level above 0.9",
                "support folder " + installed_folder());
  EXPECT_EQ(later.find("kestrelmoor_params.lua:7:"), std::string::npos) << "told once: " << later;
  EXPECT_GT(played_peak(*plugin), 0.01) << "the volume kept its last value";
  openAndShow(host, "kestrelmoor_params.lua:14:");
  expectShown(host, "kestrelmoor_params.lua:14:");
  host.dispatch(kPluginEditorClose);
}

// A row's default outside its range is held to it and told as a warning at its line: the
// instrument starts, plays and saves the held value.
TEST_F(BrokenScripts, ARowsDefaultOutsideItsRangeIsHeldAndTold) {
  std::unique_ptr<PluginUnderTest> plugin;
  const std::string report = reported_while(
      "making the instance", [&] { plugin = instance(fault_folder("held_default")); });
  EXPECT_NE(report.find("Warning: " + installed_folder() + "/kestrelmoor_params.lua:8: parameter "
                        "Volume: default 10 lies outside -40 to 6: held to 6"),
            std::string::npos)
      << report;
  EXPECT_EQ(report.find("Error: "), std::string::npos) << report;
  EXPECT_GT(played_peak(*plugin), 0.01);
  const std::vector<uint8_t> saved = plugin->host.getChunk();
  EXPECT_EQ(std::string(saved.begin(), saved.end()), "level 6");
}

// A stepped row's labels name the values 1 to their number: a range from 0 to 2 under three labels
// (0 showing no label, the third never) is told at the row's labels; the instrument plays on.
TEST_F(BrokenScripts, LabelsThatMissTheirRowsRangeAreTold) {
  std::unique_ptr<PluginUnderTest> plugin;
  const std::string report = reported_while(
      "making the instance", [&] { plugin = instance(fault_folder("unlabelled_steps")); });
  EXPECT_NE(report.find("Warning: " + installed_folder() + "/kestrelmoor_params.lua:9: parameter "
                        "Mode: labels name the values 1 to 3 (label k is the value k), its range "
                        "0 to 2; 0 shows no label; \"Store\" never shows"),
            std::string::npos)
      << report;
  EXPECT_EQ(report.find("Error: "), std::string::npos) << report;
  EXPECT_GT(played_peak(*plugin), 0.01);
}

// A value function that hands loadstring a crafted precompiled chunk, which would crash the
// host, is told the chunk is refused, with its file and line; the instrument plays on.
TEST_F(BrokenScripts, ABinaryChunkFromAScriptIsRefusedAndTheInstrumentPlaysOn) {
  std::unique_ptr<PluginUnderTest> plugin;
  const std::string start = reported_while(
      "making the instance", [&] { plugin = instance(fault_folder("binary_chunks")); });
  EXPECT_EQ(start.find("Error: "), std::string::npos) << start;
  EXPECT_GT(played_peak(*plugin), 0.01);
  VstTestHost& host = plugin->host;
  const std::string later = reportedAfterSetting(host, 0, 0.95f);
  expect_report(later, "kestrelmoor_params.lua:12:", "binary chunks are not loaded from scripts",
                "support folder " + installed_folder());
  EXPECT_GT(played_peak(*plugin), 0.01) << "the volume kept its last value";
}

// An instance of a fault folder's instrument, started with a note struck; null when it could not
// be made.
std::unique_ptr<PluginUnderTest> playing_instance(const char* folder) {
  auto plugin = std::make_unique<PluginUnderTest>(fault_folder(folder));
  if (!plugin->created()) return nullptr;
  plugin->host.start(44100, 256);
  plugin->host.noteOn(0, 60, 100);
  return plugin;
}

// A converter the block budget stopped on the audio thread is not called again: the block that
// stopped it ends after the budget, and the right output, which plays the value the converter
// was last called with, keeps the last value before the stop through 40 later blocks, each with
// a parameter change; the instrument plays on and closes at once.
TEST(StoppedScripts, AConverterStoppedOnTheAudioThreadIsNotCalledAgain) {
  auto plugin = playing_instance("converter_stop");
  ASSERT_TRUE(plugin);
  VstTestHost& host = plugin->host;
  const HangGuard guard("blocks of a converter that never returns", kHostWaits);
  // The last change before the stop: 0.5 + 0.01 * 19.
  constexpr double kLastConverted = 0.69;
  EXPECT_NEAR(peak_level(play_changes(host, 20, 0.5f, 0.01f)[1]), kLastConverted, 1e-4)
      << "the converter converts each change before its stop";
  host.setParameter(0, 0.25f);
  const Spent stopping = spent_on([&] { host.render(256, 256); });
  EXPECT_GE(stopping.wall, kBlockBudgetFloor);
  EXPECT_LT(stopping.cpu, stretched(std::chrono::milliseconds(100) + kBudgetMargin));
  EXPECT_NEAR(peak_level(play_changes(host, 40, 0.1f, 0.01f)[1]), kLastConverted, 1e-4)
      << "a later change was converted by the stopped converter";
  EXPECT_GT(peak_level(host.render(4096, 256)[0]), 0.01) << "the instrument plays on";
  EXPECT_LT(cpu_time_of([&] { plugin.reset(); }), stretched(kBudgetMargin));
}

// The host's audio thread is inside the block the converter's stop holds (the block budget)
// while the host's own thread turns the instance off, as a careless host does, and closes it as
// soon as that block returns: the suspend and the close each return within the budget and a
// margin, and nothing crashes.
TEST(StoppedScripts, AnInstanceTurnedOffDuringAConverterStopClosesAtOnce) {
  auto plugin = playing_instance("converter_stop");
  ASSERT_TRUE(plugin);
  VstTestHost& host = plugin->host;
  const HangGuard guard("closing during a converter's stop", kHostWaits);
  host.render(2048, 256);
  host.setParameter(0, 0.25f);
  std::atomic<bool> rendering{false};
  std::chrono::duration<double> stopping{};
  std::thread audio([&] {
    rendering = true;
    stopping = spent_on([&] { host.render(256, 256); }).wall;
  });
  while (!rendering) std::this_thread::yield();
  // Well inside the block budget of the block that stops the converter.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const auto suspended = cpu_time_of([&] { host.dispatch(kPluginMainsChanged, 0, 0); });
  audio.join();
  const auto closed = cpu_time_of([&] { plugin.reset(); });
  EXPECT_GE(stopping, kBlockBudgetFloor) << "the close came after the stop";
  EXPECT_LT(suspended, stretched(std::chrono::milliseconds(100) + kBudgetMargin));
  EXPECT_LT(closed, stretched(kBudgetMargin));
}

// A controller the budget stopped still saves what the host set: the chunk after the stop
// reloads into a working instance of the same instrument with every parameter as the host last
// set it, the changes made after the stop included, whether the controller saved a state before
// it stopped (save_after_stop: its idle tick never returns once the level is 0.25) or never did
// (example_idle_loop: the example instrument, whose idle tick never returns).
TEST(StoppedScripts, AStoppedControllerStillSavesWhatTheHostSet) {
  const struct {
    const char* folder;
    std::string reloadFolder;
    std::vector<float> beforeStop;  // set, with a save, before the stop (0.25 stops the first)
    std::vector<float> afterStop;   // set after the stop, one value a parameter
  } cases[] = {
      {"save_after_stop", fault_folder("instrument"), {0.7f, 0.25f}, {0.9f}},
      {"example_idle_loop", example_support_folder(), {}, {0.3f, 0.2f, 0.8f}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    const HangGuard guard(std::string("saving the stopped controller of ") + c.folder, kHostWaits);
    std::vector<uint8_t> chunk;
    std::vector<float> expected;
    {
      PluginUnderTest plugin(fault_folder(c.folder));
      ASSERT_TRUE(plugin.created());
      VstTestHost& host = plugin.host;
      const int32_t count = host.effect()->num_params;
      ASSERT_EQ(static_cast<size_t>(count), c.afterStop.size());
      reported_while("the controller's stop", [&] {
        host.start(44100, 256);
        for (const float value : c.beforeStop) {
          host.setParameter(0, value);
          host.render(2048, 256);
          EXPECT_FALSE(host.getChunk().empty());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      });
      for (int32_t i = 0; i < count; ++i) {
        host.setParameter(i, c.afterStop[i]);
        expected.push_back(host.getParameter(i));
      }
      host.render(2048, 256);
      chunk = host.getChunk();
    }
    ASSERT_FALSE(chunk.empty());
    PluginUnderTest reloaded(c.reloadFolder);
    ASSERT_TRUE(reloaded.created());
    EXPECT_EQ(reloaded.host.setChunk(chunk), static_cast<intptr_t>(chunk.size()));
    for (size_t i = 0; i < expected.size(); ++i)
      EXPECT_NEAR(reloaded.host.getParameter(static_cast<int32_t>(i)), expected[i], 1e-6f)
          << "parameter " << i;
  }
}

// The minimal instrument with a support script past the 16 MB every script file may have: no
// script of it starts.
class OversizedSupportScript {
 public:
  OversizedSupportScript() {
    namespace fs = std::filesystem;
    fs::copy(fault_folder("instrument"), folder_.path(), fs::copy_options::recursive);
    std::ofstream(folder_.path() / "support.lua", std::ios::binary)
        << "-- " << std::string((16u << 20) + 1, 'x') << "\n";
  }
  std::string folder() const { return folder_.path().string(); }

 private:
  TemporaryFolder folder_;
};

// The chunk an instance of the folder saves once the host loaded `given` and set parameter 1 (when
// it has one) to `value`; `report` is what the standard error said meanwhile.
std::vector<uint8_t> saved_after_loading(const std::string& folder,
                                         const std::vector<uint8_t>& given, float value,
                                         std::string& report) {
  std::vector<uint8_t> chunk;
  report = reported_while("saving through a failing script", [&] {
    PluginUnderTest plugin(folder);
    EXPECT_TRUE(plugin.created());
    if (!plugin.created()) return;
    plugin.host.start(44100, 256);
    plugin.host.setChunk(given);
    if (plugin.host.effect()->num_params > 0) plugin.host.setParameter(0, value);
    chunk = plugin.host.getChunk();
  });
  return chunk;
}

// Whatever failed, the host's save holds every parameter as it set it: a saveState that fails
// (the chunk is the held state: no text of the script's own was made), a graph script that
// fills the engine's memory (the controller then sees no parameter and would save them as 0), a
// support script too large to read (no script starts; the instance keeps the state the host
// loaded, its values included). The host loads a state of the working instrument (its
// controller's text, or a held state of the value alone), sets the value, and saves; the chunk
// reloads into a working instance with that value, and the standard error says why.
TEST(FailedSaves, TheChunkStillReloadsWhatTheHostSet) {
  const OversizedSupportScript oversized;
  const struct {
    std::string folder;
    const char* why;  // on the standard error
  } cases[] = {
      {fault_folder("save_raises"), "saveState: the state is lost"},
      {fault_folder("save_out_of_memory"), "not enough memory"},
      {fault_folder("save_oversized"), "saveState: it gave 67108865 bytes, more than the 67108864"},
      {fault_folder("save_loop"), "the script ran longer than"},
      {fault_folder("graph_out_of_memory"), "not enough memory"},
      {oversized.folder(), "support.lua: larger than the 16 MB a script file may have"},
  };
  constexpr float kHostValue = 0.77f;
  std::vector<uint8_t> text;
  {
    PluginUnderTest working(fault_folder("instrument"));
    ASSERT_TRUE(working.created());
    working.host.setParameter(0, kHostValue);
    text = working.host.getChunk();
  }
  ASSERT_FALSE(text.empty());
  uint32_t bits = 0;
  std::memcpy(&bits, &kHostValue, sizeof bits);
  char value[16];
  std::snprintf(value, sizeof value, "%08x\n", static_cast<unsigned>(bits));
  const std::string heldValue = std::string("Kestrelmoor held state 1\nvalues 1\n") + value;
  std::vector<uint8_t> held(heldValue.begin(), heldValue.end());
  for (const auto& c : cases) {
    for (const std::vector<uint8_t>* given : {&text, &held}) {
      SCOPED_TRACE(c.folder + (given == &held ? ", a held state loaded" : ", a text loaded"));
      std::string report;
      const std::vector<uint8_t> chunk = saved_after_loading(c.folder, *given, kHostValue, report);
      EXPECT_NE(report.find("Error: "), std::string::npos) << report;
      EXPECT_NE(report.find(c.why), std::string::npos) << report;
      ASSERT_FALSE(chunk.empty());
      PluginUnderTest reloaded(fault_folder("instrument"));
      ASSERT_TRUE(reloaded.created());
      EXPECT_EQ(reloaded.host.setChunk(chunk), static_cast<intptr_t>(chunk.size()));
      EXPECT_NEAR(reloaded.host.getParameter(0), kHostValue, 1e-6f);
    }
  }
}

// A saved state the instrument cannot read is refused, and the standard error says why.
TEST(RefusedStates, TheStandardErrorSaysWhy) {
  PluginUnderTest plugin;
  ASSERT_TRUE(plugin.created());
  const struct {
    const char* text;
    const char* why;
  } states[] = {
      {"a song\nTone 50\n", "not a Kestrelmoor state"},
      {"Kestrelmoor state 2\nTone 50\n", "a state of another version (2)"},
      {"Kestrelmoor state 1\nTone 50\nDecay\n", "line 3 is damaged"},
      {"Kestrelmoor state 1\nTimbre 50\n", "line 2 names no parameter: Timbre"},
      {"Kestrelmoor state 1\nTone loud\n", "line 2 holds no number for Tone"},
      {"Kestrelmoor state 1\nTone 50\nDecay 1", "the text is cut short"},
      {"Kestrelmoor held state 1\nvalues 40\n3f800000\n",
       "a held state whose count of values is damaged"},
      {"Kestrelmoor held state 1\nvalues 1\n3f8000\n", "a held state with a damaged value"},
      {"Kestrelmoor held state 1\nvalues 1\n7fc00000\n",
       "a held state with a value that is not a finite number"},
      {"Kestrelmoor held state 1\nvalues 1\n3f800000\nKestrelmoor state 1\nTimbre 50\n",
       "line 2 names no parameter: Timbre"},
  };
  for (const auto& state : states) {
    const std::string text = state.text;
    testing::internal::CaptureStderr();
    const intptr_t answer = plugin.host.setChunk(std::vector<uint8_t>(text.begin(), text.end()));
    const std::string report = testing::internal::GetCapturedStderr();
    EXPECT_EQ(answer, 0) << text;
    EXPECT_NE(report.find("the host's saved state (" + std::to_string(text.size()) +
                          " bytes) was refused: " + state.why),
              std::string::npos)
        << report;
  }
}

// Each way a script once had round its budget, on the thread that runs it: a message handler
// that never returns catches the stop (at creation, in the idle tick, in a display text, in the
// converter on the audio thread); the plug-in's lookup of a conversion runs a script's __index
// that raises (a Lua panic ended the host) or never returns; the collection after start-up calls
// a collectgarbage the script replaced; a conversion on the thread that runs the blocks has the
// block budget; a converter collects a big heap, or sleeps in C, each time it is called; mains-off
// comes while the idle tick sleeps in C for ten minutes. The host's call returns within its budget
// and a margin, and the instance closes within its own.
struct BudgetCase {
  const char* folder;
  std::chrono::milliseconds within;  // the timed call's budget and margin
  // Untimed work after the instance is made, then the timed call (null: making the instance).
  std::function<void(VstTestHost&)> prepare;
  std::function<void(VstTestHost&)> call;
  std::chrono::milliseconds closeWithin = kBudgetMargin;
  // The script waits in C rather than works: a call that waited for it would spend no processor
  // time, so its call is timed by the wall clock (which load barely stretches: it does little).
  bool waits = false;
};

void PrintTo(const BudgetCase& row, std::ostream* out) { *out << row.folder; }

// Blocks that each change the level, every other one to 0.25.
void blocks_setting_a_quarter(VstTestHost& host, int blocks) {
  for (int block = 0; block < blocks; ++block) {
    host.setParameter(0, block % 2 == 0 ? 0.25f : 0.5f);
    host.render(256, 256);
  }
}

void started(VstTestHost& host) {
  host.start(44100, 256);
  host.render(2048, 256);
}

using std::chrono::milliseconds;
const milliseconds kCallbackWithin = milliseconds(1000) + kBudgetMargin;
const milliseconds kStartWithin = milliseconds(1000 * kScriptStartBudget) + kBudgetMargin;
// Well under the callback budget, so that the block budget shows.
const milliseconds kBlockWithin(500);

const BudgetCase kBudgetCases[] = {
    {"handler_start", kStartWithin, nullptr, nullptr},
    {"handler_idle", kCallbackWithin,
     [](VstTestHost& host) {
       host.start(44100, 256);
       std::this_thread::sleep_for(milliseconds(300));
     },
     [](VstTestHost& host) { host.getChunk(); }},
    {"handler_display", kCallbackWithin, nullptr,
     [](VstTestHost& host) { host.text(kPluginGetParameterDisplay, 0); }},
    {"handler_converter", kBlockWithin, started,
     [](VstTestHost& host) { blocks_setting_a_quarter(host, 4); }},
    {"lookup_raises", kBudgetMargin, nullptr,
     [](VstTestHost& host) {
       host.setParameter(0, 0.5f);
       host.getParameter(0);
     }},
    {"lookup_loops", kCallbackWithin, nullptr,
     [](VstTestHost& host) { host.setParameter(0, 0.5f); }},
    {"collector_replaced", kBudgetMargin, nullptr, nullptr},
    {"conversion_loop", kBlockWithin, started,
     [](VstTestHost& host) { host.setParameter(0, 0.5f); }},
    {"converter_collect", kBlockWithin, started,
     [](VstTestHost& host) { blocks_setting_a_quarter(host, 20); }},
    {"converter_sleep", milliseconds(600), started,
     [](VstTestHost& host) { blocks_setting_a_quarter(host, 20); }, kBudgetMargin, true},
    {"idle_sleep", kCallbackWithin,
     [](VstTestHost& host) {
       started(host);
       host.setParameter(0, 0.25f);
       std::this_thread::sleep_for(milliseconds(300));
     },
     [](VstTestHost& host) { host.dispatch(kPluginMainsChanged, 0, 0); },
     milliseconds(5000) + kBudgetMargin, true},
};

class ScriptsPastTheirBudget : public testing::TestWithParam<BudgetCase> {};

TEST_P(ScriptsPastTheirBudget, TheHostCallReturnsWithinItsBudget) {
  const BudgetCase& row = GetParam();
  // A close past the margin ends the idle thread by cancellation, which ThreadSanitizer's
  // intercepted sleep cannot unwind through.
  if (KESTREL_THREAD_SANITIZER && row.closeWithin > kBudgetMargin)
    GTEST_SKIP() << "ThreadSanitizer cannot unwind a cancelled thread";
  const HangGuard guard(std::string("the instance of ") + row.folder, std::chrono::seconds(30));
  std::unique_ptr<PluginUnderTest> plugin;
  Spent made, called;
  reported_while(row.folder, [&] {
    made = spent_on([&] { plugin = std::make_unique<PluginUnderTest>(fault_folder(row.folder)); });
    ASSERT_TRUE(plugin->created());
    if (row.prepare) row.prepare(plugin->host);
    if (row.call) called = spent_on([&] { row.call(plugin->host); });
  });
  auto taken = [&](const Spent& spent) { return row.waits ? spent.wall : spent.cpu; };
  EXPECT_LT(taken(row.call ? called : made), stretched(row.within));
  if (row.call) {
    EXPECT_LT(made.cpu, stretched(kStartWithin));
  }
  const Spent closed = spent_on([&] { plugin.reset(); });
  EXPECT_LT(taken(closed), stretched(row.closeWithin));
}

INSTANTIATE_TEST_SUITE_P(Faults, ScriptsPastTheirBudget, testing::ValuesIn(kBudgetCases),
                         [](const testing::TestParamInfo<BudgetCase>& info) {
                           return std::string(info.param.folder);
                         });

// The editor's lookup of a callback its table lacks runs the table's __index, which never
// returns: opening the editor returns within the start-up budget, no later idle lasts as long
// as a call of the stopped lookup costs
// (the stopped editor's scripts are not called again) and the instance plays on.
TEST_F(BrokenScripts, AnEditorCallbackLookupThatNeverReturnsIsStopped) {
  std::unique_ptr<PluginUnderTest> plugin = instance(fault_folder("editor_lookup_loops"));
  VstTestHost& host = plugin->host;
  host.start(44100, 256);
  const HangGuard guard("the editor's callback lookups", std::chrono::seconds(30));
  std::chrono::duration<double> opened{}, later{};
  const std::string report = reported_while("opening the editor", [&] {
    opened = cpu_time_of([&] { host.dispatch(kPluginEditorOpen, 0, 0, window->handle()); });
    later = longest_idle(host, 1500).cpu;
  });
  expect_report(report, "app.lua:5:", kStopped, "support folder " + installed_folder());
  EXPECT_LT(opened, stretched(kStartWithin));
  EXPECT_LT(later, kCallbackBudgetFloor) << "an idle ran the stopped lookup again";
  EXPECT_LT(cpu_time_of([&] { host.dispatch(kPluginEditorClose); }), stretched(kBudgetMargin));
  EXPECT_GT(played_peak(*plugin), 0.01) << "the instrument plays on";
}

}  // namespace
