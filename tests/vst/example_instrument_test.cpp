// The example instrument played as a musician plays it, through the plug-in and a host, at the
// rates hosts commonly run: a harder strike is louder and brighter, the wheel bends sounding and
// new notes by two semitones, the sustain pedal keeps released notes ringing until it is lifted,
// a released note is damped at every Tone, and the notes from C2 to C7 lie within a narrow range
// of levels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "tests/support/signal.h"
#include "tests/vst/played_phrase.h"

namespace {

constexpr double kPlayedRates[] = {44100, 96000};
// The left channel of a phrase played on an instance of its own.
std::vector<float> played(double rate, const std::vector<Played>& phrase, double seconds,
                          const std::vector<std::pair<int, float>>& settings = {}) {
  return played_tracks(example_support_folder(), rate, phrase, seconds, settings)[0];
}

// Each velocity louder than the one before; 20 against 127 at least 6 dB apart and brighter.
TEST(ExampleInstrument, AHarderStrikeIsLouderAndBrighter) {
  const int velocities[] = {1, 20, 40, 80, 127};
  for (double rate : kPlayedRates)
    for (int note : {48, 60, 72}) {
      std::vector<double> peaks, centroids;
      for (int velocity : velocities) {
        const auto track = played(rate, {key_down(0, note, velocity)}, 0.5);
        peaks.push_back(level_db(peak_level(track)));
        centroids.push_back(spectral_centroid(excerpt(track, rate, 0, 0.3), rate, -60));
      }
      for (size_t i = 1; i < peaks.size(); ++i)
        EXPECT_GT(peaks[i], peaks[i - 1] + 1) << rate << " note " << note << " " << velocities[i];
      EXPECT_GE(peaks[4] - peaks[1], 6) << rate << " note " << note;
      EXPECT_GT(centroids[4], 1.04 * centroids[1]) << rate << " note " << note;
    }
}

// How sharp a strike's edge is: what it reaches within 0.2 ms of its first sound, against its
// first 5 ms.
double strike_edge(const std::vector<float>& track, double rate) {
  const double loudest = peak_level(track);
  size_t start = 0;
  while (start < track.size() && std::fabs(track[start]) < 1e-4 * loudest) ++start;
  const double from = start / rate;
  return peak_level(excerpt(track, rate, from, from + 0.0002)) /
         peak_level(excerpt(track, rate, from, from + 0.005));
}

// The Tone control hardens the mallet with the resonator: a strike at the top of its range
// starts with a sharp edge where one at a quarter rises softly, at about the same level.
TEST(ExampleInstrument, ToneHardensTheMalletAndKeepsTheLevel) {
  constexpr int kTone = 0;
  for (double rate : kPlayedRates) {
    double edge[2], level[2];
    for (int i = 0; i < 2; ++i) {
      const auto track = played(rate, {key_down(0, 60, 100)}, 0.5, {{kTone, i ? 1.0f : 0.25f}});
      edge[i] = strike_edge(track, rate);
      level[i] = level_db(peak_level(track));
    }
    EXPECT_GT(edge[1], 0.9) << rate;
    EXPECT_LT(edge[0], 0.3) << rate;
    EXPECT_NEAR(level[1], level[0], 6) << rate;
  }
}

// A full throw of the wheel bends by two semitones, whether it moves while the note sounds or
// before the note is struck, and the rest position brings the note back.
TEST(ExampleInstrument, TheWheelBendsSoundingAndNewNotesTwoSemitones) {
  struct Case {
    bool beforeTheNote;
    int wheel;
    double cents;
  };
  const Case cases[] = {{false, 16383, 200}, {false, 0, -200}, {true, 16383, 200}, {true, 0, -200}};
  for (double rate : kPlayedRates)
    for (int note : {48, 60, 72})
      for (const Case& c : cases) {
        const double strike = c.beforeTheNote ? 0.1 : 0;
        const auto track = played(rate,
                                  {wheel_at(c.beforeTheNote ? 0 : 0.15, c.wheel),
                                   key_down(strike, note, 100), wheel_at(0.6, 8192),
                                   key_up(1.0, note)},
                                  1.0);
        EXPECT_NEAR(cents_of_peak_near(excerpt(track, rate, 0.2, 0.55), rate,
                                       example_frequency(note), c.cents),
                    c.cents, 15)
            << rate << " note " << note << " wheel " << c.wheel << " before " << c.beforeTheNote;
        EXPECT_NEAR(cents_of_peak_near(excerpt(track, rate, 0.65, 0.95), rate,
                                       example_frequency(note)),
                    0, 15)
            << rate << " note " << note << " wheel " << c.wheel << " before " << c.beforeTheNote;
      }
}

// A note released 0.3 s after its strike: 0.6 s after the strike, with the pedal down (before,
// with or during the note), it still rings at least 12 dB above the same note without the pedal;
// the pedal lifted, it stops.
TEST(ExampleInstrument, ThePedalHoldsReleasedNotesUntilItIsLifted) {
  constexpr double kStrike = 0.1, kRelease = 0.4, kLift = 1.1;
  const double pedalTimes[] = {0.0, kStrike, kStrike + 0.15};
  for (double rate : kPlayedRates)
    for (int note : {48, 60, 72}) {
      const std::vector<Played> notePlayed = {key_down(kStrike, note, 100), key_up(kRelease, note)};
      const auto released = played(rate, notePlayed, 1.6);
      const double releasedLevel = rms_db(released, rate, kStrike + 0.55, kStrike + 0.65);
      for (double pedalAt : pedalTimes) {
        std::vector<Played> phrase = notePlayed;
        phrase.push_back(sustain_pedal(pedalAt, true));
        phrase.push_back(sustain_pedal(kLift, false));
        const auto held = played(rate, phrase, 1.6);
        EXPECT_GE(rms_db(held, rate, kStrike + 0.55, kStrike + 0.65), releasedLevel + 12)
            << rate << " note " << note << " pedal at " << pedalAt;
        EXPECT_LT(rms_db(held, rate, kLift + 0.2, kLift + 0.4),
                  rms_db(held, rate, kLift - 0.1, kLift) - 40)
            << rate << " note " << note << " pedal at " << pedalAt;
      }
    }
}

// A key released 0.5 s after its strike is damped at every Tone, as at the default: 0.3 s after
// the release it lies 40 dB below where it stood, low keys (one below the range) included.
TEST(ExampleInstrument, AReleasedKeyIsDampedAtEveryTone) {
  constexpr int kTone = 0;
  constexpr double kRelease = 0.5;
  for (double rate : kPlayedRates)
    for (float tone : {0.0f, 0.026f, 0.25f, 0.55f})
      for (int note : {26, 36, 48}) {
        const auto track =
            played(rate, {key_down(0, note, 100), key_up(kRelease, note)}, 1.5, {{kTone, tone}});
        EXPECT_LT(rms_db(track, rate, kRelease + 0.3, kRelease + 0.6),
                  rms_db(track, rate, kRelease - 0.1, kRelease) - 40)
            << rate << " Tone " << tone << " note " << note;
      }
}

// A key struck again sounds again: after its release under the pedal, or released and struck at
// the same frame, as sequencers send repeated notes.
TEST(ExampleInstrument, AKeyStruckAgainSoundsAgain) {
  struct Case {
    bool pedal;
    double release;
  };
  constexpr double kStrike = 0.1, kAgain = 0.6;
  const Case cases[] = {{true, 0.3}, {true, kAgain}, {false, kAgain}};
  for (double rate : kPlayedRates)
    for (const Case& c : cases) {
      std::vector<Played> phrase = {key_down(kStrike, 60, 100), key_up(c.release, 60),
                                    key_down(kAgain, 60, 100)};
      if (c.pedal) phrase.insert(phrase.begin(), sustain_pedal(0, true));
      const auto track = played(rate, phrase, 0.8);
      EXPECT_GE(rms_db(track, rate, kAgain + 0.01, kAgain + 0.1),
                rms_db(track, rate, kAgain - 0.1, kAgain) + 12)
          << rate << " pedal " << c.pedal << " released at " << c.release;
    }
}

// One velocity, every half octave from C2 to C7: the peaks lie within 12 dB.
TEST(ExampleInstrument, NotesFromC2ToC7LieWithin12Decibels) {
  for (double rate : kPlayedRates) {
    std::vector<double> peaks;
    for (int note = 36; note <= 96; note += 6)
      peaks.push_back(level_db(peak_level(played(rate, {key_down(0, note, 100)}, 0.5))));
    const auto [quietest, loudest] = std::minmax_element(peaks.begin(), peaks.end());
    EXPECT_LE(*loudest - *quietest, 12) << rate;
  }
}

}  // namespace
