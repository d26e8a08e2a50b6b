// Test suites whose editors open in a host's window on a virtual display of their own (one
// Xvfb per suite, started with the suite), the host's idle calls that drive those editors, and
// the suites of one started instance with a host window for its editor.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "tests/support/vst2/test_host.h"
#include "tests/support/x11/host_window.h"
#include "tests/support/x11/virtual_display.h"
#include "tests/vst/plugin_under_test.h"

class VirtualDisplaySuite : public testing::Test {
 protected:
  static void SetUpTestSuite() { display_ = new VirtualDisplay(); }
  static void TearDownTestSuite() {
    delete display_;
    display_ = nullptr;
  }
  static bool displayRunning() { return display_ && display_->running(); }
  // The host's idle calls for a while, as a host's GUI thread makes them.
  static void idle(VstTestHost& host, int milliseconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (std::chrono::steady_clock::now() < end) {
      host.dispatch(kPluginEditorIdle);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

 private:
  static inline VirtualDisplay* display_ = nullptr;
};

// The example instrument, started at 44.1 kHz, and a host window of the suite's size whose
// editor opens and closes as a host has it.
class EditorWindowSuite : public VirtualDisplaySuite {
 protected:
  EditorWindowSuite(int width, int height) : width_(width), height_(height) {}
  void SetUp() override {
    if (!displayRunning()) GTEST_SKIP() << "no Xvfb";
    plugin = std::make_unique<PluginUnderTest>();
    ASSERT_TRUE(plugin->created());
    plugin->host.start(44100, 512);
    window = std::make_unique<HostWindow>(width_, height_);
    ASSERT_TRUE(window->valid());
  }
  bool open() { return plugin->host.dispatch(kPluginEditorOpen, 0, 0, window->handle()) == 1; }
  void close() { plugin->host.dispatch(kPluginEditorClose); }

  std::unique_ptr<PluginUnderTest> plugin;
  std::unique_ptr<HostWindow> window;

 private:
  int width_;
  int height_;
};
