// The brass lip and its surroundings: the lip resonance in both models, the breath noise filter,
// the output shaper, and the register hole, which only the note cross-fade reads.
#include <gtest/gtest.h>

#include <cmath>

#include "dsp/constants.h"
#include "tests/modules/wave_guide/brass_player.h"
#include "tests/support/signal.h"

namespace {

using namespace brass;

TEST(BrassLip, BothLipModelsHaveTheirResonanceFilters) {
  BrassPlayer p;
  Brass& b = p.b();
  // The model at creation (mode sign -1) at 2205.2283 Hz, Q 0.228268, phase lag 100, gain 1.
  const double w = kTwoPi * 2205.2283f, g = 0.8105694691387021 * 0.228268f;
  const double m = 2 * w / std::sqrt(4 - g * g);
  const int delay = static_cast<int>(std::floor(0.5 - 1.0 / 99998 + kPi * 44100 / m));
  EXPECT_EQ(b.lip.delay, delay);
  EXPECT_EQ(b.lip.phase_delay, static_cast<int>(std::floor(100 * delay / 180.0 + 0.5)));
  const double r = std::exp(-1.5707963267949 * g), a = 1 - 0.5 * g * m / 44100;
  EXPECT_DOUBLE_EQ(b.lip.c[0], a);
  EXPECT_DOUBLE_EQ(b.lip.c[3], -r);
  EXPECT_DOUBLE_EQ(b.lip.c[4], a * r);
  EXPECT_DOUBLE_EQ(b.lip.c[10], -b.lip.c[6] * r);
  p.rig().setInt(kBrassModeId, 1);  // the sign it started with
  EXPECT_EQ(b.lip.delay, delay);
  p.rig().setInt(kBrassModeId, 0);  // mode sign +1
  EXPECT_EQ(b.lip.delay, 3);
  EXPECT_EQ(b.lip.c[3], 0.0);
  EXPECT_EQ(b.lip.c[4], 0.0);
  EXPECT_EQ(b.lip.c[10], 0.0);
  const double q = 0.228268f, m1 = 2 * w / std::sqrt(4 - q * q);
  const double gp = 44100 * q / (2 * m1), ap = 44100.0 * 44100 / (m1 * m1);
  EXPECT_DOUBLE_EQ(b.lip.c[0], (2 * ap - 1) / (gp + ap));
  EXPECT_DOUBLE_EQ(b.lip.c[1], (gp - ap) / (gp + ap));
  p.note(60, 0.3);
  EXPECT_TRUE(all_finite(p.sound()));
}

TEST(BrassLip, TheNoiseFiltersCornerNeverFallsBelowItsFloor) {
  BrassPlayer p;
  Brass& b = p.b();
  for (double gamma : {0.0, 0.5, 1.5}) {
    brass_update_noise(b, gamma);
    const double e = 100, h = 4 + e * e, s = 1 / (h + 2 * e);
    EXPECT_NEAR(b.na1, (2 * e * e - 8) * s, 1e-12);
    EXPECT_NEAR(b.na2, (h - 2 * e) * s, 1e-12);
    EXPECT_NEAR(b.nb0, 2 * e * s, 1e-12);
  }
  brass_update_noise(b, 0.0);
  EXPECT_EQ(b.noise_level, 0.0);
  brass_update_noise(b, 1.0);
  EXPECT_GT(b.noise_level, 0.0);
}

TEST(BrassLip, TheOutputShaperFollowsItsCurve) {
  BrassPlayer p;
  p.rig().setPhysical(kBrassBurgerCoefId, 2);
  const Brass& b = p.b();
  for (double x : {-0.5, 0.0, 0.3}) {
    const double y = 1 - 2 * x;
    const double expected =
        2.5 *
        (1 - std::pow(std::fabs((std::atan(5 * y) / kPi + 0.5) * y + 0.06360900502471), 0.4)) / 2;
    EXPECT_NEAR(brass_burgers_shape(b, x), expected, 1e-9) << x;
  }
  p.note(60, 0.3);
  EXPECT_TRUE(all_finite(p.sound()));
  EXPECT_GT(rms(p.sound(), 0, static_cast<int>(p.sound().size())), 1e-4);
}

std::vector<float> overblown_phrase(float register_hole, float hole_time) {
  BrassPlayer p;
  p.rig().setPhysical(kBrassNoiseGainId, 0);  // each record breathes its own noise
  p.rig().setPhysical(kBrassRegisterHoleId, register_hole);
  p.rig().setPhysical(kBrassHoleClosingTimeId, hole_time);
  p.note(74, 0.2);
  p.rest(0.0001);
  p.note(76, 0.2);
  return p.sound();
}

// What the breath noise adds to a held note: the note less the same note played without noise.
std::vector<float> breath_of(BrassPlayer& p, const std::vector<float>& noiseless) {
  p.note(60, 1.0);
  std::vector<float> out(noiseless.size());
  for (size_t i = 0; i < out.size(); ++i) out[i] = p.sound()[i] - noiseless[i];
  return out;
}

// Two voices (two names) breathe unrelated noise; a horn made again in the same place breathes
// the same. The noise also moves the tone a little the same way in every voice, so the voices'
// noise is compared in what it adds sample to sample.
TEST(BrassLip, HornsPlayedTogetherBreatheUnrelatedNoiseAndTheSameHornRepeatsIt) {
  BrassPlayer quiet;
  quiet.rig().setPhysical(kBrassNoiseGainId, 0);
  quiet.note(60, 1.0);
  const std::vector<float> noiseless = quiet.sound();
  BrassPlayer first, second("44100 1024 horn_2"), again;
  const std::vector<float> a = breath_of(first, noiseless);
  ASSERT_GT(rms(a, 0, static_cast<int>(a.size())), 1e-5);  // the noise is heard at all
  EXPECT_LT(std::fabs(correlation(roughness(a), roughness(breath_of(second, noiseless)))), 0.1);
  EXPECT_EQ(breath_of(again, noiseless), a);
}

// A reset starts the breath noise's sequence again: a horn reset after a while draws what a
// new horn draws.
TEST(BrassLip, AResetStartsTheBreathNoiseAgain) {
  BrassPlayer fresh, played;
  played.rest(0.05);
  played.rig().record()->reset(played.rig().record());
  fresh.rest(0.01);
  played.rest(0.01);
  EXPECT_EQ(played.b().white_previous, fresh.b().white_previous);
}

TEST(BrassLip, TheRegisterHoleActsOnlyThroughTheNoteCrossFade) {
  EXPECT_EQ(overblown_phrase(0.86f, 0), overblown_phrase(0.2f, 0));
  EXPECT_NE(overblown_phrase(0.86f, 10), overblown_phrase(0.2f, 10));
}

std::vector<float> held_with_hole(int midi, float register_hole, int overblow) {
  BrassPlayer p;
  p.rig().setPhysical(kBrassNoiseGainId, 0);
  p.rig().setPhysical(kBrassRegisterHoleId, register_hole);
  p.rig().setInt(kBrassOverblowNoteId, overblow);
  p.note(midi, 0.3);
  return p.sound();
}

// A held note hears the register hole from the overblow note up, and only there (while the
// hole's closing time is above 0).
TEST(BrassLip, TheRegisterHoleActsFromTheOverblowNoteUp) {
  const struct {
    int midi, overblow;
    bool acts;
  } cases[] = {{60, 69, false}, {68, 69, false}, {69, 69, true},
               {72, 69, true},  {84, 69, true},  {72, 73, false}};
  for (const auto& c : cases)
    EXPECT_EQ(held_with_hole(c.midi, 0.2f, c.overblow) != held_with_hole(c.midi, 1, c.overblow),
              c.acts)
        << "MIDI " << c.midi << " with overblow_note " << c.overblow;
}

TEST(BrassLip, VibratoMovesTheSoundAndStaysFinite) {
  BrassPlayer plain, shaken;
  BrassInputs in;
  in.gate = 1;
  in.velocity = 0.8f;
  plain.play(in, 22050);
  shaken.rig().render(22050, BrassPlayer::kBlock, [&](int offset, int n) {
    for (int i = 0; i < n; ++i) {
      shaken.rig().input(1)[i] = 0;
      shaken.rig().input(2)[i] = 0.8f;
      shaken.rig().input(3)[i] = 1;
      shaken.rig().input(4)[i] = 0.05f * std::sin(kTwoPi * 5 * (offset + i) / 44100.0);
    }
  });
  EXPECT_TRUE(all_finite(shaken.sound()));
  EXPECT_NE(plain.sound(), shaken.sound());
}

}  // namespace
