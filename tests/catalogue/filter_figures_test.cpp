// The figures the filters' notes print, played.
#include <cmath>
#include <string>
#include <vector>

#include "catalogue/creation.h"
#include "modular/module_record.h"
#include "modular/type_repository.h"
#include "modules/analog/filters/filter_ids.h"
#include "tests/catalogue/told_figures.h"
#include "tests/support/record_rig.h"
#include "tests/support/signal.h"

namespace {

// A sine at bandpass2's centre (its creation text's 500 Hz) through the filter at a resonance
// step: its gain there in dB, once the filter has settled.
template <int Step>
std::vector<double> bandpass_gain_db() {
  std::string error;
  RecordRig rig(create_registered_module(script_repository(), "bandpass2", "44100 1024 500 1 bp",
                                         error));
  rig.setFloat(2, Step);
  return tone_gain_db(rig, 500, 1);
}

const ToldFigures kFilterFigures{
    {"bandpass2", "-46 dB at step 0", "-46 dB", 0.5, bandpass_gain_db<0>},
    {"bandpass2", "-36 dB at step 1", "-36 dB", 0.5, bandpass_gain_db<1>},
    {"bandpass2", "-5 dB at step 32", "-5 dB", 0.5, bandpass_gain_db<32>},
    {"bandpass2", "+12 dB at step 64", "+12 dB", 0.5, bandpass_gain_db<64>},
    {"bandpass2", "+36 dB at step 96", "+36 dB", 0.5, bandpass_gain_db<96>},
    {"bandpass2", "+68 dB at step 127", "+68 dB", 0.5, bandpass_gain_db<127>},
};

constexpr int kRingRate = 44100;

// What a voltage filter at Resonance step 127 rings after a click, `seconds` of it: tuned by its
// creation text's cutoff, or by a Cutoff step when one is given, its glides settled first.
std::vector<float> long_ring(const char* key, double hz, int cutoff_step, double seconds) {
  constexpr int kSettle = kRingRate / 10;
  std::string error;
  // The frequency is the first constant after the rate and the block size.
  const char* frequency = script_repository().findModuleType(key)->constantAt(2)->name();
  RecordRig rig(create_registered_module(
      script_repository(), key, creation_text_with(key, frequency, hz).c_str(), error));
  rig.setInt(kFilterResonanceId, 127);
  if (cutoff_step >= 0) rig.setInt(kFilterCutoffId, cutoff_step);
  rig.render(kSettle + static_cast<int>(seconds * kRingRate), 1024, [&](int offset, int count) {
    for (int i = 0; i < count; ++i) rig.input(1)[i] = offset + i == kSettle ? 1.0f : 0.0f;
  });
  return std::vector<float>(rig.track(1).begin() + kSettle, rig.track(1).end());
}

// The ring's level over 50 ms from a time after the click, in dB.
double ring_level_db(const std::vector<float>& ring, double seconds) {
  const int begin = static_cast<int>(seconds * kRingRate);
  return 20 * std::log10(rms(ring, begin, begin + kRingRate / 20));
}

// How far the ring falls over `span` seconds from a tenth of a second after the click (past the
// click itself, which the high-pass lets through).
double ring_fall_db(const std::vector<float>& ring, double span) {
  return ring_level_db(ring, 0.1) - ring_level_db(ring, 0.1 + span);
}

// The seconds a ring takes to fall 60 dB, from its fall over its first `span` seconds.
double ring_seconds(const char* key, double hz, int cutoff_step, double span) {
  return 60 * span / ring_fall_db(long_ring(key, hz, cutoff_step, span + 0.2), span);
}

// A tuning of the note: a creation text's cutoff or a Cutoff step, and the frequency it gives.
struct RingTuning {
  double hz;
  int cutoff_step;
  double cutoff;
};
constexpr RingTuning kRingTunings[] = {{500, -1, 500}, {500, 100, 3750}, {180, -1, 180}};

// The fall over 11000 / f seconds at the default 500 Hz, at step 100's 3750 Hz and at 180 Hz.
template <const char* Key>
std::vector<double> ring_fall_over_the_told_time() {
  std::vector<double> falls;
  for (const RingTuning& t : kRingTunings) {
    const double told = 11000 / t.cutoff;
    falls.push_back(ring_fall_db(long_ring(Key, t.hz, t.cutoff_step, told + 0.2), told));
  }
  return falls;
}

template <const char* Key>
std::vector<double> ring_seconds_at_500_hz() {
  return {ring_seconds(Key, 500, -1, 4)};
}

template <const char* Key>
std::vector<double> ring_seconds_at_step_100() {
  return {ring_seconds(Key, 500, 100, 2)};
}

// The pole pair's damping, from the ring at the default 500 Hz: a pair of damping d at f Hz
// falls as e to the power of -d 2 pi f t, 60 dB (a factor of 1000) in ln 1000 / (d 2 pi f) s.
template <const char* Key>
std::vector<double> ring_damping() {
  return {std::log(1000.0) / (2 * M_PI * 500 * ring_seconds(Key, 500, -1, 4))};
}

// The frequency the ring sounds at, at the default cutoff or a Cutoff step.
template <const char* Key, int CutoffStep>
std::vector<double> ring_hz() {
  const std::vector<float> ring = long_ring(Key, 500, CutoffStep, 1.2);
  return {spectral_peaks(excerpt(ring, kRingRate, 0.1, 1.1), kRingRate, 1)[0].frequency};
}

// Where the ring lasts a minute: the ring's 1 / f law measured at 180 Hz puts it at 180 Hz times
// the ring there over 60 s.
template <const char* Key>
std::vector<double> minute_ring_hz() {
  return {180 * ring_seconds(Key, 180, -1, 10) / 60};
}

constexpr char kVLowpass2[] = "vlowpass2";
constexpr char kVHighpass2[] = "vhighpass2";
constexpr char kVBandpass2[] = "vbandpass2";

// The voltage filters' shared note on their longest ring, a type's rows.
template <const char* Key>
ToldFigures long_ring_figures() {
  return ToldFigures{
      {Key, "a damping of 0.0001", "0.0001", 0.000005, ring_damping<Key>},
      {Key, "rings about 11000 / f seconds to fall 60 dB", "60 dB", 1.0,
       ring_fall_over_the_told_time<Key>},
      {Key, "22 s at the default 500 Hz", "22 s", 0.5, ring_seconds_at_500_hz<Key>},
      {Key, "3 s at step 100's 3750 Hz", "3 s", 0.1, ring_seconds_at_step_100<Key>},
      {Key, "22 s at the default 500 Hz", "500 Hz", 2, ring_hz<Key, -1>},
      {Key, "3 s at step 100's 3750 Hz", "3750 Hz", 10, ring_hz<Key, 100>},
      {Key, "over a minute below 180 Hz", "180 Hz", 5, minute_ring_hz<Key>},
  };
}

const ToldFigures kVLowpass2Figures = long_ring_figures<kVLowpass2>();
const ToldFigures kVHighpass2Figures = long_ring_figures<kVHighpass2>();
const ToldFigures kVBandpass2Figures = long_ring_figures<kVBandpass2>();

}  // namespace
