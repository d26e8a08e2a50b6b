// The guitar_string record: pitch from a spectrum across the fretboard, its partials'
// dispersion, the frames of pluck, fret switch and hammer-on, the palm mute, the turned-over MIDI
// scale, offsets and their commits, the 55-key state text and the faults mended.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "modular/parameter.h"
#include "modules/guitar/guitar_strings.h"
#include "tests/modules/guitar/string_rig.h"
#include "tests/support/signal.h"

namespace {

constexpr int kRate = 44100;

// A string tuned for pitch measurement: body peaks flat, the polarisations' coupling (which
// splits each mode by the coupling angle) at its least, a bright loss so high notes ring.
void prepare_for_pitch(RecordRig& rig) {
  rig.setPhysical(kStringFirstBodyId, 1.0f);
  rig.setPhysical(kStringFirstBodyId + 1, 1.0f);
  rig.setPhysical(kStringModeCouplingId, 0.01f);
  rig.setPhysical(kStringGammaS1Id, 0.05f);
  rig.setPhysical(kStringGammaS2Id, 0.05f);
  rig.setPhysical(kStringPlectrumTypeId, 1.0f);
}

// First frame after `from` where the output moves away from its resting level.
int onset(const std::vector<float>& out, int from, float threshold = 1e-3f) {
  for (int i = from; i < static_cast<int>(out.size()); ++i)
    if (std::fabs(out[i] - out[from]) > threshold) return i;
  return -1;
}

struct FretCase {
  int semitones;
  int fret;
};

class FretboardPitch : public ::testing::TestWithParam<FretCase> {};

TEST_P(FretboardPitch, FundamentalWithinTwoCents) {
  const FretCase c = GetParam();
  RecordRig rig(create_guitar_string(string_creation(c.semitones).c_str()));
  prepare_for_pitch(rig);
  const std::vector<float> out = play_string(rig, (c.semitones + c.fret) / 12.0f, kRate);
  const std::vector<SpectralPeak> peaks = spectral_peaks(slice(out, 2205, kRate), kRate, 16);
  const double expected = kOpenPitchHz * std::pow(2.0, (c.semitones + c.fret) / 12.0);
  const SpectralPeak* peak = nearest_peak(peaks, expected);
  ASSERT_NE(peak, nullptr);
  EXPECT_NEAR(cents_between(peak->frequency, expected), 0.0, 2.0);
  EXPECT_TRUE(all_finite(out));
  EXPECT_EQ(count_denormals(out), 0);
}

INSTANTIATE_TEST_SUITE_P(GuitarString, FretboardPitch,
                         ::testing::Values(FretCase{-20, 0}, FretCase{-20, 5}, FretCase{-20, 12},
                                           FretCase{-15, 3}, FretCase{-10, 7}, FretCase{-5, 0},
                                           FretCase{-1, 9}, FretCase{4, 0}, FretCase{4, 12}));

// Higher partials run sharp of the harmonic series, more so with more inharmonicity.
TEST(GuitarString, PartialsStretchWithInharmonicity) {
  const auto stretch = [](float inharmonicity) {
    RecordRig rig(create_guitar_string(string_creation(-20).c_str()));
    prepare_for_pitch(rig);
    rig.setPhysical(kStringInharmonicityS1Id, inharmonicity);
    rig.setPhysical(kStringInharmonicityS2Id, inharmonicity);
    const std::vector<float> out = play_string(rig, -20 / 12.0f, kRate);
    const std::vector<SpectralPeak> peaks = spectral_peaks(slice(out, 2205, kRate), kRate, 40);
    const double f0 = kOpenPitchHz * std::pow(2.0, -20 / 12.0);
    const SpectralPeak* first = nearest_peak(peaks, f0);
    const SpectralPeak* sixth = nearest_peak(peaks, 6.0 * f0 * (1.0 + 0.01 * inharmonicity));
    return sixth->frequency / first->frequency;
  };
  const double slight = stretch(0.01f), strong = stretch(0.25f);
  EXPECT_GT(slight, 5.99);
  EXPECT_GT(strong, slight + 0.005);
}

TEST(GuitarString, SilentUntilPluckedAndFiniteAfterALongRing) {
  RecordRig rig(create_guitar_string(string_creation(-8).c_str()));
  const std::vector<float> quiet = play_string(rig, -8 / 12.0f, kRate, 1 << 30);
  EXPECT_LT(peak_level(quiet), 1e-3);
  const std::vector<float> rung = play_string(rig, -8 / 12.0f, 10 * kRate);
  EXPECT_GT(peak_level(rung), 0.05);
  EXPECT_TRUE(all_finite(rung));
  EXPECT_EQ(count_denormals(rung), 0);
  EXPECT_LT(rms(rung, 9 * kRate, 10 * kRate), 0.01 * rms(rung, kRate / 10, kRate / 5));
}

// A steady string plucks int(0.005 rate) - 1 frames after the rising edge; an edge during the
// opening fret switch plucks one frame after that switch ends (441 frames, attack-shortened to
// 220); a hammer-on injects in its own frame. Each excitation first changes the output when its
// wave reaches the bridge from the same plucking point, so the frames are compared with a string
// left alone.
TEST(GuitarString, PluckSwitchAndHammerHappenAtTheirFrames) {
  const auto render = [](int pluckAt, int hammerAt) {
    RecordRig rig(create_guitar_string(string_creation(-8).c_str()));
    return play_string(rig, -8 / 12.0f, 4000, pluckAt, 1, [&](int frame, int i) {
      rig.input(kHammerTrigger)[i] = frame == hammerAt ? 1.0f : 0.0f;
    });
  };
  const std::vector<float> alone = render(1 << 30, -1);
  const auto first_change = [&](const std::vector<float>& out) {
    for (std::size_t i = 0; i < out.size(); ++i)
      if (out[i] != alone[i]) return static_cast<int>(i);
    return -1;
  };
  const int steady = first_change(render(2000, -1)) - 2000;
  const int later = first_change(render(2500, -1)) - 2500;
  // Mid-switch the finger moves differently from a string left alone: compare level crossings.
  const int switching = onset(render(0, -1), 0) - (onset(render(2000, -1), 0) - 2000);
  const int hammer = first_change(render(1 << 30, 2000)) - 2000;
  EXPECT_EQ(steady, later);
  EXPECT_EQ(steady - hammer, kRate / 200 - 1);
  EXPECT_EQ(switching, 1);
}

// A fretted string bent up by a quarter to half an octave (input 6) sounds no louder than unbent,
// plucked, hammered on once or with the hammer held (which strikes again as each pulse dies):
// the bend's tap once moved the pluck's to-bridge half past the finger, and only the to-nut half
// sounded, an offset ringing at a few hertz (a held hammer-on at fret 12 bent half an octave
// 98.5 where unbent 0.80, a pluck 1.7 where 0.27).
TEST(GuitarString, ABendOnAFrettedStringAddsNoLevel) {
  enum Excitation { kPluck, kHammerOn, kHammerHeld };
  const auto peak = [](float fret, float bend, Excitation excitation) {
    RecordRig rig(create_guitar_string(string_creation(0).c_str()));
    const std::vector<float> out =
        play_string(rig, fret, kRate, excitation == kPluck ? 1000 : 1 << 30, 1,
                    [&](int frame, int i) {
                      const bool struck =
                          frame >= 2000 && (excitation == kHammerHeld || frame < 2200);
                      rig.input(kHammerTrigger)[i] = excitation != kPluck && struck ? 1.0f : 0.0f;
                      rig.input(kPitchModulation)[i] = bend;
                      rig.input(kVelocity)[i] = 1.0f;
                    });
    EXPECT_TRUE(all_finite(out));
    return peak_level(out);
  };
  for (float fret : {0.5f, 1.0f})
    for (Excitation excitation : {kPluck, kHammerOn, kHammerHeld}) {
      const double unbent = peak(fret, 0.0f, excitation);
      for (float bend : {0.25f, 0.375f, 0.5f})
        EXPECT_LT(peak(fret, bend, excitation), 1.25 * unbent)
            << "fret " << fret << ", bend " << bend << ", excitation " << excitation;
    }
}

// A pluck sounds alike at 44.1, 48 and 96 kHz, within a decibel in peak and level over the whole
// band, with every plectrum of every string. The impulse plectrum (type 0, the default) put a
// unit into one sample: the acoustic strings' 20 Hz output low-pass sums it, 6.8 dB softer at
// 96 kHz; the electric string's impulse was 6.5 dB softer there below 4 kHz, and once its
// impulse kept its area, its treble above 10 kHz, which the finger's interpolation takes at
// 44.1 kHz, rang on at 96 kHz: 1.7 dB more in all.
TEST(GuitarString, APluckSoundsAlikeAtEveryRate) {
  const auto decibels = [](double level) { return 20 * std::log10(level + 1e-30); };
  for (auto create :
       {create_guitar_string, create_guitar_string_tx3, create_electric_guitar_string})
    for (int type = 0; type <= 3; ++type) {
      double peak44 = 0, rms44 = 0;
      for (int rate : {44100, 48000, 96000}) {
        RecordRig rig(create(string_creation(0, rate).c_str()));
        rig.setPhysical(kStringPlectrumTypeId, static_cast<float>(type));
        const std::vector<float> out = play_string(rig, 0.0f, rate, 1000);
        const double peak = decibels(peak_level(out));
        const double level = decibels(rms(out, 0, rate));
        if (rate == 44100) peak44 = peak, rms44 = level;
        const std::string what =
            std::string(rig.record()->type_key) + " type " + std::to_string(type);
        EXPECT_NEAR(peak, peak44, 1.0) << what << " at " << rate;
        EXPECT_NEAR(level, rms44, 1.0) << what << " at " << rate;
      }
    }
}

TEST(GuitarString, PalmMuteShortensTheRing) {
  const auto ring = [](float palm) {
    RecordRig rig(create_guitar_string(string_creation(-8).c_str()));
    const std::vector<float> out = play_string(
        rig, -8 / 12.0f, kRate, 100, 1, [&](int, int i) { rig.input(kPalmGate)[i] = palm; });
    return rms(out, kRate / 2, kRate) / rms(out, 500, 5000);
  };
  EXPECT_LT(ring(0.0f), 0.2 * ring(1.0f));
  // Exactly 0.1 counts as off.
  EXPECT_NEAR(ring(0.1f), ring(1.0f), 1e-6);
}

TEST(GuitarString, LossIdsTurnTheMidiScaleOver) {
  RecordRig rig(create_guitar_string(string_creation(0).c_str()));
  rig.setFloat(kStringGammaS1Id, 100.0f);
  EXPECT_FLOAT_EQ(rig.get(kStringGammaS1Id).value.as_float, 100.0f);
  const double midi27 = 1e-4 * std::pow(0.05 / 1e-4, 27.0 / 127.0);
  EXPECT_NEAR(state_value(rig.saveState(), "Gamma_s1"), midi27, midi27 * 1e-4);
  // The plectrum type counts from 1 on the MIDI scale: 0 selects type 1 and both read as 0
  // (from type 0 a 0 repeats the answer and keeps the type).
  rig.setPhysical(kStringPlectrumTypeId, 3.0f);
  rig.setInt(kStringPlectrumTypeId, 0);
  EXPECT_EQ(state_value(rig.saveState(), "plectrum_type"), 1.0);
  EXPECT_FLOAT_EQ(rig.get(kStringPlectrumTypeId).value.as_float, 0.0f);
  // Answers are whole MIDI steps, held to 0..127.
  EXPECT_FLOAT_EQ(rig.get(kStringPlectrumPositionId).value.as_float,
                  std::trunc(rig.get(kStringPlectrumPositionId).value.as_float));
}

TEST(GuitarString, CommitsFoldOffsetsIntoTheirBasesAndTellEveryId) {
  RecordRig rig(create_guitar_string(string_creation(0).c_str()));
  RecordingWriter writer;
  rig.observe(&writer);
  rig.setPhysical(kStringGammaOffsetId, 10.0f);
  const std::string before = rig.saveState();
  const double real = state_value(before, "Gamma_s1_real");
  EXPECT_GT(real, state_value(before, "Gamma_s1") * 1.5);
  writer.reports.clear();
  rig.setPhysical(kStringCommitAllId, 0.0f);
  std::vector<int> told;
  for (const auto& r : writer.reports) told.push_back(r.parameterId);
  EXPECT_EQ(told, (std::vector<int>{kStringPlectrumStiffnessModId,
                                    kStringPlectrumDampingModId,
                                    kStringHamAmplitudeModId,
                                    kStringVelocityModOffsetId,
                                    kStringPlectrumStiffnessId,
                                    kStringPlectrumStiffnessOffsetId,
                                    kStringPlectrumSoftHardId,
                                    kStringPlectrumSoftHardOffsetId,
                                    kStringPlectrumPositionId,
                                    kStringPlectrumPositionOffsetId,
                                    kStringGammaS1Id,
                                    kStringGammaS2Id,
                                    kStringGammaOffsetId,
                                    kStringInharmonicityS1Id,
                                    kStringInharmonicityS2Id,
                                    kStringInharmonicityOffsetId,
                                    kStringModeCouplingId,
                                    kStringModeCouplingOffsetId,
                                    kStringHamAmplitudeId,
                                    kStringHamAmplitudeOffsetId,
                                    kStringNutFrequencyId,
                                    kStringNutFrequencyOffsetId,
                                    kStringPmFrequencyId,
                                    kStringPmFrequencyOffsetId}));
  const std::string after = rig.saveState();
  EXPECT_NEAR(state_value(after, "Gamma_s1"), real, real * 1e-5);
  EXPECT_EQ(state_value(after, "Gamma_offset"), 0.0);
  EXPECT_NEAR(state_value(after, "Gamma_s1_real"), real, real * 1e-5);
}

TEST(GuitarString, StateTextHasItsFiftyFiveKeysInTheirFields) {
  RecordRig rig(create_guitar_string(string_creation(-5).c_str()));
  rig.setPhysical(kStringPlectrumStiffnessModId, 2.0f);
  rig.setPhysical(kStringVelocityModOffsetId, 3.0f);
  rig.setPhysical(kStringBodySizeId, 4.0f);
  rig.setPhysical(kStringDryWetBalanceId, 1.0f);
  rig.setInt(kStringPlectrumTypeId, 2);
  const std::string text = rig.saveState();
  const std::vector<std::string> lines = lines_of(text);
  ASSERT_EQ(lines.size(), 55u);
  EXPECT_EQ(lines.front().rfind("   Gamma_offset", 0), 0u);
  for (const std::string& line : lines) {
    const std::string key = line.substr(3, line.find(' ', 3) - 3);
    const std::size_t value = key.size() >= 28 ? 3 + key.size() + 1 : 2 + 29;
    EXPECT_NE(line[value], ' ') << line;
    EXPECT_EQ(line[value - 1], ' ') << line;
  }
  EXPECT_EQ(lines[43].rfind("   plectrum_stiffness_mod_real ", 0), 0u);
  EXPECT_EQ(text.find("semitone"), std::string::npos);
  EXPECT_EQ(text.find("__body"), std::string::npos);

  RecordRig copy(create_guitar_string(string_creation(-5).c_str()));
  EXPECT_EQ(copy.loadState(text + "}\n"), 0);
  EXPECT_EQ(copy.saveState(), text);
  rig.setInt(kStringPlectrumTypeId,
             1);  // type 0 reads as MIDI 0, which selects type 1: start from type 1
  const std::string typed = rig.saveState();
  rig.echoEveryParameter();
  EXPECT_EQ(rig.saveState(), typed);
}

TEST(GuitarString, StateReaderTakesTheOldKeysAndSkipsTheRealOnes) {
  RecordRig rig(create_guitar_string(string_creation(0).c_str()));
  RecordingWriter writer;
  rig.observe(&writer);
  rig.record()->saved = 1;
  EXPECT_EQ(rig.loadState("plectrum_frequency 3000\nGamma_s1_real 0.03\nham_frequency_mod 4\n"
                          "body_size 2.5\nunknown 1\n}\n"),
            0);
  const std::string text = rig.saveState();
  EXPECT_EQ(state_value(text, "plectrum_soft_hard"), 3000.0);
  EXPECT_NEAR(state_value(text, "Gamma_s1"), 0.004, 1e-7);
  EXPECT_EQ(state_value(text, "body_size"), 2.0);  // halves round toward zero
  ASSERT_EQ(writer.reports.size(), 41u);
  EXPECT_EQ(writer.reports.front().parameterId, kStringGammaOffsetId);
  EXPECT_EQ(writer.reports.back().parameterId, kStringDryWetBalanceId);
}

// Values the Parts take without limits are held to what the model can play.
TEST(GuitarString, OutOfRangeInputStaysPlayable) {
  RecordRig rig(create_guitar_string(string_creation(-8).c_str()));
  EXPECT_EQ(rig.loadState("Z_mute -2\nswitching_time 0\nplectrum_type 9\ndelta0_s1 1e30\n}\n"), 0);
  const std::string text = rig.saveState();
  EXPECT_FLOAT_EQ(state_value(text, "Z_mute"), 0.01f);
  EXPECT_FLOAT_EQ(state_value(text, "switching_time"), 0.005f);
  EXPECT_EQ(state_value(text, "plectrum_type"), 3.0);
  rig.setPhysical(kStringZMuteId, -2.0f);
  rig.setPhysical(kStringFirstBodyId + 2, 0.0f);
  rig.setPhysical(kStringFirstBodyId, -1.0f);
  rig.setPhysical(kStringPlectrumStiffnessId, std::nanf(""));
  for (float semitones : {-300.0f, 200.0f, 1e9f}) {
    rig.setPhysical(kStringSemitoneOffsetId, semitones);
    const std::vector<float> out = play_string(rig, semitones / 12.0f, kRate / 2, 100, 1,
                                               [&](int frame, int i) {
                                                 rig.input(kPitchModulation)[i] =
                                                     frame > 3000 ? 4.0f : 0.0f;
                                                 rig.input(kVelocity)[i] = 1e9f;
                                               });
    EXPECT_TRUE(all_finite(out)) << semitones;
    EXPECT_EQ(count_denormals(out), 0);
  }
}

TEST(GuitarString, SemitoneChangeResetsTheString) {
  RecordRig rig(create_guitar_string(string_creation(-8).c_str()));
  rig.setPhysical(kStringPlectrumTypeId, 1.0f);
  play_string(rig, -8 / 12.0f, 8000);
  rig.setPhysical(kStringSemitoneOffsetId, -3.0f);
  const std::vector<float> after = play_string(rig, -3 / 12.0f, 8000, 1 << 30);
  EXPECT_LT(peak_level(after), 1e-3);
  EXPECT_EQ(module_find_parameter(rig.record(), 110)->getValue(), -3.0f);
  // A change of the loss waits for the next pluck (five frets up, as on the old tuning).
  const std::vector<float> free = play_string(rig, 2 / 12.0f, kRate);
  rig.setPhysical(kStringDelta0S1Id, 32.0f);
  rig.setPhysical(kStringDelta0S2Id, 32.0f);
  const std::vector<float> waiting = play_string(rig, 2 / 12.0f, kRate, 1 << 30);
  const std::vector<float> damped = play_string(rig, 2 / 12.0f, kRate);
  EXPECT_GT(rms(waiting, 0, 2000), 0.5 * rms(free, kRate - 2000, kRate));
  EXPECT_LT(rms(damped, kRate / 4, kRate), 0.01 * rms(free, kRate / 4, kRate));
}

TEST(GuitarString, SaveWithoutIndentWritesEveryLine) {
  RecordRig rig(create_guitar_string(string_creation(0).c_str()));
  std::ostringstream stream;
  rig.record()->save_state(rig.record(), stream, nullptr);
  EXPECT_TRUE(stream.good());
  EXPECT_EQ(lines_of(stream.str()).size(), 55u);
}

}  // namespace
