// The figures of time the envelopes', pitch glides' and crossfades' notes print, played: how long
// a segment or a slide takes at its setting's ends.
#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "modular/class_bridge/standard_module_bridge.h"
#include "modular/module_record.h"
#include "modules/classes/envelope_module.h"
#include "modules/classes/partner_sources.h"
#include "modules/modal/mallet_noise_source.h"
#include "tests/catalogue/told_figures.h"
#include "tests/support/record_rig.h"
#include "tests/support/signal.h"

namespace {

constexpr int kRate = 44100;

// A type at 44.1 kHz, its parameters set, its inputs filled frame by frame by `at(frame, input)`
// for `seconds`: the track of an output.
std::vector<float> played(const char* key, const std::vector<std::pair<int, float>>& physical,
                          double seconds, const std::function<float(int, int)>& at, int output) {
  RecordRig rig(made(key, kRate));
  for (const auto& [id, value] : physical) rig.setPhysical(id, value);
  rig.render(static_cast<int>(seconds * kRate), 1024, [&](int offset, int count) {
    for (int k = 1; k <= rig.record()->input_count; ++k)
      for (int i = 0; i < count; ++i) rig.input(k)[i] = at(offset + i, k);
  });
  return rig.track(output);
}

// The seconds from a frame until a track first lies within 1e-6 of a level.
double seconds_to_reach(const std::vector<float>& track, int from, float level) {
  int at = from;
  while (at + 1 < static_cast<int>(track.size()) && std::fabs(track[at] - level) > 1e-6f) ++at;
  return static_cast<double>(at - from) / kRate;
}

constexpr int kRise = 1000;

// kaspin_pitch_module's envelope of one octave at pitch_env_time's least or most: the seconds
// its output takes to glide back to 0 after the rise of input 1.
template <bool Most>
std::vector<double> pitch_glide_back_s() {
  const float time = Most ? 10 : 0.001f;
  const auto track = played("kaspin_pitch_module",
                            {{KaspinPitchModule::PitchEnvAmount, 1},
                             {KaspinPitchModule::PitchEnvTime, time}},
                            time + 0.5, [](int f, int k) { return k == 1 && f >= kRise ? 1.f : 0.f; },
                            1);
  return {seconds_to_reach(track, kRise, 0)};
}

// kaspin_pitch_module's transpose set past an end of its range, its inputs at 0: the output in
// semitones, once its glide is done.
template <int Set>
std::vector<double> transpose_semitones() {
  const auto track = played("kaspin_pitch_module", {{KaspinPitchModule::Transpose, Set}}, 0.1,
                            [](int, int) { return 0.f; }, 1);
  return {12 * track.back()};
}

// vn_vadsr2 with the shortest attack and decay to a sustain of 0.5 on a linear fall, the gate
// held: the seconds the fall takes at sustain_time's least, from its slope over its first 0.05 s.
std::vector<double> sustain_fall_s() {
  const auto track = played("vn_vadsr2",
                            {{VnVadsr2Module::Attack, 0}, {VnVadsr2Module::Decay, 0},
                             {VnVadsr2Module::Sustain, 0.5f},
                             {VnVadsr2Module::SustainTime, 0.1f},
                             {VnVadsr2Module::LinExpS, 0}},
                            0.5, [](int f, int k) { return k == 1 && f >= kRise ? 1.f : 0.f; }, 1);
  const int begun = kRise + static_cast<int>(std::find(track.begin() + kRise, track.end(), 0.5f) -
                                             (track.begin() + kRise));
  const int later = begun + kRate / 20;
  return {0.5 / ((track[begun] - track[later]) * kRate / (later - begun))};
}

// vn_vadsr2 struck again 0.05 s into its release: the ms it takes to fade to 0 first.
std::vector<double> restrike_fade_ms() {
  const int off = kRise + kRate / 2, again = off + kRate / 20;
  const auto track = played("vn_vadsr2", {{VnVadsr2Module::Release, 1}}, 1,
                            [&](int f, int k) {
                              return k == 1 && f >= kRise && (f < off || f >= again) ? 1.f : 0.f;
                            },
                            1);
  return {1000 * seconds_to_reach(track, again, 0)};
}

// corvello_pitch_wheel_handler's crossfade (outputs 3 and 4) after the wheel goes up to 0.5: the
// seconds each takes to slide to its end.
std::vector<double> wheel_slide_s() {
  const auto wheel = [](int f, int k) { return k == 2 && f >= kRise ? 0.5f : 0.f; };
  return {seconds_to_reach(played("corvello_pitch_wheel_handler", {}, 0.5, wheel, 3), kRise, 0),
          seconds_to_reach(played("corvello_pitch_wheel_handler", {}, 0.5, wheel, 4), kRise, 1)};
}

// mallet_noise_source at 44.1 kHz seeded alike, without its delay, its gate held and
// VolumeLfoMod 1, input 4 (the LFO) held at 0 or stepping to 1 between two updates: the output
// with the LFO over the output without it.
std::vector<double> lfo_gain(bool stepped, int step) {
  RecordRig rig(made("mallet_noise_source", kRate));
  StandardModuleBridge<MalletNoiseSource>::object(rig.record())->setNoiseSeed(5);
  rig.setPhysical(MalletNoiseSource::Delay, 0);
  rig.setPhysical(MalletNoiseSource::VolumeLfoMod, 1);
  rig.render(kRate / 2, 1024, [&](int offset, int count) {
    for (int k = 1; k <= rig.record()->input_count; ++k)
      for (int i = 0; i < count; ++i)
        rig.input(k)[i] = k == 1 || (k == 4 && stepped && offset + i >= step) ? 1.0f : 0.0f;
  });
  return std::vector<double>(rig.track(1).begin(), rig.track(1).end());
}

// The ms the output's gain takes from the one level to the other after the LFO steps: the
// modulation taken once each update and glided over the next.
std::vector<double> noise_mod_period_ms() {
  const int step = kRate / 4 + 17;
  const std::vector<double> plain = lfo_gain(false, step), moved = lfo_gain(true, step);
  int between = 0;
  for (int i = step; i < kRate / 2; ++i) {
    if (std::fabs(plain[i]) < 1e-6) continue;
    const double ratio = moved[i] / plain[i];
    between += ratio > 1 + 1e-4 && ratio < 2 - 1e-4;
  }
  return {(between + 1) * 1000.0 / kRate};
}

// mallet_noise_source at 44.1 kHz, its gate held, FilterType 3 (band-pass twice at its cutoff,
// the default) on noise of a new value every frame: the centre in Hz of four seconds of its
// band, the power-weighted mean of its spectrum on a scale of octaves from 100 Hz to 10 kHz,
// where a band-pass's response is symmetric.
std::vector<double> band_centre_hz() {
  RecordRig rig(made("mallet_noise_source", kRate));
  StandardModuleBridge<MalletNoiseSource>::object(rig.record())->setNoiseSeed(5);
  rig.setPhysical(MalletNoiseSource::Delay, 0);
  rig.setPhysical(MalletNoiseSource::S, 1);
  rig.setPhysical(MalletNoiseSource::Density, kRate);
  rig.setPhysical(MalletNoiseSource::FilterType, 3);
  rig.render(4 * kRate, 1024, [&](int, int count) {
    for (int k = 1; k <= rig.record()->input_count; ++k)
      std::fill(rig.input(k), rig.input(k) + count, k == 1 ? 1.0f : 0.0f);
  });
  std::vector<double> octaves, frequencies;
  for (double o = std::log2(100); o < std::log2(10000); o += 0.002) {
    octaves.push_back(o);
    frequencies.push_back(std::pow(2.0, o));
  }
  const std::vector<double> levels = response_db(rig.track(1), kRate, frequencies);
  double power = 0, moment = 0;
  for (size_t k = 0; k < levels.size(); ++k) {
    const double p = std::pow(10.0, levels[k] / 10);
    power += p;
    moment += p * octaves[k];
  }
  return {std::pow(2.0, moment / power)};
}

const ToldFigures kEnvelopeFigures{
    {"kaspin_pitch_module", "(transpose, -48 to 48 semitones", "-48", 0.001,
     transpose_semitones<-100>},
    {"kaspin_pitch_module", "(transpose, -48 to 48 semitones", "48 semitones", 0.001,
     transpose_semitones<100>},
    {"kaspin_pitch_module", "pitch_env_time (0.001 to 10 s", "0.001", 0.0001,
     pitch_glide_back_s<false>},
    {"kaspin_pitch_module", "pitch_env_time (0.001 to 10 s", "10 s", 0.01,
     pitch_glide_back_s<true>},
    {"vn_vadsr2", "over sustain_time (from 0.1 s", "0.1 s", 0.001, sustain_fall_s},
    {"vn_vadsr2", "fades it to 0 over 1 ms first", "1 ms", 0.05, restrike_fade_ms},
    {"mallet_noise_source", "FilterCutoff, 1000 Hz", "1000 Hz", 20, band_centre_hz},
    {"mallet_noise_source", "taken every 1 ms", "1 ms", 0.03, noise_mod_period_ms},
    {"corvello_pitch_wheel_handler", "sliding to 0 and 1 over 0.1 s", "0.1 s", 0.001,
     wheel_slide_s},
};

}  // namespace
