// The figures the oscillators', LFOs' and modulation effects' notes print, played.
#include <algorithm>
#include <cmath>
#include <complex>
#include <functional>
#include <string>
#include <vector>

#include "catalogue/creation.h"
#include "modular/module_record.h"
#include "modular/type_repository.h"
#include "modules/analog/oscillators/noise.h"
#include "modules/classes/partner_sources.h"
#include "tests/catalogue/told_figures.h"
#include "tests/support/record_rig.h"
#include "tests/support/signal.h"

namespace {

constexpr int kRate = 44100;

// What a parameter sends: its id, the value and whether the value is a MIDI step or physical.
struct Setting {
  int id;
  float value;
  bool physical;
};

// A type as made, its settings sent, playing `seconds` with each input held at its value (a
// tone of `hz` on the input `toned`, when one is): output `output`'s track.
std::vector<float> played(const char* key, std::initializer_list<Setting> settings,
                          double seconds, std::vector<float> held = {}, int toned = 0,
                          double hz = 0, int output = 1) {
  RecordRig rig(made(key));
  for (const Setting& s : settings)
    s.physical ? rig.setPhysical(s.id, s.value) : rig.setInt(s.id, static_cast<int>(s.value));
  rig.render(static_cast<int>(seconds * kRate), 1024, [&](int offset, int count) {
    for (int k = 1; k <= static_cast<int>(held.size()); ++k)
      for (int i = 0; i < count; ++i)
        rig.input(k)[i] = k == toned ? static_cast<float>(held[k - 1] * std::sin(
                                           2 * M_PI * hz * (offset + i) / kRate))
                                     : held[k - 1];
  });
  return rig.track(output);
}

// The rate a signal repeats at, from its rising crossings of its own mean after `from` frames,
// placed between samples, over the samples' `rate`.
double crossing_rate_hz(const std::vector<float>& signal, double rate, size_t from = 0) {
  double mean = 0;
  for (size_t i = from; i < signal.size(); ++i) mean += signal[i];
  mean /= static_cast<double>(signal.size() - from);
  std::vector<double> rises;
  for (size_t i = from + 1; i < signal.size(); ++i) {
    const double a = signal[i - 1] - mean, b = signal[i] - mean;
    if (a < 0 && b >= 0) rises.push_back(static_cast<double>(i - 1) + a / (a - b));
  }
  if (rises.size() < 2) return 0;
  return rate * static_cast<double>(rises.size() - 1) / (rises.back() - rises.front());
}

// The rate a signal's level swings at: its RMS over windows of 20 ms (two cycles of the lowest
// tone played through), repeating.
double swing_rate_hz(const std::vector<float>& signal, size_t from) {
  constexpr int kWindow = kRate / 50;
  const std::vector<double> levels = rms_windows(signal, kWindow);
  const std::vector<float> envelope(levels.begin(), levels.end());
  return crossing_rate_hz(envelope, 50.0, from / kWindow);
}

// ---- the knob LFO: its sine at a Frequency step, over 20 s

constexpr int kLfoFrequencyId = 1, kLfoWaveId = 2, kLfoSine = 2;

double lfo_hz(int step) {
  return crossing_rate_hz(
      played("lfo", {{kLfoWaveId, kLfoSine, false}, {kLfoFrequencyId, float(step), false}}, 20),
      kRate);
}

template <int Step>
std::vector<double> lfo_step_hz() {
  return {lfo_hz(Step)};
}

// The law's base: each step's rate over e to the power of 0.0382 times it.
std::vector<double> lfo_base_hz() {
  std::vector<double> bases;
  for (int step : {0, 32, 64, 96, 127}) bases.push_back(lfo_hz(step) / std::exp(0.0382 * step));
  return bases;
}

// The law's exponent: the log of each step's rate over step 0's, over the step.
std::vector<double> lfo_exponent() {
  const double base = lfo_hz(0);
  std::vector<double> exponents;
  for (int step : {32, 64, 96, 127}) exponents.push_back(std::log(lfo_hz(step) / base) / step);
  return exponents;
}

// ---- the voltage oscillators and the comb, tuned as voices at 0 V

constexpr int kVnVcoWaveId = 4, kVnVcoPulseWidthId = 7, kVnSine = 0;

std::vector<double> vn_vco_hz() {
  return {crossing_rate_hz(played("vn_vco", {{kVnVcoWaveId, kVnSine, false}}, 1), kRate, kRate / 2)};
}

// The pulse's width: the share of its cycle above the middle of its swing, the narrower side.
template <int Step>
std::vector<double> vn_vco_width_percent() {
  const std::vector<float> pulse =
      Step < 0 ? played("vn_vco", {}, 1)
               : played("vn_vco", {{kVnVcoPulseWidthId, float(Step), false}}, 1);
  const auto [low, high] = std::minmax_element(pulse.begin() + kRate / 2, pulse.end());
  const double middle = (*low + *high) / 2;
  const double above =
      std::count_if(pulse.begin() + kRate / 2, pulse.end(), [&](float v) { return v > middle; });
  const double share = above / static_cast<double>(pulse.size() - kRate / 2);
  return {100 * std::min(share, 1 - share)};
}

constexpr int kVcsCoarseId = 1;

// The sine at a Coarse step (as made with none), over 4 s; in kHz when `Scale` is 1000.
template <int Coarse, int Scale = 1>
std::vector<double> vcs_hz() {
  const std::vector<float> sine =
      Coarse < 0 ? played("vcs", {}, 4) : played("vcs", {{kVcsCoarseId, float(Coarse), false}}, 4);
  return {crossing_rate_hz(sine, kRate, kRate / 2) / Scale};
}

constexpr int kCombCoarseId = 1, kCombFeedbackId = 7;

// The comb at Coarse 64 ringing on at feedback 127 after a click: its lowest line.
std::vector<double> comb_hz() {
  RecordRig rig(made("comb"));
  rig.setInt(kCombCoarseId, 64);
  rig.setInt(kCombFeedbackId, 127);
  rig.render(kRate * 2, 1024, [&](int offset, int count) {
    for (int i = 0; i < count; ++i) rig.input(1)[i] = offset + i == kRate / 10 ? 1.0f : 0.0f;
  });
  std::vector<SpectralPeak> peaks = spectral_peaks(excerpt(rig.track(1), kRate, 0.5, 2), kRate,
                                                   40, -20);
  double lowest = kRate;
  for (const SpectralPeak& p : peaks)
    if (p.frequency > 50) lowest = std::min(lowest, p.frequency);
  return {lowest};
}

// ---- LFOs and swept effects at their default rates

// An LFO's own output, as made, its wave's rate.
template <const char* Key>
std::vector<double> own_rate_hz() {
  return {crossing_rate_hz(played(Key, {}, 6), kRate, kRate)};
}

constexpr char kVnSyncLfo[] = "vn_sync_lfo";
constexpr char kDirectSyncLfo[] = "direct_sync_lfo";

// The tremolo's gain on a held input 3.
std::vector<double> tremolo_hz() {
  return {crossing_rate_hz(played("saffrel_tremolo", {}, 6, {0, 0, 1}), kRate, kRate)};
}

// The wah as a low-pass (its level on a 4 kHz tone, above every peak, rises with its cutoff)
// swinging.
std::vector<double> wah_hz() {
  constexpr int kWahFilterId = 6, kLowPass = 1;
  return {swing_rate_hz(
      played("wah", {{kWahFilterId, kLowPass, true}}, 6, {0, 0, 0.5f}, 3, 4000), kRate)};
}

// The clocked phaser on its own triangle (external_lfo, id 9, at 0): a 100 Hz tone, below
// its notches over its whole sweep, turned further the lower the stages are tuned, its level
// falling as they go down.
std::vector<double> phaser_hz() {
  return {swing_rate_hz(played("sync_phaser", {{9, 0, true}}, 8, {0, 0, 0.5f, 0}, 3, 100),
                        kRate)};
}

// How far the wah's resonator (filter_selector 5) swings either side of its cutoff step 64, in
// Hz a unit of depth: depth 0.2 at the slowest speed (step 0: a cycle of 12 s), clicks every
// 0.2 s for 13 s, and the frequency each rings at over the 0.15 s after it.
std::vector<double> wah_resonator_swing_hz() {
  constexpr int kWahFilterId = 6, kWahDepthId = 3, kWahSpeedId = 5, kResonator = 5;
  constexpr int kSpacing = kRate / 5, kClicks = 65, kRing = kRate * 15 / 100;
  constexpr float kDepth = 0.2f;
  RecordRig rig(made("wah"));
  rig.setPhysical(kWahFilterId, kResonator);
  rig.setPhysical(kWahDepthId, kDepth);
  rig.setInt(kWahSpeedId, 0);
  rig.render(kSpacing * kClicks, 1024, [&](int offset, int count) {
    for (int i = 0; i < count; ++i) rig.input(3)[i] = (offset + i) % kSpacing == 0 ? 1.0f : 0.0f;
  });
  std::vector<double> rings;
  for (int c = 0; c < kClicks; ++c) {
    const auto begin = rig.track(1).begin() + c * kSpacing + 1;
    rings.push_back(crossing_rate_hz(std::vector<float>(begin, begin + kRing), kRate));
  }
  const auto [low, high] = std::minmax_element(rings.begin(), rings.end());
  return {(*high - *low) / 2 / kDepth};
}

constexpr int kCustomRateId = 2;

// The custom LFO at a rate, its input 3 raising the rate that many octaves.
template <int Rate, int Octaves = 0>
std::vector<double> custom_lfo_hz() {
  const double seconds = Rate == 0 ? 250 : 4;
  return {crossing_rate_hz(played("kaspin_custom_lfo",
                                  {{kCustomRateId, Rate == 0 ? 0.01f : float(Rate), true}},
                                  seconds, {0, 0, float(Octaves)}),
                           kRate)};
}

template <std::vector<double> (*Measure)(), int Index>
std::vector<double> one_of() {
  return {Measure()[Index]};
}

std::vector<double> custom_lfo_ends() {
  return {custom_lfo_hz<0>()[0], custom_lfo_hz<10>()[0]};
}

// ---- times

// The ms a type takes, after a setting sent half a second in, to come to what it then plays
// for good (its last frame's value), with each input held.
std::vector<double> settle_ms(const char* key, Setting setting, std::vector<float> held) {
  RecordRig rig(made(key));
  const auto hold = [&](int, int count) {
    for (int k = 1; k <= static_cast<int>(held.size()); ++k)
      std::fill(rig.input(k), rig.input(k) + count, held[k - 1]);
  };
  rig.render(kRate / 2, 1024, hold);
  const int sent = static_cast<int>(rig.track(1).size());
  setting.physical ? rig.setPhysical(setting.id, setting.value)
                   : rig.setInt(setting.id, static_cast<int>(setting.value));
  rig.render(kRate / 2, 1024, hold);
  const std::vector<float>& out = rig.track(1);
  int settled = static_cast<int>(out.size());
  while (settled > sent && out[settled - 1] == out.back()) --settled;
  return {(settled - sent) * 1000.0 / kRate};
}

// The tremolo's depth (id 2) faded to 0 on a held input, and the On and Gain of the direct
// LFO (ids 1 and 2) each set to 0.
std::vector<double> tremolo_depth_seconds() {
  return {settle_ms("saffrel_tremolo", {2, 0, false}, {0, 0, 1})[0] / 1000};
}

template <int Id>
std::vector<double> direct_lfo_glide_ms() {
  return settle_ms("direct_sync_lfo", {Id, 0, true}, {});
}

// The tremolo's Rhodes square (wave_type 1) on a held input: the ms each edge takes from one
// side to the other, from the frames strictly between them over 4 s.
std::vector<double> rhodes_edge_ms() {
  const std::vector<float> gain = played("saffrel_tremolo", {{3, 1, true}}, 4, {0, 0, 1});
  const auto [low, high] = std::minmax_element(gain.begin() + kRate, gain.end());
  const float lowest = *low, highest = *high;
  int between = 0, edges = 0;
  for (size_t i = kRate + 1; i < gain.size(); ++i) {
    between += gain[i] > lowest && gain[i] < highest;
    edges += (gain[i - 1] < 1) != (gain[i] < 1);
  }
  return {between * 1000.0 / kRate / edges};
}

// The delay switched on (id 3) at a Delay step (id 1), Feedback (id 2) at a half, which is the
// echo's level too: the seconds from a click to its first and largest echo.
template <int Step>
std::vector<double> echo_seconds() {
  constexpr int kClick = 100;
  RecordRig rig(made("delay"));
  rig.setInt(3, 127);
  rig.setInt(2, 64);
  rig.setInt(1, Step);
  rig.render(kRate + kRate / 2, 1024, [&](int offset, int count) {
    for (int i = 0; i < count; ++i) rig.input(1)[i] = offset + i == kClick ? 1.0f : 0.0f;
  });
  std::vector<float> echo = rig.track(1);
  echo[kClick] -= 1;  // the input passed through
  const auto top = std::max_element(echo.begin(), echo.end(),
                                    [](float a, float b) { return std::abs(a) < std::abs(b); });
  return {static_cast<double>(top - echo.begin() - kClick) / kRate};
}

std::vector<double> echo_range_seconds() {
  return {echo_seconds<0>()[0], echo_seconds<64>()[0], echo_seconds<127>()[0]};
}

// The holder armed for a rise (mode 2) of input 1 half a second in, input 2 a ramp of a
// millionth a frame, at a length (id 4) and offset (id 5) step (as made where -1): the loop's
// window once captured (the markers before it loop an empty one), its length and where it
// starts against the trigger, both in ms.
struct HolderLoop {
  double length_ms, offset_ms;
};

HolderLoop holder_loop(int length_step, int offset_step, int rate = kRate) {
  const int trigger = rate / 2;
  constexpr int kCapture = 4096, kMarker = 32, kMarkerToWindow = 24;
  RecordRig rig(made("holder", rate));
  rig.setInt(1, 2);
  rig.setInt(2, 1);
  if (length_step >= 0) rig.setInt(4, length_step);
  if (offset_step >= 0) rig.setInt(5, offset_step);
  rig.render(rate + rate / 2, 1024, [&](int offset, int count) {
    for (int i = 0; i < count; ++i) {
      rig.input(1)[i] = offset + i >= trigger ? 1.0f : 0.0f;
      rig.input(2)[i] = static_cast<float>((offset + i) * 1e-6);
    }
  });
  const std::vector<float>& out = rig.track(1);
  std::vector<int> markers;
  for (size_t i = trigger + kCapture; i < out.size(); ++i)
    if (out[i] == 1.0f && out[i - 1] != 1.0f) markers.push_back(static_cast<int>(i));
  const double start = out[markers[0] + kMarkerToWindow] / 1e-6;
  return {(markers[2] - markers[1] - kMarker) * 1000.0 / rate,
          (start - trigger) * 1000.0 / rate};
}

template <int LengthStep, int Rate = kRate>
std::vector<double> holder_length_ms() {
  return {holder_loop(LengthStep, -1, Rate).length_ms};
}

template <int OffsetStep>
std::vector<double> holder_offset_ms() {
  return {holder_loop(-1, OffsetStep).offset_ms};
}

std::vector<double> holder_offsets_ms() {
  return {holder_offset_ms<0>()[0], holder_offset_ms<64>()[0], holder_offset_ms<127>()[0]};
}

// ---- the clocked chorus and LFO's times

// The chorus fully wet (mix 127) with the least feedback, at a base delay step (id 16) and a
// depth step (id 20), swept on its own clock (steps, id 4, at 0) at its slowest tempo (id 10
// at 0: a cycle of 18 s, so the sweep barely moves an echo while it passes): clicks on the
// left input every 0.26 s for 19 s, and the seconds each takes to its largest echo on the
// left output.
std::vector<double> chorus_echo_seconds(int delay_step, int depth_step, bool swept) {
  constexpr int kSpacing = kRate * 26 / 100, kClicks = 73;
  RecordRig rig(made("vn_sync_chorus"));
  rig.setInt(17, 127);
  rig.setInt(21, 0);
  rig.setInt(16, delay_step);
  rig.setInt(20, depth_step);
  if (swept) rig.setInt(4, 0), rig.setInt(10, 0);
  rig.render(kSpacing * kClicks, 1024, [&](int offset, int count) {
    for (int i = 0; i < count; ++i) rig.input(2)[i] = (offset + i) % kSpacing == 0 ? 1.0f : 0.0f;
  });
  const std::vector<float>& out = rig.track(1);
  std::vector<double> echoes;
  for (int c = 0; c < kClicks; ++c) {
    const auto begin = out.begin() + c * kSpacing, end = begin + kSpacing;
    const auto top = std::max_element(
        begin, end, [](float a, float b) { return std::abs(a) < std::abs(b); });
    echoes.push_back(static_cast<double>(top - begin) / kRate);
  }
  return echoes;
}

// The base delay: the clicks' echoes with the sweep standing still (no clock) at the least depth.
template <int Step>
std::vector<double> chorus_delay_seconds() {
  const std::vector<double> echoes = chorus_echo_seconds(Step, 0, false);
  return {echoes.back()};
}

std::vector<double> chorus_delays_seconds() {
  return {chorus_delay_seconds<0>()[0], chorus_delay_seconds<127>()[0]};
}

// The sweep's echoes around a base delay step: the shortest and the longest.
std::vector<double> chorus_echo_span_seconds(int delay_step, int depth_step) {
  const std::vector<double> echoes = chorus_echo_seconds(delay_step, depth_step, true);
  const auto [low, high] = std::minmax_element(echoes.begin() + 1, echoes.end());
  return {*low, *high};
}

// The sweep: half the span of the echoes around a base delay of about 0.1 s (step 117), which
// holds the deepest whole.
template <int Step>
std::vector<double> chorus_depth_seconds() {
  const std::vector<double> span = chorus_echo_span_seconds(117, Step);
  return {(span[1] - span[0]) / 2};
}

// The longest echo the deepest sweep gives around the longest base delay.
std::vector<double> chorus_longest_echo_seconds() {
  return {chorus_echo_span_seconds(127, 127)[1]};
}

std::vector<double> chorus_depths_seconds() {
  return {chorus_depth_seconds<0>()[0], chorus_depth_seconds<127>()[0]};
}

// The sync LFO's env_delay (id 14) or env_fade (id 15) at its top, the pulse wave (id 6 at 2)
// on a gate (input 2) rising a tenth of a second in: the seconds until it is first heard, or
// until it plays at its full 1.
template <int Id, int Physical>
std::vector<double> lfo_envelope_seconds() {
  constexpr int kGate = kRate / 10;
  RecordRig rig(made("vn_sync_lfo"));
  rig.setInt(6, 2);
  rig.setPhysical(Id, Physical == 0 ? 0.0f : float(Physical));
  rig.render(kRate * 6, 1024, [&](int offset, int count) {
    for (int i = 0; i < count; ++i) rig.input(2)[i] = offset + i >= kGate ? 1.0f : 0.0f;
  });
  const std::vector<float>& out = rig.track(1);
  const float heard = Id == 14 ? 0.0f : 0.999f;
  size_t i = kGate;
  while (i < out.size() && std::abs(out[i]) <= heard) ++i;
  return {static_cast<double>(i - kGate) / kRate};
}

std::vector<double> lfo_envelope_ends_seconds() {
  return {lfo_envelope_seconds<14, 0>()[0], lfo_envelope_seconds<14, 5>()[0],
          lfo_envelope_seconds<15, 0>()[0], lfo_envelope_seconds<15, 5>()[0]};
}

// ---- the gated noise's envelope

// The seconds the gated noise sounds for on a gate held from a tenth of a second in, to its
// last frame above 0 (sustain_amp 0: a held gate dies away), decay_time (id 11) at its
// shortest where `shortest` is set.
double noise_sounds_seconds(bool shortest) {
  constexpr int kGate = kRate / 10;
  RecordRig rig(made("kaspin_noise_source"));
  if (shortest) rig.setPhysical(11, 0.002f);
  rig.render(kRate * 3, 1024, [&](int offset, int count) {
    for (int i = 0; i < count; ++i) rig.input(1)[i] = offset + i >= kGate ? 1.0f : 0.0f;
  });
  const std::vector<float>& out = rig.track(1);
  size_t last = out.size();
  while (last > kGate && out[last - 1] == 0) --last;
  return static_cast<double>(last - kGate) / kRate;
}

// The attack: the sound's length with the shortest decay, less that decay.
std::vector<double> noise_attack_seconds() { return {noise_sounds_seconds(true) - 0.002}; }

// The decay: the sound's length as made, less the attack.
std::vector<double> noise_decay_seconds() {
  return {noise_sounds_seconds(false) - noise_attack_seconds()[0]};
}

// ---- a noise source's filter, from its own noise

// How a filter turns one signal into another at a frequency: the cross-spectrum over the
// first's own, over Hann windows of 2^16 frames half overlapping from `from` on. The second a
// filter of the first, it is that filter's gain (the noise drops out), over the ratio of
// their power in dB.
double transfer_db(const std::vector<float>& x, const std::vector<float>& y, double hz,
                   size_t from) {
  constexpr size_t kWindow = 1 << 16;
  std::complex<double> cross = 0;
  double power = 0;
  for (size_t start = from; start + kWindow <= x.size(); start += kWindow / 2) {
    std::complex<double> fx = 0, fy = 0;
    for (size_t n = 0; n < kWindow; ++n) {
      const double w = 0.5 - 0.5 * std::cos(2 * M_PI * n / kWindow);
      const std::complex<double> turn = std::polar(w, -2 * M_PI * hz * n / kRate);
      fx += turn * static_cast<double>(x[start + n]);
      fy += turn * static_cast<double>(y[start + n]);
    }
    cross += fy * std::conj(fx);
    power += std::norm(fx);
  }
  return 20 * std::log10(std::abs(cross) / power);
}

// Where a low-pass of `x` into `y` lies 3 dB under its gain at `flat` Hz, by halving a span of
// octaves from `lo` to `hi`.
double transfer_corner_hz(const std::vector<float>& x, const std::vector<float>& y, double lo,
                          double hi, size_t from, double flat = 0) {
  const double floor = transfer_db(x, y, flat, from) - 10 * std::log10(2.0);
  for (int step = 0; step < 30; ++step) {
    const double mid = std::sqrt(lo * hi);
    (transfer_db(x, y, mid, from) > floor ? lo : hi) = mid;
  }
  return std::sqrt(lo * hi);
}

// vn_noise at the top of its cutoff (where the filter passes it as it is) and at its lowest:
// 9 s of each, from 1 s in, once the cutoff's glide has settled.
struct NoiseRuns {
  std::vector<float> open, lowest;
};
NoiseRuns vn_noise_runs() {
  std::vector<float> runs[2];
  for (int step : {127, 0}) {
    RecordRig rig(made("vn_noise"));
    rig.setInt(kOnOffParameterId, 1);
    rig.setInt(kVnNoiseCutoffId, step);
    rig.render(kRate * 10, 1024, [](int, int) {});
    runs[step == 0] = rig.track(1);
  }
  return {runs[0], runs[1]};
}

// The low-pass's corner at its lowest cutoff, and its gain there against its gain at 0 Hz.
std::vector<double> vn_noise_lowest_corner_hz() {
  const NoiseRuns runs = vn_noise_runs();
  return {transfer_corner_hz(runs.open, runs.lowest, 2, 200, kRate)};
}
std::vector<double> vn_noise_gain_at_corner_db() {
  const NoiseRuns runs = vn_noise_runs();
  return {transfer_db(runs.open, runs.lowest, 20, kRate) -
          transfer_db(runs.open, runs.lowest, 0, kRate)};
}

// The gated noise held on at full level (sustain_amp 1, a gate throughout) through a filter
// type at a filter_freq step and a filter_freq_mod, 6 s of it.
std::vector<float> gated_noise(int type, int freq_step, float freq_mod = 1) {
  RecordRig rig(made("kaspin_noise_source"));
  rig.setPhysical(KaspinNoiseSource::FilterFreqMod, freq_mod);
  rig.setPhysical(KaspinNoiseSource::SustainAmp, 1);
  rig.setInt(KaspinNoiseSource::FilterType, type);
  rig.setInt(KaspinNoiseSource::FilterFreq, freq_step);
  rig.render(kRate * 6, 1024, [&](int, int count) { std::fill_n(rig.input(1), count, 1.0f); });
  return rig.track(1);
}

// The low-pass's corner at filter_freq's ends at a filter_freq_mod, each against the same noise
// through a filter flat where the corner falls (the low-pass at the top for the lowest, the
// high-pass at the bottom for the highest), from 1 s in, once the attack is over.
template <int FreqMod>
std::vector<double> gated_noise_corners_hz() {
  using K = KaspinNoiseSource;
  return {transfer_corner_hz(gated_noise(K::Lowpass, 127, FreqMod),
                             gated_noise(K::Lowpass, 0, FreqMod), 5, 500, kRate),
          transfer_corner_hz(gated_noise(K::Highpass, 0, FreqMod),
                             gated_noise(K::Lowpass, 127, FreqMod), 2000, 21000, kRate, 1000)};
}

// The low-pass's gain at 50 Hz, its lowest corner with filter_freq_mod 0, against its gain at
// 0 Hz.
std::vector<double> gated_noise_gain_at_corner_db() {
  using K = KaspinNoiseSource;
  const std::vector<float> open = gated_noise(K::Lowpass, 127, 0);
  const std::vector<float> lowest = gated_noise(K::Lowpass, 0, 0);
  return {transfer_db(open, lowest, 50, kRate) - transfer_db(open, lowest, 0, kRate)};
}

// ---- the gated noise's filter moves

// The first frame from `from` on where the gated noise (its gate held, filter_freq_mod at 1)
// plays otherwise with input 2 raised to 1 from `raised` on than with it held at 0: the
// filter's first move after the raise (the same noise in both runs).
size_t noise_moved_at(size_t raised, size_t from) {
  std::vector<float> runs[2];
  for (int run = 0; run < 2; ++run) {
    RecordRig rig(made("kaspin_noise_source"));
    rig.setPhysical(6, 1);
    rig.render(kRate, 1024, [&](int offset, int count) {
      for (int i = 0; i < count; ++i) {
        rig.input(1)[i] = 1;
        rig.input(2)[i] = run == 1 && static_cast<size_t>(offset + i) >= raised ? 1.0f : 0.0f;
      }
    });
    runs[run] = rig.track(1);
  }
  size_t i = from;
  while (i < runs[0].size() && runs[0][i] == runs[1][i]) ++i;
  return i;
}

// The ms between two moves: raised a tenth of a second in, and again just after its first move.
std::vector<double> noise_filter_step_ms() {
  const size_t first = noise_moved_at(kRate / 10, 0);
  return {1000.0 * (noise_moved_at(first + 1, first + 1) - first) / kRate};
}

const ToldFigures kModulationFigures{
    {"lfo", "0.15 Hz times e to the power of 0.0382 times the step", "0.15 Hz", 0.002,
     lfo_base_hz},
    {"lfo", "0.15 Hz times e to the power of 0.0382 times the step", "0.0382 times", 0.0005,
     lfo_exponent},
    {"lfo", "0.15 Hz at step 0", "0.15 Hz", 0.002, lfo_step_hz<0>},
    {"lfo", "1.73 Hz at 64", "1.73 Hz", 0.01, lfo_step_hz<64>},
    {"lfo", "19.2 Hz at 127", "19.2 Hz", 0.05, lfo_step_hz<127>},
    {"vn_vco", "middle C (261.6 Hz)", "261.6 Hz", 0.1, vn_vco_hz},
    {"vn_vco", "pulse width (3.6 % at step 0", "3.6 %", 0.3, vn_vco_width_percent<0>},
    {"vn_vco", "50 % at 127", "50 %", 0.3, vn_vco_width_percent<127>},
    {"vn_vco", "20 % at first", "20 %", 0.3, vn_vco_width_percent<-1>},
    {"vcs", "middle C (261.6 Hz)", "261.6 Hz", 0.1, vcs_hz<64>},
    {"vcs", "it sits at 1 Hz", "1 Hz", 0.01, vcs_hz<-1>},
    {"vcs", "step 127 gives about 4.1 kHz", "4.1 kHz", 0.01, vcs_hz<127, 1000>},
    {"comb", "middle C (261.62 Hz)", "261.62 Hz", 0.05, comb_hz},
    {"vn_sync_lfo", "120, 2 Hz, by default", "2 Hz", 0.005, own_rate_hz<kVnSyncLfo>},
    {"direct_sync_lfo", "(120, 2 Hz)", "2 Hz", 0.005, own_rate_hz<kDirectSyncLfo>},
    {"saffrel_tremolo", "120, 2 Hz, by default", "2 Hz", 0.005, tremolo_hz},
    {"wah", "120 = 2 Hz", "2 Hz", 0.02, wah_hz},
    {"wah", "moved 885 Hz either way times depth", "885 Hz", 5, wah_resonator_swing_hz},
    {"sync_phaser", "(9 to 360; 60, 1 Hz)", "1 Hz", 0.01, phaser_hz},
    {"kaspin_custom_lfo", "rate (0.01 to 10 Hz", "0.01 to 10 Hz", 0.0005, custom_lfo_ends},
    {"kaspin_custom_lfo", "rate (0.01 to 10 Hz", "0.01", 0.0005, one_of<custom_lfo_ends, 0>},
    {"kaspin_custom_lfo", "rate (0.01 to 10 Hz", "10 Hz", 0.01, one_of<custom_lfo_ends, 1>},
    {"kaspin_custom_lfo", "capped at 10 Hz", "10 Hz", 0.01, custom_lfo_hz<10, 1>},
    {"saffrel_tremolo", "fades over 0.1 s to a new value", "0.1 s", 0.0005, tremolo_depth_seconds},
    {"saffrel_tremolo", "edges ramp over 53 ms", "53 ms", 0.5, rhodes_edge_ms},
    {"direct_sync_lfo", "each gliding over 50 ms", "50 ms", 0.1, direct_lfo_glide_ms<1>},
    {"direct_sync_lfo", "each gliding over 50 ms", "50 ms", 0.1, direct_lfo_glide_ms<2>},
    {"delay", "(0 to 0.98 s)", "0 to 0.98 s", 0.005, echo_range_seconds},
    {"delay", "(0 to 0.98 s)", "0", 0.001, echo_seconds<0>},
    {"delay", "(0 to 0.98 s)", "0.98 s", 0.005, echo_seconds<127>},
    {"holder", "-10 to +10 ms around the trigger", "-10 to +10 ms", 0.05, holder_offsets_ms},
    {"holder", "-10 to +10 ms around the trigger", "-10", 0.05, holder_offset_ms<0>},
    {"holder", "-10 to +10 ms around the trigger", "+10 ms", 0.05, holder_offset_ms<127>},
    {"holder", "3.2 ms at step 0", "3.2 ms", 0.05, holder_length_ms<0>},
    {"holder", "97 ms at 127 on a decibel law, heard in full at 22.05 kHz", "97 ms", 0.5,
     holder_length_ms<127, 22050>},
    {"holder", "hold it to 81 ms at 44.1 kHz with offset 0", "81 ms", 0.5, holder_length_ms<127>},
    {"holder", "10 ms at first", "10 ms", 0.05, holder_length_ms<-1>},
    {"vn_sync_chorus", "the base delay (0.001 to 0.15 s", "0.001 to 0.15 s", 0.0002,
     chorus_delays_seconds},
    {"vn_sync_chorus", "the base delay (0.001 to 0.15 s", "0.001", 0.0002,
     chorus_delay_seconds<0>},
    {"vn_sync_chorus", "the base delay (0.001 to 0.15 s", "0.15 s", 0.0002,
     chorus_delay_seconds<127>},
    {"vn_sync_chorus", "the sweep (0.0001 to 0.05 s", "0.0001 to 0.05 s", 0.0002,
     chorus_depths_seconds},
    {"vn_sync_chorus", "the sweep (0.0001 to 0.05 s", "0.0001", 0.0002, chorus_depth_seconds<0>},
    {"vn_sync_chorus", "the sweep (0.0001 to 0.05 s", "0.05 s", 0.001, chorus_depth_seconds<127>},
    {"vn_sync_chorus", "0.186 s in all at 44.1 kHz", "0.186 s", 0.001,
     chorus_longest_echo_seconds},
    {"vn_sync_lfo", "env_delay and env_fade (0 to 5 s", "0 to 5 s", 0.01,
     lfo_envelope_ends_seconds},
    {"vn_sync_lfo", "env_delay and env_fade (0 to 5 s", "0", 0.01, lfo_envelope_seconds<14, 0>},
    {"vn_sync_lfo", "env_delay and env_fade (0 to 5 s", "5 s", 0.01, lfo_envelope_seconds<14, 5>},
    {"vn_sync_lfo", "env_delay and env_fade (0 to 5 s", "0", 0.01, lfo_envelope_seconds<15, 0>},
    {"vn_sync_lfo", "env_delay and env_fade (0 to 5 s", "5 s", 0.01, lfo_envelope_seconds<15, 5>},
    {"kaspin_noise_source", "over attack_time (0.2 s)", "0.2 s", 0.002, noise_attack_seconds},
    {"kaspin_noise_source", "over decay_time (2 s)", "2 s", 0.01, noise_decay_seconds},
    {"vn_noise", "its -3 dB corner at 20 Hz at the lowest step", "20 Hz", 0.5,
     vn_noise_lowest_corner_hz},
    {"vn_noise", "its -3 dB corner at 20 Hz at the lowest step", "-3 dB", 0.3,
     vn_noise_gain_at_corner_db},
    {"kaspin_noise_source", "-3 dB corner (50 to 18000 Hz at its ends) with filter_freq_mod 0",
     "-3 dB", 0.3, gated_noise_gain_at_corner_db},
    {"kaspin_noise_source", "-3 dB corner (50 to 18000 Hz at its ends) with filter_freq_mod 0", "50 to 18000 Hz", 20,
     gated_noise_corners_hz<0>},
    {"kaspin_noise_source", "-3 dB corner (50 to 18000 Hz at its ends) with filter_freq_mod 0", "50", 1,
     one_of<gated_noise_corners_hz<0>, 0>},
    {"kaspin_noise_source", "-3 dB corner (50 to 18000 Hz at its ends) with filter_freq_mod 0", "18000 Hz", 20,
     one_of<gated_noise_corners_hz<0>, 1>},
    {"kaspin_noise_source", "filter_freq with its default 1 about 50 Hz too", "50 Hz", 1,
     one_of<gated_noise_corners_hz<1>, 0>},
    {"kaspin_noise_source", "moved every 10 ms", "10 ms", 0.1, noise_filter_step_ms},
};

}  // namespace
