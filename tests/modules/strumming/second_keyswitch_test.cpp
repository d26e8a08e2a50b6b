// The second keyswitch module: routing, the two switch ranges, hold and mute controls, the
// release of a hold key that is the current strum key, and commands behind notes.
#include <gtest/gtest.h>

#include <memory>

#include "modular/class_bridge/standard_module_bridge.h"
#include "modules/strumming/second_chord_detector.h"
#include "modules/strumming/second_keyswitch.h"
#include "tests/modules/strumming/event_lists.h"
#include "tests/support/record_rig.h"

namespace {

class SecondKeyswitch : public ::testing::Test {
protected:
  void SetUp() override {
    rig = std::make_unique<RecordRig>(
        StandardModuleBridge<Drevik2KeyswitchModule>::create("44100 1024 k"));
    ASSERT_NE(rig->record(), nullptr);
  }
  Events pass(const Events& in) {
    fill(rig->inputEvents(1), in);
    rig->clearOutputs();
    rig->process(256);
    EXPECT_EQ(rig->outputEvents(2).size(), 0u);
    return events_of(rig->outputEvents(1));
  }
  Events keys(const Events& in) {
    Events all;
    for (const Event& e : in) {
      const Events out = pass({e});
      all.insert(all.end(), out.begin(), out.end());
    }
    return all;
  }
  std::unique_ptr<RecordRig> rig;
};

TEST_F(SecondKeyswitch, RoutesNotesControllersAndSwitchKeys) {
  EXPECT_EQ(pass({{1, 0x90, 23, 90}}), Events{});
  EXPECT_EQ(pass({{1, 0x90, 22, 90}}), (Events{{1, 0x97, 22, 90}}));
  EXPECT_EQ(pass({{1, 0xB0, 7, 90}}), (Events{{1, 0xB6, 7, 90}}));
  EXPECT_EQ(pass({{1, 0x90, 54, 90}}), (Events{{1, 0x90, 54, 90}}));
  EXPECT_EQ(pass({{1, 0x91, 30, 90}}), Events{});
  EXPECT_EQ(pass({{1, 0x90, 30, 90}}), (Events{{1, 0xB6, 20, 90}}));
  EXPECT_EQ(pass({{4, 0xB6, 16, 1}, {4, 0x90, 72, 80}, {4, 0x90, 60, 70}}),
            (Events{{4, 0xB6, 16, 1}, {4, 0x90, 60, 70}, {4, 0xB6, 16, 80}}));  // 72 keeps the latch
  // Channel 12's all-notes-off reaches the keyswitch channel as a control change and cancels.
  EXPECT_EQ(pass({{2, 0xBB, 123, 0}}),
            (Events{{2, 0xBB, 123, 0}, {2, 0xB7, 123, 0}, {2, 0xB6, 54, 0}}));
}

// Linked to the second detector in Keyboard mode the switch ranges are played as notes.
TEST_F(SecondKeyswitch, TheLinkedDetectorsKeyboardModePlaysTheSwitchRanges) {
  using Detector = Drevik2ChordDetectorModule;
  RecordRig detector(StandardModuleBridge<Detector>::create("44100 1024 d"));
  ModuleRecord* self = rig->record();
  ASSERT_EQ(self->special_request(self, kCapabilityPointer, detector.record()), 1);
  EXPECT_EQ(pass({{1, 0x90, 72, 90}}), (Events{{1, 0x90, 72, 90}}));
  EXPECT_EQ(pass({{1, 0x90, 30, 90}}), Events{});
  detector.setInt(Detector::kPlayingModeId, Detector::kGuitarist);
  EXPECT_EQ(pass({{1, 0x90, 30, 90}}), (Events{{1, 0xB6, 20, 90}}));
  EXPECT_EQ(self->special_request(self, kCapabilityPointer, rig->record()), 0);
}

TEST_F(SecondKeyswitch, HoldAndMuteKeysAndTheLatch) {
  EXPECT_EQ(keys({{0, 0x90, 34, 90}, {0, 0x90, 82, 90}, {0, 0x80, 34, 0}, {0, 0x80, 82, 0}}),
            (Events{{0, 0xB6, 57, 1}, {0, 0xB6, 29, 90}, {0, 0xB6, 29, 90}, {0, 0xB6, 57, 0}}));
  SetUp();
  EXPECT_EQ(keys({{0, 0x90, 25, 90}, {0, 0x90, 24, 80}}),
            (Events{{0, 0xB6, 18, 90}, {0, 0xB6, 16, 80}}));
  SetUp();
  // Key 75 becomes the current strum key; its release still ends the hold.
  EXPECT_EQ(keys({{0, 0x90, 75, 90}, {0, 0x80, 75, 0}}),
            (Events{{0, 0xB6, 55, 1}, {0, 0xB6, 23, 90}, {0, 0xB6, 55, 0}}));
}

TEST_F(SecondKeyswitch, ThePedalSwitchPressesTheSustainOnlyWhileItIsDown) {
  pass({{0, 0xB0, 64, 127}});
  rig->setInt(Drevik2KeyswitchModule::kPedalBehaviourId, 1);
  EXPECT_EQ(pass({}), (Events{{0, 0xB0, 64, 0}}));
  rig->setInt(Drevik2KeyswitchModule::kPedalBehaviourId, 0);
  EXPECT_EQ(pass({}), (Events{{0, 0xB0, 64, 127}}));
  const std::string text = rig->saveState();
  rig->echoEveryParameter();
  EXPECT_EQ(rig->saveState(), text);
}

}  // namespace
