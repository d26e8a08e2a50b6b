// The figures the struck bodies' notes print, played: the string's stretched partials and the
// range its Inharmonicity takes, the bowed string's rise under a steady bow, the beam's modes and
// the fork's resonance under the plucked example's plectrum, and how long the mv and zub
// resonators ring and how mv_resonator's amp_freq tilts it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "catalogue/creation.h"
#include "modular/module_record.h"
#include "modular/type_repository.h"
#include "modules/modal/stiff_mallet.h"
#include "tests/catalogue/told_figures.h"
#include "tests/support/creation_text.h"
#include "tests/support/record_rig.h"
#include "tests/support/signal.h"
#include "tests/support/told_figures.h"

namespace {

constexpr int kRate = 44100;
constexpr double kMiddleC = 261.62;

double key_pitch(int key) { return kMiddleC * std::pow(2.0, (key - 60) / 12.0); }

// The numbers of a phrase the rows and their measurements share, so a condition the phrase
// gives (a value, a type, a ratio) is the one played.
double told(const char* phrase, size_t index) { return told_numbers(phrase).at(index); }

// The type's creation text with its Inharmonicity set, held to the field's range as a
// script's `g.add` holds it.
std::string held_inharmonicity_text(const char* type, double inharmonicity) {
  const ZUBModuleTypeUse& entry = *script_repository().findModuleType(type);
  // The fields a script gives, between the opening the synth fills and the instance name.
  std::istringstream text_words(creation_text_with(type, "Inharmonicity", inharmonicity));
  std::vector<std::string> words;
  for (std::string word; text_words >> word;) words.push_back(word);
  std::string fields, held;
  for (size_t n = 2; n + 1 < words.size(); ++n) fields += words[n] + " ";
  return creation_text(creation_opening(entry), kRate, 1024,
                       creation_fields_held(entry, fields.c_str(), held).c_str(), "s");
}

// A string of the type at an Inharmonicity, struck by a short pulse or under a steady bow, and
// what it plays from a quarter of a second on (a second on, bowed).
std::vector<SpectralPeak> string_peaks(const char* type, double inharmonicity) {
  const std::string text = held_inharmonicity_text(type, inharmonicity);
  std::string error;
  RecordRig rig(create_registered_module(script_repository(), type, text.c_str(), error));
  const bool bowed = std::string(type) == "bowed_string";
  // The bow the note names: Force, Velocity, Amp and Decay in MIDI steps.
  if (bowed)
    for (const auto& [id, step] : {std::pair{7, 127}, {8, 22}, {1, 107}, {3, 73}})
      rig.setFloat(id, static_cast<float>(step));
  const int from = bowed ? kRate : kRate / 4, frames = from + kRate / 2;
  rig.render(frames, 1024, [&](int offset, int count) {
    for (int i = 0; i < count; ++i) {
      rig.input(1)[i] = bowed ? 0.5f : 1.0f;
      rig.input(2)[i] = bowed || offset + i < 20 ? (bowed ? 0.5f : 1.0f) : 0.0f;
      rig.input(3)[i] = 0;
    }
  });
  const std::vector<float> late(rig.track(1).begin() + from, rig.track(1).end());
  return spectral_peaks(late, kRate, 12, -60);
}

// The frequency of the strongest peak within `span` cents of `near`, or 0.
double strongest_hz(const std::vector<SpectralPeak>& peaks, double near, double span) {
  const SpectralPeak* strongest = nullptr;
  for (const SpectralPeak& p : peaks)
    if (std::fabs(cents_between(p.frequency, near)) < span &&
        (!strongest || p.level > strongest->level))
      strongest = &p;
  return strongest ? strongest->frequency : 0;
}

// Cents from `harmonic` of the strongest peak within `span` cents of `near`.
double strongest_cents(const std::vector<SpectralPeak>& peaks, double near, double span,
                       double harmonic) {
  const double hz = strongest_hz(peaks, near, span);
  return hz ? cents_between(hz, harmonic) : 1e9;
}

// Cents from n times middle C of partial n as a string of inharmonicity B stretches it
// (n (1 + (n - 1)^2 B^2) times the pitch), the strongest peak within a semitone of there.
double partial_cents(const std::vector<SpectralPeak>& peaks, double inharmonicity, int n) {
  const double b = (n - 1) * inharmonicity;
  return strongest_cents(peaks, n * kMiddleC * (1 + b * b), 100, n * kMiddleC);
}

constexpr char kStretch[] =
    "at 0.1 the second partial lies 17 cents sharp and the third 68 cents sharp, while the "
    "lowest stays at the pitch";

// Partial N of a struck string at the phrase's inharmonicity, in cents from N times the
// pitch; the lowest stays at the pitch.
template <int N>
std::vector<double> stretched_cents() {
  const double inharmonicity = told(kStretch, 0);
  const std::vector<SpectralPeak> peaks = string_peaks("string", inharmonicity);
  EXPECT_NEAR(partial_cents(peaks, inharmonicity, 1), 0, 0.5);
  return {partial_cents(peaks, inharmonicity, N)};
}

constexpr char kTakes[] = "takes 0 to 0.1, not the 0 to 1 its help names";

// The inharmonicity a struck string plays at field values across the help's range: B from how
// far its third partial lies above three times the pitch (1 + 4 B^2), the strongest peak within
// three semitones above there.
std::vector<double> played_inharmonicity() {
  std::vector<double> played;
  for (const double field : {0.05, 0.1, 0.5, told(kTakes, 3)}) {
    const double cents =
        strongest_cents(string_peaks("string", field), 3 * kMiddleC * std::pow(2.0, 1.5 / 12),
                        150, 3 * kMiddleC);
    played.push_back(std::sqrt((std::pow(2.0, cents / 1200) - 1) / 4));
  }
  return played;
}

constexpr char kBowedRise05[] = "14 cents at 0.05";
constexpr char kBowedRise10[] = "19 cents at 0.1 above the same note at 0";

// Cents the bowed string's note lies above the same note at inharmonicity 0, at the phrase's
// inharmonicity; its second and third partials stay where the first's multiples lie.
template <const char* Phrase>
std::vector<double> bowed_rise() {
  const double at0 = partial_cents(string_peaks("bowed_string", 0), 0, 1);
  const std::vector<SpectralPeak> bowed = string_peaks("bowed_string", told(Phrase, 1));
  const double first = partial_cents(bowed, 0, 1);
  for (int n : {2, 3}) {
    const double harmonic = n * kMiddleC * std::pow(2.0, first / 1200);
    EXPECT_NEAR(strongest_cents(bowed, harmonic, 40, harmonic), 0, 1.0) << n;
  }
  return {first - at0};
}

// The level in dB of a signal's component at a frequency: a Blackman-Harris windowed DFT at
// that frequency alone, whose side lobes lie far enough down for a partial 120 dB under another.
double level_at(const std::vector<float>& signal, double rate, double frequency) {
  constexpr double a[] = {0.35875, 0.48829, 0.14128, 0.01168};
  const size_t n = signal.size();
  std::complex<double> sum = 0;
  for (size_t i = 0; i < n; ++i) {
    const double x = 2 * M_PI * i / (n - 1);
    const double w = a[0] - a[1] * std::cos(x) + a[2] * std::cos(2 * x) - a[3] * std::cos(3 * x);
    sum += w * signal[i] * std::polar(1.0, -2 * M_PI * frequency * i / rate);
  }
  return 20 * std::log10(std::abs(sum) + 1e-300);
}

// The plucked example's plectrum ('500 0.1') on a key held from the first frame: its force.
std::vector<float> plectrum_force(int frames) {
  std::string error;
  RecordRig pick(
      create_registered_module(script_repository(), "plectre", "44100 1024 500 0.1 pick", error));
  pick.render(frames, 1024, [&](int, int count) { std::fill_n(pick.input(1), count, 1.0f); });
  return pick.track(1);
}

// A body of the type at its default creation text, damper open, plucked by the plectrum on a
// key: what it plays.
std::vector<float> plucked(const char* type, int key, int frames) {
  const std::vector<float> force = plectrum_force(frames);
  const std::string text = default_creation_text(*script_repository().findModuleType(type), "b");
  std::string error;
  RecordRig body(create_registered_module(script_repository(), type, text.c_str(), error));
  body.render(frames, 1024, [&](int offset, int count) {
    for (int i = 0; i < count; ++i) {
      body.input(1)[i] = 1.0f;
      body.input(2)[i] = force[offset + i];
      body.input(3)[i] = (key - 60) / 12.0f;
    }
  });
  return body.track(1);
}

constexpr char kBeamLow[] =
    "MIDI 36 to 70 (35 of the keys 36 to 96) sound their lowest mode 25 to 40 dB under the "
    "partial at 5.40 times it (2.76 times on MIDI 58 to 68) in the first third of a second";

// dB the beam's lowest mode lies under its partial at 5.40 times it (2.76 on MIDI 58 to 68) in
// the first third of a second, each key of the phrase's range.
std::vector<double> beam_lowest_under() {
  std::vector<double> under;
  for (int key = static_cast<int>(told(kBeamLow, 0)); key <= told(kBeamLow, 1); ++key) {
    const std::vector<float> sound = plucked("beam", key, kRate / 3);
    const bool middle = key >= told(kBeamLow, 9) && key <= told(kBeamLow, 10);
    const double ratio = told(kBeamLow, middle ? 8 : 7), pitch = key_pitch(key);
    const std::vector<SpectralPeak> peaks = spectral_peaks(sound, kRate, 40, -80);
    const SpectralPeak* lowest = nearest_peak(peaks, pitch);
    const SpectralPeak* partial = nearest_peak(peaks, ratio * pitch);
    under.push_back(lowest && partial ? partial->level - lowest->level : 1e9);
  }
  return under;
}

constexpr char kForkRing[] =
    "it rings at 367.3 Hz times 2 to the power of noise_pitch (0 by default) in every note";

constexpr char kForkUnder[] =
    "struck by the plucked example's plectrum the key's own pitch lies 27 to 90 dB under it on "
    "MIDI 72 to 87 and more than 95 dB on the keys above";

// Where a key is heard, as the catalogue's tuning sweep hears it: from 0.4 s to 1 s, or from
// 0.05 s to 0.35 s when the note has fallen 20 dB by then.
std::vector<float> heard_window(const std::vector<float>& note) {
  const std::vector<float> late = excerpt(note, kRate, 0.4, 1.0);
  const std::vector<float> early = excerpt(note, kRate, 0.05, 0.35);
  const auto level = [](const std::vector<float>& x) {
    return rms(x, 0, static_cast<int>(x.size()));
  };
  return level(late) < level(early) / 10 ? early : late;
}

// dB the fork's key pitch lies under its fixed resonance, as the key is heard, on the phrase's
// keys (Above: on the keys above them, to MIDI 96).
template <bool Above>
std::vector<double> fork_pitch_under() {
  const int from = static_cast<int>(told(kForkUnder, Above ? 3 : 2)) + Above;
  const int to = Above ? 96 : static_cast<int>(told(kForkUnder, 3));
  std::vector<double> under;
  for (int key = from; key <= to; ++key) {
    const std::vector<float> heard = heard_window(plucked("fork", key, kRate));
    under.push_back(level_at(heard, kRate, told(kForkRing, 0)) -
                    level_at(heard, kRate, key_pitch(key)));
  }
  return under;
}

// The frequency of the fork's resonance as each key is heard: its strongest peak within a
// semitone of the phrase's frequency, on every key but those whose own pitch lies there too.
std::vector<double> fork_resonance_hz() {
  std::vector<double> heard;
  for (int key = 36; key <= 96; ++key)
    if (std::fabs(cents_between(key_pitch(key), told(kForkRing, 0))) > 100)
      heard.push_back(strongest_hz(
          spectral_peaks(heard_window(plucked("fork", key, kRate)), kRate, 40, -100),
          told(kForkRing, 0), 100));
  return heard;
}

constexpr char kBeamModes[] = "its partials lie at 2.76 and 5.40 times the lowest mode";

// Each partial of the phrase (its number at Index) as a ratio to the lowest mode, on three keys
// whose lowest mode a third of a second resolves: the strongest peaks within a semitone of each.
template <int Index>
std::vector<double> beam_mode_ratio() {
  std::vector<double> ratios;
  for (const int key : {48, 60, 84}) {
    const std::vector<SpectralPeak> peaks =
        spectral_peaks(plucked("beam", key, kRate / 3), kRate, 40, -80);
    const double lowest = strongest_hz(peaks, key_pitch(key), 100);
    ratios.push_back(strongest_hz(peaks, lowest * told(kBeamModes, Index), 100) / lowest);
  }
  return ratios;
}

// mv_resonator struck once (input 6 rises, a short force on input 2) with its damper (input 1)
// held at a level, 1 by default to let it ring, and the settings given on the physical scale:
// its left output.
std::vector<float> mv_struck(std::initializer_list<std::pair<int, float>> settings, int frames,
                             float damper = 1.0f) {
  std::string error;
  RecordRig rig(create_registered_module(script_repository(), "mv_resonator",
                                         "44100 1024 0 mv", error));
  for (const auto& [id, value] : settings) rig.setPhysical(id, value);
  rig.render(frames, 1024, [&](int offset, int count) {
    for (int i = 0; i < count; ++i) {
      const int frame = offset + i;
      rig.input(1)[i] = damper;
      rig.input(2)[i] = frame >= 64 && frame < 84 ? 1.0f : 0.0f;
      rig.input(6)[i] = frame >= 64 ? 1.0f : 0.0f;
    }
  });
  return rig.track(1);
}

// The level of partial n of middle C, from the strongest peak within a semitone of it.
double partial_level(const std::vector<float>& sound, int n) {
  const std::vector<float> window(sound.begin() + 2205, sound.begin() + 2205 + 16384);
  double level = -1e9;
  for (const SpectralPeak& p : spectral_peaks(window, kRate, 12, -80))
    if (std::fabs(cents_between(p.frequency, n * kMiddleC)) < 100) level = std::max(level, p.level);
  return level;
}

// A T60 fitted over its sound's first 30 dB of fall, as dB fallen in `ratio` times the decay
// set: 60 where the sound falls 60 dB in that time.
double fallen_db(double t60, double ratio, double decay) { return 60 * ratio * decay / t60; }

constexpr char kMvRing[] = "its modes fall 60 dB in about 0.82 times decay seconds";

// dB mv_resonator's sound falls in the phrase's ratio times decay, at three decays.
std::vector<double> mv_fallen_db() {
  std::vector<double> fallen;
  for (const float decay : {0.5f, 1.0f, 4.0f})
    fallen.push_back(fallen_db(decay_time_t60(mv_struck({{20, decay}}, kRate * 12), kRate),
                               told(kMvRing, 1), decay));
  return fallen;
}

// mv_resonator's T60 over its decay, at three decays.
std::vector<double> mv_t60_per_decay() {
  std::vector<double> ratios;
  for (const float decay : {0.5f, 1.0f, 4.0f})
    ratios.push_back(decay_time_t60(mv_struck({{20, decay}}, kRate * 12), kRate) / decay);
  return ratios;
}

constexpr char kMvDecayRange[] = "lets it ring for decay (0.05 to 35 s";

// mv_resonator's decay set past an end of its range: the decay it rings for, as a decay inside
// the range near the end (a quarter over the least, half the most) times the ratio of their
// T60s (the modes' ratio to decay drifts on the shortest decays): the end, where it holds.
template <bool Top>
std::vector<double> mv_decay_end_s() {
  const float inside = told(kMvDecayRange, Top ? 1 : 0) * (Top ? 0.5f : 1.25f);
  const float past = Top ? 1000.0f : 0.001f;
  const int frames = Top ? kRate * 16 : kRate / 2;
  return {inside * decay_time_t60(mv_struck({{20, past}}, frames), kRate) /
          decay_time_t60(mv_struck({{20, inside}}, frames), kRate)};
}

constexpr char kMvMuted[] =
    "below it shortens the decay to 0.05 + (decay - 0.05) * decay_muted seconds";

// Struck with its damper down at three decays and decay_muted values: the decay its T60 gives
// (through the ratio of the ringing modes' figure) less (decay - 0.05) times decay_muted.
std::vector<double> mv_muted_decay_floor() {
  std::vector<double> floors;
  for (const auto& [decay, muted] : {std::pair{2.0f, 0.5f}, {4.0f, 0.25f}, {1.0f, 0.0f}}) {
    const double t60 = decay_time_t60(mv_struck({{20, decay}, {23, muted}}, kRate * 4, 0), kRate);
    floors.push_back(t60 / told(kMvRing, 1) - (decay - told(kMvMuted, 1)) * muted);
  }
  return floors;
}

// dB the fundamental falls against the third partial from amp_freq 0 to 1.
std::vector<double> mv_tilt_db() {
  const std::vector<float> flat = mv_struck({{11, 0.0f}}, kRate);
  const std::vector<float> tilted = mv_struck({{11, 1.0f}}, kRate);
  return {(partial_level(flat, 1) - partial_level(flat, 3)) -
          (partial_level(tilted, 1) - partial_level(tilted, 3))};
}

// dB louder the note is at amp_freq -1 than at 0.
std::vector<double> mv_louder_db() {
  const auto level_db = [](const std::vector<float>& sound) {
    return 20 * std::log10(rms(sound, 2205, 2205 + 16384));
  };
  return {level_db(mv_struck({{11, -1.0f}}, kRate)) - level_db(mv_struck({{11, 0.0f}}, kRate))};
}

// zub_resonator's body a of a type, struck once with its damper up: the T60 of its sound.
double zub_t60(int type, float decay) {
  std::string error;
  const std::string text =
      default_creation_text(*script_repository().findModuleType("zub_resonator"), "zub");
  RecordRig rig(
      create_registered_module(script_repository(), "zub_resonator", text.c_str(), error));
  rig.setPhysical(20, decay);
  rig.setPhysical(60, static_cast<float>(type));
  rig.render(kRate * 12, 1024, [&](int offset, int count) {
    for (int i = 0; i < count; ++i) {
      const int frame = offset + i;
      for (int n = 1; n <= rig.record()->input_count; ++n) rig.input(n)[i] = 0;
      rig.input(1)[i] = frame >= 64 ? 1.0f : 0.0f;
      rig.input(2)[i] = frame >= 64 && frame < 84 ? 1.0f : 0.0f;
      rig.input(5)[i] = 1.0f;
    }
  });
  return decay_time_t60(rig.track(1), kRate);
}

constexpr float kZubDecays[] = {0.5f, 1.0f, 4.0f};

constexpr char kZubString[] = "falls 60 dB in about 0.93 times decay_a as a string (type_a 50)";

// dB the zub string falls in the phrase's ratio times decay_a, at three decays.
std::vector<double> zub_string_fallen_db() {
  std::vector<double> fallen;
  for (const float decay : kZubDecays)
    fallen.push_back(fallen_db(zub_t60(static_cast<int>(told(kZubString, 2)), decay),
                               told(kZubString, 1), decay));
  return fallen;
}

constexpr char kZubBeam[] = "0.96 as a beam (51)";
constexpr char kZubBar[] = "0.99 as a bar (52)";
constexpr char kZubCircle[] = "0.94 as a circular membrane (53)";
constexpr char kZubMembrane[] = "0.83 as a membrane (54)";
constexpr char kZubPlate[] = "0.89 as a plate (55)";

// The zub string's T60 over decay_a, at three decays.
std::vector<double> zub_string_per_decay() {
  std::vector<double> ratios;
  for (const float decay : kZubDecays)
    ratios.push_back(zub_t60(static_cast<int>(told(kZubString, 2)), decay) / decay);
  return ratios;
}

// The T60 of the zub body of the phrase's type, over decay_a, at three decays.
template <const char* Phrase>
std::vector<double> zub_ratio() {
  std::vector<double> ratios;
  for (const float decay : kZubDecays)
    ratios.push_back(zub_t60(static_cast<int>(told(Phrase, 1)), decay) / decay);
  return ratios;
}

constexpr char kZubCorner[] =
    "stiffness (set 2 to 5000, though under 10 it strikes as 10: the pulse's -3 dB corner lies at "
    "about 0.66 times it, 6.7 to 3300 Hz)";

// zub_mallet struck once at 44.1 kHz, its noise mixed out, at a stiffness: its pulse's
// response in dB at each of the frequencies, against its level at 0.1 Hz (the first).
std::vector<double> zub_pulse_db(float stiffness, const std::vector<double>& frequencies) {
  std::string error;
  RecordRig rig(create_registered_module(script_repository(), "zub_mallet", "44100 1024", error));
  rig.setPhysical(kMalletNoiseAmountId, -4);
  rig.setPhysical(kMalletStiffnessId, stiffness);
  rig.render(2 * kRate, 1024, [&](int, int count) {
    for (int i = 0; i < count; ++i) rig.input(1)[i] = 1;
    for (int k = 2; k <= rig.record()->input_count; ++k)
      std::fill(rig.input(k), rig.input(k) + count, 0.0f);
  });
  std::vector<double> levels = response_db(rig.track(1), kRate, frequencies);
  const double base = levels[0];
  for (double& level : levels) level -= base;
  return levels;
}

// The pulse's -3 dB corner at a stiffness, in Hz.
double zub_pulse_corner(float stiffness) {
  std::vector<double> frequencies{0.1};
  while (frequencies.back() < 20000) frequencies.push_back(frequencies.back() * 1.002);
  const std::vector<double> levels = zub_pulse_db(stiffness, frequencies);
  size_t k = 0;
  while (k < levels.size() && levels[k] > -3) ++k;
  return k < levels.size() ? frequencies[k] : 0;
}

// The corner with the stiffness at an end of the range the phrase sets.
template <int Index>
std::vector<double> zub_pulse_corner_hz() {
  return {zub_pulse_corner(static_cast<float>(told(kZubCorner, Index)))};
}

// The corner over the stiffness, and the pulse's level at the phrase's ratio times the
// stiffness, across the range.
constexpr float kZubStiffnesses[] = {20, 200, 2000};
std::vector<double> zub_corner_per_stiffness() {
  std::vector<double> ratios;
  for (const float stiffness : kZubStiffnesses)
    ratios.push_back(zub_pulse_corner(stiffness) / stiffness);
  return ratios;
}
std::vector<double> zub_level_at_corner_db() {
  std::vector<double> levels;
  for (const float stiffness : kZubStiffnesses)
    levels.push_back(zub_pulse_db(stiffness, {0.1, told(kZubCorner, 5) * stiffness})[1]);
  return levels;
}

// bowed_plate as made at 44.1 kHz, bowed steadily (Force and Velocity at 64, inputs 1 and 2 at
// 1, the pitch at 0 V), its Amp message at a step: the level of its last half second, in dB.
double bowed_plate_level_db(int amp) {
  constexpr int kAmpId = 1, kForceId = 7, kVelocityId = 8;
  RecordRig rig(made("bowed_plate"));
  rig.setInt(kAmpId, amp);
  rig.setInt(kForceId, 64);
  rig.setInt(kVelocityId, 64);
  rig.render(kRate, 1024, [&](int, int count) {
    for (int k = 1; k <= 3; ++k) std::fill_n(rig.input(k), count, k < 3 ? 1.0f : 0.0f);
  });
  return 20 * std::log10(rms(rig.track(1), kRate / 2, kRate));
}

std::vector<double> bowed_amp_rise_db() {
  return {bowed_plate_level_db(90) - bowed_plate_level_db(45)};
}

const ToldFigures kStruckFigures{
    {"bowed_plate", "45 to 90 is +12 dB", "+12 dB", 0.1, bowed_amp_rise_db},
    {"string", kStretch, "17 cents", 0.5, stretched_cents<2>},
    {"string", kStretch, "68 cents", 0.5, stretched_cents<3>},
    {"string", kTakes, "0 to 0.1", 0.002, played_inharmonicity},
    {"bowed_string", kBowedRise05, "14 cents", 0.6, bowed_rise<kBowedRise05>},
    {"bowed_string", kBowedRise10, "19 cents", 0.6, bowed_rise<kBowedRise10>},
    {"beam", kBeamLow, "25 to 40 dB", 0.5, beam_lowest_under},
    {"beam", kBeamModes, "2.76", 0.005, beam_mode_ratio<0>},
    {"beam", kBeamModes, "5.40 times", 0.005, beam_mode_ratio<1>},
    {"beam", kBeamLow, "5.40 times", 0.005, beam_mode_ratio<1>},
    {"beam", kBeamLow, "2.76 times", 0.005, beam_mode_ratio<0>},
    {"fork", kForkRing, "367.3 Hz", 0.05, fork_resonance_hz},
    {"fork", kForkUnder, "27 to 90 dB", 0.5, fork_pitch_under<false>},
    {"fork", kForkUnder, "more than 95 dB", 0, fork_pitch_under<true>},
    {"mv_resonator", kMvRing, "60 dB", 1.5, mv_fallen_db},
    {"mv_resonator", kMvRing, "0.82 times", 0.02, mv_t60_per_decay},
    {"zub_mallet", kZubCorner, "6.7", 0.1, zub_pulse_corner_hz<0>},
    {"zub_mallet", kZubCorner, "3300 Hz", 10, zub_pulse_corner_hz<1>},
    {"zub_mallet", kZubCorner, "0.66 times", 0.03, zub_corner_per_stiffness},
    {"zub_mallet", kZubCorner, "-3 dB", 0.2, zub_level_at_corner_db},
    {"mv_resonator", kMvDecayRange, "0.05", 0.001, mv_decay_end_s<false>},
    {"mv_resonator", kMvDecayRange, "35 s", 0.5, mv_decay_end_s<true>},
    {"mv_resonator", "from 0 to 1 the fundamental falls 9.5 dB against the third partial",
     "9.5 dB", 0.3, mv_tilt_db},
    {"mv_resonator", "at -1 the note is about 10 dB louder than at 0", "10 dB", 1.0,
     mv_louder_db},
    {"mv_resonator", kMvMuted, "0.05", 0.01, mv_muted_decay_floor},
    {"zub_resonator", kZubString, "60 dB", 1.0, zub_string_fallen_db},
    {"zub_resonator", kZubString, "0.93 times", 0.016, zub_string_per_decay},
    {"zub_resonator", kZubBeam, "0.96", 0.015, zub_ratio<kZubBeam>},
    {"zub_resonator", kZubBar, "0.99", 0.015, zub_ratio<kZubBar>},
    {"zub_resonator", kZubCircle, "0.94", 0.015, zub_ratio<kZubCircle>},
    {"zub_resonator", kZubMembrane, "0.83", 0.015, zub_ratio<kZubMembrane>},
    {"zub_resonator", kZubPlate, "0.89", 0.015, zub_ratio<kZubPlate>},
};

}  // namespace
