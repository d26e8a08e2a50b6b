// The audio path through the test host and our plug-in base allocates nothing after the first
// block, so the plug-in tests that count allocations count only the plug-in's own.
#include <gtest/gtest.h>

#include "tests/platform/vst2/plugin/tone_protocol.h"
#include "tests/support/allocation_counter.h"
#include "tests/support/tree_paths.h"
#include "tests/support/vst2/test_host.h"

TEST(VstAudioPath, AllocatesNothingAfterTheFirstBlock) {
  VstLibrary library(KESTREL_TONE_PLUGIN);
  ASSERT_NE(library.entry(), nullptr) << library.error();
  VstTestHost host;
  ASSERT_TRUE(host.create(library.entry()));
  host.start(48000, 512);
  for (int i = 0; i < 400; ++i) host.noteOn(i * 120, 48 + i % 24, 100);
  host.processBlock(512);

  AllocationCounter counter;
  for (int block = 1; block < 100; ++block) {
    host.setParameter(tone::kLevel, block / 100.0f);
    host.dispatch(kPluginVendorSpecific, tone::kGesture, tone::kTune, nullptr, block / 200.0f);
    host.processBlock(block % 2 ? 512 : 77);
  }
  EXPECT_EQ(counter.count(), 0u);
  EXPECT_EQ(counter.frees(), 0u);
  EXPECT_EQ(host.automations().size(), 99u);
}
