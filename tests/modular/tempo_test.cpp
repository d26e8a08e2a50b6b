// Tempo division tables and labels, the MIDI-scale sync mappings and the tempo-synced phase
// accumulator with its own tempo, its external clock and its restart on gate.
#include "modular/tempo.h"

#include <gtest/gtest.h>

#include <cstring>

// Checks the tempo helpers from fixed tables up to a running phase. The first two tests pin the
// division and sync tables by value, so reordering an entry fails here. The others drive one
// TempoSyncRate through init, a tempo or clock setting and then tick, which takes a gate and a
// clock value per sample. Its rate is in cycles per sample and is capped at 0.5, whether it comes
// from the tempo or from the measured clock.
TEST(TempoDivisions, TableAndLabels) {
  EXPECT_EQ(tempo_division_count(), 25.0f);
  const float* beats = tempo_division_beats();
  EXPECT_EQ(beats[0], 4.0f);
  EXPECT_EQ(beats[1], 96.0f);
  EXPECT_EQ(beats[3], 128.0f / 3.0f);
  EXPECT_EQ(beats[14], 4.0f);
  EXPECT_EQ(beats[19], 1.5f);
  EXPECT_EQ(beats[23], 0.5f);
  EXPECT_EQ(beats[24], 1.0f / 3.0f);
  EXPECT_FLOAT_EQ(beats[24], beats[23] * 2.0f / 3.0f);
  const char* expected =
      "\"Off 16d 16  16t 8d  8   8t  4d  4   4t  2d  2   2t  1d  1   1t  "
      "1/2d1/2 1/2t1/4d1/4 1/4t1/8d1/8 1/8t\"";
  EXPECT_STREQ(tempo_division_labels(), expected);
  EXPECT_EQ(std::strlen(tempo_division_labels()), 102u);
}

TEST(SyncDivisions, MidiMappings) {
  const struct {
    float midi;
    int index;
  } cases[] = {{0, 0},    {5, 0},      {6, 1},     {10, 1},  {64, 12},
               {68, 12},  {122, 23},   {127, 23},  {-40, 0}, {500, 23}};
  for (const auto& c : cases) EXPECT_EQ(sync_division_from_midi(c.midi), c.index) << c.midi;
  // The value going back is the middle of a step 127/24 wide: (0 + 0.5) * 127 / 24 = 2.6458. Being
  // half a step from both edges, it survives the round trip below.
  EXPECT_NEAR(sync_division_to_midi(0), 2.6458f, 1e-4);
  EXPECT_NEAR(sync_division_to_midi(12), 66.1458f, 1e-4);
  EXPECT_NEAR(sync_division_to_midi(23), 124.3542f, 1e-4);
  for (int n = 0; n < 24; ++n) EXPECT_EQ(sync_division_from_midi(sync_division_to_midi(n)), n);
  EXPECT_EQ(sync_division_nearest(0.3f), 6);
  EXPECT_EQ(sync_division_nearest(0.1f), 0);
  EXPECT_EQ(sync_division_nearest(100.0f), 23);
  EXPECT_EQ(sync_division_nearest(1.0f), 10);
  EXPECT_EQ(sync_value_beats[2], 3.0f / 16.0f);
}

TEST(TempoSyncRate, TempoAndItsDisplayParts) {
  TempoSyncRate sync;
  sync.init(44100.0f);
  EXPECT_FLOAT_EQ(sync.rate, 120.0f / 60.0f / 44100.0f);
  // Rounding to tenths comes before the split, so 120.97 carries into 121 and 0 while tempo keeps
  // the exact value.
  sync.setTempo(120.97f);
  EXPECT_EQ(sync.wholeTempo, 121);
  EXPECT_EQ(sync.tempoTenths, 0);
  EXPECT_EQ(sync.tempo, 120.97f);
  sync.setTempo(120.5f);
  EXPECT_EQ(sync.wholeTempo, 120);
  EXPECT_EQ(sync.tempoTenths, 5);
  sync.setTempo(-3.0f);
  EXPECT_EQ(sync.tempo, 0.0f);
  EXPECT_EQ(sync.rate, 0.0f);
  // 3000000 / 60 / 44100 is about 1.13 cycles per sample, so the cap of 0.5 applies.
  sync.setTempo(3000000.0f);
  EXPECT_EQ(sync.rate, 0.5f);
  EXPECT_EQ(sync.setTempoTenths(12), 9);
  EXPECT_EQ(sync.setTempoWhole(-4), 0);
  EXPECT_FLOAT_EQ(sync.tempo, 0.9f);
  // Setting the whole part keeps the tenths, here the 9 that 12 was limited to.
  EXPECT_EQ(sync.setTempoWhole(90), 90);
  EXPECT_FLOAT_EQ(sync.tempo, 90.9f);
}

TEST(TempoSyncRate, PhaseRunsAndWrapsFromTheStartPhase) {
  TempoSyncRate sync;
  sync.init(100.0f);
  sync.setTempo(1800.0f);  // 0.3 cycle per sample
  sync.startPhase = 0.5f;
  sync.tick(0, 0);
  EXPECT_EQ(sync.phase, 0.5f);  // restart pending after init
  sync.tick(0, 0);
  EXPECT_NEAR(sync.phase, 0.8f, 1e-6);
  sync.tick(0, 0);
  EXPECT_NEAR(sync.phase, 0.1f, 1e-6);  // passed 1, wrapped once
  sync.tick(0, 0);
  EXPECT_NEAR(sync.phase, 0.4f, 1e-6);
}

TEST(TempoSyncRate, ExternalClockMeasuresFromTheSecondEdge) {
  TempoSyncRate sync;
  sync.init(44100.0f);
  const float ownRate = sync.rate;
  sync.setExternalSync(true);
  auto clockPeriod = [&](int samples) {
    // The edge is on the first sample of a period, so consecutive edges lie exactly `samples`
    // ticks apart.
    for (int i = 0; i < samples; ++i) sync.tick(0.0f, i == 0 ? 1.0f : 0.0f);
  };
  clockPeriod(10);
  EXPECT_EQ(sync.rate, ownRate);  // the first edge only starts the measurement
  clockPeriod(10);
  EXPECT_FLOAT_EQ(sync.rate, 1.0f / 2400.0f);
  sync.cycleLength = 0.25f;
  clockPeriod(10);
  // 600 samples per cycle are 10 samples between edges times 60 edges; the 2400 above came from
  // 240 edges.
  EXPECT_FLOAT_EQ(sync.rate, 1.0f / 600.0f);
  sync.setTempo(240.0f);  // ignored while external
  EXPECT_FLOAT_EQ(sync.rate, 1.0f / 600.0f);
  sync.cycleLength = 0.001f;
  sync.tick(0.0f, 1.0f);  // an edge after a single sample is capped
  sync.tick(0.0f, 0.0f);
  sync.tick(0.0f, 1.0f);
  EXPECT_EQ(sync.rate, 0.5f);
}

TEST(TempoSyncRate, RisingGateRestartsOnThatSample) {
  TempoSyncRate sync;
  sync.init(1000.0f);
  sync.setTempo(6000.0f);  // 0.1 per sample
  sync.restartOnGate = true;
  sync.startPhase = 0.05f;
  // The first tick loads 0.05 and the other four add 0.1 each, giving 0.45.
  for (int i = 0; i < 5; ++i) sync.tick(0, 0);
  EXPECT_NEAR(sync.phase, 0.45f, 1e-6);
  sync.tick(1.0f, 0);
  EXPECT_EQ(sync.phase, 0.05f);
  // A gate that stays high is no new edge, so the phase moves on.
  sync.tick(1.0f, 0);
  EXPECT_NEAR(sync.phase, 0.15f, 1e-6);
}
