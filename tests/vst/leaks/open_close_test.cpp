// 200 instances opened, played, saved, restored and closed one after another in one process, and
// one instance's editor opened and closed 50 times in a host window; LeakSanitizer checks at exit
// that none of them left memory behind.
#include <gtest/gtest.h>

#include "tests/support/signal.h"
#include "tests/support/x11/host_window.h"
#include "tests/support/x11/virtual_display.h"
#include "tests/vst/plugin_under_test.h"

namespace {

TEST(PluginLifetime, TwoHundredOpenCloseCyclesLeaveNothingBehind) {
  for (int cycle = 0; cycle < 200; ++cycle) {
    PluginUnderTest plugin;
    ASSERT_TRUE(plugin.created()) << cycle;
    VstTestHost& host = plugin.host;
    host.start(44100, 512);
    host.setParameter(cycle % 3, static_cast<float>(cycle % 10) / 10);
    host.noteOn(0, 48 + cycle % 24, 100);
    const Tracks out = host.render(2048, 512);
    ASSERT_GT(peak_level(out[0]), 0.0) << cycle;
    const std::vector<uint8_t> state = host.getChunk();
    ASSERT_EQ(host.setChunk(state), static_cast<intptr_t>(state.size())) << cycle;
  }
}

TEST(PluginLifetime, FiftyEditorOpenCloseCyclesLeaveNothingBehind) {
  VirtualDisplay display;
  if (!display.running()) GTEST_SKIP() << "no Xvfb";
  PluginUnderTest plugin;
  ASSERT_TRUE(plugin.created());
  plugin.host.start(44100, 512);
  HostWindow window(480, 240);
  ASSERT_TRUE(window.valid());
  for (int cycle = 0; cycle < 50; ++cycle) {
    ASSERT_EQ(plugin.host.dispatch(kPluginEditorOpen, 0, 0, window.handle()), 1) << cycle;
    for (int idle = 0; idle < 5; ++idle) plugin.host.dispatch(kPluginEditorIdle);
    plugin.host.dispatch(kPluginEditorClose);
  }
}

}  // namespace
