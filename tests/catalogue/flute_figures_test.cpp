// The figures flute_resonator's note prints, played: its tuning at the pressure it is voiced
// for, at each rate, and how its pitch moves with the pressure.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "catalogue/creation.h"
#include "modular/module_record.h"
#include "modular/type_repository.h"
#include "tests/catalogue/told_figures.h"
#include "tests/support/creation_text.h"
#include "tests/support/record_rig.h"
#include "tests/support/signal.h"
#include "tests/support/told_figures.h"

namespace {

constexpr double kRates[] = {44100, 48000, 96000};

constexpr char kTuning[] =
    "there every note sounds within 10 cents of its pitch, most within 6 (but for the cross "
    "fingerings of MIDI 85, 18 to 20 cents sharp, and 89, 11 to 13 flat), at 44.1, 48 and 96 "
    "kHz alike";
constexpr char kPressure[] = "up 18 to 58 cents from 0.8 to 1.3 on MIDI 60 to 82 (at 44.1 kHz)";

double key_pitch(int key) { return 261.62 * std::pow(2.0, (key - 60) / 12.0); }

// A key held at a pressure from the first frame, at a rate: what it plays from 0.4 s to 1 s.
std::vector<float> flute_note(int key, float pressure, double rate) {
  const ZUBModuleTypeUse& type = *script_repository().findModuleType("flute_resonator");
  const std::string text = default_creation_text(type, "flute", static_cast<int>(rate));
  std::string error;
  RecordRig rig(create_registered_module(script_repository(), "flute_resonator", text.c_str(),
                                         error));
  rig.render(static_cast<int>(rate), 1024, [&](int, int count) {
    for (int i = 0; i < count; ++i) {
      rig.input(1)[i] = 1.0f;
      rig.input(2)[i] = pressure;
      rig.input(3)[i] = (key - 60) / 12.0f;
    }
  });
  return excerpt(rig.track(1), rate, 0.4, 1.0);
}

// Cents of the note's fundamental from the key's tempered pitch.
double flute_cents(int key, float pressure, double rate) {
  return cents_of_strongest_peak_near(flute_note(key, pressure, rate), rate, key_pitch(key));
}

// The cents each key of the flute's range (MIDI 60 to 91) but the cross fingerings plays off
// its pitch at pressure 1, at each rate.
std::vector<double> in_tune_cents() {
  std::vector<double> off;
  for (const double rate : kRates)
    for (int key = 60; key <= 91; ++key)
      if (key != 85 && key != 89) off.push_back(std::fabs(flute_cents(key, 1.0f, rate)));
  return off;
}

// The cents a cross fingering (the phrase's number at Index) plays sharp, Sign 1, or flat, -1.
template <int Index, int Sign>
std::vector<double> cross_fingering_cents() {
  const int key = static_cast<int>(told_numbers(kTuning)[Index]);
  std::vector<double> cents;
  for (const double rate : kRates) cents.push_back(Sign * flute_cents(key, 1.0f, rate));
  return cents;
}

// How far each key of the phrase's range rises from its lower pressure to its higher.
std::vector<double> pressure_rise_cents() {
  const std::vector<double> told = told_numbers(kPressure);
  std::vector<double> rises;
  for (int key = static_cast<int>(told[4]); key <= told[5]; ++key)
    rises.push_back(flute_cents(key, static_cast<float>(told[3]), 44100) -
                    flute_cents(key, static_cast<float>(told[2]), 44100));
  return rises;
}

constexpr char kLoud[] = "about 0.3 rms at MIDI 60 and up to 4.6 at the top, at pressure 1";

// The rms of a key at pressure 1: the phrase's lowest key (Top false), or the loudest key of the
// range (Top true).
template <bool Top>
std::vector<double> flute_rms() {
  const auto level = [](int key) {
    const std::vector<float> note = flute_note(key, 1.0f, 44100);
    return rms(note, 0, static_cast<int>(note.size()));
  };
  if (!Top) return {level(static_cast<int>(told_numbers(kLoud)[1]))};
  double loudest = 0;
  for (int key = 60; key <= 91; ++key) loudest = std::max(loudest, level(key));
  return {loudest};
}

// organ at 44.1 kHz, MIDI 60 blown for half a second and then its pitch moved by `semitones`:
// whether the sounding pipe bends (its level holds over the 10 ms after the move) rather than a
// new pipe starting from silence.
bool organ_bends(double semitones) {
  std::string error;
  RecordRig rig(create_registered_module(script_repository(), "organ", "44100 1024 organ", error));
  constexpr int kMoved = 22050, kWindow = 441;
  rig.render(kMoved + kWindow, 512, [&](int offset, int count) {
    for (int i = 0; i < count; ++i) {
      rig.input(1)[i] = 1;
      rig.input(2)[i] = 1.05f;
      rig.input(3)[i] = offset + i >= kMoved ? static_cast<float>(semitones / 12) : 0.0f;
    }
  });
  const std::vector<float>& out = rig.track(1);
  return rms(out, kMoved, kMoved + kWindow) > 0.5 * rms(out, kMoved - kWindow, kMoved);
}

// How far MIDI 60's pitch moves, up and down, before a new pipe starts: midway between the
// largest move in tenths of a semitone that still bends and the next.
std::vector<double> organ_bend_reach() {
  std::vector<double> reach;
  for (const double sign : {1.0, -1.0}) {
    int tenths = 40;
    while (tenths < 60 && organ_bends(sign * (tenths + 1) / 10)) ++tenths;
    reach.push_back(tenths / 10.0 + 0.05);
  }
  return reach;
}

const ToldFigures kFluteFigures{
    {"organ", "a pitch within 4.5 semitones of that note", "4.5 semitones", 0.1,
     organ_bend_reach},
    {"flute_resonator", kTuning, "within 10 cents", 0, in_tune_cents},
    {"flute_resonator", kTuning, "18 to 20 cents", 0.5, cross_fingering_cents<2, 1>},
    {"flute_resonator", kTuning, "11 to 13", 0.5, cross_fingering_cents<5, -1>},
    {"flute_resonator", kPressure, "18 to 58 cents", 0.5, pressure_rise_cents},
    {"flute_resonator", kLoud, "0.3", 0.05, flute_rms<false>},
    {"flute_resonator", kLoud, "4.6 at the top", 0.05, flute_rms<true>},
};

}  // namespace
