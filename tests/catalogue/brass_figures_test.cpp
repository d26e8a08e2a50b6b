// The figures brass's note prints, played: the bend's cents, the pitch without correct_pitch and
// the breath noise's level under the note.
#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>
#include <vector>

#include "catalogue/creation.h"
#include "modular/module_record.h"
#include "modular/type_repository.h"
#include "modules/wave_guide/brass.h"
#include "tests/catalogue/told_figures.h"
#include "tests/support/record_rig.h"
#include "tests/support/signal.h"

namespace {

constexpr int kRates[] = {44100, 48000, 96000};
constexpr int kNoiseGainId = 33;

// A key held for a second at velocity 0.8, input 7 (the bend) held at `bend`, at a rate, with
// the breath noise's gain and correct_pitch: output 1 from 0.3 to 0.9 s, the note sustained.
std::vector<float> held_note(int rate, int key, float bend = 0, float noiseGain = 1,
                             bool corrected = false) {
  std::string error;
  RecordRig rig(create_registered_module(script_repository(), "brass",
                                         (std::to_string(rate) + " 1024 horn").c_str(), error));
  rig.setPhysical(kNoiseGainId, noiseGain);
  rig.setPhysical(kBrassCorrectPitchId, corrected ? 1.0f : 0.0f);
  const float inputs[7] = {(key - 60) / 12.0f, 0.8f, 1, 0, 0, 0, bend};
  rig.render(rate, 256, [&](int, int count) {
    for (int slot = 0; slot < 7; ++slot)
      std::fill(rig.input(slot + 1), rig.input(slot + 1) + count, inputs[slot]);
  });
  return excerpt(rig.track(1), rate, 0.3, 0.9);
}

// Cents from the key's tempered pitch of the strongest peak within 150 cents of it.
double cents_off(const std::vector<float>& note, int rate, int key) {
  return cents_of_strongest_peak_near(note, rate, 261.62 * std::pow(2.0, (key - 60) / 12.0), 150);
}

// MIDI 60 bent by 0.1 up and down at every rate: the cents it moves per 0.1 of bend.
std::vector<double> bend_cents_per_tenth() {
  std::vector<double> cents;
  for (int rate : kRates) {
    const double unbent = cents_off(held_note(rate, 60), rate, 60);
    for (float bend : {-0.1f, 0.1f})
      cents.push_back((cents_off(held_note(rate, 60, bend), rate, 60) - unbent) * 0.1 / bend);
  }
  return cents;
}

// The bend (input 7) past which a key's pitch moves no further at 44.1 kHz, found by halving from
// 0 to 1 against the pitch a bend of 1 gives, over the key's frequency: the bound the sum is held
// to, as a share of it, on two keys whose bound lies under 1.
std::vector<double> bend_bound_per_hz() {
  std::vector<double> shares;
  for (const int key : {48, 60}) {
    const double hz = 261.62 * std::pow(2.0, (key - 60) / 12.0);
    const auto cents = [&](double bend) {
      return cents_of_strongest_peak_near(held_note(44100, key, static_cast<float>(bend)), 44100,
                                          hz, 600);
    };
    const double top = cents(1);
    double lo = 0, hi = 1;
    for (int step = 0; step < 10; ++step) {
      const double mid = (lo + hi) / 2;
      (std::fabs(cents(mid) - top) < 0.5 ? hi : lo) = mid;
    }
    shares.push_back(hi / hz);
  }
  return shares;
}

// Every key without correct_pitch (its default) at the rates: how many cents flat it plays.
template <int... Rates>
std::vector<double> cents_flat() {
  std::vector<double> flat;
  for (int rate : {Rates...})
    for (int key = 36; key <= 84; ++key)
      flat.push_back(-cents_off(held_note(rate, key), rate, key));
  return flat;
}

// Every key with correct_pitch on at every rate: how far off its tempered pitch it plays,
// in percent of its frequency.
std::vector<double> corrected_percent_off() {
  std::vector<double> off;
  for (int rate : kRates)
    for (int key = 36; key <= 84; ++key) {
      const double cents = cents_off(held_note(rate, key, 0, 1, true), rate, key);
      off.push_back(100 * std::fabs(std::pow(2.0, cents / 1200) - 1));
    }
  return off;
}

// The power of a signal's spectrum on a uniform grid between two frequencies.
struct Band {
  std::vector<double> frequencies, powers;
};

Band band_of(const std::vector<float>& signal, int rate, double from, double to) {
  Band band;
  for (double f = from; f < to; f += rate / 131072.0) band.frequencies.push_back(f);
  for (double level : response_db(signal, rate, band.frequencies))
    band.powers.push_back(std::pow(10.0, level / 10));
  return band;
}

// Its power between two frequencies, summed over the grid.
double band_power(const std::vector<float>& signal, int rate, double from, double to) {
  const Band band = band_of(signal, rate, from, to);
  return std::accumulate(band.powers.begin(), band.powers.end(), 0.0);
}

// The breath noise is made at 44.1 kHz at every rate, so its band lies below this.
constexpr double kNoiseTop = 22050;

// The keys at a rate: the mean frequency in kHz, weighted by power, of what the breath noise adds
// to the top fifth of 44.1 kHz's spectrum.
template <int Rate, int... Keys>
std::vector<double> noise_band_khz() {
  std::vector<double> centres;
  for (int key : {Keys...}) {
    const double half = kNoiseTop;
    const Band quiet = band_of(held_note(Rate, key, 0, 0), Rate, 0.8 * half, half);
    const Band breathed = band_of(held_note(Rate, key), Rate, 0.8 * half, half);
    double power = 0, moment = 0;
    for (size_t i = 0; i < quiet.powers.size(); ++i) {
      const double added = std::max(0.0, breathed.powers[i] - quiet.powers[i]);
      power += added;
      moment += added * quiet.frequencies[i];
    }
    centres.push_back(moment / power / 1000);
  }
  return centres;
}

// Every sixth key at a rate: how many dB the breath noise (what the noise adds to the upper
// half of 44.1 kHz's spectrum, where its band lies) lies under the note played without it.
template <int Rate>
std::vector<double> noise_under_note_db() {
  std::vector<double> under;
  for (int rate : {Rate})
    for (int key = 36; key <= 84; key += 6) {
      const std::vector<float> quiet = held_note(rate, key, 0, 0), breathed = held_note(rate, key);
      const double half = kNoiseTop;
      const double noise =
          band_power(breathed, rate, half / 2, half) - band_power(quiet, rate, half / 2, half);
      under.push_back(10 * std::log10(band_power(quiet, rate, 0, rate / 2.0) / noise));
    }
  return under;
}

// MIDI 60 at a rate, its gate held for three seconds, sustain_time_auto at a value in ms (its
// default when negative): the
// seconds until its level (RMS over 10 ms) falls 3 dB under its loudest for good.
double released_s(int rate, float sustainMs = -1) {
  std::string error;
  RecordRig rig(create_registered_module(script_repository(), "brass",
                                         (std::to_string(rate) + " 1024 horn").c_str(), error));
  if (sustainMs >= 0) rig.setPhysical(kBrassSustainTimeAutoId, sustainMs);
  const float inputs[7] = {0, 0.8f, 1, 0, 0, 0, 0};
  rig.render(3 * rate, 256, [&](int, int count) {
    for (int slot = 0; slot < 7; ++slot)
      std::fill(rig.input(slot + 1), rig.input(slot + 1) + count, inputs[slot]);
  });
  std::vector<double> levels;
  for (double level : rms_windows(rig.track(1), rate / 100))
    levels.push_back(20 * std::log10(std::max(level, 1e-30)));
  const double loudest = *std::max_element(levels.begin(), levels.end());
  size_t released = levels.size();
  while (released > 0 && levels[released - 1] < loudest - 3) --released;
  return released / 100.0;
}

// The sustain a held note keeps by default before it releases by itself, at every rate: the
// least sustain_time_auto, 0.5 s, and how much later the note releases at the default than at
// the least (the attack and the release's shape are the same in both).
std::vector<double> held_sustain_s() {
  std::vector<double> sustains;
  for (int rate : kRates)
    sustains.push_back(0.5 + released_s(rate) - released_s(rate, 500));
  return sustains;
}

const ToldFigures kBrassFigures{
    {"brass", "`sustain_time_auto` (1 s) of sustain", "1 s", 0.03, held_sustain_s},
    {"brass", "about 60 to 80 cents per 0.1 at C3, MIDI 60", "60 to 80 cents", 0,
     bend_cents_per_tenth},
    {"brass", "to within 0.5 % from 0.3 to 0.9 s", "within 0.5 %", 0, corrected_percent_off},
    {"brass", "the sum is held within 0.0019 times the note's frequency", "0.0019 times", 0.00003,
     bend_bound_per_hz},
    {"brass", "without it notes play 15 to 80 cents flat at 44.1, 48 and 96 kHz", "15 to 80 cents",
     0, cents_flat<44100, 48000, 96000>},
    {"brass", "its power is 4 to 17 dB below the note's at 44.1 kHz", "4 to 17 dB", 0.5,
     noise_under_note_db<44100>},
    {"brass", "13 to 23 dB at 48 kHz", "13 to 23 dB", 0.5, noise_under_note_db<48000>},
    {"brass", "7 to 22 dB at 96 kHz", "7 to 22 dB", 0.5, noise_under_note_db<96000>},
    {"brass", "made at 44.1 kHz at every rate, a band just below its half (about 21.4 kHz from "
              "MIDI 36 to 60", "21.4", 0.3, noise_band_khz<44100, 36, 60>},
    {"brass", "about 21.4 kHz from MIDI 36 to 60", "21.4", 0.3, noise_band_khz<48000, 36, 60>},
    {"brass", "about 21.4 kHz from MIDI 36 to 60", "21.4", 0.3, noise_band_khz<96000, 36, 60>},
    {"brass", "to 20 kHz at MIDI 84", "20", 0.3, noise_band_khz<44100, 84>},
    {"brass", "to 20 kHz at MIDI 84", "20", 0.3, noise_band_khz<48000, 84>},
    {"brass", "to 20 kHz at MIDI 84", "20", 0.3, noise_band_khz<96000, 84>},
};

}  // namespace
