// Test suites whose editors open in a host's window on a virtual display of their own (one
// Xvfb per suite, started with the suite), and the host's idle calls that drive those editors.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/support/vst2/test_host.h"
#include "tests/support/x11/virtual_display.h"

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
