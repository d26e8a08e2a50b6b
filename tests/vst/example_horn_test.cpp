// The horn example played where a careless player and host reach: keys it cannot play, under
// any wheel, on any channel, stay silent; the wheel bends a note thrown before the key as it
// bends a sounding one; and a note, or eight struck fast, sound at the same level at every rate a
// host runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/signal.h"
#include "tests/vst/example_instruments.h"
#include "tests/vst/played_phrase.h"

namespace {

using example_instruments::frequency_of;

std::string horn_folder() { return example_support_folder() + "/../horn"; }

std::vector<float> horn(double rate, const std::vector<Played>& phrase, double seconds) {
  return played_tracks(horn_folder(), rate, phrase, seconds)[0];
}

Played key_on_channel(double at, int channel, int note, int velocity) {
  return {at, static_cast<uint8_t>(0x90 + channel), static_cast<uint8_t>(note),
          static_cast<uint8_t>(velocity)};
}

// The wheel's value for a bend of the horn's keyboard pitch in semitones (two at the top).
int wheel_for(double semitones) { return static_cast<int>(8192 + semitones / 2 * 8191); }

constexpr int kWheelTop = 16383, kWheelBottom = 0;

// Keys beyond the horn's range (MIDI 36 to 84), struck hard with the wheel thrown before them,
// one after another on one instance and on another channel, among held keys: nothing sounds
// near full scale, and each is silent from its release on.
TEST(HornPlayed, KeysBeyondItsRangeAreSilentUnderAnyWheel) {
  struct Case {
    const char* what;
    int wheel;
    std::vector<int> held;  // keys held through the run, from before it
    int channel;
  };
  const Case cases[] = {{"the wheel at its top", kWheelTop, {}, 0},
                        {"the wheel at its bottom", kWheelBottom, {}, 0},
                        {"the wheel at +0.4 semitone, two keys held, channel 8",
                         wheel_for(0.4), {60, 64}, 7}};
  std::vector<int> keys;
  for (int k = 0; k < 36; k += 5) keys.push_back(k);
  for (int k = 85; k <= 127; k += 3) keys.push_back(k);
  keys.push_back(126);
  constexpr double kStart = 0.3, kEach = 0.6, kHold = 0.1;
  for (double rate : {44100.0, 48000.0})
    for (const Case& c : cases) {
      std::vector<Played> phrase = {wheel_at(0, c.wheel)};
      for (int k : c.held) phrase.push_back(key_down(0.01, k, 100));
      for (size_t i = 0; i < keys.size(); ++i) {
        const double at = kStart + i * kEach;
        phrase.push_back(key_on_channel(at, c.channel, keys[i], 115));
        phrase.push_back({at + kHold, static_cast<uint8_t>(0x80 + c.channel),
                          static_cast<uint8_t>(keys[i]), 0});
      }
      const auto track = horn(rate, phrase, kStart + keys.size() * kEach);
      EXPECT_LT(level_db(peak_level(track)), -1) << c.what << " at " << rate;
      // With keys held, their level is the floor; alone, silence.
      const double floor = c.held.empty() ? -90 : rms_db(track, rate, 0.1, kStart) + 1;
      std::string sounding;
      for (size_t i = 0; i < keys.size(); ++i) {
        const double at = kStart + i * kEach;
        const double after = rms_db(track, rate, at + kHold + 0.2, at + kEach);
        char text[32];
        std::snprintf(text, sizeof text, " %d:%.1f", keys[i], after);
        if (!(after < floor)) sounding += text;
      }
      EXPECT_EQ(sounding, "") << c.what << " at " << rate << " (dBFS after release)";
    }
}

// The wheel thrown before a key bends the note as the same throw bends it sounding: up and
// down, on low, middle and high keys, the same way, at least a quarter of a semitone off the
// note and within a semitone of the sounding bend (a lip bend: how far it goes depends on how
// the lips settled).
TEST(HornPlayed, TheWheelThrownBeforeAKeyBendsItAsASoundingNote) {
  std::string report;
  for (double rate : {44100.0, 96000.0})
    for (int note : {48, 60, 69, 76})
      for (int wheel : {kWheelTop, kWheelBottom}) {
        double bent[2];
        for (bool before : {false, true}) {
          const auto track =
              horn(rate,
                   {wheel_at(before ? 0 : 0.6, wheel), key_down(before ? 0.1 : 0, note, 100),
                    key_up(1.6, note)},
                   1.6);
          const double down = wheel == kWheelTop ? 1 : -1;
          // The strongest peak from the note to three semitones past it.
          bent[before] = cents_of_strongest_peak_near(excerpt(track, rate, 1.1, 1.55), rate,
                                                      frequency_of(note) *
                                                          std::pow(2.0, down * 150 / 1200.0),
                                                      150) +
                         down * 150;
        }
        char text[96];
        std::snprintf(text, sizeof text, "\n%g Hz note %d wheel %d: sounding %+.0f, before %+.0f",
                      rate, note, wheel, bent[0], bent[1]);
        const bool alike = std::fabs(bent[1] - bent[0]) <= 100;
        const bool bends = wheel == kWheelTop ? bent[1] >= 25 : bent[1] <= -25;
        if (!(alike && bends)) report += text;
      }
  EXPECT_EQ(report, "");
}

// Every fourth key from MIDI 36 to 76 at velocity 100 sounds within 1.5 dB of its level at
// 44.1 kHz at 48 and 96 kHz, and each of the top notes (80 to 84) within 2 dB.
TEST(HornPlayed, ANoteKeepsItsLevelAtEveryRate) {
  std::string report;
  for (int note = 36; note <= 84; note += note >= 80 ? 1 : 4) {
    double at44 = 0;
    for (double rate : example_instruments::kHostRates) {
      const auto track = horn(rate, {key_down(0, note, 100), key_up(1.0, note)}, 1.0);
      const double level = rms_db(track, rate, 0.3, 1.0);
      if (rate == 44100) at44 = level;
      char text[64];
      std::snprintf(text, sizeof text, "\nnote %d at %g Hz: %+.1f dB", note, rate, level - at44);
      if (!(std::fabs(level - at44) <= (note >= 80 ? 2.0 : 1.5))) report += text;
    }
  }
  EXPECT_EQ(report, "");
}

// A key beyond the range, or a low key, that takes the voice of a sounding or fading high note
// (eight voices held, the sustain pedal down) leaves that note at its own level: the voice's level
// follows the note the horn plays, not the key last given to the voice.
TEST(HornPlayed, AKeyTakingTheVoiceOfASoundingNoteKeepsItsLevel) {
  for (int taker : {1, 36}) {
    std::vector<Played> phrase = {{0, 0xB0, 64, 127}, key_down(0, 84, 40)};
    for (int k = 0; k < 7; ++k) phrase.push_back(key_down(0.1 + 0.05 * k, 60 + k, 40));
    phrase.push_back(key_down(0.8, taker, 40));
    const auto track = horn(48000, phrase, 1.2);
    const double before = rms_db(track, 48000, 0.5, 0.8);
    EXPECT_LT(level_db(peak_level(track)), -1) << "taken by key " << taker;
    EXPECT_LT(rms_db(track, 48000, 0.8, 1.2), before + 6) << "taken by key " << taker;
  }
}

// Nine keys in a quarter of a second at velocity 100: the ninth takes the voice of the first, a
// high note, with a low one (a key beyond the range would take none). The eight notes peak below -1 dBFS at
// every rate a host runs, within 2.5 dB of their peak at 44.1 kHz: the taken voice's level moves
// to the low note's as the high note's tail fades, never onto that tail.
TEST(HornPlayed, NineKeysInAQuarterSecondPeakAtEveryRateAsAt44k) {
  struct Run {
    std::vector<int> keys;  // in the order struck
    double each;            // seconds between two keys
  };
  const Run runs[] = {{{84, 70, 60, 64, 67, 72, 76, 79, 36}, 0.03},
                      {{84, 60, 62, 71, 64, 65, 67, 69, 36}, 0.025},
                      {{81, 50, 55, 59, 62, 65, 69, 72, 40}, 0.03},
                      {{83, 48, 57, 52, 55, 59, 62, 66, 45}, 0.02}};
  std::string report;
  for (const Run& run : runs) {
    std::vector<Played> phrase;
    for (size_t i = 0; i < run.keys.size(); ++i)
      phrase.push_back(key_down(i * run.each, run.keys[i], 100));
    double at44 = 0;
    std::string line;
    bool fails = false;
    for (double rate : {44100.0, 48000.0, 88200.0, 96000.0}) {
      const double peak = level_db(peak_level(horn(rate, phrase, 0.6)));
      if (rate == 44100) at44 = peak;
      char text[32];
      std::snprintf(text, sizeof text, " %g Hz %.1f dBFS", rate, peak);
      line += text;
      if (!(peak < -1 && std::fabs(peak - at44) <= 2.5)) fails = true;
    }
    if (fails) report += "\nfirst key " + std::to_string(run.keys[0]) + ":" + line;
  }
  EXPECT_EQ(report, "");
}

}  // namespace

namespace {

// A key held nine seconds, low, middle, overblown and high, softly and hard, or let go under the
// sustain pedal, at 44.1 and 96 kHz: the note holds at its level to the end (within 3 dB of its
// second second), as a player holding a key expects.
TEST(HornPlayed, AHeldKeyHoldsItsNote) {
  std::string report;
  for (double rate : {44100.0, 96000.0})
    for (bool pedal : {false, true})
      for (int note : {40, 60, 69, 81})
        for (int velocity : {40, 110}) {
          std::vector<Played> phrase = {sustain_pedal(0, pedal), key_down(0, note, velocity),
                                        key_up(pedal ? 0.5 : 9.0, note)};
          const auto track = horn(rate, phrase, 9.0);
          const double early = rms_db(track, rate, 1.0, 2.0), late = rms_db(track, rate, 8.0, 9.0);
          char text[128];
          std::snprintf(text, sizeof text,
                        "\n%g Hz note %d velocity %d%s: %.1f dB at 1-2 s, %.1f at 8-9 s", rate,
                        note, velocity, pedal ? " (pedal)" : "", early, late);
          if (!(late > early - 3)) report += text;
        }
  EXPECT_EQ(report, "");
}

// Every key of the range at velocity 100 sounds within 2.5 dB of the range's middle level, and
// each within 3 dB of the key below it: the overblown notes from A4 (MIDI 69) up too, at 44.1
// and 96 kHz.
TEST(HornPlayed, EveryKeyOfTheRangeSoundsAtAnEvenLevel) {
  std::string report;
  for (double rate : {44100.0, 96000.0}) {
    std::vector<double> levels;
    for (int note = 36; note <= 84; ++note) {
      const auto track = horn(rate, {key_down(0, note, 100), key_up(1.0, note)}, 1.0);
      levels.push_back(rms_db(track, rate, 0.3, 1.0));
    }
    std::vector<double> sorted = levels;
    std::sort(sorted.begin(), sorted.end());
    const double middle = sorted[sorted.size() / 2];
    for (size_t i = 0; i < levels.size(); ++i) {
      const bool step = i > 0 && std::fabs(levels[i] - levels[i - 1]) > 3;
      char text[80];
      std::snprintf(text, sizeof text, "\n%g Hz note %zu: %.1f dB (middle %.1f)", rate, 36 + i,
                    levels[i], middle);
      if (step || !(std::fabs(levels[i] - middle) <= 2.5)) report += text;
    }
  }
  EXPECT_EQ(report, "");
}

// The mod wheel blows a held soft note harder, as a harder key does: thrown to its top a second
// into the note it moves the level by -1.5 to +3 dB (C3 at least 1 dB louder), and the note
// holds there to its key's release.
TEST(HornPlayed, TheModWheelBlowsAHeldNoteHarderAndItHolds) {
  std::string report;
  for (int note : {36, 48, 60, 72, 84}) {
    const auto track = horn(44100,
                            {key_down(0, note, 30), mod_wheel_at(1.0, 127), key_up(4.0, note)}, 4.0);
    const double before = rms_db(track, 44100, 0.5, 1.0), after = rms_db(track, 44100, 1.5, 2.5),
                 late = rms_db(track, 44100, 3.0, 4.0);
    char text[96];
    std::snprintf(text, sizeof text, "\nnote %d: %.1f dB, wheel up %.1f, at 3-4 s %.1f", note,
                  before, after, late);
    const double lift = after - before;
    const bool blown = lift >= -1.5 && lift <= 3 && (note != 60 || lift >= 1);
    if (!(blown && std::fabs(late - after) <= 1)) report += text;
  }
  EXPECT_EQ(report, "");
}

}  // namespace
