// The script-graph string (saved as "guitar_string") and the electric string: their pitch, the
// points where they differ from the acoustic string (loss sets for the open string, dry/wet
// outputs, finger dispersion, bridge waves, hammer-on on one polarisation), their parameter
// messages and state texts, and reading each other's texts.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "modules/guitar/guitar_strings.h"
#include "tests/modules/guitar/string_rig.h"
#include "tests/support/signal.h"

namespace {

// The same rate as string_creation's default, so the tests that give no rate still measure at the
// rate their string was made for.
constexpr int kRate = 44100;


// Index, counted from 0, at which the value of a state line starts. The first word must equal the
// key as a whole, so plectrum_speed_mod does not stop at the plectrum_speed_mod_real line. A
// missing key gives 0, which no line with a key before its value can give.
std::size_t value_column(const std::string& text, const std::string& key) {
  for (const std::string& line : lines_of(text)) {
    std::istringstream words(line);
    std::string name;
    if (words >> name && name == key) return line.find_first_not_of(' ', line.find(key) + key.size());
  }
  return 0;
}

// Cents between the measured fundamental and `expected`. The first 2205 frames (50 ms) are cut
// off, which leaves out the silence and the attack of a pluck at frame 1000. `out` must hold at
// least kRate frames, since slice does not check its bounds. When no peak is found the answer is
// 1e9, which breaks the callers' bounds in cents instead of passing as in tune.
double fundamental_cents(const std::vector<float>& out, double expected) {
  const std::vector<SpectralPeak> peaks = spectral_peaks(slice(out, 2205, kRate), kRate, 16);
  const SpectralPeak* peak = nearest_peak(peaks, expected);
  return peak ? cents_between(peak->frequency, expected) : 1e9;
}

double expected_hz(int semitones) { return kOpenPitchHz * std::pow(2.0, semitones / 12.0); }

// --- every variant ---

// At the lowest rates a creation text gives, the loss corners (up to 10 kHz) lie at or past half
// the rate; every variant still rings and dies away, high strings and low ones.
TEST(GuitarStringVariants, LowRatesRingFiniteAndDieAway) {
  using Creator = ModuleRecord* (*)(const char*);
  const struct {
    const char* what;
    Creator create;
  } variants[] = {{"acoustic", create_guitar_string},
                  {"script", create_guitar_string_tx3},
                  {"electric", create_electric_guitar_string}};
  for (const auto& v : variants)
    for (int rate : {8000, 11025, 12000, 16000, 20000, 22050})
      for (int semitones : {-20, 4}) {
        RecordRig rig(v.create(string_creation(semitones, rate).c_str()));
        // Four seconds at each rate, plucked at frame 100. The fret input is an absolute pitch in
        // octaves, not a fret number: 0 asks for 261.625 Hz, 20 semitones above the low string's
        // open pitch and 4 below the high one's.
        const std::vector<float> out = play_string(rig, 0.0f, 4 * rate, 100);
        const std::string at =
            std::string(v.what) + " at " + std::to_string(rate) + " Hz, " + std::to_string(semitones);
        EXPECT_TRUE(all_finite(out)) << at;
        EXPECT_GT(peak_level(out), 1e-4) << at;
        // The whole render includes this last second, so the strict comparison fails if the
        // loudest sample falls there, as it would with a loop that grows.
        EXPECT_LT(peak_level(slice(out, 3 * rate, 4 * rate)), peak_level(out)) << at;
      }
}

// The plectrum stays short of the finger on every fret: on the three high strings of a
// six-string tuning the loop filters' delays had brought the finger nearer the bridge than the
// plectrum from fret 23 or 24 on, and the note came out 30 to 55 dB under the fret below.
TEST(GuitarStringVariants, TheTopFretsOfTheHighStringsSpeakAsTheFretsBelow) {
  using Creator = ModuleRecord* (*)(const char*);
  const struct {
    const char* what;
    Creator create;
    int highestFret;
  } variants[] = {{"acoustic", create_guitar_string, 24},
                  {"script", create_guitar_string_tx3, 24},
                  {"electric", create_electric_guitar_string, 25}};
  for (const auto& v : variants)
    for (int semitones : {4, -1, -5}) {
      // Fret 20 only sets the first reference, and each later fret is measured against the one
      // before it. A new rig for each fret keeps the ringing of one note out of the next one's
      // peak.
      double below = 0.0;
      for (int fret = 20; fret <= v.highestFret; ++fret) {
        RecordRig rig(v.create(string_creation(semitones).c_str()));
        rig.setPhysical(kStringModeCouplingId, 0.1f);
        // The pluck rises at frame 2000 and the peak is taken from there on, so a click from the
        // opening fret switch does not count as the note.
        const double peak =
            peak_level(slice(play_string(rig, (semitones + fret) / 12.0f, kRate / 2, 2000), 2000,
                             kRate / 2));
        const std::string at = std::string(v.what) + ", open " + std::to_string(semitones) +
                               ", fret " + std::to_string(fret);
        // Within 12 dB (a quarter) of the fret below.
        if (fret > 20) {
          EXPECT_GT(peak, 0.25 * below) << at;
        }
        below = peak;
      }
    }
}

// --- the script-graph string ---

TEST(ScriptGuitarString, RingsAtItsPitchAndSavesAsTheGuitarString) {
  for (int semitones : {-20, -8, 2}) {
    for (int fret : {0, 7}) {
      RecordRig rig(create_guitar_string_tx3(string_creation(semitones).c_str()));
      EXPECT_STREQ(rig.record()->type_key, "guitar_string");
      // Little coupling and equal losses keep the two polarisations from pulling the fundamental
      // apart, so the cents measure the tuning of the loop.
      rig.setPhysical(kStringModeCouplingId, 0.01f);
      rig.setPhysical(kStringGammaS1Id, 0.05f);
      rig.setPhysical(kStringGammaS2Id, 0.05f);
      rig.setPhysical(kStringPlectrumTypeId, 1.0f);
      const std::vector<float> out = play_string(rig, (semitones + fret) / 12.0f, kRate);
      // The fixed body peaks sit in the loop of s1; the finger allows for their phase at the note.
      const double cents = fundamental_cents(out, expected_hz(semitones + fret));
      EXPECT_LT(std::fabs(cents), 6.0) << semitones << " " << fret;
      EXPECT_TRUE(all_finite(out));
      EXPECT_EQ(count_denormals(out), 0);
    }
  }
}

// At the default balance the two outputs must match sample by sample. At balance 0 they must stand
// in the ratio of the two gains, 1.5 / 0.25735931 or about 5.83, which is the square of tan(3 pi /
// 8) = 2.414.
TEST(ScriptGuitarString, BothOutputsCarryTheBridgeThroughTheDryWetGains) {
  RecordRig rig(create_guitar_string_tx3(string_creation(-8).c_str()));
  const std::vector<float> first = play_string(rig, -8 / 12.0f, 8000, 1000, 1);
  // Taken from the same render as `first`. It has to be copied before the next play_string, which
  // clears the tracks.
  const std::vector<float> second = rig.track(2);
  for (int i = 1500; i < 8000; i += 97) EXPECT_NEAR(first[i], second[i], 1e-5 + 1e-5 * std::fabs(first[i]));
  rig.setInt(kStringDryWetBalanceId, 0);  // 3 pi / 8: gains 1.5 and 0.2574
  // The same rig plays on, so the first note may still ring into this one. That does no harm to
  // the check, as both outputs carry the same bridge signal and only their ratio is compared.
  const std::vector<float> a = play_string(rig, -8 / 12.0f, 8000, 1000, 1);
  const std::vector<float> b = rig.track(2);
  EXPECT_NEAR(rms(a, 2000, 8000) / rms(b, 2000, 8000), 1.5 / 0.25735931, 0.01);
}

// The open string uses the loss sets with 80 % of the loss: it rings longer than a fret just
// above it.
TEST(ScriptGuitarString, OpenStringDecaysSlowerThanAFrettedNote) {
  // Decay time of one note on a fresh string opened at -8. The two calls play -8 (open) and -7.4,
  // only 0.6 semitone or about 3.5 % higher in frequency, so the pitch itself hardly changes the
  // decay. With 80 % of the loss the open string would ring about 1 / 0.8 = 1.25 times as long;
  // the bound of 1.15 leaves room for measuring.
  const auto t60 = [](float fret) {
    RecordRig rig(create_guitar_string_tx3(string_creation(-8).c_str()));
    rig.setPhysical(kStringDelta0S1Id, 3.0f);
    rig.setPhysical(kStringDelta0S2Id, 3.0f);
    rig.setPhysical(kStringPlectrumTypeId, 1.0f);
    return decay_time_t60(play_string(rig, fret, 2 * kRate), kRate);
  };
  const double open = t60(-8 / 12.0f), fretted = t60(-7.4f / 12.0f);
  EXPECT_GT(open, 1.15 * fretted);
}

// Whole texts are compared, so keys, order and number format must agree as well as the values. The
// closing brace is added by hand because saveState's text comes without it and loadState is given
// a complete block.
TEST(ScriptGuitarString, ReadsTheGuitarStringsTextAndTheReverse) {
  RecordRig acoustic(create_guitar_string(string_creation(-3).c_str()));
  acoustic.setPhysical(kStringGammaS1Id, 0.02f);
  acoustic.setPhysical(kStringInharmonicityOffsetId, 5.0f);
  acoustic.setPhysical(kStringDryWetBalanceId, 1.0f);
  acoustic.setPhysical(kStringBodySizeId, 1.0f);
  const std::string text = acoustic.saveState();
  RecordRig script(create_guitar_string_tx3(string_creation(-3).c_str()));
  EXPECT_EQ(script.loadState(text + "}\n"), 0);
  EXPECT_EQ(script.saveState(), text);
  // One value is changed before the way back, so the acoustic string has to take over something
  // the script string wrote itself.
  script.setPhysical(kStringPlectrumSoftHardId, 9000.0f);
  const std::string back = script.saveState();
  RecordRig again(create_guitar_string(string_creation(-3).c_str()));
  EXPECT_EQ(again.loadState(back + "}\n"), 0);
  EXPECT_EQ(again.saveState(), back);
}

// Two strings from the same creation text, only one of them sent the ids 8080 to 8083. The outputs
// are compared for exact equality, so the render must also be deterministic from one instance to
// the next.
TEST(ScriptGuitarString, HiddenBodyIdsChangeNothing) {
  RecordRig rig(create_guitar_string_tx3(string_creation(-8).c_str()));
  RecordRig same(create_guitar_string_tx3(string_creation(-8).c_str()));
  for (int id = 8080; id <= 8083; ++id) rig.setPhysical(id, 0.5f);
  const std::vector<float> a = play_string(rig, -8 / 12.0f, 6000);
  const std::vector<float> b = play_string(same, -8 / 12.0f, 6000);
  EXPECT_EQ(a, b);
  EXPECT_EQ(rig.saveState(), same.saveState());
}

// --- the electric string ---

RecordRig electric(int semitones) {
  return RecordRig(create_electric_guitar_string(string_creation(semitones).c_str()));
}

// Held to 2 cents where the script string is allowed 6. The highest note is 4 + 12 = 16 semitones,
// about 659 Hz.
TEST(ElectricGuitarString, RingsAtItsPitchAcrossTheFretboard) {
  for (int semitones : {-20, -10, 0, 4}) {
    for (int fret : {0, 5, 12}) {
      RecordRig rig(create_electric_guitar_string(string_creation(semitones).c_str()));
      rig.setPhysical(kStringModeCouplingId, 0.01f);
      rig.setPhysical(kStringPlectrumTypeId, 1.0f);
      const std::vector<float> out = play_string(rig, (semitones + fret) / 12.0f, kRate);
      EXPECT_NEAR(fundamental_cents(out, expected_hz(semitones + fret)), 0.0, 2.0)
          << semitones << " " << fret;
      EXPECT_TRUE(all_finite(out) && all_finite(rig.track(2)));
      EXPECT_EQ(count_denormals(out) + count_denormals(rig.track(2)), 0);
    }
  }
}

// Below 0.025 the finger reflects through a plain delay: the partials stay harmonic.
TEST(ElectricGuitarString, DispersionStretchesPartialsOnlyAboveItsThreshold) {
  // Measured frequency of the sixth partial over that of the first, on the low string (about 82.4
  // and 494 Hz). The factor `stretch` only moves the place where the sixth is looked for: at 0.15
  // it is 1.003, a search around 6.018 times f0. The ratio returned comes from the peaks found.
  const auto sixth_ratio = [](float inharmonicity) {
    RecordRig rig(create_electric_guitar_string(string_creation(-20).c_str()));
    rig.setPhysical(kStringModeCouplingId, 0.01f);
    rig.setPhysical(kStringPlectrumTypeId, 1.0f);
    rig.setPhysical(kStringInharmonicityS1Id, inharmonicity);
    rig.setPhysical(kStringInharmonicityS2Id, inharmonicity);
    const std::vector<float> out = play_string(rig, -20 / 12.0f, kRate);
    const std::vector<SpectralPeak> peaks = spectral_peaks(slice(out, 2205, kRate), kRate, 40);
    const double f0 = expected_hz(-20);
    const double stretch = 1.0 + 0.02 * inharmonicity;
    return nearest_peak(peaks, 6 * f0 * stretch)->frequency / nearest_peak(peaks, f0)->frequency;
  };
  EXPECT_NEAR(sixth_ratio(0.02f), 6.0, 0.006);
  EXPECT_GT(sixth_ratio(0.15f), 6.02);
}

// Covers the message side: values on the 0 to 127 scale, the semitone offset answered in physical
// units, ids that must change nothing, and the reports sent on a commit.
TEST(ElectricGuitarString, MessagesKeepTheMidiScaleAndAnswerTheSemitoneOffset) {
  RecordRig rig = electric(5);
  rig.setFloat(kStringGammaS1Id, 100.0f);
  EXPECT_FLOAT_EQ(rig.get(kStringGammaS1Id).value.as_float, 100.0f);
  // The MIDI scale is exponential here, 1000 at 0 and 20000 at 127, so 100 gives about 10579. The
  // state text holds this physical value while get answers the 100 that was sent.
  EXPECT_NEAR(state_value(rig.saveState(), "Gamma_s1"), 1000 * std::pow(20.0, 100.0 / 127.0), 0.5);
  t_parameter_message query{};
  query.kind = kMessageMidiFloat;
  query.parameter_id = kStringDryWetBalanceId;
  query.value.as_float = 63.7f;
  // The query goes in with a value already set, and for this id that value comes back: 63.7
  // unchanged, 200 held to 127.
  rig.record()->get_parameter(rig.record(), 19, &query);
  EXPECT_FLOAT_EQ(query.value.as_float, 63.7f);
  query.value.as_float = 200.0f;
  rig.record()->get_parameter(rig.record(), 19, &query);
  EXPECT_FLOAT_EQ(query.value.as_float, 127.0f);
  const t_parameter_message semitones = rig.get(kStringSemitoneOffsetId);
  EXPECT_EQ(semitones.kind, kMessagePhysical);
  EXPECT_FLOAT_EQ(semitones.value.as_float, 5.0f);
  const std::string before = rig.saveState();
  // None of these ids may alter the saved text, nor the semitone offset, which stays as the
  // creation text gave it.
  for (int id = 97; id <= 110; ++id) rig.setInt(id, 3);
  EXPECT_EQ(rig.saveState(), before);
  EXPECT_FLOAT_EQ(rig.get(kStringSemitoneOffsetId).value.as_float, 5.0f);

  RecordingWriter writer;
  rig.observe(&writer);
  // The commit must produce these five reports and no others, in this order, since the whole list
  // is compared.
  rig.setPhysical(kStringCommitModDepthsId, 0.0f);
  std::vector<int> told;
  for (const auto& r : writer.reports) told.push_back(r.parameterId);
  EXPECT_EQ(told, (std::vector<int>{kStringPlectrumStiffnessModId, kStringPlectrumDampingModId,
                                    kStringPlectrumSpeedModId, kStringHamAmplitudeModId,
                                    kStringVelocityModOffsetId}));
}

// Pins the layout of the text as well as its contents: the number of lines, the column where
// certain values start (2 + 27 is index 29), and the absence of the body and dry/wet keys.
TEST(ElectricGuitarString, StateTextHasItsFiftyFourKeysAndItsShortFields) {
  RecordRig rig = electric(-8);
  rig.setPhysical(kStringPlectrumSpeedModId, 2.0f);
  rig.setPhysical(kStringVelocityModOffsetId, -5.0f);
  rig.setPhysical(kStringPmFrequencyModId, 0.5f);
  rig.setPhysical(kStringGammaS1Id, 3000.0f);
  const std::string text = rig.saveState();
  ASSERT_EQ(lines_of(text).size(), 54u);
  EXPECT_EQ(value_column(text, "plectrum_speed_mod"), 2 + 27u);
  EXPECT_EQ(value_column(text, "plectrum_speed_mod_real"), 2 + 27u);
  EXPECT_EQ(value_column(text, "pm_frequency_mod"), 2 + 28u);
  EXPECT_EQ(value_column(text, "plectrum_damping_mod"), 2 + 29u);
  EXPECT_EQ(text.find("body_size"), std::string::npos);
  EXPECT_EQ(text.find("dry_wet"), std::string::npos);
  RecordRig copy = electric(-8);
  EXPECT_EQ(copy.loadState(text + "}\n"), 0);
  EXPECT_EQ(copy.saveState(), text);
  rig.setInt(kStringPlectrumTypeId, 1);
  const std::string typed = rig.saveState();
  rig.echoEveryParameter();
  EXPECT_EQ(rig.saveState(), typed);
}

// Keys the electric string does not have, such as body_size, must not make the load fail. The
// appended plectrum_frequency line sets the value saved as plectrum_soft_hard.
TEST(ElectricGuitarString, TakesTheCommonKeysOfTheGuitarStringsText) {
  RecordRig acoustic(create_guitar_string(string_creation(-8).c_str()));
  acoustic.setPhysical(kStringNutAmplitudeId, 0.6f);
  acoustic.setPhysical(kStringBodySizeId, 4.0f);
  RecordRig rig = electric(-8);
  RecordingWriter writer;
  // Observing starts before the load, so the reports counted below include those the load sends.
  rig.observe(&writer);
  rig.record()->saved = 1;
  EXPECT_EQ(rig.loadState(acoustic.saveState() + "plectrum_frequency 3000\n}\n"), 0);
  const std::string text = rig.saveState();
  EXPECT_FLOAT_EQ(state_value(text, "nut_amplitude"), 0.6f);
  EXPECT_EQ(state_value(text, "plectrum_soft_hard"), 3000.0);
  // The acoustic Gamma lies below the electric range: the parameter holds it to its minimum.
  EXPECT_EQ(state_value(text, "Gamma_s1"), 1000.0);
  ASSERT_EQ(writer.reports.size(), 39u);
  EXPECT_EQ(writer.reports.back().parameterId, kStringPmFrequencyModId);
}

// The hammer-on reaches polarisation s1 only; s2 hears it only through the bridge coupling.
TEST(ElectricGuitarString, HammerOnExcitesTheFirstPolarisation) {
  // Level of a hammer-on alone, heard through the given balance: 0 listens to s1, 1 to s2. The
  // pluck is put at frame 1 << 30, far past the 8000 rendered, so it never comes. The callback
  // runs after play_string has written its defaults, which lets it raise the hammer trigger for
  // frame 2000 only. The bound of 0.01 is 40 dB.
  const auto level = [](float balance) {
    RecordRig rig = electric(-8);
    rig.setPhysical(kStringModeCouplingId, 0.01f);
    rig.setPhysical(kStringBalanceS1S2Id, balance);
    const std::vector<float> out = play_string(rig, -8 / 12.0f, 8000, 1 << 30, 1,
                                               [&](int frame, int i) {
                                                 rig.input(kHammerTrigger)[i] =
                                                     frame == 2000 ? 1.0f : 0.0f;
                                               });
    return rms(out, 2000, 8000);
  };
  EXPECT_LT(level(1.0f), 0.01 * level(0.0f));
}

TEST(ElectricGuitarString, PalmMuteFollowsItsCutoffControl) {
  // Late level over early level, so that how loud the attack comes out cancels and only the
  // ringing counts. A palm gate of 1 means the palm is off, 0 that it rests on the string.
  const auto ring = [](float palm, float control) {
    RecordRig rig = electric(-8);
    rig.setPhysical(kStringPmFrequencyModId, 1.0f);
    const std::vector<float> out =
        play_string(rig, -8 / 12.0f, kRate, 1000, 1, [&](int, int i) {
          rig.input(kPalmGate)[i] = palm;
          rig.input(kPalmControl)[i] = control;
        });
    EXPECT_TRUE(all_finite(out));
    return rms(out, kRate / 2, kRate) / rms(out, 1500, 6000);
  };
  const double open = ring(1.0f, 0.0f), muted = ring(0.0f, 0.0f), bright = ring(0.0f, 1.0f);
  EXPECT_LT(muted, 0.2 * open);
  EXPECT_GT(bright, 1.5 * muted);
  // A NaN on the control input in every frame must not reach the loop. The check inside `ring`
  // covers the samples, this one the ratio, which would also fail on 0 / 0.
  EXPECT_TRUE(std::isfinite(ring(0.0f, std::nanf(""))));
}

}  // namespace

namespace {

// The pitch before the name may be left out and then counts as 0. A number too large for a 32-bit
// int is held to 120 semitones instead of being refused, whereas a rate of 0 or an empty text
// creates nothing.
TEST(GuitarStringCreation, PitchIsOptionalAndHeldToWhatTheLinesPlay) {
  RecordRig plain(create_electric_guitar_string("44100 1024 lead"));
  EXPECT_STREQ(plain.record()->name, "lead");
  EXPECT_FLOAT_EQ(plain.get(kStringSemitoneOffsetId).value.as_float, 0.0f);
  RecordRig far(create_electric_guitar_string("44100 1024 99999999999 far"));
  EXPECT_FLOAT_EQ(far.get(kStringSemitoneOffsetId).value.as_float, 120.0f);
  // 10 octaves are the 120 semitones of the limit, about 268 kHz and far above half the rate, so
  // the delay lines are asked for less than a sample per period and must still give finite output.
  EXPECT_TRUE(all_finite(play_string(far, 10.0f, 4000)));
  EXPECT_EQ(create_guitar_string("0 1024 -8 bad"), nullptr);
  EXPECT_EQ(create_guitar_string(""), nullptr);
}

}  // namespace
