// The host's GUI thread before a careless host: idle calls with no editor open return at once,
// whatever came before them, and editors opened on a display without a window manager raise no
// X protocol error (a host that keeps Xlib's default handler would end on the first).
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/x11/host_window.h"
#include "tests/support/x11/x_errors.h"
#include "tests/vst/display_suite.h"
#include "tests/vst/hang_guard.h"
#include "tests/vst/plugin_under_test.h"

namespace {

constexpr int kHostWindowSide = 600;
constexpr int kIdlesPerStep = 50;
// An idle that waits for the framework's run loop while no editor runs it waits for ever. A round
// of idles that waits for nothing takes milliseconds: however busy the machine, it
// does not reach the first bound (100 ms an idle), nor the hang bound.
constexpr std::chrono::seconds kIdlesTake(5);
constexpr std::chrono::seconds kIdleHangs(20);

class CarelessEditorHost : public EditorWindowSuite {
 protected:
  CarelessEditorHost() : EditorWindowSuite(kHostWindowSide, kHostWindowSide) {}
  // A round of idle calls as a host's timer makes them, with no editor open; how long it took.
  std::chrono::steady_clock::duration idlesWithoutEditor(const std::string& after) {
    const HangGuard guard("effEditIdle with no editor open, " + after, kIdleHangs);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kIdlesPerStep; ++i) plugin->host.dispatch(kPluginEditorIdle);
    return std::chrono::steady_clock::now() - start;
  }
};

// Before any editor was ever opened, after one was closed, and between many open and close
// cycles with idles around each: every round of idles returns within a bound only a wait reaches.
TEST_F(CarelessEditorHost, IdleWithNoEditorOpenReturnsAtOnce) {
  EXPECT_LT(idlesWithoutEditor("never opened"), stretched(kIdlesTake));
  for (int cycle = 0; cycle < 10; ++cycle) {
    SCOPED_TRACE(cycle);
    ASSERT_TRUE(open());
    idle(plugin->host, 30);
    close();
    EXPECT_LT(idlesWithoutEditor("after a close"), stretched(kIdlesTake));
  }
  // A closed editor on a new instance beside the old one.
  plugin = std::make_unique<PluginUnderTest>();
  EXPECT_LT(idlesWithoutEditor("on a new instance"), stretched(kIdlesTake));
}

// A suite of its own, so that its display has seen no editor before.
class BareDisplayEditorHost : public CarelessEditorHost {};

TEST_F(BareDisplayEditorHost, EditorsRaiseNoXErrorsWithoutAWindowManager) {
  const XErrorRecorder recorder;
  for (int cycle = 0; cycle < 4; ++cycle) {
    ASSERT_TRUE(open());
    idle(plugin->host, 200);
    close();
    idle(plugin->host, 20);
  }
  // What the connections have not read yet arrives with their replies: one more round.
  ASSERT_TRUE(open());
  idle(plugin->host, 200);
  close();
  const std::vector<std::string> errors = recorder.errors();
  EXPECT_TRUE(errors.empty()) << errors.size() << " errors, the first: " << errors.front();
}

}  // namespace
