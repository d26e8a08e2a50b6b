// The figures the effects' and gain stages' notes print, played.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "catalogue/creation.h"
#include "modular/module_record.h"
#include "modular/type_repository.h"
#include "modules/analog/dynamics/compressor.h"
#include "modules/analog/dynamics/distortion.h"
#include "modules/analog/equalisers/big_eq.h"
#include "modules/analog/modulation/wahs.h"
#include "modules/classes/dist_waveshaper_with_tone.h"
#include "modules/classes/equalisers.h"
#include "modules/classes/gain_mixers.h"
#include "modules/classes/volume_modules.h"
#include "modules/strumming/tone_modules.h"
#include "tests/catalogue/told_figures.h"
#include "tests/support/creation_text.h"
#include "tests/support/record_rig.h"
#include "tests/support/signal.h"

namespace {

constexpr int kRate = 44100;

// Gains in dB as factors.
std::vector<double> factors(std::vector<double> gains_db) {
  for (double& gain : gains_db) gain = std::pow(10.0, gain / 20);
  return gains_db;
}

// A type made from its default text, a parameter set to each of its steps in turn, then a tone
// through it (the settings before the step's come first).
template <class Settings>
std::vector<double> gain_db_at_steps(const char* key, int id, std::initializer_list<int> steps,
                                     Settings settings, double hz, double amplitude,
                                     int channels = 1) {
  std::vector<double> gains;
  for (int step : steps) {
    RecordRig rig(made(key));
    settings(rig);
    rig.setInt(id, step);
    for (double gain : tone_gain_db(rig, hz, amplitude, channels, channels)) gains.push_back(gain);
  }
  return gains;
}

void as_made(RecordRig&) {}

// One value of a measurement's list: a range's end, where one measurement gives both.
template <std::vector<double> (*Measure)(), int Index>
std::vector<double> one_of() {
  return {Measure()[Index]};
}

// A module's response to a click of a height once its glides have settled: a second of it, over
// the height.
std::vector<float> impulse_response(RecordRig& rig, double height) {
  const int settle = kRate / 5;
  rig.render(settle + kRate, 1024, [&](int offset, int count) {
    for (int i = 0; i < count; ++i)
      rig.input(1)[i] = offset + i == settle ? static_cast<float>(height) : 0.0f;
  });
  std::vector<float> response(rig.track(1).begin() + settle, rig.track(1).end());
  for (float& v : response) v = static_cast<float>(v / height);
  return response;
}

// A response in dB from one spectrum, on a grid a thousandth of an octave apart from 1 Hz to
// just under half the rate.
struct Response {
  std::vector<double> hz, db;
};

constexpr double kGridStep = 0.001;  // octaves

Response response_of(const std::vector<float>& impulse) {
  Response r;
  for (double f = 1; f < kRate / 2 - 1; f *= std::pow(2.0, kGridStep)) r.hz.push_back(f);
  r.db = response_db(impulse, kRate, r.hz);
  return r;
}

// One response against another (or, with a sign of +1, both together), in dB.
Response combined(const Response& a, const Response& b, double sign) {
  Response r = a;
  for (size_t i = 0; i < r.db.size(); ++i) r.db[i] += sign * b.db[i];
  return r;
}

size_t grid_index(const Response& r, double hz) {
  return std::min(static_cast<size_t>(std::max(std::log2(hz) / kGridStep, 0.0)), r.hz.size() - 2);
}

double level_at(const Response& r, double hz) {
  const size_t i = grid_index(r, hz);
  const double t = (std::log2(hz) - std::log2(r.hz[i])) / kGridStep;
  return r.db[i] + t * (r.db[i + 1] - r.db[i]);
}

// Where the response first crosses a level in dB between two frequencies, between grid points
// on a scale of octaves.
double crossing_hz(const Response& r, double low, double high, double level) {
  for (size_t i = grid_index(r, low); i + 1 <= grid_index(r, high); ++i) {
    const double a = r.db[i] - level, b = r.db[i + 1] - level;
    if ((a <= 0) != (b <= 0)) return r.hz[i] * std::pow(2.0, kGridStep * a / (a - b));
  }
  return 0;
}

// The frequency the response peaks at between two frequencies: the highest grid point and a
// parabola through it and its neighbours.
double peak_hz(const Response& r, double low, double high) {
  const auto begin = r.db.begin() + grid_index(r, low), end = r.db.begin() + grid_index(r, high);
  const size_t top = std::max_element(begin, end) - r.db.begin();
  const double bend = r.db[top - 1] - 2 * r.db[top] + r.db[top + 1];
  return r.hz[top] * std::pow(2.0, kGridStep * 0.5 * (r.db[top - 1] - r.db[top + 1]) / bend);
}

// ---- the distortion: drive's own gain, against the type's own drive, 1, with the flat voicing
// of type 6 (the oversampling filters add a little of their own) and a tone small enough to stay
// on the curve's straight middle at the highest drive.

void flat_voicing(RecordRig& rig) { rig.setPhysical(kDistortionTypeId, 6); }

// A parameter's own gain at its steps: a tone's level against the same at the parameter's
// default (after the settings).
template <class Settings>
std::vector<double> own_gain_db(const char* key, int id, std::initializer_list<int> steps,
                                Settings settings, double amplitude) {
  RecordRig as_default(made(key));
  settings(as_default);
  const double reference = tone_gain_db(as_default, 1000, amplitude)[0];
  std::vector<double> gains = gain_db_at_steps(key, id, steps, settings, 1000, amplitude);
  for (double& gain : gains) gain -= reference;
  return gains;
}

template <const char* Key, int... Steps>
std::vector<double> drive_db() {
  return own_gain_db(Key, kDistortionDriveId, {Steps...}, flat_voicing, 1e-4);
}

// The level's factor, as made.
template <int... Steps>
std::vector<double> distortion_level() {
  return factors(own_gain_db("distortion", kDistortionLevelId, {Steps...}, as_made, 1e-3));
}

constexpr char kDistortion[] = "distortion";
constexpr char kCorvelloDistortion[] = "corvello_distortion";

// How long a parameter set to 0 (on_off switching out, a mix going dry) takes to reach the dry
// input, in ms: a tone, the step sent between blocks after the settings, and the samples until
// the output is the input itself.
template <const char* Key, int Id, void (*Settings)(RecordRig&) = as_made, int Input = 1>
std::vector<double> to_dry_ms() {
  RecordRig rig(made(Key));
  Settings(rig);
  const auto tone = [](int i) {
    return static_cast<float>(0.1 * std::sin(2 * M_PI * 1000 * i / kRate));
  };
  int played = 0;  // each render counts its frames from 0
  const auto play = [&](int, int count) {
    for (int i = 0; i < count; ++i) rig.input(Input)[i] = tone(played++);
  };
  rig.render(kRate / 2, 1024, play);
  const int switched = static_cast<int>(rig.track(1).size());
  rig.setInt(Id, 0);
  rig.render(kRate / 2, 1024, play);
  int wet = static_cast<int>(rig.track(1).size());
  while (wet > switched && rig.track(1)[wet - 1] == tone(wet - 1)) --wet;
  return {(wet - switched) * 1000.0 / kRate};
}

// drive's factors.
template <const char* Key, int... Steps>
std::vector<double> drive() {
  return factors(drive_db<Key, Steps...>());
}

// ---- the compressor

// Both gains at their unity step and switched in, no side chain: input 1 times the gains.
void compressor_unity(RecordRig& rig) {
  rig.setInt(kCompressorInGainId, 92);
  rig.setInt(kCompressorOutGainId, 92);
  rig.setInt(kCompressorOnOffId, 0);
}

// In Gain at a step, then Out Gain at it, the other at unity.
template <int Step>
std::vector<double> compressor_gains_db() {
  std::vector<double> gains;
  for (int id : {kCompressorInGainId, kCompressorOutGainId})
    for (double gain : gain_db_at_steps("compressor", id, {Step}, compressor_unity, 1000, 0.01))
      gains.push_back(gain);
  return gains;
}

// The level out of a compressor held at a constant level on both inputs, long after it settled.
double compressed_level(RecordRig& rig, double level) {
  rig.clearTracks();
  rig.render(kRate / 2, 1024, [&](int, int count) {
    std::fill(rig.input(1), rig.input(1) + count, static_cast<float>(level));
    std::fill(rig.input(2), rig.input(2) + count, static_cast<float>(level));
  });
  return rms(rig.track(1), kRate / 4, kRate / 2);
}

// The compressor's output against a held input, as made (switched out: input 1 times Out Gain)
// and switched in with only Out Gain set (input 1 times both).
std::vector<double> compressor_unset_gains() {
  std::vector<double> levels;
  for (bool switched_in : {false, true}) {
    RecordRig rig(made("compressor"));
    if (switched_in) {
      rig.setInt(kCompressorOutGainId, 92);
      rig.setInt(kCompressorOnOffId, 0);
    }
    levels.push_back(compressed_level(rig, 0.5) / 0.5);
  }
  return levels;
}

// The ratio at a Ratio step: how many dB the input rises for each dB the output does, between
// 20 and 40 dB above the lowest Threshold (0.001).
template <int Step>
std::vector<double> compressor_ratio() {
  RecordRig rig(made("compressor"));
  compressor_unity(rig);
  rig.setInt(kCompressorThresholdId, 0);
  rig.setInt(kCompressorRatioId, Step);
  const double quiet = compressed_level(rig, 0.01), loud = compressed_level(rig, 0.1);
  return {20.0 / (20 * std::log10(loud / quiet))};
}

// Where a Threshold step sets in: the level the output's line through two levels above it (at
// the highest Ratio) meets the line of no compression.
template <int... Steps>
std::vector<double> compressor_threshold() {
  std::vector<double> thresholds;
  for (int step : {Steps...}) {
    RecordRig rig(made("compressor"));
    compressor_unity(rig);
    rig.setInt(kCompressorThresholdId, step);
    rig.setInt(kCompressorRatioId, 127);
    const double a = 30, b = 100;
    const double out_a = compressed_level(rig, a), out_b = compressed_level(rig, b);
    // Above the threshold t, out = in (in / t)^(slope - 1).
    const double slope = std::log(out_b / out_a) / std::log(b / a);
    thresholds.push_back(a * std::pow(out_a / a, -1 / (slope - 1)));
  }
  return thresholds;
}

// ---- the equalisers: a band's gain at its own frequency, its range's ends

// zub_big_eq's band 2 alone, a peak at its 1000 Hz.
void big_eq_band_2_alone(RecordRig& rig) {
  rig.setInt(big_eq_on_id(1), 0);
  rig.setInt(big_eq_on_id(6), 0);
  rig.setInt(big_eq_on_id(2), 1);
}

template <int... Steps>
std::vector<double> big_eq_gain_db() {
  return gain_db_at_steps("zub_big_eq", big_eq_gain_id(2), {Steps...}, big_eq_band_2_alone, 1000,
                          0.1);
}

// Where zub_big_eq's band 2, lifted 18 dB, peaks at a frequency step.
template <int... Steps>
std::vector<double> big_eq_peak_hz() {
  std::vector<double> peaks;
  for (int step : {Steps...}) {
    RecordRig rig(made("zub_big_eq"));
    big_eq_band_2_alone(rig);
    rig.setInt(big_eq_gain_id(2), 127);
    rig.setInt(big_eq_freq_id(2), step);
    peaks.push_back(peak_hz(response_of(impulse_response(rig, 1e-3)), 10, 21000));
  }
  return peaks;
}

// eq_band as made: a peak at 1000 Hz.
template <int... Steps>
std::vector<double> eq_band_gain_db() {
  return gain_db_at_steps("eq_band", EqBand::DbGain, {Steps...}, as_made, 1000, 0.1);
}

// eq_band's slope at an order choice, as a high-pass at 4000 Hz and a low-pass at 100 Hz: in
// 6 dB an octave (a pole's), where the response falls from 20 to 40 dB under its passband.
template <int Choice>
std::vector<double> eq_band_slope() {
  std::vector<double> slopes;
  for (const bool high : {true, false}) {
    RecordRig rig(made("eq_band"));
    rig.setPhysical(EqBand::Type, high ? EqBand::Highpass : EqBand::Lowpass);
    rig.setPhysical(EqBand::FreqCoarse, high ? 4000 : 100);
    rig.setPhysical(EqBand::Order, Choice);
    const Response r = response_of(impulse_response(rig, 1e-3));
    const double pass = level_at(r, high ? 15000 : 20);
    const double low = high ? 5 : 100, top = high ? 4000 : 20000;
    const double octaves = std::log2(crossing_hz(r, low, top, pass - 20) /
                                     crossing_hz(r, low, top, pass - 40));
    slopes.push_back(20 / (20 * std::log10(2.0) * std::fabs(octaves)));
  }
  return slopes;
}

// magic_eq's low shelf in full: a constant through it.
template <int... Steps>
std::vector<double> magic_eq_gain_db() {
  return gain_db_at_steps("magic_eq", MagicEq::DbGain, {Steps...}, as_made, 0, 0.1);
}

// magic_eq's shelves at "ordre 1" (order choice 0), at a dbgain.
Response magic_eq_first_order(float db) {
  RecordRig rig(made("magic_eq"));
  rig.setPhysical(MagicEq::Order, 0);
  rig.setPhysical(MagicEq::DbGain, db);
  return response_of(impulse_response(rig, 1e-3));
}

// The low shelf's corner: where its cut (the high shelf only lifts) is half its full cut.
std::vector<double> magic_eq_low_corner_hz() {
  const Response cut = magic_eq_first_order(-12);
  return {crossing_hz(cut, 5, 3000, level_at(cut, 1) / 2)};
}

// The high shelf's corner: where its lift is half its full lift. The low shelf's lift at 12 dB
// and its cut at -12 dB cancel (the one shelf's response is the other's inverse).
std::vector<double> magic_eq_high_corner_hz() {
  const Response high = combined(magic_eq_first_order(12), magic_eq_first_order(-12), 1);
  return {crossing_hz(high, 200, 21000, high.db.back() / 2)};
}

// ---- the gain stages

template <int... Steps>
std::vector<double> ombrel_gain_db() {
  return gain_db_at_steps("ombrel_gain", OmbrelGain::Gain, {Steps...}, as_made, 1000, 0.1);
}

template <int... Steps>
std::vector<double> ombrel_gain() {
  return factors(ombrel_gain_db<Steps...>());
}

std::vector<double> ombrel_default_db() {
  RecordRig rig(made("ombrel_gain"));
  return tone_gain_db(rig, 1000, 0.1);
}

// The gain as a factor on both sides at its steps (kaspin_stereo_amp centred, as made).
template <const char* Key, int Id, int... Steps>
std::vector<double> stereo_gain() {
  return factors(gain_db_at_steps(Key, Id, {Steps...}, as_made, 1000, 0.1, 2));
}

constexpr char kStereoAmp[] = "kaspin_stereo_amp";
constexpr char kStereoVolume[] = "kaspin_stereo_volume";

// The left side's gain at the pan's end to the right.
std::vector<double> stereo_amp_panned_away() {
  return {factors(gain_db_at_steps("kaspin_stereo_amp", KaspinStereoAmp::Pan, {127}, as_made,
                                   1000, 0.1, 2))[0]};
}

// The pan that a pan step (when one is given) and a pan input set, from the two sides: the side
// panned away from keeps 1 - |pan| of the other's gain.
double stereo_amp_pan(int pan_step, float pan_input) {
  RecordRig rig(made("kaspin_stereo_amp"));
  if (pan_step >= 0) rig.setInt(KaspinStereoAmp::Pan, pan_step);
  rig.render(kRate / 10, 1024, [&](int, int count) {
    std::fill(rig.input(1), rig.input(1) + count, 1.0f);
    std::fill(rig.input(2), rig.input(2) + count, 1.0f);
    std::fill(rig.input(3), rig.input(3) + count, pan_input);
  });
  const double left = rig.track(1).back(), right = rig.track(2).back();
  return right > left ? 1 - left / right : right / left - 1;
}

// The pan's steps' ends, and a pan input beyond either end.
std::vector<double> stereo_amp_pan_ends() {
  return {stereo_amp_pan(0, 0), stereo_amp_pan(127, 0)};
}
std::vector<double> stereo_amp_held_pans() {
  return {stereo_amp_pan(-1, -5), stereo_amp_pan(-1, 5)};
}

// Both sides at the gain's top step (kaspin_stereo_amp centred, as made).
std::vector<double> stereo_amp_top_db() {
  return gain_db_at_steps("kaspin_stereo_amp", KaspinStereoAmp::Gain, {127}, as_made, 1000, 0.1,
                          2);
}
std::vector<double> stereo_volume_top_db() {
  return gain_db_at_steps("kaspin_stereo_volume", KaspinStereoVolumeModule::Gain, {127}, as_made,
                          1000, 0.1, 2);
}

// How long a gain takes from the type's default to its top step, in ms, its inputs held at 1.
std::vector<double> glide_to_top_ms(const char* key, int id, int channels) {
  RecordRig rig(made(key));
  return glide_ms(rig, kRate, id, 127, [&](int, int count) {
    for (int k = 1; k <= channels; ++k) std::fill(rig.input(k), rig.input(k) + count, 1.0f);
  });
}

std::vector<double> ombrel_glide_ms() {
  return glide_to_top_ms("ombrel_gain", OmbrelGain::Gain, 1);
}
std::vector<double> stereo_amp_glide_ms() {
  return glide_to_top_ms("kaspin_stereo_amp", KaspinStereoAmp::Gain, 2);
}

// The waveshaper's shape 0, a straight line: pre_gain's top step is the whole gain.
std::vector<double> waveshaper_pre_gain_top_db() {
  return gain_db_at_steps("dist_waveshaper_with_tone", DistWaveshaperModule::PreGain, {127},
                          as_made, 1000, 1e-5);
}

// The waveshaper's gains as factors at their steps, shape 0 (a straight line).
template <int Id, int... Steps>
std::vector<double> waveshaper_gain() {
  return factors(
      gain_db_at_steps("dist_waveshaper_with_tone", Id, {Steps...}, as_made, 1000, 1e-5));
}

// The waveshaper's wet side ten times its input (post_gain's top step), away from the dry one.
void loud_wet(RecordRig& rig) { rig.setInt(DistWaveshaperModule::PostGain, 127); }

constexpr char kWaveshaper[] = "dist_waveshaper_with_tone";

// The waveshaper as made (shape 0, tone flat) at a tone step.
Response waveshaper_response(int tone_step) {
  RecordRig rig(made("dist_waveshaper_with_tone"));
  if (tone_step >= 0) rig.setInt(DistWaveshaperWithToneModule::Tone, tone_step);
  return response_of(impulse_response(rig, 1e-3));
}

// The DC blocker's corner: where the flat waveshaper lies 3 dB under its level at 1 kHz.
std::vector<double> waveshaper_blocker_hz() {
  const Response flat = waveshaper_response(-1);
  return {crossing_hz(flat, 2, 500, level_at(flat, 1000) - 10 * std::log10(2.0))};
}

// A tone step's shelf: the waveshaper's response against its flat one (the DC blocker out).
Response tone_shelf(int step) {
  return combined(waveshaper_response(step), waveshaper_response(-1), -1);
}

// Where the tone's shelf (its lowest step's high shelf, its highest step's low shelf) is half
// its full cut, at the far end of the band.
template <int Step>
std::vector<double> waveshaper_shelf_hz() {
  const Response shelf = tone_shelf(Step);
  const double full = Step == 0 ? shelf.db.back() : level_at(shelf, 2);
  return {crossing_hz(shelf, 20, 21000, full / 2)};
}

// The tone's ends as the factors its shelves cut by: the high shelf's full cut at the lowest
// step, 1 / the low shelf's at the highest.
std::vector<double> waveshaper_tone_ends() {
  return factors({tone_shelf(0).db.back(), -level_at(tone_shelf(127), 2)});
}

// ---- the RMS auto-wah's follower

// The frequency a wah's filter of a filter_selector type peaks at with a held input, at the
// highest resonance (the low-pass's Q; the band-pass and resonators choose their own) and a
// cutoff step when one is given: a click on the held level, less the same run without it, is
// its response alone. The swept wah is held still at depth 0 (its audio on input 3).
double wah_peak_hz(const char* key, int type, double level, int cutoff_step = -1) {
  const bool swept = std::string(key) == "wah";
  std::vector<float> runs[2];
  for (int click = 0; click < 2; ++click) {
    RecordRig rig(made(key));
    rig.setPhysical(swept ? kWahFilterId : kAutoWahFilterId, static_cast<float>(type));
    if (swept) rig.setInt(kWahDepthId, 0);
    if (cutoff_step >= 0) rig.setInt(kAutoWahCutoffId, cutoff_step);
    rig.setInt(kAutoWahResonanceId, 127);
    float* audio = rig.input(swept ? 3 : 1);
    rig.render(kRate * 2, 1024, [&](int offset, int count) {
      for (int i = 0; i < count; ++i)
        audio[i] = static_cast<float>(level + (click && offset + i == kRate ? 1e-3 : 0));
    });
    runs[click] = rig.track(1);
  }
  std::vector<float> response(kRate);
  for (int i = 0; i < kRate; ++i) response[i] = (runs[1][kRate + i] - runs[0][kRate + i]) / 1e-3f;
  return peak_hz(response_of(response), 100, 10000);
}

// The resonator (filter_selector 5) moves in a line by the level it follows.
double resonator_peak_hz(const char* key, double level, int cutoff_step = -1) {
  return wah_peak_hz(key, 5, level, cutoff_step);
}

// The held input that puts the plain auto-wah's resonator (its lowest cutoff, its level the
// rectified input: a held input's own value) where the RMS variant's is with this one, by the
// secant.
double plain_level_ringing_as(double rms_level) {
  constexpr int kLowestCutoff = 0;
  const double wanted = resonator_peak_hz("auto_wah_minus_20_db", rms_level);
  double a = 0.1, b = 0.9;
  double peak_a = resonator_peak_hz("auto_wah", a, kLowestCutoff);
  double peak_b = resonator_peak_hz("auto_wah", b, kLowestCutoff);
  for (int step = 0; step < 6 && peak_a != peak_b; ++step) {
    const double next = b + (wanted - peak_b) * (b - a) / (peak_b - peak_a);
    a = b;
    peak_a = peak_b;
    b = next;
    peak_b = resonator_peak_hz("auto_wah", b, kLowestCutoff);
  }
  return b;
}

// The RMS variant's filter of a type held within its range: with no input at its lowest cutoff,
// and with a full-scale input.
template <int Type>
std::vector<double> rms_wah_held_hz() {
  return {wah_peak_hz("auto_wah_minus_20_db", Type, 0, 0),
          wah_peak_hz("auto_wah_minus_20_db", Type, 1, 0)};
}

// The cutoff's ends: twice where the low-pass (filter_selector 1, held nowhere) peaks with no
// input, at the highest resonance.
template <int... Steps>
std::vector<double> rms_wah_cutoff_hz() {
  std::vector<double> cutoffs;
  for (int step : {Steps...})
    cutoffs.push_back(2 * wah_peak_hz("auto_wah_minus_20_db", 1, 0, step));
  return cutoffs;
}

// A wah's filter of a type peaking at its cutoff steps, with no input.
template <const char* Key, int Type, int... Steps>
std::vector<double> wah_cutoff_hz() {
  std::vector<double> peaks;
  for (int step : {Steps...}) peaks.push_back(wah_peak_hz(Key, Type, 0, step));
  return peaks;
}

// How far the plain auto-wah's resonator moves at its lowest cutoff for a held level, in Hz a
// unit of its default depth (3) times the level.
template <int Percent>
std::vector<double> resonator_move_hz() {
  const double level = Percent / 100.0;
  return {(resonator_peak_hz("auto_wah", level, 0) - resonator_peak_hz("auto_wah", 0, 0)) /
          (3 * level)};
}

// Where the level 0.7 puts it: the level the note's unit is measured at.
std::vector<double> resonator_at_70_percent_hz() {
  return {resonator_peak_hz("auto_wah", 0.7, 0)};
}

constexpr char kWah[] = "wah";
constexpr char kAutoWah[] = "auto_wah";

// How far the level the RMS variant follows lies above a held input's: the plain auto-wah's
// level it matches grows that many times as fast as the input (the same resonator, its sweep a
// line: whatever the two cutoffs, two inputs give the factor).
std::vector<double> rms_follower_raise_db() {
  const double quiet = 0.01, loud = 0.04;
  const double factor =
      (plain_level_ringing_as(loud) - plain_level_ringing_as(quiet)) / (loud - quiet);
  return {20 * std::log10(factor)};
}

// ---- the auto-wah's follower

constexpr int kFollowerUpdate = 401;  // frames between the filter's moves

// The auto-wah's band-pass (filter_selector 2) at an env_follow_freq step, its input 0 until
// `from` and then a held level with a tenth of it as a 10 kHz tone on top (a tone far above
// any follower's rate, above the band-pass at every level, so the louder it passes the higher
// the level has moved the filter): the tone's RMS over each stretch of the filter's moves.
std::vector<double> follower_tone_levels(int follow_step, double level, int from) {
  RecordRig rig(made("auto_wah"));
  rig.setPhysical(kAutoWahFilterId, 2);
  rig.setInt(kAutoWahFollowId, follow_step);
  rig.render(kRate * 3, 1024, [&](int offset, int count) {
    for (int i = 0; i < count; ++i) {
      const int n = offset + i;
      rig.input(1)[i] = n < from ? 0.0f : static_cast<float>(
          level * (1 + 0.1 * std::sin(2 * M_PI * 10000 * n / kRate)));
    }
  });
  std::vector<double> levels;
  for (int at = from; at + kFollowerUpdate <= 3 * kRate; at += kFollowerUpdate)
    levels.push_back(rms(rig.track(1), at, at + kFollowerUpdate));
  return levels;
}

// The follower's stage rate at an env_follow_freq step, from its rise: the seconds it takes to
// carry the filter halfway (where a held half level holds it, the tone's level there that
// level's half-level tone times 2) after the level steps up, which for ten stages of a rate f
// is 9.67 / (2 pi f), the median of their summed waits. The stretches start with the level
// steps up and the filter moves within their first frames, so each shows the level the follower
// had at its start.
double follower_rate_hz(int follow_step) {
  constexpr double kLevel = 0.5;
  const double half = 2 * follower_tone_levels(follow_step, kLevel / 2, 0).back();
  const std::vector<double> rise = follower_tone_levels(follow_step, kLevel, kRate / 2);
  size_t i = 1;
  while (i < rise.size() && rise[i] < half) ++i;
  const double stretches = i - 1 + (half - rise[i - 1]) / (rise[i] - rise[i - 1]);
  const double seconds = stretches * kFollowerUpdate / kRate;
  return 9.6687 / (2 * M_PI * seconds);
}

// The follower's ends as rates, and as the periods its parameter shows.
std::vector<double> follower_rates_hz() { return {follower_rate_hz(0), follower_rate_hz(127)}; }
std::vector<double> follower_periods_ms() {
  return {1000 / follower_rate_hz(0), 1000 / follower_rate_hz(127)};
}

// ---- the guitar's equaliser and the band filter

// A shelf's frequency: where its gain at the top step, against the flat equaliser as made, is
// half its full gain in dB (at 20 Hz for the low shelf, 20 kHz for the high).
template <int GainId>
std::vector<double> drevik_shelf_hz() {
  RecordRig flat(made("drevik_eq")), shelved(made("drevik_eq"));
  shelved.setInt(GainId, 127);
  const Response shelf = combined(response_of(impulse_response(shelved, 0.1)),
                                  response_of(impulse_response(flat, 0.1)), -1);
  const bool low = GainId == DrevikEq::kLowGainId;
  return {crossing_hz(shelf, 20, 20000, level_at(shelf, low ? 20 : 20000) / 2)};
}

// The band filter's -3 dB points below and above its peak at a mid_freq step (the default's
// when -1) and a bandwidth.
template <int MidStep, int Bandwidth>
std::vector<double> band_corners_hz() {
  RecordRig rig(made("ombrel_filter"));
  if (MidStep >= 0) rig.setInt(1, MidStep);
  rig.setPhysical(2, Bandwidth == 0 ? 0.5f : float(Bandwidth));
  const Response band = response_of(impulse_response(rig, 0.1));
  const double top = peak_hz(band, 20, 21000), level = level_at(band, top) - 3.0103;
  return {crossing_hz(band, 20, top, level), crossing_hz(band, top, 21000, level)};
}

// The band's centre: the geometric mean of its -3 dB points.
template <int MidStep>
std::vector<double> band_centre_hz() {
  const std::vector<double> corners = band_corners_hz<MidStep, 0>();
  return {std::sqrt(corners[0] * corners[1])};
}

std::vector<double> band_centres_hz() {
  return {band_centre_hz<0>()[0], band_centre_hz<-1>()[0], band_centre_hz<127>()[0]};
}

// The clocked phaser's stages at a frequency step (the default's at -1), fed back not at all
// and mixed half dry, its sweep input held at 0: the dips where the four turn a tone half and
// one and a half round lie either side of where each turns it a quarter, by tan(pi f / rate)
// (its warped frequency) at its geometric mean. That quarter turn, in Hz.
double phaser_dip_hz(const Response& r, double low, double high) {
  const auto begin = r.db.begin() + grid_index(r, low), end = r.db.begin() + grid_index(r, high);
  return r.hz[std::min_element(begin, end) - r.db.begin()];
}

double warped(double hz) { return std::tan(M_PI * hz / kRate); }

template <int Step>
double phaser_quarter_turn_hz() {
  RecordRig rig(made("sync_phaser"));
  if (Step >= 0) rig.setInt(1, Step);
  rig.setInt(2, 0);
  rig.setInt(4, 64);
  const int settle = kRate;  // the tuning glides to a new step
  rig.render(settle + kRate, 1024, [&](int offset, int count) {
    for (int i = 0; i < count; ++i) rig.input(3)[i] = offset + i == settle ? 1.0f : 0.0f;
  });
  const Response r =
      response_of(std::vector<float>(rig.track(1).begin() + settle, rig.track(1).end()));
  // The deepest dip is either; its partner is the deeper of the dips below and above it.
  const double deepest = phaser_dip_hz(r, 2, 21000);
  const double below = phaser_dip_hz(r, 2, deepest / 1.5);
  const double above = phaser_dip_hz(r, deepest * 1.5, 21000);
  const bool low = level_at(r, below) < level_at(r, above);
  const double f1 = low ? below : deepest, f2 = low ? deepest : above;
  return kRate / M_PI * std::atan(std::sqrt(warped(f1) * warped(f2)));
}

// The frequency that sets it, by the law the stages follow: rate tan(pi f / rate) / 8.
template <int Step>
std::vector<double> phaser_frequency_hz() {
  return {kRate * warped(phaser_quarter_turn_hz<Step>()) / 8};
}

std::vector<double> phaser_frequencies_hz() {
  return {phaser_frequency_hz<0>()[0], phaser_frequency_hz<-1>()[0], phaser_frequency_hz<127>()[0]};
}

constexpr char kOmbrelFilter[] = "ombrel_filter";
constexpr char kSyncPhaser[] = "sync_phaser";

// A range's row plays the parameter across its steps, every gain within it; its ends' rows show
// the ends reached.
// tremolo_with_wave_mix as made (full depth), input 3 held at 1: its output's mean over four
// seconds, the factor times 1 + depth times a wave that averages 0.
std::vector<double> tremolo_level_factor() {
  RecordRig rig(made("tremolo_with_wave_mix", kRate));
  rig.render(5 * kRate, 1024, [&](int, int count) {
    for (int k = 1; k <= rig.record()->input_count; ++k)
      std::fill_n(rig.input(k), count, k == 3 ? 1.0f : 0.0f);
  });
  const std::vector<float>& out = rig.track(1);
  double sum = 0;
  for (int i = kRate; i < 5 * kRate; ++i) sum += out[i];
  return {sum / (4 * kRate)};
}

const ToldFigures kEffectFigures{
    {"tremolo_with_wave_mix", "at full depth the output is 0.707 times", "0.707 times", 0.005,
     tremolo_level_factor},
    {"distortion", "drive (0.1 to 400, -20 to +52 dB)", "-20 to +52 dB", 0.5,
     drive_db<kDistortion, 0, 32, 64, 96, 127>},
    {"distortion", "drive (0.1 to 400", "0.1 to 400", 0.001, drive<kDistortion, 0, 64, 127>},
    {"distortion", "drive (0.1 to 400", "0.1", 0.001, drive<kDistortion, 0>},
    {"distortion", "drive (0.1 to 400", "400", 0.5, drive<kDistortion, 127>},
    {"distortion", "drive (0.1 to 400, -20 to +52 dB)", "-20", 0.5, drive_db<kDistortion, 0>},
    {"distortion", "drive (0.1 to 400, -20 to +52 dB)", "+52 dB", 0.5,
     drive_db<kDistortion, 127>},
    {"corvello_distortion", "drive 0.1 to 400, -20 to +52 dB", "-20 to +52 dB", 0.5,
     drive_db<kCorvelloDistortion, 0, 32, 64, 96, 127>},
    {"corvello_distortion", "drive 0.1 to 400", "0.1 to 400", 0.001,
     drive<kCorvelloDistortion, 0, 64, 127>},
    {"corvello_distortion", "drive 0.1 to 400", "0.1", 0.001, drive<kCorvelloDistortion, 0>},
    {"corvello_distortion", "drive 0.1 to 400", "400", 0.5, drive<kCorvelloDistortion, 127>},
    {"corvello_distortion", "drive 0.1 to 400, -20 to +52 dB", "-20", 0.5,
     drive_db<kCorvelloDistortion, 0>},
    {"corvello_distortion", "drive 0.1 to 400, -20 to +52 dB", "+52 dB", 0.5,
     drive_db<kCorvelloDistortion, 127>},
    {"distortion", "level (0 to 2, 1 by default", "0 to 2", 0.001,
     distortion_level<1, 32, 64, 96, 127>},
    {"distortion", "level (0 to 2, 1 by default", "0", 0.001, distortion_level<1>},
    {"distortion", "level (0 to 2, 1 by default", "2", 0.001, distortion_level<127>},
    {"distortion", "on_off crossfades over 50 ms", "50 ms", 0.1,
     to_dry_ms<kDistortion, kOnOffParameterId>},
    {"corvello_distortion", "on_off crossfades over 50 ms", "50 ms", 0.1,
     to_dry_ms<kCorvelloDistortion, kOnOffParameterId>},
    {"compressor", "both gains are 0 until set", "0", 1e-6, compressor_unset_gains},
    {"compressor", "0 is -40 dB", "-40 dB", 0.5, compressor_gains_db<0>},
    {"compressor", "127 +15 dB", "+15 dB", 0.5, compressor_gains_db<127>},
    {"compressor", "1:1 at step 0", "1:1", 0.02, compressor_ratio<0>},
    {"compressor", "2:1 at 55", "2:1", 0.05, compressor_ratio<55>},
    {"compressor", "29:1 at 127", "29:1", 0.5, compressor_ratio<127>},
    {"compressor", "about 0.1 at step 64", "0.1", 0.01, compressor_threshold<64>},
    {"compressor", "Threshold (0.001 to 10", "0.001 to 10", 0.0001,
     compressor_threshold<0, 64, 127>},
    {"compressor", "Threshold (0.001 to 10", "0.001", 0.0001, compressor_threshold<0>},
    {"compressor", "Threshold (0.001 to 10", "10", 0.1, compressor_threshold<127>},
    {"zub_big_eq", "gain -18 to 18 dB", "-18 to 18 dB", 0.5, big_eq_gain_db<0, 32, 64, 96, 127>},
    {"zub_big_eq", "gain -18 to 18 dB", "-18", 0.5, big_eq_gain_db<0>},
    {"zub_big_eq", "gain -18 to 18 dB", "18 dB", 0.5, big_eq_gain_db<127>},
    {"zub_big_eq", "frequency 36 to 18000 Hz", "36 to 18000 Hz", 0.5, big_eq_peak_hz<0, 64, 127>},
    {"zub_big_eq", "frequency 36 to 18000 Hz", "36", 0.5, big_eq_peak_hz<0>},
    {"zub_big_eq", "frequency 36 to 18000 Hz", "18000 Hz", 50, big_eq_peak_hz<127>},
    {"eq_band", "dbgain (-18 to 18 dB)", "-18 to 18 dB", 0.5, eq_band_gain_db<0, 32, 64, 96, 127>},
    {"eq_band", "dbgain (-18 to 18 dB)", "-18", 0.5, eq_band_gain_db<0>},
    {"eq_band", "dbgain (-18 to 18 dB)", "18 dB", 0.5, eq_band_gain_db<127>},
    {"eq_band", "a slope of 1, 2 (the default), 3, 4, 6 or 8", "1", 0.2, eq_band_slope<0>},
    {"eq_band", "a slope of 1, 2 (the default), 3, 4, 6 or 8", "2", 0.2, eq_band_slope<1>},
    {"eq_band", "a slope of 1, 2 (the default), 3, 4, 6 or 8", "3", 0.2, eq_band_slope<2>},
    {"eq_band", "a slope of 1, 2 (the default), 3, 4, 6 or 8", "4", 0.2, eq_band_slope<3>},
    {"eq_band", "a slope of 1, 2 (the default), 3, 4, 6 or 8", "6", 0.25, eq_band_slope<4>},
    {"eq_band", "a slope of 1, 2 (the default), 3, 4, 6 or 8", "8", 0.25, eq_band_slope<5>},
    {"magic_eq", "dbgain (-12 to 12 dB)", "-12 to 12 dB", 0.5,
     magic_eq_gain_db<0, 32, 64, 96, 127>},
    {"magic_eq", "dbgain (-12 to 12 dB)", "-12", 0.5, magic_eq_gain_db<0>},
    {"magic_eq", "dbgain (-12 to 12 dB)", "12 dB", 0.5, magic_eq_gain_db<127>},
    {"magic_eq", "125 Hz and 3200 Hz at order", "125 Hz", 1, magic_eq_low_corner_hz},
    {"magic_eq", "125 Hz and 3200 Hz at order", "3200 Hz", 20, magic_eq_high_corner_hz},
    {"ombrel_gain", "-15 to +15 dB on an exponential scale", "-15 to +15 dB", 0.5,
     ombrel_gain_db<0, 32, 64, 96, 127>},
    {"ombrel_gain", "-15 to +15 dB on an exponential scale", "-15", 0.5, ombrel_gain_db<0>},
    {"ombrel_gain", "-15 to +15 dB on an exponential scale", "+15 dB", 0.5, ombrel_gain_db<127>},
    {"ombrel_gain", "(0.178 to 5.62", "0.178 to 5.62", 0.005, ombrel_gain<0, 32, 64, 96, 127>},
    {"ombrel_gain", "(0.178 to 5.62", "0.178", 0.0005, ombrel_gain<0>},
    {"ombrel_gain", "(0.178 to 5.62", "5.62", 0.005, ombrel_gain<127>},
    {"ombrel_gain", "1, 0 dB, by default", "0 dB", 0.05, ombrel_default_db},
    {"ombrel_gain", "gliding 10 ms to a new value", "10 ms", 0.5, ombrel_glide_ms},
    {"kaspin_stereo_amp", "gain (0 to 2", "0 to 2", 0.001,
     stereo_gain<kStereoAmp, KaspinStereoAmp::Gain, 0, 32, 64, 96, 127>},
    {"kaspin_stereo_amp", "gain (0 to 2", "0", 0.001,
     stereo_gain<kStereoAmp, KaspinStereoAmp::Gain, 0>},
    {"kaspin_stereo_amp", "gain (0 to 2", "2", 0.001,
     stereo_gain<kStereoAmp, KaspinStereoAmp::Gain, 127>},
    {"kaspin_stereo_amp", "falls in a line to 0 at the end", "0", 0.001, stereo_amp_panned_away},
    {"kaspin_stereo_amp", "pan (-1 to 1", "-1 to 1", 0.001, stereo_amp_pan_ends},
    {"kaspin_stereo_amp", "pan (-1 to 1", "-1", 0.001, one_of<stereo_amp_pan_ends, 0>},
    {"kaspin_stereo_amp", "pan (-1 to 1", "to 1", 0.001, one_of<stereo_amp_pan_ends, 1>},
    {"kaspin_stereo_amp", "held to -1 to 1", "-1 to 1", 0.001, stereo_amp_held_pans},
    {"kaspin_stereo_amp", "held to -1 to 1", "-1", 0.001, one_of<stereo_amp_held_pans, 0>},
    {"kaspin_stereo_amp", "held to -1 to 1", "to 1", 0.001, one_of<stereo_amp_held_pans, 1>},
    {"kaspin_stereo_amp", "-inf to +6 dB", "+6 dB", 0.1, stereo_amp_top_db},
    {"kaspin_stereo_amp", "The gains glide over 2 ms", "2 ms", 0.1, stereo_amp_glide_ms},
    {"kaspin_stereo_volume", "gain (0 to 2", "0 to 2", 0.001,
     stereo_gain<kStereoVolume, KaspinStereoVolumeModule::Gain, 0, 32, 64, 96, 127>},
    {"kaspin_stereo_volume", "gain (0 to 2", "0", 0.001,
     stereo_gain<kStereoVolume, KaspinStereoVolumeModule::Gain, 0>},
    {"kaspin_stereo_volume", "gain (0 to 2", "2", 0.001,
     stereo_gain<kStereoVolume, KaspinStereoVolumeModule::Gain, 127>},
    {"kaspin_stereo_volume", "-inf to +6 dB", "+6 dB", 0.1, stereo_volume_top_db},
    {"dist_waveshaper_with_tone", "up to +72 dB", "+72 dB", 0.5, waveshaper_pre_gain_top_db},
    {"dist_waveshaper_with_tone", "pre_gain (0.5 to 4096", "0.5 to 4096", 0.005,
     waveshaper_gain<DistWaveshaperModule::PreGain, 0, 32, 64, 96, 127>},
    {"dist_waveshaper_with_tone", "pre_gain (0.5 to 4096", "0.5", 0.005,
     waveshaper_gain<DistWaveshaperModule::PreGain, 0>},
    {"dist_waveshaper_with_tone", "pre_gain (0.5 to 4096", "4096", 20,
     waveshaper_gain<DistWaveshaperModule::PreGain, 127>},
    {"dist_waveshaper_with_tone", "post_gain (0.01 to 10)", "0.01 to 10", 0.0001,
     waveshaper_gain<DistWaveshaperModule::PostGain, 0, 32, 64, 96, 127>},
    {"dist_waveshaper_with_tone", "post_gain (0.01 to 10)", "0.01", 0.0001,
     waveshaper_gain<DistWaveshaperModule::PostGain, 0>},
    {"dist_waveshaper_with_tone", "post_gain (0.01 to 10)", "10", 0.05,
     waveshaper_gain<DistWaveshaperModule::PostGain, 127>},
    {"dist_waveshaper_with_tone", "with the dry input, gliding 10 ms", "10 ms", 0.1,
     to_dry_ms<kWaveshaper, DistWaveshaperWithToneModule::Mix, loud_wet>},
    {"dist_waveshaper_with_tone", "a 20 Hz DC blocker", "20 Hz", 0.5, waveshaper_blocker_hz},
    {"dist_waveshaper_with_tone", "low shelf at 200 Hz", "200 Hz", 2, waveshaper_shelf_hz<127>},
    {"dist_waveshaper_with_tone", "high shelf at 3000 Hz", "3000 Hz", 30, waveshaper_shelf_hz<0>},
    {"dist_waveshaper_with_tone", "tone (0.316 to 3.16", "0.316 to 3.16", 0.005,
     waveshaper_tone_ends},
    {"dist_waveshaper_with_tone", "tone (0.316 to 3.16", "0.316", 0.005,
     one_of<waveshaper_tone_ends, 0>},
    {"dist_waveshaper_with_tone", "tone (0.316 to 3.16", "3.16", 0.01,
     one_of<waveshaper_tone_ends, 1>},
    {"auto_wah_minus_20_db", "raised by 23 dB", "23 dB", 0.5, rms_follower_raise_db},
    {"auto_wah_minus_20_db", "cutoff 430 to 2200 Hz", "430 to 2200 Hz", 1,
     rms_wah_cutoff_hz<0, 64, 127>},
    {"auto_wah_minus_20_db", "cutoff 430 to 2200 Hz", "430", 1, rms_wah_cutoff_hz<0>},
    {"auto_wah_minus_20_db", "cutoff 430 to 2200 Hz", "2200 Hz", 1, rms_wah_cutoff_hz<127>},
    {"auto_wah_minus_20_db", "within 430 to 2200 Hz", "430 to 2200 Hz", 1, rms_wah_held_hz<0>},
    {"auto_wah_minus_20_db", "within 430 to 2200 Hz", "430", 1, one_of<rms_wah_held_hz<0>, 0>},
    {"auto_wah_minus_20_db", "within 430 to 2200 Hz", "2200 Hz", 1,
     one_of<rms_wah_held_hz<0>, 1>},
    {"auto_wah_minus_20_db", "(at 44.1 kHz) at 429 to 2110 Hz", "429 to 2110 Hz", 2, rms_wah_held_hz<5>},
    {"auto_wah_minus_20_db", "(at 44.1 kHz) at 429 to 2110 Hz", "429", 0.5, one_of<rms_wah_held_hz<5>, 0>},
    {"auto_wah_minus_20_db", "(at 44.1 kHz) at 429 to 2110 Hz", "2110 Hz", 2, one_of<rms_wah_held_hz<5>, 1>},
    {"auto_wah_minus_20_db", "(at 44.1 kHz) at 429 to 2110 Hz", "429 to 2110 Hz", 2, rms_wah_held_hz<6>},
    {"wah", "cutoff (430 to 2200 Hz)", "430 to 2200 Hz", 1, wah_cutoff_hz<kWah, 2, 0, 64, 127>},
    {"wah", "cutoff (430 to 2200 Hz)", "430", 1, wah_cutoff_hz<kWah, 2, 0>},
    {"wah", "cutoff (430 to 2200 Hz)", "2200 Hz", 1, wah_cutoff_hz<kWah, 2, 127>},
    {"wah", "its ring held within 429 to 2110 Hz at 44.1 kHz", "429 to 2110 Hz", 2,
     wah_cutoff_hz<kWah, 5, 0, 64, 127>},
    {"wah", "its ring held within 429 to 2110 Hz at 44.1 kHz", "429", 1,
     wah_cutoff_hz<kWah, 5, 0>},
    {"wah", "its ring held within 429 to 2110 Hz at 44.1 kHz", "2110 Hz", 2,
     wah_cutoff_hz<kWah, 5, 127>},
    {"wah", "switching crossfades over 50 ms", "50 ms", 0.1,
     to_dry_ms<kWah, kOnOffParameterId, as_made, 3>},
    {"auto_wah", "cutoff (215 to 2200 Hz)", "215 to 2200 Hz", 1,
     wah_cutoff_hz<kAutoWah, 2, 0, 64, 127>},
    {"auto_wah", "cutoff (215 to 2200 Hz)", "215", 1, wah_cutoff_hz<kAutoWah, 2, 0>},
    {"auto_wah", "cutoff (215 to 2200 Hz)", "2200 Hz", 1, wah_cutoff_hz<kAutoWah, 2, 127>},
    {"auto_wah", "885 Hz times depth times the level", "885 Hz", 5, resonator_move_hz<5>},
    {"auto_wah", "at 44.1 kHz, about 850 Hz a unit by the time it reaches 2000 Hz", "850 Hz", 5,
     resonator_move_hz<70>},
    {"auto_wah", "at 44.1 kHz, about 850 Hz a unit by the time it reaches 2000 Hz", "2000 Hz",
     10, resonator_at_70_percent_hz},
    {"auto_wah", "env_follow_freq (4 to 40 Hz", "4 to 40 Hz", 1, follower_rates_hz},
    {"auto_wah", "env_follow_freq (4 to 40 Hz", "4", 0.1, one_of<follower_rates_hz, 0>},
    {"auto_wah", "env_follow_freq (4 to 40 Hz", "40 Hz", 1, one_of<follower_rates_hz, 1>},
    {"auto_wah", "shown as its period, 250 to 25 ms", "250 to 25 ms", 6, follower_periods_ms},
    {"auto_wah", "shown as its period, 250 to 25 ms", "250", 6, one_of<follower_periods_ms, 0>},
    {"auto_wah", "shown as its period, 250 to 25 ms", "25 ms", 0.6, one_of<follower_periods_ms, 1>},
    {"auto_wah", "switching crossfades over 50 ms", "50 ms", 0.1,
     to_dry_ms<kAutoWah, kOnOffParameterId>},
    {"drevik_eq", "a low shelf at 500 Hz", "500 Hz", 5, drevik_shelf_hz<DrevikEq::kLowGainId>},
    {"drevik_eq", "a high shelf at 3000 Hz", "3000 Hz", 30,
     drevik_shelf_hz<DrevikEq::kHighGainId>},
    {"ombrel_filter", "its corner held within 50 to 18000 Hz", "50 to 18000 Hz", 1,
     band_corners_hz<-1, 9>},
    {"ombrel_filter", "its corner held within 50 to 18000 Hz", "50", 1,
     one_of<band_corners_hz<-1, 9>, 0>},
    {"ombrel_filter", "its corner held within 50 to 18000 Hz", "18000 Hz", 100,
     one_of<band_corners_hz<-1, 9>, 1>},
    {"ombrel_filter", "around mid_freq (50 to 18000 Hz, 1000 by default", "50 to 18000 Hz", 1,
     band_centres_hz},
    {"ombrel_filter", "around mid_freq (50 to 18000 Hz, 1000 by default", "1000", 10,
     band_centre_hz<-1>},
    {"ombrel_filter", "centre at 55 to 16100 Hz at its ends", "55 to 16100 Hz", 100,
     band_centres_hz},
    {"ombrel_filter", "centre at 55 to 16100 Hz at its ends", "55", 1, band_centre_hz<0>},
    {"ombrel_filter", "centre at 55 to 16100 Hz at its ends", "16100 Hz", 100,
     band_centre_hz<127>},
    {"ombrel_filter", "switching by message crossfades over 10 ms", "10 ms", 0.1,
     to_dry_ms<kOmbrelFilter, kOnOffParameterId>},
    {"sync_phaser", "1000) times 2^(modulation", "1000", 5, phaser_frequency_hz<-1>},
    {"sync_phaser", "frequency (32 to 4096 Hz", "32 to 4096 Hz", 1, phaser_frequencies_hz},
    {"sync_phaser", "frequency (32 to 4096 Hz", "32", 1, phaser_frequency_hz<0>},
    {"sync_phaser", "frequency (32 to 4096 Hz", "4096 Hz", 20, phaser_frequency_hz<127>},
    {"sync_phaser", "switching crossfades over 100 ms", "100 ms", 0.1,
     to_dry_ms<kSyncPhaser, kOnOffParameterId, as_made, 3>},
};

}  // namespace

// The level's lowest step is no gain of 0: it passes the input as it is.
TEST(EffectFigures, DistortionLevelZeroPassesItsInput) {
  RecordRig rig(made("distortion"));
  rig.setInt(kDistortionLevelId, 0);
  std::vector<float> tone(kRate);
  for (int i = 0; i < kRate; ++i)
    tone[i] = static_cast<float>(0.1 * std::sin(2 * M_PI * 1000 * i / kRate));
  rig.render(kRate, 1024, [&](int offset, int count) {
    std::copy(tone.begin() + offset, tone.begin() + offset + count, rig.input(1));
  });
  EXPECT_EQ(rig.track(1), tone);
}
