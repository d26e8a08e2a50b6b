// Every key of every example instrument in tune at the rates hosts commonly run: each note
// played on an instance of its own at velocity 100 (a sustained one at 20 as well), its
// fundamental from 0.4 s to 1 s after the key went down within 10 cents of equal temperament
// (A4 at 440 Hz), and in its register: no strong partial a semitone or more below it, as a note
// an octave or a twelfth below would have. The keys go an octave to a case, so the cases run side by side.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/signal.h"
#include "tests/vst/example_instruments.h"
#include "tests/vst/example_pitch.h"
#include "tests/vst/played_phrase.h"

namespace example_tuning {

using example_instruments::Instrument;

constexpr int kKeysPerCase = 12;
constexpr double kHeld = 1.0, kFrom = 0.4, kMostCents = 10;
// A note's lowest strong partial lies within a semitone of its key (two close partials of a
// dual resonator lie some 10 cents apart); one an octave or a twelfth below lies 1200 or 1902
// cents down.
constexpr double kRegisterCents = 100;

// An octave of an instrument's keys (or what is left of its range) at one rate.
struct Keys {
  Instrument instrument;
  double rate;
  int first, last;
};

void PrintTo(const Keys &keys, std::ostream *out) {
  *out << keys.instrument.folder << " at " << keys.rate << " Hz, keys " << keys.first << " to "
       << keys.last;
}

std::vector<Keys> every_key() {
  std::vector<Keys> cases;
  for (const Instrument &instrument : example_instruments::kInstruments)
    for (double rate : example_instruments::kHostRates)
      for (int first = instrument.lowest; first <= instrument.highest; first += kKeysPerCase)
        cases.push_back(
            {instrument, rate, first, std::min(first + kKeysPerCase - 1, instrument.highest)});
  return cases;
}

// A bowed or blown note is played softly too, where a voice may speak in a neighbour of its
// pitch; a struck or plucked one at velocity 100.
std::vector<int> velocities_of(const Instrument &instrument) {
  if (instrument.sustains) return {20, 100};
  return {100};
}

// A sawtooth an octave, or a twelfth, below A4 puts a partial on 440 Hz, which the strongest
// peak near the key reads as in tune: the register tells it.
TEST(ExampleRegister, ANoteAnOctaveOrATwelfthBelowIsOutOfIt) {
  constexpr double kRate = 44100, kA4 = 440;
  for (auto [below, cents] : {std::pair{1, 0.0}, std::pair{2, -1200.0}, std::pair{3, -1902.0}}) {
    std::vector<float> saw(static_cast<size_t>(kRate));
    for (size_t i = 0; i < saw.size(); ++i)
      for (int k = 1; k <= 20; ++k)
        saw[i] += static_cast<float>(0.1 / k * std::sin(2 * M_PI * k * kA4 / below * i / kRate));
    EXPECT_NEAR(cents_of_strongest_peak_near(saw, kRate, kA4), 0, 1) << below;
    EXPECT_NEAR(register_cents(saw, kRate, kA4), cents, 5) << below;
  }
}

class ExampleKeys : public testing::TestWithParam<Keys> {};

TEST_P(ExampleKeys, AreInTune) {
  const Keys &keys = GetParam();
  for (int note = keys.first; note <= keys.last; ++note)
    for (int velocity : velocities_of(keys.instrument)) {
      const auto track =
          played_tracks(example_instruments::folder_of(keys.instrument), keys.rate,
                        {key_down(0, note, velocity), key_up(kHeld, note)}, kHeld)[0];
      const auto sounding = excerpt(track, keys.rate, kFrom, kHeld);
      const double frequency = example_instruments::frequency_of(note);
      const double cents = cents_of_strongest_peak_near(sounding, keys.rate, frequency);
      EXPECT_LT(std::fabs(cents), kMostCents)
          << "note " << note << " at velocity " << velocity << ": " << cents << " cents";
      const double lowest = register_cents(sounding, keys.rate, frequency);
      EXPECT_LT(std::fabs(lowest), kRegisterCents)
          << "note " << note << " at velocity " << velocity << ": its lowest strong partial "
          << lowest << " cents from the key";
    }
}

INSTANTIATE_TEST_SUITE_P(Examples, ExampleKeys, testing::ValuesIn(every_key()),
                         [](const testing::TestParamInfo<Keys> &info) {
                           const Keys &k = info.param;
                           return example_instruments::test_name_of(k.instrument) + "_" +
                                  std::to_string(static_cast<int>(k.rate)) + "_keys_" +
                                  std::to_string(k.first) + "_" + std::to_string(k.last);
                         });

}  // namespace example_tuning
