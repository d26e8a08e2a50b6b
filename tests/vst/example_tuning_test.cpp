// Every key of every example instrument in tune at the rates hosts commonly run: each note
// played on an instance of its own at velocity 100 (a sustained one at 20 as well), its
// fundamental from 0.4 s to 1 s after the key went down within 10 cents of equal temperament
// (A4 at 440 Hz). The keys go an octave to a case, so the cases run side by side.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "tests/support/signal.h"
#include "tests/vst/example_instruments.h"
#include "tests/vst/played_phrase.h"

namespace example_tuning {

using example_instruments::Instrument;

constexpr int kKeysPerCase = 12;
constexpr double kHeld = 1.0, kFrom = 0.4, kMostCents = 10;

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

class ExampleKeys : public testing::TestWithParam<Keys> {};

TEST_P(ExampleKeys, AreInTune) {
  const Keys &keys = GetParam();
  for (int note = keys.first; note <= keys.last; ++note)
    for (int velocity : velocities_of(keys.instrument)) {
      const auto track =
          played_tracks(example_instruments::folder_of(keys.instrument), keys.rate,
                        {key_down(0, note, velocity), key_up(kHeld, note)}, kHeld)[0];
      const double cents = cents_of_strongest_peak_near(
          excerpt(track, keys.rate, kFrom, kHeld), keys.rate,
          example_instruments::frequency_of(note));
      EXPECT_LT(std::fabs(cents), kMostCents)
          << "note " << note << " at velocity " << velocity << ": " << cents << " cents";
    }
}

INSTANTIATE_TEST_SUITE_P(Examples, ExampleKeys, testing::ValuesIn(every_key()),
                         [](const testing::TestParamInfo<Keys> &info) {
                           const Keys &k = info.param;
                           return std::string(k.instrument.folder) + "_" +
                                  std::to_string(static_cast<int>(k.rate)) + "_keys_" +
                                  std::to_string(k.first) + "_" + std::to_string(k.last);
                         });

}  // namespace example_tuning
