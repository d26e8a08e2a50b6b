// A mallet striking the dual resonator, driven record to record as a graph would: partials on
// the object's mode ratios, decay from the decay parameter, damping at release, silence without
// strikes, and an example render of a few notes to listen to.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dsp/constants.h"
#include "modules/modal/mode_sets.h"
#include "modules/modal/stiff_mallet.h"
#include "modules/modal/zub_resonator.h"
#include "tests/support/record_rig.h"
#include "tests/support/signal.h"
#include "tests/support/wav.h"

namespace {

constexpr double kBaseFrequency = kMiddleCHzTwoPlaces;


struct Voice {
  float gate = 0;
  float pitch = 0;
};

class StruckNote {
public:
  explicit StruckNote(int rate) : rate_(rate) {
    const std::string head = std::to_string(rate) + " 1024 ";
    mallet_ = std::make_unique<RecordRig>(create_zub_mallet((head + "mallet").c_str()));
    resonator_ = std::make_unique<RecordRig>(create_zub_resonator((head + "body").c_str()));
    resonator_->connect(2, mallet_->output(1));
    mallet_->setInt(kMalletStiffnessId, 127);  // the hardest mallet reaches the high modes
    mallet_->setInt(kMalletNoiseAmountId, 0);  // and strikes without noise, for clean spectra
  }
  RecordRig& resonator() { return *resonator_; }
  int rate() const { return rate_; }

  // Renders frames; voice(frame) gives gate and pitch for each frame.
  std::vector<float> render(int frames, const std::function<Voice(int)>& voice) {
    std::vector<float> out;
    for (int offset = 0; offset < frames; offset += 256) {
      const int count = std::min(256, frames - offset);
      for (int i = 0; i < count; ++i) {
        const Voice v = voice(offset + i);
        mallet_->input(1)[i] = resonator_->input(1)[i] = v.gate;
        resonator_->input(3)[i] = resonator_->input(6)[i] = v.pitch;
        resonator_->input(5)[i] = resonator_->input(8)[i] = 1.0f;
      }
      mallet_->record()->process(mallet_->record(), count);
      resonator_->record()->process(resonator_->record(), count);
      out.insert(out.end(), resonator_->output(1), resonator_->output(1) + count);
      for (int i = 0; i < count; ++i)
        EXPECT_EQ(resonator_->output(1)[i], resonator_->output(2)[i]);
    }
    return out;
  }
  // A note struck at frame 100 and held for `held` seconds.
  std::vector<float> strike(double seconds, double held = 100, float pitch = 0) {
    const int release = 100 + static_cast<int>(held * rate_);
    return render(static_cast<int>(seconds * rate_), [=](int i) {
      return Voice{i >= 100 && i < release ? 1.0f : 0.0f, pitch};
    });
  }

private:
  int rate_;
  std::unique_ptr<RecordRig> mallet_;
  std::unique_ptr<RecordRig> resonator_;
};

struct ObjectCase {
  const char* name;
  int type;
  void (*build)(ModeSet&, int);
};

void PrintTo(const ObjectCase& c, std::ostream* os) { *os << c.name << " (type " << c.type << ")"; }

class StruckObject : public ::testing::TestWithParam<std::tuple<ObjectCase, int>> {};

TEST_P(StruckObject, PartialsFollowTheModeRatios) {
  const auto [object, rate] = GetParam();
  StruckNote note(rate);
  note.resonator().setInt(kResonatorTypeASelectorId + object.type, 1);
  note.resonator().setInt(kResonatorQualityId, 1);  // 17 modes
  note.resonator().setPhysical(kResonatorToneId, 0);  // every mode rings as long as the fundamental
  const std::vector<float> out = note.strike(2.0);
  ASSERT_TRUE(all_finite(out));
  const auto peaks = spectral_peaks(out, rate, 60, -70);

  ModeSet set;
  object.build(set, 17);
  int checked = 0;
  for (int k = 0; k < 17; ++k) {
    const double expected = set.ratios[k] * kBaseFrequency;
    const double x = 0.29;
    const bool audible = std::fabs(mode_shape_at(set, k, x, 0.9 * x)) > 0.3;
    const bool apart = (k == 0 || set.ratios[k] / set.ratios[k - 1] > 1.02) &&
                       (k == 16 || set.ratios[k + 1] / set.ratios[k] > 1.02);
    if (!audible || !apart || expected > 8000) continue;
    const SpectralPeak* peak = nearest_peak(peaks, expected);
    ASSERT_NE(peak, nullptr);
    EXPECT_NEAR(cents_between(peak->frequency, expected), 0, 3)
        << object.name << " mode " << k << " at " << rate;
    ++checked;
  }
  EXPECT_GE(checked, 3) << object.name;
}

INSTANTIATE_TEST_SUITE_P(
    Objects, StruckObject,
    ::testing::Combine(
        ::testing::Values(ObjectCase{"string", 0, build_string_mode_set},
                          ObjectCase{"beam", 1, build_beam_mode_set},
                          ObjectCase{"bar", 2, build_bar_mode_set},
                          ObjectCase{"circular", 3, build_circular_membrane_mode_set},
                          ObjectCase{"membrane", 4, build_membrane_mode_set},
                          ObjectCase{"plate", 5, build_plate_mode_set}),
        ::testing::Values(44100, 48000)),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) + "_" +
             std::to_string(std::get<1>(info.param));
    });

class StruckRate : public ::testing::TestWithParam<int> {};

TEST_P(StruckRate, DecayFollowsTheDecayParameter) {
  for (float decay : {0.5f, 1.5f}) {
    StruckNote note(GetParam());
    note.resonator().setPhysical(kResonatorDecayId, decay);
    note.resonator().setPhysical(kResonatorToneId, 0);
    const std::vector<float> out = note.strike(decay * 1.2);
    EXPECT_NEAR(decay_time_t60(out, GetParam(), 40), decay, 0.1 * decay) << decay;
  }
}

// Released after 0.1 s; a damped factor of 0.9 or more leaves the decay as it was.
TEST_P(StruckRate, ReleaseWithTheDamperShortensTheDecay) {
  struct Row { float decay, damped; double t60; };
  for (Row row : {Row{2.0f, 0.1f, 0.2}, Row{1.0f, 0.95f, 1.0}}) {
    StruckNote note(GetParam());
    note.resonator().setPhysical(kResonatorDecayId, row.decay);
    note.resonator().setPhysical(kResonatorToneId, 0);
    note.resonator().setPhysical(kResonatorDecay0DampedId, row.damped);
    const std::vector<float> out = note.strike(1.5, 0.1);
    const std::vector<float> after(out.begin() + GetParam() / 5, out.end());
    EXPECT_NEAR(decay_time_t60(after, GetParam(), 40), row.t60, 0.25 * row.t60) << row.damped;
  }
}

TEST_P(StruckRate, SilentWithoutStrikesAndClearOfDenormalsLongAfter) {
  StruckNote note(GetParam());
  const std::vector<float> quiet = note.render(GetParam(), [](int) { return Voice{}; });
  EXPECT_LT(peak_level(quiet), 1e-9);
  note.resonator().setPhysical(kResonatorDecayId, 0.05f);
  const std::vector<float> out = note.strike(20.0, 0.01);
  EXPECT_TRUE(all_finite(out));
  EXPECT_EQ(count_denormals(out), 0);
  const std::vector<float> tail(out.end() - GetParam(), out.end());
  EXPECT_LT(peak_level(tail), 1e-9);
}

TEST_P(StruckRate, PitchInputTransposesInOctaves) {
  StruckNote note(GetParam());
  const std::vector<float> out = note.strike(1.0, 100, 1.0f);
  const auto peaks = spectral_peaks(out, GetParam(), 5, -40);
  ASSERT_FALSE(peaks.empty());
  EXPECT_NEAR(cents_between(nearest_peak(peaks, 2 * kBaseFrequency)->frequency,
                            2 * kBaseFrequency), 0, 3);
}

INSTANTIATE_TEST_SUITE_P(Rates, StruckRate, ::testing::Values(44100, 48000));

class StruckRange : public ::testing::TestWithParam<int> {};

// Every key of five octaves from C2, each struck on a fresh voice, sounds its equal-tempered
// pitch while it rings (a high note has fallen by 100 dB within half a second).
TEST_P(StruckRange, EveryKeyFromC2ToC7SoundsInTune) {
  const int rate = GetParam();
  for (int note = 36; note <= 96; ++note) {
    StruckNote struck(rate);
    const std::vector<float> out = struck.strike(0.5, 100, static_cast<float>(note - 60) / 12);
    ASSERT_TRUE(all_finite(out)) << note;
    const double frequency = 440 * std::pow(2.0, (note - 69) / 12.0);
    EXPECT_NEAR(cents_of_peak_near(excerpt(out, rate, 0.05, 0.5), rate, frequency), 0, 3)
        << note << " at " << rate;
  }
}

INSTANTIATE_TEST_SUITE_P(Rates, StruckRange, ::testing::Values(44100, 48000, 96000));

// Not a check: a few notes on several objects, written under the build tree to listen to.
TEST(StruckExample, WritesAFewNotesToAWavFile) {
  StruckNote note(44100);
  std::vector<float> song;
  const int objects[] = {0, 2, 3, 5, 7};  // string, bar, circular membrane, plate, tube
  const float pitches[] = {0.0f, 0.25f, -0.5f, 0.5833f, -1.0f};
  for (int n = 0; n < 5; ++n) {
    note.resonator().setInt(kResonatorTypeASelectorId + objects[n], 1);
    note.resonator().setInt(kResonatorQualityId, 2);
    const std::vector<float> part = note.strike(1.2, 0.8, pitches[n]);
    song.insert(song.end(), part.begin(), part.end());
  }
  ASSERT_TRUE(all_finite(song));
  EXPECT_TRUE(write_wav(test_output_path("modal_notes.wav"), song, 44100, 1));
}

}  // namespace
