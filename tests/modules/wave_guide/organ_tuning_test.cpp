// The organ in tune on every pipe at the rates hosts run, each note blown on an instance of its
// own at its example's wind, and every pipe finite and bounded from the lowest rate to the
// highest; the starts of its pipes bounded under any gate and pitch.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "modules/wave_guide/flute_common.h"
#include "modules/wave_guide/network.h"
#include "modules/wave_guide/organ.h"
#include "modules/wave_guide/organ_pipes.h"
#include "tests/support/record_rig.h"
#include "tests/support/signal.h"

namespace {

// The wind the example organ blows its pipes with.
constexpr float kWind = 1.05f;

double note_frequency(int note) { return 440 * std::pow(2.0, (note - 69) / 12.0); }

// A note blown from silence for `seconds` on an organ of its own.
std::vector<float> blown_note(double rate, int note, double seconds) {
  char text[64];
  std::snprintf(text, sizeof text, "%g 1024 organ", rate);
  RecordRig rig(create_organ(text));
  rig.render(static_cast<int>(rate * seconds), 512, [&](int, int count) {
    for (int i = 0; i < count; ++i) {
      rig.input(1)[i] = 1.0f;
      rig.input(2)[i] = kWind;
      rig.input(3)[i] = (note - 60) / 12.0f;
    }
  });
  return rig.track(1);
}

class OrganAtRate : public testing::TestWithParam<double> {};

// Each pipe's fundamental from 0.4 s to 1 s after the note starts, against equal temperament:
// the pipes voiced in tune lie within 5 cents, the mended ones within 2.
TEST_P(OrganAtRate, EveryPipeSoundsItsNote) {
  const double rate = GetParam();
  for (int note = kOrganLowestPipe; note <= kOrganHighestPipe; ++note) {
    const std::vector<float> out = blown_note(rate, note, 1.0);
    ASSERT_TRUE(all_finite(out)) << note;
    const double cents =
        cents_of_strongest_peak_near(excerpt(out, rate, 0.4, 1.0), rate, note_frequency(note));
    EXPECT_LT(std::fabs(cents), 5.5) << "note " << note << ": " << cents << " cents";
  }
}

INSTANTIATE_TEST_SUITE_P(HostRates, OrganAtRate, testing::Values(44100.0, 48000.0, 96000.0),
                         [](const testing::TestParamInfo<double>& info) {
                           return std::to_string(static_cast<int>(info.param));
                         });

// At the lowest rate the highest pipes are a few cells long and the tuning all-pass takes the
// most; at the highest the lines and the jet are longest.
TEST(Organ, EveryPipeStaysFiniteAndBoundedFromTheLowestRateToTheHighest) {
  for (double rate : {8000.0, 22050.0, 192000.0})
    for (int note = kOrganLowestPipe; note <= kOrganHighestPipe; note += 5) {
      const std::vector<float> out = blown_note(rate, note, 0.15);
      EXPECT_TRUE(all_finite(out)) << rate << " note " << note;
      EXPECT_LT(peak_level(out), 100.0) << rate << " note " << note;
    }
}

// A start clears the new pipe's whole line. A gate toggling every frame over a pitch leaping
// between two notes an octave apart once started a pipe every other frame; now the starts wait
// for credit, at most one in 128 frames at 44.1 kHz (the same time at any rate) after a burst of
// two, while played notes (a gate rising on a new key, a retrigger a gap of 16 frames later)
// start at the frame they come.
TEST(Organ, NoiseAtTheGateAndPitchStartsAPipeOnceIn128FramesAndPlayedNotesStartAtOnce) {
  for (double rate : {44100.0, 192000.0}) {
    char text[64];
    std::snprintf(text, sizeof text, "%g 1024 organ", rate);
    RecordRig rig(create_organ(text));
    const t_flute& organ = *flute_of(rig.record());
    const auto frame = [&](float gate, int note) {
      rig.input(1)[0] = gate;
      rig.input(2)[0] = kWind;
      rig.input(3)[0] = (note - 60) / 12.0f;
      rig.process(1);
      return organ.network->current_note;
    };
    const int change = static_cast<int>(std::lround(rate * 128 / 44100));
    constexpr int kFrames = 20000;
    int starts = 0;
    for (int f = 0, note = organ.network->current_note; f < kFrames; ++f) {
      const int now = frame(static_cast<float>(f % 2), f % 4 < 2 ? 48 : 60);
      starts += now != note;
      note = now;
    }
    EXPECT_LE(starts, kFrames / change + 2) << rate;
    EXPECT_GE(starts, kFrames / (change + 1) - 1) << rate;

    for (int f = 0; f < 4 * change; ++f) frame(0, 60);
    EXPECT_EQ(frame(1, 67), 67) << rate;
    for (int f = 0; f < 16; ++f) frame(0, 67);
    EXPECT_EQ(frame(1, 72), 72) << rate;
  }
}

}  // namespace
