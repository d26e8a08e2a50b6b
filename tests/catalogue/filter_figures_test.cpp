// The figures the filters' notes print, played.
#include <cmath>
#include <string>
#include <vector>

#include "catalogue/creation.h"
#include "modular/module_record.h"
#include "modular/type_repository.h"
#include "tests/catalogue/told_figures.h"
#include "tests/support/record_rig.h"
#include "tests/support/signal.h"

namespace {

// A sine at bandpass2's centre (its creation text's 500 Hz) through the filter at a resonance
// step: its gain there in dB, once the filter has settled.
template <int Step>
std::vector<double> bandpass_gain_db() {
  constexpr int kRate = 44100, kFrames = kRate;
  std::string error;
  RecordRig rig(create_registered_module(script_repository(), "bandpass2", "44100 1024 500 1 bp",
                                         error));
  rig.setFloat(2, Step);
  rig.render(kFrames, 1024, [&](int offset, int count) {
    for (int i = 0; i < count; ++i)
      rig.input(1)[i] = static_cast<float>(std::sin(2 * M_PI * 500.0 * (offset + i) / kRate));
  });
  return {20 * std::log10(rms(rig.track(1), kFrames / 2, kFrames) * std::sqrt(2.0))};
}

const ToldFigures kFilterFigures{
    {"bandpass2", "-46 dB at step 0", "-46 dB", 0.5, bandpass_gain_db<0>},
    {"bandpass2", "-36 dB at step 1", "-36 dB", 0.5, bandpass_gain_db<1>},
    {"bandpass2", "-5 dB at step 32", "-5 dB", 0.5, bandpass_gain_db<32>},
    {"bandpass2", "+12 dB at step 64", "+12 dB", 0.5, bandpass_gain_db<64>},
    {"bandpass2", "+36 dB at step 96", "+36 dB", 0.5, bandpass_gain_db<96>},
    {"bandpass2", "+68 dB at step 127", "+68 dB", 0.5, bandpass_gain_db<127>},
};

}  // namespace
