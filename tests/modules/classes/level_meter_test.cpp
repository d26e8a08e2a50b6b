// The level meter as the editor sees it: the update schedule, the peak, RMS and clip readings
// and their texts, the integration restart; only the integration time is saved.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <tuple>

#include "modular/parameter.h"
#include "modules/classes/level_meter.h"
#include "tests/modules/classes/class_rig.h"

namespace {

int shown(RecordRig& rig, int id) { return static_cast<int>(rig.get(id).value.as_float); }

// A meter observed from its creation on, so that every report is kept.
struct Meter {
  explicit Meter(const std::string& offset = "") : rig(class_rig("level_rms", 44100, offset)) {
    rig->observe(&writer);
  }
  RecordingWriter writer;
  std::unique_ptr<RecordRig> rig;
};

TEST(LevelModule, SilenceReadsTheFloorAndTheFirstSampleUpdates) {
  Meter m;
  render_held(*m.rig, 1, {0});
  EXPECT_EQ(shown(*m.rig, LevelModule::Peak), 27);  // -100 dB
  EXPECT_EQ(shown(*m.rig, LevelModule::Rms), 30);   // -97 dB, the RMS raised by 3 dB
  EXPECT_EQ(shown(*m.rig, LevelModule::Clip), 0);
  ASSERT_EQ(m.writer.reports.size(), 2u);  // Peak first, then Rms; Clip did not move
  EXPECT_EQ(m.writer.reports[0].parameterId, LevelModule::Peak);
  EXPECT_EQ(m.writer.reports[1].parameterId, LevelModule::Rms);
  // The next update comes int(44100 / 20) + 1 samples later.
  m.writer.reports.clear();
  render_held(*m.rig, 2205, {0.5f});
  EXPECT_TRUE(m.writer.reports.empty());
  render_held(*m.rig, 1, {0.5f});
  EXPECT_EQ(shown(*m.rig, LevelModule::Peak), 127 - 6);  // 0.25 is -6 dB
}

TEST(LevelModule, FullScaleReadsZeroWithoutClipping) {
  Meter m;
  m.rig->setPhysical(LevelModule::IntegrationTime, 0.01f);
  render_held(*m.rig, 44100, {1});
  EXPECT_EQ(shown(*m.rig, LevelModule::Peak), 127);
  EXPECT_EQ(shown(*m.rig, LevelModule::Rms), 127);
  EXPECT_EQ(shown(*m.rig, LevelModule::Clip), 0);
  EXPECT_EQ(m.rig->get(LevelModule::Peak).value.as_float, 127);
}

TEST(LevelModule, SineRmsReadsThreeDecibelsUpAndPowerRestartsOnANewTime) {
  Meter m;
  m.rig->setPhysical(LevelModule::IntegrationTime, 0.01f);
  m.rig->render(44100, 256, [&](int offset, int count) {
    for (int i = 0; i < count; ++i) {
      m.rig->input(1)[i] = 0.5f * static_cast<float>(std::sin(0.0712 * (offset + i)));
    }
  });
  EXPECT_EQ(shown(*m.rig, LevelModule::Rms), 127 - 6);
  m.rig->setPhysical(LevelModule::IntegrationTime, 1);  // the power starts again from 0
  render_held(*m.rig, 2206, {0});
  EXPECT_EQ(shown(*m.rig, LevelModule::Rms), 30);
}

TEST(LevelModule, OneSampleAboveFullScaleShowsClippedForTwoHundredUpdates) {
  Meter m;
  render_held(*m.rig, 1, {0});
  m.rig->render(2206, 1024, [&](int offset, int count) {
    for (int i = 0; i < count; ++i) m.rig->input(1)[i] = offset + i == 10 ? 1.01f : 0.0f;
  });
  EXPECT_EQ(shown(*m.rig, LevelModule::Clip), 1);
  ASSERT_FALSE(m.writer.reports.empty());
  EXPECT_EQ(m.writer.reports.back().parameterId, LevelModule::Clip);
  EXPECT_EQ(m.writer.reports.back().number, 1.0f);
  render_held(*m.rig, 2206 * 198, {0}, 1, 1024);
  EXPECT_EQ(shown(*m.rig, LevelModule::Clip), 1);
  render_held(*m.rig, 2206, {0});  // the 200th update after the one that showed it
  EXPECT_EQ(shown(*m.rig, LevelModule::Clip), 1);
  render_held(*m.rig, 2206, {0});
  EXPECT_EQ(shown(*m.rig, LevelModule::Clip), 0);
}

TEST(LevelModule, PeakHoldsAHundredUpdatesThenFalls) {
  Meter m;
  m.rig->render(1, 1, [&](int, int) { m.rig->input(1)[0] = 1; });
  EXPECT_EQ(shown(*m.rig, LevelModule::Peak), 127);
  render_held(*m.rig, 2206 * 100, {0}, 1, 1024);
  EXPECT_EQ(shown(*m.rig, LevelModule::Peak), 127);
  // Then 0.4333 dB per update: 10 updates take it to about -4.3 dB.
  render_held(*m.rig, 2206 * 12, {0}, 1, 1024);
  const int peak = shown(*m.rig, LevelModule::Peak);
  EXPECT_GE(peak, 127 - 6);
  EXPECT_LE(peak, 127 - 3);
}

TEST(LevelModule, OffsetShiftsTheTextsNotTheIndices) {
  for (const auto& [offset, silence, top] :
       {std::tuple{"", "-100 dB", "0 dB"}, std::tuple{"3", "-103 dB", "-3 dB"},
        std::tuple{"6", "-106 dB", "-6 dB"}}) {
    Meter m(offset);
    render_held(*m.rig, 1, {0});
    EXPECT_EQ(shown(*m.rig, LevelModule::Peak), 27);
    Parameter* peak = module_find_parameter(m.rig->record(), LevelModule::Peak);
    ASSERT_NE(peak, nullptr);
    EXPECT_EQ(peak->getDisplayText(), silence);
    peak->setMidiInt(127);
    EXPECT_EQ(peak->getDisplayText(), top);
    peak->setMidiInt(0);
    EXPECT_EQ(peak->getDisplayText(), "-inf dB");
  }
}

TEST(LevelModule, OnlyTheIntegrationTimeIsSavedOrSettable) {
  Meter m;
  render_held(*m.rig, 1, {0});
  m.rig->setInt(LevelModule::Peak, 100);
  EXPECT_EQ(shown(*m.rig, LevelModule::Peak), 27);
  EXPECT_EQ(m.rig->saveState(), "   IntegrationTime 3\n");
  expect_state_round_trip({"level_rms", LevelModule::IntegrationTime, 0.5f, " IntegrationTime 0.5\n"});
}

}  // namespace
