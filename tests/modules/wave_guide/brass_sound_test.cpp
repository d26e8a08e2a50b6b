// The brass voice as sound and as its dynamics: silence, pitch, release, the envelope's stages,
// breath and wheel, legato and restrike, and finite output for every setting a message can make.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/modules/wave_guide/brass_player.h"
#include "tests/support/signal.h"

namespace {

using namespace brass;

double note_frequency(int midi) { return 440 * std::exp2((midi - 69) / 12.0); }

BrassInputs held(int midi, float velocity = 0.8f) {
  BrassInputs in;
  in.pitch = (midi - 60) / 12.0f;
  in.velocity = velocity;
  in.gate = 1;
  return in;
}

TEST(BrassSound, NotesSoundNearTheirPitchAndOnlyWhilePlayed) {
  BrassPlayer p;
  p.rest(0.1);
  EXPECT_EQ(peak_level(p.sound()), 0.0);
  for (int midi = 48; midi <= 72; midi += 4) {
    p.rig().clearTracks();
    p.note(midi, 0.6);
    const std::vector<float> t = p.tail(16384);
    EXPECT_GT(rms(t, 0, static_cast<int>(t.size())), 0.005) << midi;
    const std::vector<SpectralPeak> peaks = spectral_peaks(t, 44100, 3);
    const SpectralPeak* f0 = nearest_peak(peaks, note_frequency(midi));
    ASSERT_NE(f0, nullptr);
    // Untuned, the bore plays within a semitone of its note.
    EXPECT_LT(std::fabs(cents_between(f0->frequency, note_frequency(midi))), 100) << midi;
    p.rig().clearTracks();
    p.rest(midi == 72 ? 6.0 : 0.5);
    const std::vector<float> after = p.tail(4410);
    EXPECT_LT(peak_level(after), 1e-4) << midi;
    EXPECT_EQ(count_denormals(p.sound()), 0);
    EXPECT_EQ(count_denormals(p.rig().track(2)), 0);
  }
}

TEST(BrassSound, NotesOutsideTheKeyboardAreIgnored) {
  BrassPlayer p;
  p.note(60, 0.2);
  p.rest(0.01);
  for (float pitch : {-5.0f, 6.0f}) {  // MIDI 0 and 132
    BrassInputs in;
    in.pitch = pitch;
    in.gate = 1;
    p.play(in, 256);
    EXPECT_EQ(p.b().current_note, 60);
    EXPECT_EQ(p.b().note_active, 0);
    p.rest(0.01);
  }
}

// Samples from a note-on until the envelope leaves attack 1.
int attack1_length(BrassPlayer& p, int midi, float velocity) {
  p.rest(0.05);
  int frames = 0;
  p.play(held(midi, velocity), 1);
  while (p.b().envelope_state == kAttack1 && frames < 44100) {
    p.play(held(midi, velocity), 1);
    ++frames;
  }
  return frames;
}

TEST(BrassSound, AttackModShortensLoudAttacksAndLengthensSoftOnes) {
  BrassPlayer p;
  p.rig().setPhysical(kBrassAttack1TimeId, 100);
  const int plain = attack1_length(p, 60, 64 / 127.0f + 0.001f);
  p.rig().setPhysical(kBrassAttackModId, 0.01f);
  const int loud = attack1_length(p, 60, 96 / 127.0f + 0.001f);
  const int soft = attack1_length(p, 60, 32 / 127.0f + 0.001f);
  EXPECT_NEAR(plain, 4410, 5);
  EXPECT_NEAR(loud / static_cast<double>(plain), 0.8017, 0.01);
  EXPECT_NEAR(soft / static_cast<double>(plain), 1.25, 0.02);
}

TEST(BrassSound, ShortSustainTimesAimAttackOneAboveTheLevel) {
  BrassPlayer p;
  p.rig().setPhysical(kBrassSustainTimeId, 0.5f);
  p.rest(0.05);
  p.play(held(60, 0.5f), 1);
  const Brass& b = p.b();
  const double level = 0.25f + (1.1f - 0.25f) * 63 / 127.0;
  EXPECT_NEAR(b.gamma_target, std::min(2 * level, static_cast<double>(1.1f)), 1e-6);
  p.play(held(60, 0.5f), 4410);
  EXPECT_EQ(b.envelope_state, kSustain);
  EXPECT_NEAR(b.gamma, level, 1e-6);
}

TEST(BrassSound, SustainEndsByItselfUnlessTheWheelHoldsIt) {
  BrassPlayer p;
  p.rig().setPhysical(kBrassSustainTimeAutoId, 500);
  p.rig().setPhysical(kBrassReleaseTimeAutoId, 500);
  p.rest(0.05);
  p.note(60, 1.1);
  EXPECT_EQ(p.b().gamma, 0.0);
  p.rest(0.05);
  p.note(60, 0.05);
  BrassInputs in = held(60);
  in.wheel = 0.5f;
  p.play(in, 44100);
  EXPECT_EQ(p.b().wheel_state, kWheelTaken);
  EXPECT_GT(p.b().gamma, 0.2);
}

TEST(BrassSound, TheWheelTakesOverOnlyOnceItPassesTheLevel) {
  BrassPlayer p;
  p.rest(0.05);
  const float velocity = 64 / 127.0f + 0.001f;
  p.play(held(60, velocity), 4410);
  const double level = p.b().gamma;
  BrassInputs in = held(60, velocity);
  for (float wheel : {0.1f, 0.2f, 0.3f}) {  // below the note's index 64
    in.wheel = wheel;
    p.play(in, 2205);
    EXPECT_NEAR(p.b().gamma, level, 1e-9) << wheel;
  }
  in.wheel = 0.8f;  // passes it
  p.play(in, 2205);
  in.wheel = 0.9f;  // now follows
  p.play(in, 4410);
  EXPECT_NEAR(p.b().gamma, brass_level(p.b(), static_cast<int>(127 * 0.9f)), 1e-6);
}

TEST(BrassSound, BreathSetsTheLevelAndBreathZeroReleases) {
  BrassPlayer p;
  p.rig().setInt(kBrassBreathId, 1);
  BrassInputs in = held(60);
  in.breath = 0.6f;
  p.play(in, 8820);
  Brass& b = p.b();
  EXPECT_NEAR(b.gamma, 1.1 * 0.6f, 1e-6);
  EXPECT_GT(rms(p.tail(4410), 0, 4410), 0.005);
  in.breath = 0;
  p.play(in, 8820);
  EXPECT_LT(b.gamma, 1e-6);
  EXPECT_NEAR(b.zeta_value, b.level_table(zeta_tuning)[60].level[0], 1e-6);
}

TEST(BrassSound, AFallOfEightNotesRestrikesWhileSevenGlides) {
  for (int fall : {7, 8}) {
    BrassPlayer p;
    p.rest(0.05);
    p.note(72, 0.3);
    p.rest(5.0 / 44100);
    p.play(held(72 - fall), 1);
    EXPECT_EQ(p.b().retrigger, fall == 8 ? 1 : 0) << fall;
    EXPECT_EQ(p.b().envelope_state, fall == 8 ? kRelease : kAttack1) << fall;
    p.play(held(72 - fall), 8820);
    EXPECT_GT(p.b().gamma, 0.2) << fall;
  }
}

// A second note after `rest` seconds (a first after `rest` of silence from the reset when
// `first` is false), played with a legato time of `legato` ms.
std::vector<float> after_rest(float legato, double rest, bool first) {
  BrassPlayer p;
  p.rig().setPhysical(kBrassNoiseGainId, 0);  // each record breathes its own noise
  p.rig().setPhysical(kBrassLegatoTimeId, legato);
  if (!first) {
    p.rest(0.01);
    p.note(60, 0.4, 0.6f);
  }
  p.rest(rest);
  p.note(62, 0.4, 1.0f);
  return p.sound();
}

// The legato time sets the glide of a note whose gate rises before the note before it (or the
// reset) has been silent for 21 samples, and no other note's: one after a longer silence attacks.
TEST(BrassSound, TheLegatoTimeGlidesOnlyANoteThatFollowsWithinTwentyOneSilentSamples) {
  const struct {
    double rest;
    bool first, glides;
  } cases[] = {
      {0.0, true, true},     {19.0 / 44100, true, true},   {22.0 / 44100, true, false},
      {0.01, true, false},   {9.0 / 44100, false, true},   {0.0006, false, true},
      {0.2, false, false},
  };
  for (const auto& c : cases) {
    const bool differs = after_rest(1, c.rest, c.first) != after_rest(200, c.rest, c.first);
    EXPECT_EQ(differs, c.glides) << (c.first ? "a first note" : "a second note") << " after "
                                 << c.rest * 44100 << " frames";
  }
}

TEST(BrassSound, ReleasesAtAnyLevelStayFinite) {
  BrassPlayer p;
  for (float velocity : {0.0f, -3.0f, 5.0f}) {
    p.rest(0.05);
    p.play(held(60, velocity), 1);  // gamma still 0 at the note-off
    p.rest(0.01);
    EXPECT_TRUE(std::isfinite(p.b().zeta_step));
    p.play(held(60, velocity), 2205);
    EXPECT_GE(p.b().dynamic_index, 0);
    EXPECT_LE(p.b().dynamic_index, 127);
    p.rest(0.05);
    EXPECT_TRUE(std::isfinite(p.b().zeta_value));
  }
  EXPECT_TRUE(all_finite(p.sound()));
}

// Every value a message can set, at both ends of its range, played: nothing unbounded comes out.
TEST(BrassSound, EverySettingAtItsLimitsGivesFiniteSound) {
  for (const ParamRow& row : kParamRows) {
    if (row.kind != Kind::Float && row.kind != Kind::Int) continue;
    for (float value : {row.min, row.max}) {
      BrassPlayer p;
      p.rig().setPhysical(row.id, value);
      BrassInputs in = held(62);
      in.vibrato = 0.2f;
      in.wheel = 0.7f;
      in.breath = 0.5f;
      in.bend = 0.3f;
      p.play(in, 4410);
      p.rest(0.02);
      EXPECT_TRUE(all_finite(p.sound())) << row.name << " " << value;
      EXPECT_TRUE(all_finite(p.rig().track(2))) << row.name << " " << value;
      EXPECT_EQ(count_denormals(p.sound()), 0) << row.name << " " << value;
      EXPECT_LT(peak_level(p.sound()), 1000) << row.name << " " << value;
    }
  }
}

}  // namespace

#include "tests/support/allocation_counter.h"
#include "tests/support/wav.h"

namespace {

// The block, a note's changes and both tunings run where the audio thread runs them.
TEST(BrassSound, PlayingAndTuningAllocateNothing) {
  BrassPlayer p;
  RecordRig& rig = p.rig();
  auto blocks = [&rig](int midi, float gate, int count) {
    for (int block = 0; block < count; ++block) {
      for (int i = 0; i < BrassPlayer::kBlock; ++i) {
        rig.input(1)[i] = (midi - 60) / 12.0f;
        rig.input(2)[i] = 0.8f;
        rig.input(3)[i] = gate;
      }
      rig.process(BrassPlayer::kBlock);
    }
  };
  blocks(60, 1, 4);
  AllocationCounter counter;
  rig.setInt(kBrassCorrectPitchId, 1);
  blocks(60, 0, 2);
  blocks(67, 1, 40);
  blocks(67, 0, 10);
  rig.setInt(kBrassStrongReedId, 0);
  rig.setInt(kBrassTuneInstrumentId, 1);
  rig.setInt(kBrassTuneInstrumentId, 0);
  rig.setInt(kBrassStrongReedId, 1);
  rig.setInt(kBrassTuneInstrumentId, 1);
  rig.setInt(kBrassResetInstrumentId, 1);
  blocks(55, 1, 40);
  EXPECT_EQ(counter.count(), 0u);
  EXPECT_EQ(counter.frees(), 0u);
}

// A phrase to listen to: tongued notes, a legato run, a restrike, a swell on the wheel.
TEST(BrassSound, RendersAPhrase) {
  BrassPlayer p;
  p.rig().setInt(kBrassCorrectPitchId, 1);
  for (const BrassPhraseNote& n : kBrassPhrase) {
    p.note(n.midi, n.seconds, n.velocity);
    p.rest(n.gap);
  }
  BrassInputs swell = held(67, 0.3f);
  for (int i = 0; i <= 40; ++i) {
    swell.wheel = 0.3f + 0.6f * i / 40;
    p.play(swell, 1102);
  }
  p.rest(0.6);
  const std::vector<float>& sound = p.sound();
  EXPECT_TRUE(all_finite(sound));
  std::vector<float> scaled(sound.size());
  const double gain = 0.8 / peak_level(sound);
  for (size_t i = 0; i < sound.size(); ++i) scaled[i] = static_cast<float>(sound[i] * gain);
  EXPECT_TRUE(write_wav(test_output_path("brass_phrase.wav"), scaled, 44100, 1));
}

}  // namespace
