// The partner resonators: modal partials at three rates, decay, the tube's pitch, the type
// buttons, the state block and its reports, switching off, wild values, and what the Kaspin
// variant does differently.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "dsp/constants.h"
#include "modular/module_creator.h"
#include "modules/modal/mv_resonator.h"
#include "modules/modal/partner_modes.h"
#include "tests/support/record_rig.h"
#include "tests/support/signal.h"

namespace {

constexpr double kC = 261.6202;

// Damper held, a strike (gate edge and force impulse) at frame 10; answers the left output.
std::vector<float> strike(RecordRig& rig, int frames, float pitch = 0) {
  rig.clearTracks();
  rig.render(frames, 512, [&](int offset, int count) {
    for (int i = 0; i < count; ++i) {
      const int f = offset + i;
      for (int k = 7; k <= rig.record()->input_count; ++k) rig.input(k)[i] = 0;
      rig.input(1)[i] = 1;
      rig.input(2)[i] = f == 10 ? 1.0f : 0.0f;
      rig.input(3)[i] = pitch;
      rig.input(4)[i] = 0;
      rig.input(5)[i] = 0;
      rig.input(6)[i] = f >= 10 ? 1.0f : 0.0f;
    }
  });
  return rig.track(1);
}

// Excited and heard near the end, where every string mode moves.
void off_centre(RecordRig& rig) {
  rig.setInt(kMvExciteXId, 10);
  rig.setInt(kMvListenLeftXId, 10);
}

class MvRates : public ::testing::TestWithParam<int> {};

TEST_P(MvRates, StringModesAtTheirRatios) {
  const int rate = GetParam();
  RecordRig rig(create_mv_resonator((std::to_string(rate) + " 1024 0 mv").c_str()));
  ASSERT_NE(rig.record(), nullptr);
  rig.setInt(kMvQualityId, 1);  // 16 modes, rebuilt at the strike
  off_centre(rig);
  const std::vector<float> sound = strike(rig, rate);
  ASSERT_TRUE(all_finite(sound));
  EXPECT_EQ(count_denormals(sound), 0);
  const auto peaks = spectral_peaks(sound, rate, 40, -90);
  for (int k = 1; k <= 16; ++k) {
    if (k * kC >= 0.4 * rate) continue;
    EXPECT_NEAR(cents_between(nearest_peak(peaks, k * kC)->frequency, k * kC), 0, 1)
        << k << " at " << rate;
  }
}

INSTANTIATE_TEST_SUITE_P(Rates, MvRates, ::testing::Values(44100, 48000, 96000));

// A key field as the state text writes it: a blank, the key, blanks up to its width.
std::string field(const char* key, size_t width = 29) {
  std::string f = std::string(" ") + key;
  f.resize(width, ' ');
  return "  " + f;
}

TEST(MvResonator, DecaysAtEightPerSecondAtDecayOneAndIsSilentUnstruck) {
  RecordRig rig(create_mv_resonator("44100 1024 0 mv"));
  rig.clearTracks();
  rig.render(8192, 512, [&](int, int count) {
    for (int k = 1; k <= 6; ++k)
      for (int i = 0; i < count; ++i) rig.input(k)[i] = k == 1 ? 1.0f : 0.0f;
  });
  EXPECT_LT(peak_level(rig.track(1)), 1e-12);
  // The manual set at its defaults: four modes at ratio 1, one partial whose damping is
  // 8 / decay per second, raised by pi / (pi - x) at its angle x per sample.
  rig.setInt(kMvTypeId, 8);
  const std::vector<float> sound = strike(rig, 3 * 44100);
  const double x = kMiddleCRadiansPerSecond / 44100;
  EXPECT_NEAR(decay_time_t60(sound, 44100, 40),
              std::log(1000.0) / (8 * kPi / (kPi - x)), 0.02);
}

TEST(MvResonator, MembraneModesFollowTheAspectRatio) {
  RecordRig rig(create_mv_resonator("44100 1024 0 mv"));
  rig.setInt(kMvTypeId, 4);
  rig.setInt(kMvQualityId, 1);
  off_centre(rig);
  rig.setInt(kMvRatioId, 17);
  const std::vector<float> sound = strike(rig, 44100);
  // The aspect ratio as the state text keeps it.
  const std::string saved = rig.saveState();
  const double c = std::stod(saved.substr(saved.find(" ratio ") + 7));
  EXPECT_GT(c, 1.2);
  const double norm = std::sqrt(c * c + 1);
  const auto peaks = spectral_peaks(sound, 44100, 40, -90);
  for (const auto& [i, j] : {std::pair{1, 1}, {2, 1}, {3, 1}}) {
    const double f = kC * std::sqrt(c * c * j * j + i * i) / norm;
    EXPECT_NEAR(cents_between(nearest_peak(peaks, f)->frequency, f), 0, 1) << i << "," << j;
  }
}

// Every aspect ratio at the highest quality keeps its 70 candidates in the buffer and in order.
TEST(PartnerModes, EveryAspectRatioFitsItsCandidates) {
  PartnerModes set;
  for (float c = 1; c <= 20; c += 0.05f) {
    for (bool plate : {false, true}) {
      if (plate) partner_plate_modes(set, 70, c);
      else partner_membrane_modes(set, 70, c);
      ASSERT_EQ(set.count, 70);
      EXPECT_FLOAT_EQ(set.ratios[0], 1.0f) << c;
      for (int k = 1; k < 70; ++k) ASSERT_LE(set.ratios[k - 1], set.ratios[k]) << c << " " << k;
    }
  }
}

TEST(MvResonator, TubesSoundAtMiddleC) {
  for (int type : {6, 7}) {
    RecordRig rig(create_mv_resonator("44100 1024 0 mv"));
    rig.setInt(kMvTypeId, type);
    const std::vector<float> sound = strike(rig, 44100);
    ASSERT_TRUE(all_finite(sound)) << type;
    const auto peaks = spectral_peaks(sound, 44100, 20, -60);
    ASSERT_FALSE(peaks.empty()) << type;
    // The lines' fractional delay and the far end's filter lengthen the loop a little.
    EXPECT_NEAR(cents_between(nearest_peak(peaks, kC)->frequency, kC), 0, 100) << type;
  }
}

TEST(MvResonator, TypeButtonsFormARadioGroup) {
  RecordRig rig(create_mv_resonator("44100 1024 0 mv"));
  RecordingWriter writer;
  rig.observe(&writer);
  rig.setInt(kMvFirstTypeButtonId + 5, 1);
  EXPECT_EQ(writer.lastInt(kMvFirstTypeButtonId), 0);
  EXPECT_EQ(rig.get(kMvTypeId).value.as_int, 5);
  EXPECT_EQ(rig.get(kMvFirstTypeButtonId + 5).value.as_int, 1);
  EXPECT_EQ(rig.get(kMvFirstTypeButtonId).value.as_int, 0);
  // Releasing the selected button keeps it on.
  rig.setInt(kMvFirstTypeButtonId + 5, 0);
  EXPECT_EQ(writer.lastInt(kMvFirstTypeButtonId + 5), 1);
  EXPECT_EQ(rig.get(kMvTypeId).value.as_int, 5);
  EXPECT_GT(peak_level(strike(rig, 4096)), 1e-6);
}

TEST(MvResonator, StateBlockHasItsLayoutRoundTripsAndReports) {
  RecordRig rig(create_mv_resonator("44100 1024 0 mv"));
  rig.setInt(kMvTypeId, 4);
  rig.setInt(kMvQualityId, 3);
  const std::string saved = rig.saveState();
  EXPECT_EQ(saved.substr(0, 33), field("frequency") + "0\n");
  for (const std::string& line : {field("decay0_damped", 30) + "0.2\n", field("quality") + "3\n",
                                  field("type") + "4\n", field("mono_stereo") + "0\n",
                                  field("module_on_off") + "1\n"})
    EXPECT_NE(saved.find("\n" + line), std::string::npos) << line << saved;
  RecordRig copy(create_mv_resonator("48000 1024 1 copy"));
  RecordingWriter writer;
  copy.observe(&writer);
  copy.record()->saved = 1;
  ASSERT_EQ(copy.loadState(saved + "}\n"), 0);
  EXPECT_EQ(copy.saveState(), saved);
  EXPECT_EQ(copy.get(kMvFirstTypeButtonId + 4).value.as_int, 1);
  ASSERT_EQ(writer.reports.size(), 19u + 9u + 8u);
  EXPECT_EQ(writer.reports[18].parameterId, kMvQualityId);
  EXPECT_EQ(writer.reports[19 + 4].number, 1);
  EXPECT_EQ(copy.loadState(" frequency 1\n type"), -1);
  // Get-then-set of every listed parameter keeps its MIDI position.
  const std::string before = copy.saveState();
  copy.echoEveryParameter();
  for (int id : {kMvFrequencyId, kMvAmpId, kMvDecayId, kMvDecayMutedId, kMvRatioId, kMvTypeId,
                 kMvTubeRadiusId, kMvManualF1Id}) {
    const int m = copy.get(id).value.as_int;
    copy.setInt(id, m);
    EXPECT_EQ(copy.get(id).value.as_int, m) << id;
  }
}

// Every quality beyond 0..3 plays 30 modes; the text writes it as an unsigned number and its
// reader holds it to a million, so a quality sent is kept as the text gives it back.
TEST(MvResonator, AQualityOfAnySizeIsKeptAsItsTextReloads) {
  struct Case {
    int kind;
    float value;
    int kept;
  };
  const Case cases[] = {{1, 0, 0},          {1, 3, 3},          {1, 4, 4},
                        {1, 1000000, 1000000}, {1, 1000001, 1000000}, {1, -1, 1000000},
                        {1, -1000, 1000000}, {1, INT_MIN, 1000000}, {2, -1.0f, 1000000},
                        {2, 2.5f, 2}};
  for (const Case& c : cases) {
    RecordRig rig(create_mv_resonator("44100 1024 0 mv"));
    if (c.kind == 1) rig.setInt(kMvQualityId, static_cast<int>(c.value));
    else rig.setFloat(kMvQualityId, c.value);
    const std::string saved = rig.saveState();
    EXPECT_NE(saved.find(field("quality") + std::to_string(c.kept) + "\n"), std::string::npos)
        << c.value << saved;
    RecordRig copy(create_mv_resonator("44100 1024 0 mv"));
    ASSERT_EQ(copy.loadState(saved + "}\n"), 0);
    EXPECT_EQ(copy.saveState(), saved) << c.value;
  }
}

TEST(MvResonator, SwitchedOffItIsSilentAndWildValuesStayFinite) {
  RecordRig rig(create_mv_resonator("44100 1024 0 mv"));
  rig.setInt(kOnOffParameterId, 0);
  EXPECT_EQ(peak_level(strike(rig, 2048)), 0);
  rig.setInt(kOnOffParameterId, 1);
  ASSERT_EQ(rig.loadState(" frequency 1e30 decay0 -5 amp nan ratio 1e9 quality 99999 type 77\n}\n"),
            0);
  for (int type = 0; type <= 8; ++type) {
    rig.setInt(kMvTypeId, type);
    for (float pitch : {0.0f, 1e30f, -1e30f, std::nanf("")}) {
      const std::vector<float> out = strike(rig, 4096, pitch);
      ASSERT_TRUE(all_finite(out)) << type << " " << pitch;
      EXPECT_EQ(count_denormals(out), 0);
    }
  }
}

TEST(MvResoKs, SharesTheStateLayoutWithItsOwnDecayDefault) {
  RecordRig ks(create_mv_reso_ks("44100 1024 0 ks"));
  ASSERT_NE(ks.record(), nullptr);
  EXPECT_STREQ(ks.record()->type_key, "mv_reso_ks");
  EXPECT_EQ(ks.record()->input_count, 10);
  RecordRig plain(create_mv_resonator("44100 1024 0 mv"));
  const std::string a = ks.saveState(), b = plain.saveState();
  EXPECT_NE(a.find(field("decay0_mod") + "1\n"), std::string::npos) << a;
  EXPECT_NE(b.find(field("decay0_mod") + "0\n"), std::string::npos) << b;
  RecordRig copy(create_mv_reso_ks("48000 1024 0 copy"));
  ASSERT_EQ(copy.loadState(a + "}\n"), 0);
  EXPECT_EQ(copy.saveState(), a);
}

// A gate edge an octave up without any force: the Kaspin variant has silenced the ringing modes,
// the plain resonator carries them over to the new pitch.
TEST(MvResoKs, AStrikeAtANewPitchSilencesTheRingingModes) {
  const auto after_edge = [](ModuleCreator create) {
    RecordRig rig(create("44100 1024 0 r"));
    off_centre(rig);
    rig.setInt(kMvFrequencyModId, 127);  // frequency_mod 2: input 0.5 is one octave
    const std::vector<float> first = strike(rig, 8000, 0);
    rig.clearTracks();
    rig.render(4096, 512, [&](int offset, int count) {
      for (int i = 0; i < count; ++i) {
        for (int k = 1; k <= rig.record()->input_count; ++k) rig.input(k)[i] = 0;
        rig.input(1)[i] = 1;
        // The pitch moves on the edge's own frame, so no tick between retunes the modes first.
        rig.input(3)[i] = offset + i >= 5 ? 0.5f : 0.0f;
        rig.input(6)[i] = offset + i >= 5 ? 1.0f : 0.0f;
      }
    });
    return rms(rig.track(1), 100, 4096) / rms(first, 7000, 8000);
  };
  EXPECT_GT(after_edge(create_mv_resonator), 0.1);
  EXPECT_LT(after_edge(create_mv_reso_ks), 1e-3);
}

TEST(MvResoKs, WildInputsStayFinite) {
  for (ModuleCreator create : {create_mv_reso_ks, create_mv_resonator})
  for (int type : {0, 4, 6, 7}) {
    RecordRig rig(create("44100 1024 0 ks"));
    for (int id : {kMvAmpModId, kMvDecayModId}) rig.setInt(id, 127);
    rig.setInt(kMvTypeId, type);
    rig.clearTracks();
    rig.render(8192, 512, [&](int offset, int count) {
      for (int i = 0; i < count; ++i)
        for (int k = 1; k <= rig.record()->input_count; ++k)
          rig.input(k)[i] = k == 6 ? ((offset + i) / 1000) % 2 : (k == 2 ? 1.0f : 1e30f);
    });
    ASSERT_TRUE(all_finite(rig.track(1))) << type;
  }
}

}  // namespace
