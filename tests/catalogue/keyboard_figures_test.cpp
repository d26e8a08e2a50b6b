// The figures the keyboards' and the electric piano's notes print, played: a stolen voice's gap,
// the arpeggiator's step, the pickup's most and the release's fall.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "modules/midi_io/vn_polyvkey.h"
#include "modules/modal/electric_piano.h"
#include "modules/modal/mallet.h"
#include "tests/catalogue/told_figures.h"
#include "tests/modules/midi_io/keyboard_rig.h"
#include "tests/support/record_rig.h"
#include "tests/support/signal.h"

namespace {

constexpr int kRate = 44100;

// Two voices of a keyboard at 44.1 kHz, both sounding when a third note takes the first: the
// frames its gate stays closed.
template <bool Honest>
std::vector<double> stolen_gap_frames() {
  const std::string text = std::to_string(kRate) + " 1 1 0 2 vn";
  KeyboardRig k((Honest ? create_honest_polyvkey : create_vn_polyvkey)(text.c_str()), 3);
  k.call({note_on(0, 60), note_on(0, 64), note_on(500, 67)}, 1024);
  const std::vector<int> at = edges(k.gate(0));
  return {static_cast<double>(at.back() - at[at.size() - 2])};
}

// vn_polyvkey of one voice, its arpeggiator on at the default division, a key held under the
// clock of a `transport` as made (120 beats a minute): the seconds between its steps.
std::vector<double> arp_step_s() {
  constexpr int kBlock = 1024, kFrames = 2 * kRate;
  RecordRig clock(made("transport"));
  clock.render(kFrames, kBlock, nullptr);
  KeyboardRig k(create_vn_polyvkey(std::to_string(kRate).append(" 1 1 0 1 vn").c_str()), 3);
  k.rig.setInt(kVnArpActiveId, 1);
  k.call({}, 16);  // switching the arpeggiator starts the voices over
  for (int start = 0; start + kBlock <= kFrames; start += kBlock) {
    std::copy_n(clock.track(1).begin() + start, kBlock, k.rig.input(1));
    k.call(start == 0 ? std::vector<MidiInput>{note_on(0, 60)} : std::vector<MidiInput>{}, kBlock);
  }
  const std::vector<float>& gate = k.gate(0);
  std::vector<int> rises;
  for (int at : edges(gate))
    if (gate[at] > gate[at - 1]) rises.push_back(at);
  std::vector<double> steps;
  for (size_t i = 1; i < rises.size(); ++i)
    steps.push_back(static_cast<double>(rises[i] - rises[i - 1]) / kRate);
  return steps;
}

// electric_piano at 44.1 kHz driven as hard as it goes (the resonators' amplitudes, the hammer's
// force and the input gain at their most), the output gain 1, in either pickup model on a low,
// a middle and a high key held a quarter second: its peak, in times the output gain.
std::vector<double> loudest_pickup_peaks() {
  std::vector<double> peaks;
  for (const float model : {0.0f, 1.0f})
    for (const float pitch : {-5.0f, 0.0f, 3.0f}) {
      RecordRig rig(create_electric_piano("44100 1024 ep"));
      rig.setPhysical(kPianoPickupModelId, model);
      for (int id : {kPianoToneAmpId, kPianoTineAmpId, kPianoNoiseAmpId}) rig.setPhysical(id, 1000);
      rig.setPhysical(kPianoForceId, 100);
      rig.setPhysical(kPianoAmpInId, 100);
      rig.setPhysical(kPianoAmpOutId, 1);
      rig.render(kRate / 2, 512, [&](int offset, int count) {
        for (int i = 0; i < count; ++i) {
          rig.input(1)[i] = offset + i >= 100 && offset + i < kRate / 4 ? 1.0f : 0.0f;
          rig.input(2)[i] = pitch;
          rig.input(3)[i] = 1;
          rig.input(4)[i] = rig.input(5)[i] = 0;
        }
      });
      peaks.push_back(peak_level(rig.track(1)));
    }
  return peaks;
}

// electric_piano at 44.1 kHz, a key (C3 unless told, in volts) held half a second and released,
// its release time at its default (when negative) or a value: the T60 of its ring after the
// release.
double release_t60(float releaseTime = -1, float pitch = 0) {
  RecordRig rig(create_electric_piano("44100 1024 ep"));
  if (releaseTime >= 0) rig.setPhysical(kPianoReleaseTimeId, releaseTime);
  const int off = kRate / 2;
  rig.render(2 * kRate, 512, [&](int offset, int count) {
    for (int i = 0; i < count; ++i) {
      rig.input(1)[i] = offset + i >= 100 && offset + i < off ? 1.0f : 0.0f;
      rig.input(2)[i] = pitch;
      rig.input(3)[i] = 1;
      rig.input(4)[i] = rig.input(5)[i] = 0;
    }
  });
  return decay_time_t60(std::vector<float>(rig.track(1).begin() + off, rig.track(1).end()), kRate);
}

// The release time the default rings out over: 0.6 s times the ratio of the default's T60 to
// that of a release time of 0.6 s.
std::vector<double> default_release_s() { return {0.6 * release_t60() / release_t60(0.6f)}; }

// How far the default's ring falls over its release time (0.3 s), in dB.
std::vector<double> release_fall_db() { return {60 * 0.3 / release_t60()}; }

// The 60 dB fall an octave above C3 against the one at C3, a release time of 1 s.
std::vector<double> octave_up_release_ratio() {
  return {release_t60(1, 1) / release_t60(1)};
}

// How far a pulse's spectrum lies under its level at 0 Hz at a frequency, in dB.
double pulse_drop_db(const std::vector<float>& pulse, double hz) {
  const std::vector<double> db = response_db(pulse, kRate, {0.0, hz});
  return db[0] - db[1];
}

// Where a pulse's spectrum lies `drop` dB under its level at 0 Hz, by halving a span of octaves.
double pulse_point_hz(const std::vector<float>& pulse, double drop) {
  double lo = 10, hi = 20000;
  for (int step = 0; step < 30; ++step) {
    const double mid = std::sqrt(lo * hi);
    (pulse_drop_db(pulse, mid) < drop ? lo : hi) = mid;
  }
  return std::sqrt(lo * hi);
}

// mallet_sf4 as made at 44.1 kHz, struck by its trigger: its force pulse.
std::vector<float> mallet_sf4_pulse() {
  RecordRig rig(made("mallet_sf4"));
  rig.render(kRate / 2, 512, [&](int offset, int count) {
    for (int k = 1; k <= 4; ++k)
      for (int i = 0; i < count; ++i) rig.input(k)[i] = k == 1 && offset + i >= 100 ? 1.0f : 0.0f;
  });
  return rig.track(1);
}

// Where the pulse lies a number of tenths of a dB down, and how far down it lies at a frequency.
template <int Tenths>
std::vector<double> mallet_sf4_point_hz() {
  return {pulse_point_hz(mallet_sf4_pulse(), Tenths / 10.0)};
}
template <int Hz>
std::vector<double> mallet_sf4_drop_db() {
  return {pulse_drop_db(mallet_sf4_pulse(), Hz)};
}

const ToldFigures kKeyboardFigures{
    {"honest_polyvkey", "closes that gate for 16 frames", "16", 0, stolen_gap_frames<true>},
    {"honest_polyvkey", "takes 400 at 44.1 kHz", "400", 0, stolen_gap_frames<false>},
    {"mallet_sf4", "stiffness 500 Hz (at 44.1 kHz its force pulse lies 6.4 dB down there", "500 Hz", 5, mallet_sf4_point_hz<64>},
    {"mallet_sf4", "stiffness 500 Hz (at 44.1 kHz its force pulse lies 6.4 dB down there", "6.4 dB", 0.05, mallet_sf4_drop_db<500>},
    {"mallet_sf4", "3 dB down at 310 Hz", "310 Hz", 2, mallet_sf4_point_hz<30>},
    {"mallet_sf4", "3 dB down at 310 Hz", "3 dB", 0.05, mallet_sf4_drop_db<310>},
    {"electric_piano", "release time, 0.3 s", "0.3 s", 0.01, default_release_s},
    {"electric_piano", "the output stays under 250 times the output gain at 44.1 kHz",
     "under 250 times", 0, loudest_pickup_peaks},
    {"electric_piano", "falls 60 dB over that time", "60 dB", 3, release_fall_db},
    {"vn_polyvkey", "a step every 0.25 s", "0.25 s", 0.001, arp_step_s},
    {"electric_piano", "an octave up over 0.71 of it", "0.71", 0.03, octave_up_release_ratio},
};

}  // namespace
