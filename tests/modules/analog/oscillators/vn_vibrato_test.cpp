// The voltage vibrato as heard: none at the defaults, the rate and depth of the sine, the delay
// and the fades, the modulation wheel from the MIDI state, the random rate within its error,
// on/off, the state text and rates that must not stall the phase.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "modular/midi_state.h"
#include "modules/analog/oscillators/vn_vibrato.h"
#include "tests/modules/analog/round_trip.h"
#include "tests/support/record_rig.h"
#include "tests/support/signal.h"

namespace {

// A quarter is exact in binary, so an output equal to the pitch leaves exactly 0.0 after the
// subtraction and the tests can compare with ASSERT_EQ.
constexpr float kPitch = 0.25f;
constexpr float kSemitone = 1.0f / 12;

// The vibrato alone (output minus the pitch), the gate high until `release`.
std::vector<float> vibrato(RecordRig& rig, int frames, int release) {
  rig.clearTracks();
  rig.render(frames, 256, [&](int offset, int count) {
    for (int i = 0; i < count; ++i) {
      // The frame is counted across blocks, so the gate can fall inside one: a release at 20000
      // falls 32 samples into the block that starts at 19968. A release equal to the frame count
      // holds the gate throughout.
      rig.input(1)[i] = offset + i < release ? 1.0f : 0.0f;
      rig.input(2)[i] = kPitch;
    }
  });
  std::vector<float> out = rig.track(1);
  for (float& x : out) x -= kPitch;
  return out;
}

double peak_between(const std::vector<float>& x, int begin, int end) {
  double peak = 0;
  // The range is half open and must lie within x; an empty one gives 0. A NaN loses the comparison
  // in std::max and goes unnoticed, so finiteness needs its own check.
  for (int i = begin; i < end; ++i) peak = std::max(peak, std::fabs(static_cast<double>(x[i])));
  return peak;
}

TEST(VnVibrato, DefaultsAddNothing) {
  RecordRig rig(create_vn_voltage_vibrato("44100 1024 0 vib"));
  rig.clearTracks();
  rig.render(5000, 256, [&](int, int count) {
    for (int i = 0; i < count; ++i) {
      rig.input(1)[i] = 1.0f;
      rig.input(2)[i] = kPitch;
    }
  });
  // The default delay and fade, 0.05 s or 2205 frames each, are over by frame 4410, so the last
  // 590 frames would show a vibrato at full depth.
  for (float x : rig.track(1)) ASSERT_EQ(x, kPitch);
}

TEST(VnVibrato, ASineOfTheRateAndTheAmount) {
  RecordRig rig(create_vn_voltage_vibrato("44100 1024 0 vib"));
  rig.setPhysical(kVnVibratoAmountId, kSemitone);
  rig.setPhysical(kVnVibratoRateId, 5.5f);
  const std::vector<float> out = vibrato(rig, 4 * 44100, 4 * 44100);
  const std::vector<SpectralPeak> peaks = spectral_peaks(out, 44100, 3);
  ASSERT_FALSE(peaks.empty());
  EXPECT_NEAR(peaks[0].frequency, 5.5, 0.1);
  // The amount is the peak deviation to one side of the pitch, not the full swing.
  EXPECT_NEAR(peak_between(out, 0, out.size()), kSemitone, kSemitone * 0.02);
}

TEST(VnVibrato, WaitsForTheDelayThenFadesInAndOut) {
  RecordRig rig(create_vn_voltage_vibrato("44100 1024 0 vib"));
  rig.setPhysical(kVnVibratoAmountId, kSemitone);
  rig.setPhysical(kVnVibratoRateId, 10.0f);
  rig.setPhysical(kVnVibratoDelayId, 0.1f);  // 4410 frames
  rig.setPhysical(kVnVibratoFadeId, 0.2f);  // 8820 frames
  const std::vector<float> out = vibrato(rig, 30000, 20000);
  for (int i = 0; i <= 4411; ++i) ASSERT_EQ(out[i], 0.0f) << i;
  // By frame 6000 the fade has run 1590 of its 8820 frames, about 0.18 of the depth. It ends at
  // 13230, so the next window sees the full depth for more than one 4410-frame cycle.
  EXPECT_LT(peak_between(out, 4411, 6000), kSemitone * 0.25);
  EXPECT_NEAR(peak_between(out, 14000, 20000), kSemitone, kSemitone * 0.02);
  // The fade-out runs from 20000 to 28820; at 27000 about 0.21 of it is left. The exact zeros are
  // asked for ten frames after its end.
  EXPECT_LT(peak_between(out, 27000, 28820), kSemitone * 0.25);
  for (int i = 28830; i < 30000; ++i) ASSERT_EQ(out[i], 0.0f) << i;
}

TEST(VnVibrato, TheModWheelOfTheSelectedChannelDeepensIt) {
  t_midi_state* midi = create_midi_state();
  midi_state_use_channel(midi, 0);
  midi_state_get_channel(midi, 0)->modulation = 127;
  RecordRig rig(create_vn_voltage_vibrato("44100 1024 0 vib"));
  EXPECT_EQ(rig.record()->supports_request(rig.record(), kCapabilityMidiIn), 1);
  EXPECT_EQ(rig.record()->special_request(rig.record(), kCapabilityMidiIn, midi), 1);
  rig.setInt(kVnVibratoModwheelDepthId, 127);
  rig.setPhysical(kVnVibratoRateId, 10.0f);
  const std::vector<float> out = vibrato(rig, 44100, 44100);
  // Two semitones, 2/12, with wheel and depth both at 127. The amount is left at its default, so
  // the wheel alone makes this.
  EXPECT_NEAR(peak_between(out, 0, out.size()), 0.16666667, 0.004);
  // A record on channel 3 reads channel 3's wheel: none there.
  RecordRig other(create_vn_voltage_vibrato("44100 1024 3 vib"));
  EXPECT_EQ(other.record()->supports_request(other.record(), kCapabilityMidiIn), 3);
  other.record()->special_request(other.record(), kCapabilityMidiIn, midi);
  other.setInt(kVnVibratoModwheelDepthId, 127);
  EXPECT_EQ(peak_between(vibrato(other, 20000, 20000), 0, 20000), 0.0);
  free_midi_state(midi);
}

TEST(VnVibrato, TheErrorDrawsTheRateWithinItsRange) {
  for (int note = 0; note < 6; ++note) {
    RecordRig rig(create_vn_voltage_vibrato("44100 1024 0 vib"));
    rig.setPhysical(kVnVibratoAmountId, kSemitone);
    rig.setPhysical(kVnVibratoRateId, 5.0f);
    rig.setPhysical(kVnVibratoErrorId, 0.2f);
    const std::vector<float> out = vibrato(rig, 4 * 44100, 4 * 44100);
    const std::vector<SpectralPeak> peaks = spectral_peaks(out, 44100, 3);
    ASSERT_FALSE(peaks.empty());
    // An error of 0.2 allows 4 to 6 Hz around 5; the extra 0.1 is for the measurement.
    EXPECT_GE(peaks[0].frequency, 3.9);
    EXPECT_LE(peaks[0].frequency, 6.1);
    // The depth is scaled against the rate: a faster note is shallower.
    const double depth = peak_between(out, 44100, out.size());
    // At 5.5 Hz the factor is 2 - 1.1 = 0.9, at 4 Hz it is 1.2.
    EXPECT_NEAR(depth, kSemitone * (2.0 - peaks[0].frequency / 5.0), kSemitone * 0.05);
  }
}

TEST(VnVibrato, OffPassesThePitchAndStateRoundTrips) {
  RecordRig rig(create_vn_voltage_vibrato("44100 1024 0 vib"));
  rig.setPhysical(kVnVibratoAmountId, kSemitone);
  rig.setInt(kOnOffParameterId, 0);
  // The amount is a full semitone here, so exact zeros show the switch at work.
  for (float x : vibrato(rig, 3000, 3000)) ASSERT_EQ(x, 0.0f);
  rig.setPhysical(kVnVibratoRateId, 3.0f);
  EXPECT_EQ(expect_parameters_round_trip(rig, create_vn_voltage_vibrato("44100 1024 0 vib")),
            "   on_off 0\n   error 0\n   delay 0.05\n   fade 0.05\n   rate 3\n"
            "   modwheel_depth 0.0002\n   amount 0.0833333\n");
}

TEST(VnVibrato, HugeRatesNeitherStallNorBreakThePhase) {
  // At 1e30 neighbouring floats lie so far apart that subtracting 1 changes nothing, and a phase
  // wrapped that way would loop forever. 3e38 raised by the 0.2 error can pass the largest float,
  // about 3.4e38.
  for (float rate : {1e30f, -1e30f, 3e38f}) {
    RecordRig rig(create_vn_voltage_vibrato("44100 1024 0 vib"));
    rig.setPhysical(kVnVibratoAmountId, kSemitone);
    rig.setPhysical(kVnVibratoRateId, rate);
    rig.setPhysical(kVnVibratoErrorId, 0.2f);
    const std::vector<float> out = vibrato(rig, 5000, 5000);
    EXPECT_TRUE(all_finite(out)) << rate;
  }
}

}  // namespace
