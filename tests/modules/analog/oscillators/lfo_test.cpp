// The knob-law LFO: free frequencies from the knob law and their read-back, the four waves and
// where each wraps, tempo sync through the host's transport (divisions, re-alignment, tempo
// changes, a missing source), the lamps, the state block and its reports.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "dsp/sine_poly.h"
#include "modular/sync_ports.h"
#include "modules/analog/oscillators/lfo.h"
#include "tests/modules/analog/oscillators/oscillator_measures.h"
#include "tests/modules/analog/round_trip.h"
#include "tests/support/record_rig.h"
#include "tests/support/signal.h"

namespace {

std::vector<float> render(RecordRig& rig, int frames, int block = 256) {
  rig.clearTracks();
  rig.render(frames, block, [](int, int) {});
  return rig.track(1);
}

int answer(RecordRig& rig, int id) { return rig.get(id).value.as_int; }

struct KnobCase {
  int knob;
  double hertz;
};

class LfoKnob : public ::testing::TestWithParam<KnobCase> {};

TEST_P(LfoKnob, RunsAtTheKnobLawAndReadsTheKnobBack) {
  const KnobCase c = GetParam();
  RecordRig rig(create_lfo("8000 1024 l"));
  ASSERT_NE(rig.record(), nullptr);
  rig.setInt(kLfoFrequencyId, c.knob);
  const std::vector<float> x = render(rig, static_cast<int>(3 * 8000 / c.hertz));
  EXPECT_NEAR(period_of(x), 8000 / c.hertz, 1e-3 * 8000 / c.hertz + 1) << c.knob;
  EXPECT_NEAR(answer(rig, kLfoFrequencyId), c.knob, 1);  // the inverse law, truncated
  EXPECT_EQ(answer(rig, kLfoDisplayId), static_cast<int>(15 * c.hertz + 1e-3));
  EXPECT_TRUE(all_finite(x));
}

INSTANTIATE_TEST_SUITE_P(Knobs, LfoKnob,
                         ::testing::Values(KnobCase{0, 0.15}, KnobCase{64, 1.72824},
                                           KnobCase{127, 19.1717}));

TEST(Lfo, ANewRecordRunsTheSineAtOneHertz) {
  RecordRig rig(create_lfo("44100 1024 l"));
  EXPECT_EQ(answer(rig, kLfoWaveId), kLfoSine);
  EXPECT_EQ(answer(rig, kLfoSyncId), 0);
  const std::vector<float> x = render(rig, 3 * 44100);
  EXPECT_NEAR(period_of(x), 44100, 50);  // the float phase's rounding
  EXPECT_NEAR(peak_level(x), 1.0, 0.01);
  // A cubic of the phase: positive in the first half, negative in the second.
  EXPECT_GT(x[11025], 0.9f);
  EXPECT_LT(x[33075], -0.9f);
}

// At 15.625 Hz and 8000 Hz the phase advances by exactly 1/512 a frame and reaches 1 exactly.
class LfoWrap : public ::testing::Test {
protected:
  LfoWrap() : rig(create_lfo("8000 1024 l")) { rig.loadState("frequency 15.625 }"); }
  std::vector<float> wave(int type) {
    rig.setInt(kLfoWaveId, type);
    return render(rig, 2048, 100);
  }
  RecordRig rig;
};

TEST_F(LfoWrap, TheTriangleRunsOneToMinusOneAndWrapsToOneAtPhaseOne) {
  const std::vector<float> x = wave(kLfoTriangle);
  EXPECT_FLOAT_EQ(x[0], 1 - 1.0f / 128);
  EXPECT_FLOAT_EQ(x[254], 1 - 255.0f / 128);  // the lowest point, the phase at 255/512
  EXPECT_FLOAT_EQ(x[511], 1);                 // phase exactly 1: wrapped
  for (int k = 1; k < 4; ++k) EXPECT_FLOAT_EQ(x[512 * k + 511], 1) << k;
  EXPECT_LT(peak_level(x), 1 + 1.0f / 64);  // its last rising step overshoots 1 by one step
}

TEST_F(LfoWrap, TheSquareIsHighForTheFirstHalf) {
  const std::vector<float> x = wave(kLfoSquare);
  int high = 0;
  for (int i = 0; i < 2048; ++i) high += x[i] == 1;
  EXPECT_EQ(high, 1024);
  EXPECT_EQ(x[254], 1);
  EXPECT_EQ(x[255], -1);  // phase 0.5
  EXPECT_EQ(x[511], 1);   // phase 1: wrapped
}

TEST_F(LfoWrap, TheRandomWaveHoldsAndTakesANewValueOneFrameAfterPhaseOne) {
  const std::vector<float> x = wave(kLfoRandom);
  for (int i = 0; i < 512; ++i) ASSERT_EQ(x[i], 1) << i;  // the running value until the wrap
  std::vector<float> values;
  for (int i = 512; i < 2048; ++i) {
    if (i % 512 == 0) values.push_back(x[i]);
    else ASSERT_EQ(x[i], x[i - 1]) << i;
  }
  for (float v : values) {
    EXPECT_GE(v, -1);
    EXPECT_LE(v, 1);
  }
  EXPECT_NE(values[0], values[1]);
}

TEST_F(LfoWrap, TheSineWrapsOneFrameAfterPhaseOne) {
  const std::vector<float> x = wave(kLfoSine);
  EXPECT_FLOAT_EQ(x[511], sine_cubic(1));
  EXPECT_FLOAT_EQ(x[512], sine_cubic(1.0f / 512));
}

TEST(Lfo, AnUnknownWaveSelectsTheTriangleAndStoresZero) {
  for (int wave : {4, -1, 99}) {
    RecordRig rig(create_lfo("8000 1024 l"));
    rig.setInt(kLfoWaveId, wave);
    EXPECT_EQ(answer(rig, kLfoWaveId), kLfoTriangle) << wave;
    EXPECT_FLOAT_EQ(render(rig, 1)[0], 1 - 4.0f / 8000) << wave;  // the triangle's first step
  }
}

// A host's transport that the test moves by hand.
class LfoSync : public ::testing::Test {
protected:
  LfoSync() : rig(create_lfo("44100 1024 l")) {
    host.current = {false, 120, 0};
    rig.record()->special_request(rig.record(), kCapabilityHostSync, &host);
    rig.observe(&writer);
  }
  void sync_on() { rig.setInt(kLfoSyncId, 1); }
  ZubSyncInputPort host;
  RecordingWriter writer;
  RecordRig rig;
};

TEST_F(LfoSync, TheKnobChoosesTheCycleFromTheDivisionTable) {
  sync_on();
  ASSERT_EQ(answer(rig, kLfoSyncId), 1);
  rig.setInt(kLfoFrequencyId, 127);
  EXPECT_EQ(answer(rig, kLfoDivisionId), 0);  // 1/12 beat
  EXPECT_EQ(answer(rig, kLfoFrequencyId), 125);  // the knob at the centre of division 0
  rig.setInt(kLfoFrequencyId, 0);
  EXPECT_EQ(answer(rig, kLfoDivisionId), 23);  // 24 beats
  EXPECT_EQ(answer(rig, kLfoFrequencyId), 3);
  EXPECT_NE(rig.saveState().find(" sync_value  24\n"), std::string::npos);
  // The free frequency was left alone.
  EXPECT_EQ(answer(rig, kLfoDisplayId), 15);
}

TEST_F(LfoSync, ACycleLastsItsBeatsAtTheHostTempo) {
  sync_on();
  rig.setInt(kLfoFrequencyId, 72);  // division 10: one beat
  ASSERT_EQ(answer(rig, kLfoDivisionId), 10);
  const std::vector<float> x = render(rig, 3 * 22050);
  EXPECT_NEAR(period_of(x), 22050, 25);  // 120 BPM at 44100 Hz, within the float phase's rounding
  host.current.tempo = 60;
  const std::vector<float> slower = render(rig, 3 * 44100);
  EXPECT_NEAR(period_of(slower), 44100, 50);
}

TEST_F(LfoSync, AStartingTransportPutsThePhaseAtTheSongPosition) {
  rig.setInt(kLfoWaveId, kLfoTriangle);
  sync_on();
  rig.setInt(kLfoFrequencyId, 72);  // one beat
  render(rig, 1000);
  host.current = {true, 120, 6.25};  // a quarter into a beat
  const std::vector<float> x = render(rig, 2);
  const float step = 4.0f / 22050;
  EXPECT_NEAR(x[0], 1 - 4 * 0.25f - step, 1e-5);  // the triangle's value there, one frame on
  // A tempo change while it runs moves only the increment: the wave goes on from where it is.
  host.current.tempo = 240;
  const std::vector<float> y = render(rig, 1);
  EXPECT_NEAR(y[0], x[1] - 2 * step, 1e-5);
}

TEST_F(LfoSync, WithoutATempoSourceSyncStaysOffAndIsReported) {
  CSyncInputPort plain;  // gives no tempo
  RecordRig other(create_lfo("44100 1024 o"));
  other.observe(&writer);
  for (CSyncInputPort* source : {static_cast<CSyncInputPort*>(nullptr), &plain}) {
    if (source) other.record()->special_request(other.record(), kCapabilityHostSync, source);
    writer.reports.clear();
    other.setInt(kLfoSyncId, 1);
    EXPECT_EQ(answer(other, kLfoSyncId), 0);
    EXPECT_EQ(writer.lastInt(kLfoSyncId), 0);  // reported though the record is not saved
  }
  EXPECT_EQ(other.record()->supports_request(other.record(), kCapabilityHostSync), 1);
  EXPECT_EQ(other.record()->supports_request(other.record(), kCapabilityMidiIn), 0);
}

TEST_F(LfoSync, SwitchingOffRestoresTheFreeFrequencyAndReportsTheDisplays) {
  module_set_saved(rig.record(), 1);
  sync_on();
  writer.reports.clear();
  rig.setInt(kLfoSyncId, 0);
  std::vector<int> ids;
  for (const auto& r : writer.reports) ids.push_back(r.parameterId);
  EXPECT_EQ(ids, (std::vector<int>{kLfoFrequencyId, kLfoDisplayId, kLfoDivisionId}));
  EXPECT_NEAR(period_of(render(rig, 3 * 44100)), 44100, 50);
}

TEST(Lfo, TheLampsFollowTheHalvesOfTheCycleEvery2502Frames) {
  RecordRig rig(create_lfo("8000 1024 l"));
  RecordingWriter writer;
  rig.observe(&writer);
  rig.setInt(kLfoFrequencyId, 0);  // 0.15 Hz: 53333 frames a cycle
  render(rig, 2501);
  EXPECT_TRUE(writer.reports.empty());
  render(rig, 1);  // the first refresh: the first half, as the lamps already are
  EXPECT_TRUE(writer.reports.empty());
  render(rig, 2502 * 10);  // the phase passes 0.5 near frame 26667: the eleventh refresh sees it
  ASSERT_EQ(writer.reports.size(), 2u);
  EXPECT_EQ(writer.reports[0].parameterId, kLfoFirstLampId);
  EXPECT_EQ(writer.reports[0].number, 0);
  EXPECT_EQ(writer.reports[1].parameterId, kLfoSecondLampId);
  EXPECT_EQ(writer.reports[1].number, 1);
}

std::string field(const char* label, const std::string& value) {
  std::string f = std::string(" ") + label;
  f.resize(13, ' ');
  return "  " + f + value + "\n";
}

TEST(Lfo, TheStateBlockRoundTripsAndReportsAfterALoad) {
  RecordRig rig(create_lfo("44100 1024 l"));
  rig.setInt(kLfoFrequencyId, 100);
  rig.setInt(kLfoWaveId, kLfoSquare);
  const std::string text = rig.saveState();
  EXPECT_EQ(text, field("frequency", "6.83544") + field("wave_type", "1") +
                      field("sync_on_off", "0") + field("sync_value", "1"));
  EXPECT_EQ(expect_load_reports(create_lfo("44100 1024 c"), text),
            (std::vector<int>{1, 2, 5, 7, 8}));
}

TEST(Lfo, GetThenSetChangesNothing) {
  ZubSyncInputPort host;
  for (bool synced : {false, true}) {
    RecordRig rig(create_lfo("44100 1024 l"));
    rig.record()->special_request(rig.record(), kCapabilityHostSync, &host);
    rig.setInt(kLfoSyncId, synced ? 1 : 0);
    rig.loadState("frequency 1.3 sync_value 0.75 wave_type 3 }");
    const std::string before = rig.saveState();
    for (int id : {kLfoFrequencyId, kLfoWaveId, kLfoSyncId}) rig.setInt(id, answer(rig, id));
    EXPECT_EQ(rig.saveState(), before) << synced;
  }
}

TEST(Lfo, ASavedSyncLoadsOffWithoutASourceAndWildValuesStayFinite) {
  RecordRig rig(create_lfo("44100 1024 l"));
  ASSERT_EQ(rig.loadState("wave_type 3 sync_on_off 1 srate 0 frequency 1e30 sync_value -5 "
                          "unknown 7 }"),
            0);
  EXPECT_EQ(answer(rig, kLfoWaveId), kLfoRandom);
  EXPECT_EQ(answer(rig, kLfoSyncId), 0);
  EXPECT_GE(answer(rig, kLfoFrequencyId), 126);  // held to the knob's range
  rig.setFloat(kLfoFrequencyId, 1e30f);
  rig.setFloat(kLfoFrequencyId, -1e30f);
  const std::vector<float> x = render(rig, 44100);
  EXPECT_TRUE(all_finite(x));
  EXPECT_EQ(count_denormals(x), 0);
  EXPECT_LE(peak_level(x), 1.001);
  EXPECT_EQ(rig.loadState("frequency"), -1);  // a cut text
}

TEST(Lfo, AWildHostTempoNeitherStopsNorRunsAwayTheWave) {
  for (float tempo : {0.0f, -120.0f, NAN, 1e-30f, 1e30f}) {
    ZubSyncInputPort host;
    host.current = {true, tempo, 0};
    RecordRig rig(create_lfo("44100 1024 l"));
    rig.record()->special_request(rig.record(), kCapabilityHostSync, &host);
    rig.setInt(kLfoSyncId, 1);
    const std::vector<float> x = render(rig, 4096);
    EXPECT_TRUE(all_finite(x)) << tempo;
    EXPECT_EQ(count_denormals(x), 0) << tempo;
    EXPECT_LE(peak_level(x), 1.001) << tempo;
  }
}

}  // namespace
