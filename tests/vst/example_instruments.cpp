// The table of the example instruments.
#include "tests/vst/example_instruments.h"

#include <cmath>

#include "tests/vst/plugin_under_test.h"

namespace example_instruments {

void PrintTo(const Instrument &instrument, std::ostream *out) { *out << instrument.folder; }

const std::vector<Instrument> kInstruments = {
    {"support", 36, 96, false, 1, 0.1, 10, "Voice: Decay at middle C"},
    {"plucked", 36, 96, false, 0, 0.3, 10, "String: Decay"},
    {"blown", 36, 96, true},
    {"bowed", 48, 79, true},
    {"strummed", 40, 70, false, -1, 0, 0, "", true},
    {"horn", 36, 84, true, -1, 0, 0, "", false, false},
};

const std::vector<double> kHostRates = {44100, 48000, 96000};

std::string folder_of(const Instrument &instrument) {
  return example_support_folder() + "/../" + instrument.folder;
}

double frequency_of(int note) { return 440 * std::pow(2.0, (note - 69) / 12.0); }

}  // namespace example_instruments
