// The distortion with tone and mix: the plain distortion at the neutral settings, the two shelf
// cuts measured from impulse responses, the tilt on a switched-off base, the tone's glide by
// message, the dry share exact at mix 0, the mix glide's length, the state round trip and clean
// output at the range edges.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "modules/classes/dist_waveshaper.h"
#include "modules/classes/dist_waveshaper_with_tone.h"
#include "tests/modules/classes/class_rig.h"
#include "tests/modules/classes/signal_run.h"
#include "tests/support/signal.h"

namespace {

constexpr int kRate = 44100;
constexpr const char* kKey = "dist_waveshaper_with_tone";
using Module = DistWaveshaperWithToneModule;

std::unique_ptr<RecordRig> loaded(const char* key, const std::string& state) {
  auto rig = class_rig(key, kRate);
  EXPECT_EQ(rig->loadState(state + "}\n"), 0);
  return rig;
}

std::vector<float> impulse(int frames = 16384) {
  std::vector<float> x(frames, 0.0f);
  x[0] = 1;
  return x;
}

std::vector<double> db_at(const std::string& state, const std::vector<double>& frequencies) {
  auto rig = loaded(kKey, state);
  return response_db(run_through(*rig, impulse()), kRate, frequencies);
}

TEST(DistWaveshaperWithTone, NeutralToneAndFullMixAreThePlainDistortion) {
  const std::string state = " shape 4\n oversampling 1\n pre_gain 20\n bias 0.05\n";
  auto plain = loaded("dist_waveshaper", state);
  auto toned = loaded(kKey, state);
  const std::vector<float> in = lcg_noise(6000, 7);
  EXPECT_EQ(run_through(*toned, in), run_through(*plain, in));
}

// Each cut is measured against the neutral tone, so the distortion's DC blocker divides out.
TEST(DistWaveshaperWithTone, TheTiltCutsTenDecibelsBelowOrAboveItsCorner) {
  const struct {
    const char* what;
    const char* tone;
    double frequency, db;
  } probes[] = {
      {"bright: lows cut", " tone 3.16228\n", 10, -10},
      {"bright: highs kept", " tone 3.16228\n", 15000, 0},
      {"bright: half way at the corner", " tone 3.16228\n", 200, -5},
      {"dark: highs cut", " tone 0.316228\n", 22050, -10},
      {"dark: lows kept", " tone 0.316228\n", 50, 0},
      {"dark: half way at the corner", " tone 0.316228\n", 3000, -5},
  };
  for (const auto& p : probes) {
    const double neutral = db_at("", {p.frequency})[0];
    const double tilted = db_at(p.tone, {p.frequency})[0];
    EXPECT_NEAR(tilted - neutral, p.db, 0.5) << p.what;
  }
}

TEST(DistWaveshaperWithTone, TheTiltStillActsWhenTheDistortionIsOff) {
  const std::vector<double> off = db_at(" on_off 0\n tone 3.16228\n", {5, 18000});
  EXPECT_NEAR(off[0], -10, 0.3);
  EXPECT_NEAR(off[1], 0, 0.2);
  const std::vector<double> dark = db_at(" on_off 0\n tone 0.316228\n", {22050, 20});
  EXPECT_NEAR(dark[0], -10, 0.3);
  EXPECT_NEAR(dark[1], 0, 0.2);
}

// A set by message glides the shelf's coefficients; a loaded state starts on them.
TEST(DistWaveshaperWithTone, AToneSetByMessageGlidesAndALoadedOneJumps) {
  auto glided = loaded(kKey, " tone 2\n"), jumped = loaded(kKey, " tone 2\n");
  glided->setPhysical(Module::Tone, 0.5f);
  EXPECT_EQ(jumped->loadState(" tone 0.5\n}\n"), 0);
  const std::vector<float> in = lcg_noise(512, 5);
  const std::vector<float> a = run_through(*glided, in), b = run_through(*jumped, in);
  EXPECT_NE(std::vector<float>(a.begin(), a.begin() + 30),
            std::vector<float>(b.begin(), b.begin() + 30));
  run_through(*glided, std::vector<float>(kRate, 0.0f));  // the noise's tail dies away
  const std::vector<double> db = response_db(run_through(*glided, impulse()), kRate, {22050});
  EXPECT_NEAR(db[0], 20 * std::log10(0.5), 0.3);
}

TEST(DistWaveshaperWithTone, MixZeroIsTheInputWhateverTheDistortion) {
  auto rig = loaded(kKey, " mix 0\n shape 7\n pre_gain 500\n tone 2\n");
  const std::vector<float> in = lcg_noise(4096, 3);
  EXPECT_EQ(run_through(*rig, in), in);
}

// Post gain 0.01 leaves the wet share nearly silent, so the output is the dry share of the input:
// 1 - m as m glides from 1 to 0 over 10 ms, then the input exactly.
TEST(DistWaveshaperWithTone, AMixChangeGlidesOverTenMilliseconds) {
  auto rig = loaded(kKey, " post_gain 0.01\n");
  const std::vector<float> in(2000, 0.5f);
  run_through(*rig, in);
  rig->setPhysical(Module::Mix, 0);
  const std::vector<float> out = run_through(*rig, in);
  const int glide = kRate / 100;
  for (int k : {0, glide / 4, glide / 2, glide - 1}) {
    const double m = 1 - static_cast<double>(k) / glide;
    EXPECT_NEAR(out[k], 0.5 * (1 - m), 0.5 * 0.01 * m + 1e-4) << k;
  }
  EXPECT_NE(out[glide - 1], 0.5f);
  for (int k = glide; k < 2000; ++k) ASSERT_EQ(out[k], 0.5f) << k;
}

TEST(DistWaveshaperWithTone, NoNaNOrDenormalAtTheEdgesOfTheRanges) {
  const char* states[] = {" tone 3.16228\n mix 0.5\n shape 7\n pre_gain 4096\n",
                          " tone 0.316228\n mix 1\n shape 1\n oversampling 3\n",
                          " tone 0.316228\n mix 0\n on_off 0\n"};
  for (const char* s : states) {
    auto rig = loaded(kKey, s);
    EXPECT_TRUE(all_finite(run_through(*rig, lcg_noise(8192, 11)))) << s;
    const std::vector<float> tail = run_through(*rig, std::vector<float>(kRate, 0.0f));
    EXPECT_TRUE(all_finite(tail)) << s;
    EXPECT_EQ(count_denormals(tail), 0) << s;
  }
}

class ToneState : public ::testing::TestWithParam<StateCase> {};

TEST_P(ToneState, MessagesAndStateTextRoundTrip) { expect_state_round_trip(GetParam()); }

INSTANTIATE_TEST_SUITE_P(
    Parameters, ToneState,
    ::testing::Values(StateCase{kKey, Module::Tone, 2.5f, " tone 2.5\n"},
                      StateCase{kKey, Module::Mix, 0.25f, " mix 0.25\n"},
                      StateCase{kKey, DistWaveshaperModule::Shape, 3, " shape 3\n"}));

}  // namespace
