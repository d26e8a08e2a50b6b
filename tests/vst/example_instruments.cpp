// The table of the example instruments.
#include "tests/vst/example_instruments.h"

#include <cmath>
#include <cstdlib>
#include <sstream>

#include "tests/vst/plugin_under_test.h"

namespace example_instruments {

// Builds the rows the parameterised tests run over during static initialisation: the fixed
// examples, then one parsed from the environment if it reads well. Parsing leaves its complaint in
// a shared string, copied out once the rows are built. The other functions turn a row into a path
// or test name, and a note into a frequency.
void PrintTo(const Instrument &instrument, std::ostream *out) { *out << instrument.folder; }

std::string test_name_of(const Instrument &instrument) {
  return instrument.folder[0] == '/' ? "mine" : instrument.folder;
}

namespace {

constexpr const char *kInstrumentVariable = "KESTREL_INSTRUMENT";

// The maker's folder, which the row points into.
std::string &own_folder() {
  // Static because rows keep only a pointer into this string; writing to it again could leave the
  // copies in the table dangling.
  static std::string folder;
  return folder;
}

// The row KESTREL_INSTRUMENT gives, if it is set; a value it cannot read says why.
bool own_instrument(Instrument &row, std::string &error) {
  const char *value = std::getenv(kInstrumentVariable);
  if (!value) return false;
  std::istringstream words(value);
  std::string kind, rest;
  // The members not listed take their defaults, so decay is -1 and the decay test skips this row.
  row = {"", 0, 0, false};
  // A fifth word is refused too: "/a 36 96 struck x" fails.
  if (!(words >> own_folder() >> row.lowest >> row.highest >> kind) || (words >> rest) ||
      (kind != "sustained" && kind != "struck") || row.lowest < 0 || row.highest > 127 ||
      row.lowest > row.highest) {
    error = std::string(kInstrumentVariable) + "=\"" + value +
            "\" is not \"FOLDER LOWEST HIGHEST sustained|struck\" (notes 0 to 127, the lowest "
            "first): no instrument of yours is tested";
    return false;
  }
  row.folder = own_folder().c_str();
  row.sustains = kind == "sustained";
  return true;
}

// Must stay above the table, whose initialiser writes to it: definitions here initialise in order.
std::string instrument_variable_error;

std::vector<Instrument> every_instrument() {
  std::vector<Instrument> rows = {
      {"support", 36, 96, false, 1, 0.1, 10, "Voice: Decay at middle C"},
      {"plucked", 36, 96, false, 0, 0.3, 10, "String: Decay"},
      {"blown", 36, 96, true},
      {"bowed", 48, 79, true},
      {"strummed", 40, 70, false, -1, 0, 0, "", true},
      {"horn", 36, 84, true, -1, 0, 0, "", false, false},
  };
  Instrument own;
  if (own_instrument(own, instrument_variable_error)) rows.push_back(own);
  return rows;
}

}  // namespace

const std::vector<Instrument> kInstruments = every_instrument();
const std::string kInstrumentVariableError = instrument_variable_error;

const std::vector<double> kHostRates = {44100, 48000, 96000};

std::string folder_of(const Instrument &instrument) {
  if (instrument.folder[0] == '/') return instrument.folder;
  return example_support_folder() + "/../" + instrument.folder;
}

// Note 60 gives 440 * 2^(-9/12), about 261.6 Hz.
double frequency_of(int note) { return 440 * std::pow(2.0, (note - 69) / 12.0); }

}  // namespace example_instruments
