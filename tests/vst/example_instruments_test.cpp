// Every instrument in examples/ played through the plug-in as a musician first
// tries it: in tune at A4, louder when struck, plucked, bowed or blown harder,
// bent by the wheel, held by the sustain pedal, even across its range, and with
// headroom for a full chord at the default volume.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "tests/support/signal.h"
#include "tests/vst/played_phrase.h"

namespace example_instruments {

struct Instrument {
  const char *folder;   // under examples/
  int lowest, highest;  // the notes it plays, MIDI numbers
  // Its level over a held note: a struck or plucked note's peak, a bowed or
  // blown one's RMS while it sounds.
  bool sustains;
  // Its Decay control, which shows the time a note at middle C takes to fall by
  // 60 dB, and that control's range in seconds (none: -1).
  int decay = -1;
  double shortest = 0, longest = 0;
  // What a host calls that control: where the decay changes with the pitch, it
  // names its note.
  const char *decayName = "";
  // The wheel bends by two tempered semitones; otherwise it bends the lips (the
  // horn), by as much as the note lets them.
  bool temperedWheel = true;
};

void PrintTo(const Instrument &instrument, std::ostream *out) { *out << instrument.folder; }

const Instrument kInstruments[] = {
    {"support", 36, 96, false, 1, 0.1, 10, "Voice: Decay at middle C"},
    {"plucked", 36, 96, false, 0, 0.3, 10, "String: Decay"},
    {"blown", 36, 96, true},
    {"bowed", 48, 79, true},
    {"horn", 36, 84, true, -1, 0, 0, "", false},
};

std::string folder_of(const Instrument &instrument) {
  return example_support_folder() + "/../" + instrument.folder;
}

constexpr double kRate = 44100;
constexpr double kHeld = 1.0;

// The tracks of a phrase played on an instance of its own.
Tracks performed(const Instrument &instrument, const std::vector<Played> &phrase, double seconds,
                 const std::vector<std::pair<int, float>> &settings = {}) {
  return played_tracks(folder_of(instrument), kRate, phrase, seconds, settings);
}

double frequency_of(int note) { return 440 * std::pow(2.0, (note - 69) / 12.0); }

// A note held for a second: its level as the instrument's kind is judged.
double note_level(const Instrument &instrument, int note, int velocity) {
  const auto track =
      performed(instrument, {key_down(0, note, velocity), key_up(kHeld, note)}, kHeld)[0];
  if (!instrument.sustains) return level_db(peak_level(track));
  return rms_db(track, kRate, 0.3, kHeld);
}

// Cents from the note's equal-tempered pitch (A4 at 440 Hz) of the spectral
// peak nearest to where it should sound, bent by `bend` cents.
double cents_off(const std::vector<float> &track, double from, double to, int note, double bend) {
  const auto sounding = excerpt(track, kRate, from, to);
  return cents_of_peak_near(sounding, kRate, frequency_of(note), bend) - bend;
}

class Instruments : public testing::TestWithParam<Instrument> {};

TEST_P(Instruments, PlaysA4InTune) {
  const Instrument &instrument = GetParam();
  const auto track = performed(instrument, {key_down(0, 69, 100), key_up(kHeld, 69)}, kHeld)[0];
  EXPECT_NEAR(cents_off(track, 0.3, kHeld, 69, 0), 0, 5);
}

TEST_P(Instruments, AHarderNoteIsLouder) {
  const Instrument &instrument = GetParam();
  for (int note : {instrument.lowest + 12, 69, instrument.highest - 12}) {
    const double soft = note_level(instrument, note, 20), middle = note_level(instrument, note, 64),
                 hard = note_level(instrument, note, 127);
    EXPECT_GT(middle, soft + 1) << note;
    EXPECT_GT(hard, middle + 1) << note;
    EXPECT_GE(hard - soft, 6) << note;
  }
}

// A full throw of the wheel bends by two semitones, thrown while the note
// sounds or before it.
TEST_P(Instruments, TheWheelBendsTwoSemitones) {
  const Instrument &instrument = GetParam();
  if (!instrument.temperedWheel) GTEST_SKIP() << instrument.folder << " bends its lips";
  for (int note : {60, 69})
    for (bool before : {false, true})
      for (auto [value, cents] : {std::pair{16383, 200.0}, std::pair{0, -200.0}}) {
        const auto track =
            performed(instrument,
                      {wheel_at(before ? 0 : 0.15, value), key_down(before ? 0.1 : 0, note, 100),
                       wheel_at(0.6, 8192), key_up(kHeld, note)},
                      kHeld)[0];
        EXPECT_NEAR(cents_off(track, 0.25, 0.55, note, cents), 0, 15)
            << note << " wheel " << value << " before " << before;
        EXPECT_NEAR(cents_off(track, 0.7, kHeld, note, 0), 0, 15)
            << note << " wheel " << value << " before " << before;
      }
}

// A lip bend: a full throw down bends middle C by about two semitones, up by
// more than one, thrown while the note sounds or before it; let go, the note
// is back in tune.
TEST_P(Instruments, TheWheelBendsTheLipsAndLetsThemGo) {
  const Instrument &instrument = GetParam();
  if (instrument.temperedWheel) GTEST_SKIP() << instrument.folder << " bends by semitones";
  constexpr int kMiddleC = 60;
  for (bool before : {false, true})
    for (auto [value, least, most] : {std::tuple{0, -230.0, -170.0}, std::tuple{16383, 100.0, 230.0}}) {
      const auto track =
          performed(instrument,
                    {wheel_at(before ? 0 : 0.15, value), key_down(before ? 0.1 : 0, kMiddleC, 100),
                     wheel_at(0.6, 8192), key_up(kHeld, kMiddleC)},
                    kHeld)[0];
      const double bent = cents_off(track, 0.25, 0.55, kMiddleC, (least + most) / 2) + (least + most) / 2;
      EXPECT_GE(bent, least) << "wheel " << value << " before " << before;
      EXPECT_LE(bent, most) << "wheel " << value << " before " << before;
      EXPECT_NEAR(cents_off(track, 0.7, kHeld, kMiddleC, 0), 0, 15)
          << "wheel " << value << " before " << before;
    }
}

// A note released under the pedal sounds on at least 12 dB above the same note
// released without it, and falls silent once the pedal is lifted.
TEST_P(Instruments, ThePedalHoldsAReleasedNote) {
  const Instrument &instrument = GetParam();
  constexpr double kRelease = 0.3, kListen = 0.6, kLift = 1.0;
  auto level = [](const std::vector<float> &t, double from, double to) {
    return rms_db(t, kRate, from, to);
  };
  for (int note : {48, 72}) {
    const auto released =
        performed(instrument, {key_down(0, note, 100), key_up(kRelease, note)}, 1.5)[0];
    const auto held = performed(instrument,
                                {sustain_pedal(0, true), key_down(0, note, 100),
                                 key_up(kRelease, note), sustain_pedal(kLift, false)},
                                1.5)[0];
    EXPECT_GE(level(held, kListen, kListen + 0.1), level(released, kListen, kListen + 0.1) + 12)
        << note;
    EXPECT_LT(level(held, kLift + 0.3, kLift + 0.45), level(held, kLift - 0.1, kLift) - 30) << note;
  }
}

// Every half octave of its range at one velocity: within 12 dB of each other.
TEST_P(Instruments, ItsRangeLiesWithin12Decibels) {
  const Instrument &instrument = GetParam();
  std::vector<double> levels;
  for (int note = instrument.lowest; note <= instrument.highest; note += 6)
    levels.push_back(note_level(instrument, note, 100));
  const auto [quietest, loudest] = std::minmax_element(levels.begin(), levels.end());
  EXPECT_LE(*loudest - *quietest, 12);
}

// At the default volume eight notes as hard as can be stay below -1 dBFS on
// both channels, in a close and in a wide voicing, and one note at velocity 100
// peaks above -24 dBFS anywhere.
TEST_P(Instruments, AFullChordKeepsItsHeadroomAndOneNoteIsHeard) {
  const Instrument &instrument = GetParam();
  const int low = std::max(instrument.lowest, 48);
  const std::vector<int> voicings[] = {
      {60, 62, 64, 65, 67, 69, 71, 72},
      {low, low + 7, low + 12, low + 16, low + 19, low + 24, low + 28, low + 31}};
  for (const auto &voicing : voicings) {
    std::vector<Played> chord;
    for (int note : voicing) chord.push_back(key_down(0, note, 127));
    for (const auto &channel : performed(instrument, chord, kHeld))
      EXPECT_LT(level_db(peak_level(channel)), -1) << "chord from " << voicing[0];
  }
  for (int note = instrument.lowest; note <= instrument.highest; note += 12)
    EXPECT_GT(level_db(peak_level(performed(instrument, {key_down(0, note, 100)}, kHeld)[0])), -24)
        << note;
}

// A time a control shows is the time to fall by 60 dB: at middle C, measured
// from just after the strike or pluck (whose upper partials die first) over 50
// dB of the fall.
TEST_P(Instruments, TheDecayShownIsTheTimeToFallBy60DecibelsAtMiddleC) {
  const Instrument &instrument = GetParam();
  if (instrument.decay < 0) GTEST_SKIP() << instrument.folder << " has no decay control";
  constexpr int kMiddleC = 60;
  for (double shown : {0.3, 1.2, 5.0}) {
    const double normalized =
        std::log(shown / instrument.shortest) / std::log(instrument.longest / instrument.shortest);
    const double seconds = 1.5 * shown + 0.3;
    const auto track = performed(instrument, {key_down(0, kMiddleC, 100)}, seconds,
                                 {{instrument.decay, static_cast<float>(normalized)}})[0];
    EXPECT_NEAR(decay_time_t60(excerpt(track, kRate, 0.15, seconds), kRate, 50) / shown, 1, 0.1)
        << shown;
  }
  PluginUnderTest plugin(folder_of(instrument));
  ASSERT_TRUE(plugin.created());
  EXPECT_EQ(plugin.host.text(kPluginGetParameterName, instrument.decay), instrument.decayName);
}

// The horn plays every key of its range within 10 cents of its pitch at the
// usual rates: the keys one after another, each held 0.9 s and measured over
// its last 0.4 s.
class HornAtRate : public testing::TestWithParam<int> {};

TEST_P(HornAtRate, EveryKeyOfItsRangeIsInTune) {
  const double rate = GetParam();
  constexpr int kLowest = 36, kHighest = 84;
  constexpr double kEvery = 1.0, kHold = 0.9;
  std::vector<Played> phrase;
  for (int note = kLowest; note <= kHighest; ++note) {
    phrase.push_back(key_down((note - kLowest) * kEvery, note, 100));
    phrase.push_back(key_up((note - kLowest) * kEvery + kHold, note));
  }
  const auto track = played_tracks(example_support_folder() + "/../horn", rate, phrase,
                                   (kHighest - kLowest + 1) * kEvery)[0];
  for (int note = kLowest; note <= kHighest; ++note) {
    const double start = (note - kLowest) * kEvery;
    const auto sounding = excerpt(track, rate, start + kHold - 0.4, start + kHold);
    EXPECT_NEAR(cents_of_peak_near(sounding, rate, frequency_of(note), 0), 0, 10)
        << note << " at " << rate;
  }
}

INSTANTIATE_TEST_SUITE_P(Rates, HornAtRate, testing::Values(44100, 48000, 96000));

INSTANTIATE_TEST_SUITE_P(Examples, Instruments, testing::ValuesIn(kInstruments),
                         [](const testing::TestParamInfo<Instrument> &info) {
                           return std::string(info.param.folder);
                         });

}  // namespace example_instruments
