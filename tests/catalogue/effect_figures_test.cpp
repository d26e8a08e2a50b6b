// The figures the effects' and gain stages' notes print, played.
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
#include "tests/catalogue/told_figures.h"
#include "tests/support/creation_text.h"
#include "tests/support/record_rig.h"
#include "tests/support/signal.h"

namespace {

constexpr int kRate = 44100;

// A type as the synth makes it, from its default creation text.
ModuleRecord* made(const char* key) {
  std::string error;
  const std::string text =
      default_creation_text(*script_repository().findModuleType(key), "fx", kRate);
  return create_registered_module(script_repository(), key, text.c_str(), error);
}

// A steady tone (0 Hz: a constant) of an amplitude into the first `inputs` inputs for a second:
// the level each of the first `outputs` outputs gives it, in dB against the input's, over the
// last half, once glides and filters have settled.
std::vector<double> tone_gain_db(RecordRig& rig, double hz, double amplitude, int inputs = 1,
                                 int outputs = 1) {
  std::vector<float> tone(kRate);
  for (int i = 0; i < kRate; ++i)
    tone[i] = static_cast<float>(amplitude * (hz == 0 ? 1 : std::sin(2 * M_PI * hz * i / kRate)));
  rig.render(kRate, 1024, [&](int offset, int count) {
    for (int k = 1; k <= inputs; ++k)
      std::copy(tone.begin() + offset, tone.begin() + offset + count, rig.input(k));
  });
  std::vector<double> gains;
  for (int k = 1; k <= outputs; ++k)
    gains.push_back(20 * std::log10(rms(rig.track(k), kRate / 2, kRate) /
                                    rms(tone, kRate / 2, kRate)));
  return gains;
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

// ---- the distortion: drive's own gain, against the type's own drive, 1, with the flat voicing
// of type 6 (the oversampling filters add a little of their own) and a tone small enough to stay
// on the curve's straight middle at the highest drive.

void flat_voicing(RecordRig& rig) { rig.setPhysical(kDistortionTypeId, 6); }

template <const char* Key, int... Steps>
std::vector<double> drive_db() {
  RecordRig unity(made(Key));
  flat_voicing(unity);
  const double at_unity = tone_gain_db(unity, 1000, 1e-4)[0];
  std::vector<double> gains =
      gain_db_at_steps(Key, kDistortionDriveId, {Steps...}, flat_voicing, 1000, 1e-4);
  for (double& gain : gains) gain -= at_unity;
  return gains;
}

constexpr char kDistortion[] = "distortion";
constexpr char kCorvelloDistortion[] = "corvello_distortion";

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
template <int Step>
std::vector<double> compressor_threshold() {
  RecordRig rig(made("compressor"));
  compressor_unity(rig);
  rig.setInt(kCompressorThresholdId, Step);
  rig.setInt(kCompressorRatioId, 127);
  const double a = 0.3, b = 1.0;
  const double out_a = compressed_level(rig, a), out_b = compressed_level(rig, b);
  // Above the threshold t, out = in (in / t)^(slope - 1).
  const double slope = std::log(out_b / out_a) / std::log(b / a);
  return {a * std::pow(out_a / a, -1 / (slope - 1))};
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

// eq_band as made: a peak at 1000 Hz.
template <int... Steps>
std::vector<double> eq_band_gain_db() {
  return gain_db_at_steps("eq_band", EqBand::DbGain, {Steps...}, as_made, 1000, 0.1);
}

// magic_eq's low shelf in full: a constant through it.
template <int... Steps>
std::vector<double> magic_eq_gain_db() {
  return gain_db_at_steps("magic_eq", MagicEq::DbGain, {Steps...}, as_made, 0, 0.1);
}

// ---- the gain stages

template <int... Steps>
std::vector<double> ombrel_gain_db() {
  return gain_db_at_steps("ombrel_gain", OmbrelGain::Gain, {Steps...}, as_made, 1000, 0.1);
}

std::vector<double> ombrel_default_db() {
  RecordRig rig(made("ombrel_gain"));
  return tone_gain_db(rig, 1000, 0.1);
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

// How long a gain takes from the type's default to its top step, in ms: a held input, the step
// sent between two blocks, and the samples the output takes to arrive, on each output.
std::vector<double> glide_to_top_ms(const char* key, int id, int channels) {
  RecordRig rig(made(key));
  const auto held = [&](int, int count) {
    for (int k = 1; k <= channels; ++k) std::fill(rig.input(k), rig.input(k) + count, 1.0f);
  };
  rig.render(1024, 1024, held);
  rig.setInt(id, 127);
  rig.render(1024, 1024, held);
  std::vector<double> glides;
  for (int k = 1; k <= channels; ++k) {
    const std::vector<float>& out = rig.track(k);
    int arrived = static_cast<int>(out.size());
    while (arrived > 1024 && std::fabs(out[arrived - 1] - out.back()) <= 1e-4 * out.back())
      --arrived;
    glides.push_back((arrived - 1024) * 1000.0 / kRate);
  }
  return glides;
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

// ---- the RMS auto-wah's follower

// The frequency an auto-wah's resonator (filter_selector 5, moved in a line by the level it
// follows) rings at with a held input: a click on the held level, less the same run without
// it, is the ring alone. A cutoff, when given, is set first.
double resonator_ring_hz(const char* key, double level, double cutoff = 0) {
  std::vector<float> runs[2];
  for (int click = 0; click < 2; ++click) {
    RecordRig rig(made(key));
    rig.setPhysical(kAutoWahFilterId, 5);
    if (cutoff > 0) rig.setPhysical(kAutoWahCutoffId, static_cast<float>(cutoff));
    rig.render(kRate * 2, 1024, [&](int offset, int count) {
      for (int i = 0; i < count; ++i)
        rig.input(1)[i] = static_cast<float>(level + (click && offset + i == kRate ? 1e-3 : 0));
    });
    runs[click] = rig.track(1);
  }
  std::vector<float> ring(kRate);
  for (int i = 0; i < kRate; ++i) ring[i] = runs[1][kRate + i] - runs[0][kRate + i];
  return spectral_peaks(ring, kRate, 1)[0].frequency;
}

// The held input that rings the plain auto-wah (its lowest cutoff, its level the rectified
// input: a held input's own value) where the RMS variant rings with this one, by the secant.
double plain_level_ringing_as(double rms_level) {
  constexpr double kLowestCutoff = 215;
  const double wanted = resonator_ring_hz("auto_wah_minus_20_db", rms_level);
  double a = 0.1, b = 0.9;
  double ring_a = resonator_ring_hz("auto_wah", a, kLowestCutoff);
  double ring_b = resonator_ring_hz("auto_wah", b, kLowestCutoff);
  for (int step = 0; step < 6 && ring_a != ring_b; ++step) {
    const double next = b + (wanted - ring_b) * (b - a) / (ring_b - ring_a);
    a = b;
    ring_a = ring_b;
    b = next;
    ring_b = resonator_ring_hz("auto_wah", b, kLowestCutoff);
  }
  return b;
}

// How far the level the RMS variant follows lies above a held input's: the plain auto-wah's
// level it matches grows that many times as fast as the input (the same resonator, its sweep a
// line: whatever the two cutoffs, two inputs give the factor).
std::vector<double> rms_follower_raise_db() {
  const double quiet = 0.01, loud = 0.04;
  const double factor =
      (plain_level_ringing_as(loud) - plain_level_ringing_as(quiet)) / (loud - quiet);
  return {20 * std::log10(factor)};
}

// A range's row plays the parameter across its steps, every gain within it; its ends' rows show
// the ends reached.
const ToldFigures kEffectFigures{
    {"distortion", "drive (0.1 to 400, -20 to +52 dB)", "-20 to +52 dB", 0.5,
     drive_db<kDistortion, 0, 32, 64, 96, 127>},
    {"distortion", "drive (0.1 to 400, -20 to +52 dB)", "-20", 0.5, drive_db<kDistortion, 0>},
    {"distortion", "drive (0.1 to 400, -20 to +52 dB)", "+52 dB", 0.5,
     drive_db<kDistortion, 127>},
    {"corvello_distortion", "drive 0.1 to 400, -20 to +52 dB", "-20 to +52 dB", 0.5,
     drive_db<kCorvelloDistortion, 0, 32, 64, 96, 127>},
    {"corvello_distortion", "drive 0.1 to 400, -20 to +52 dB", "-20", 0.5,
     drive_db<kCorvelloDistortion, 0>},
    {"corvello_distortion", "drive 0.1 to 400, -20 to +52 dB", "+52 dB", 0.5,
     drive_db<kCorvelloDistortion, 127>},
    {"compressor", "0 is -40 dB", "-40 dB", 0.5, compressor_gains_db<0>},
    {"compressor", "127 +15 dB", "+15 dB", 0.5, compressor_gains_db<127>},
    {"compressor", "1:1 at step 0", "1:1", 0.02, compressor_ratio<0>},
    {"compressor", "2:1 at 55", "2:1", 0.05, compressor_ratio<55>},
    {"compressor", "29:1 at 127", "29:1", 0.5, compressor_ratio<127>},
    {"compressor", "about 0.1 at step 64", "0.1", 0.01, compressor_threshold<64>},
    {"zub_big_eq", "gain -18 to 18 dB", "-18 to 18 dB", 0.5, big_eq_gain_db<0, 32, 64, 96, 127>},
    {"zub_big_eq", "gain -18 to 18 dB", "-18", 0.5, big_eq_gain_db<0>},
    {"zub_big_eq", "gain -18 to 18 dB", "18 dB", 0.5, big_eq_gain_db<127>},
    {"eq_band", "dbgain (-18 to 18 dB)", "-18 to 18 dB", 0.5, eq_band_gain_db<0, 32, 64, 96, 127>},
    {"eq_band", "dbgain (-18 to 18 dB)", "-18", 0.5, eq_band_gain_db<0>},
    {"eq_band", "dbgain (-18 to 18 dB)", "18 dB", 0.5, eq_band_gain_db<127>},
    {"magic_eq", "dbgain (-12 to 12 dB)", "-12 to 12 dB", 0.5,
     magic_eq_gain_db<0, 32, 64, 96, 127>},
    {"magic_eq", "dbgain (-12 to 12 dB)", "-12", 0.5, magic_eq_gain_db<0>},
    {"magic_eq", "dbgain (-12 to 12 dB)", "12 dB", 0.5, magic_eq_gain_db<127>},
    {"ombrel_gain", "-15 to +15 dB on an exponential scale", "-15 to +15 dB", 0.5,
     ombrel_gain_db<0, 32, 64, 96, 127>},
    {"ombrel_gain", "-15 to +15 dB on an exponential scale", "-15", 0.5, ombrel_gain_db<0>},
    {"ombrel_gain", "-15 to +15 dB on an exponential scale", "+15 dB", 0.5, ombrel_gain_db<127>},
    {"ombrel_gain", "1, 0 dB, by default", "0 dB", 0.05, ombrel_default_db},
    {"ombrel_gain", "gliding 10 ms to a new value", "10 ms", 0.5, ombrel_glide_ms},
    {"kaspin_stereo_amp", "-inf to +6 dB", "+6 dB", 0.1, stereo_amp_top_db},
    {"kaspin_stereo_amp", "The gains glide over 2 ms", "2 ms", 0.1, stereo_amp_glide_ms},
    {"kaspin_stereo_volume", "-inf to +6 dB", "+6 dB", 0.1, stereo_volume_top_db},
    {"dist_waveshaper_with_tone", "up to +72 dB", "+72 dB", 0.5, waveshaper_pre_gain_top_db},
    {"auto_wah_minus_20_db", "raised by 23 dB", "23 dB", 0.5, rms_follower_raise_db},
};

}  // namespace
