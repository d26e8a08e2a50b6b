// The figures the gain stages', mixers' and voice amplifiers' notes print, played: how long their
// settings glide and how often the amplifiers work out their gains.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "modular/midi_events.h"
#include "modular/module_record.h"
#include "modules/classes/gain_mixers.h"
#include "modules/classes/modulation_hub.h"
#include "modules/classes/volume_modules.h"
#include "modules/modal/mallet_voice_mixing.h"
#include "tests/catalogue/told_figures.h"
#include "tests/modules/midi_io/keyboard_rig.h"
#include "tests/support/record_rig.h"

namespace {

constexpr int kRate = 44100;
constexpr int kVnAmpLevelId = 1;

// How long a parameter's glide to a MIDI step takes on every output it moves, input k held at k
// so that pairs and selections differ.
template <const char* const* Key, int Id, int Step>
std::vector<double> glide_to_step_ms() {
  RecordRig rig(made(*Key, kRate));
  return glide_ms(rig, kRate, Id, Step, [&](int, int count) {
    for (int k = 1; k <= rig.record()->input_count; ++k)
      std::fill(rig.input(k), rig.input(k) + count, static_cast<float>(k));
  });
}

// ombrel_stereo_crossfade at crossfade's top step, inputs 1 and 2 held at 1 and 2 once its glide
// is done: how much of output 1 is input 1's, and of output 2 input 2's, in percent.
std::vector<double> crossfade_top_percent() {
  RecordRig rig(made("ombrel_stereo_crossfade", kRate));
  rig.setInt(OmbrelStereoCrossfade::Crossfade, 127);
  rig.render(kRate / 10, 1024, [&](int, int count) {
    std::fill(rig.input(1), rig.input(1) + count, 1.0f);
    std::fill(rig.input(2), rig.input(2) + count, 2.0f);
  });
  // Output 1 is 1 c + 2 (1 - c), output 2 is 2 c + 1 (1 - c).
  return {100 * (2 - rig.track(1).back()), 100 * (rig.track(2).back() - 1)};
}

constexpr const char* kCrossfade = "ombrel_stereo_crossfade";
constexpr const char* kHub = "ombrel_modulation_hub";

// ombrel_modulation_hub's gliding settings (fixed_pitch, fine_transpose, detune), each set to its
// top step from its default in turn.
std::vector<double> hub_glides_ms() {
  std::vector<double> glides;
  for (const auto glide : {glide_to_step_ms<&kHub, OmbrelModulationHub::FixedPitch, 127>,
                           glide_to_step_ms<&kHub, OmbrelModulationHub::FineTranspose, 127>,
                           glide_to_step_ms<&kHub, OmbrelModulationHub::Detune, 127>})
    for (double ms : glide()) glides.push_back(ms);
  return glides;
}

// ombrel_modulation_hub following the keys (tune_source 1), pitch_bend_range set to a value
// (past the top: held), a key held and then the wheel full up: how far the left pitch rises, in
// semitones.
template <int Range>
std::vector<double> hub_bend_semitones() {
  KeyboardRig k(made(kHub, kRate), 3);
  k.rig.setPhysical(OmbrelModulationHub::TuneSource, 1);
  k.rig.setPhysical(OmbrelModulationHub::PitchBendRange, Range);
  k.call({note_on(0, 60)}, 4096);
  const float still = k.rig.track(2).back();
  k.call({wheel(0, 16383)}, 4096);
  return {12 * (k.rig.track(2).back() - still)};
}

// midi_to_cv_basic, pitch_bend_range set to a value (past the top: held), a key and then the
// wheel full up on its MIDI input: its bend output (5, with vibrato off) in semitones.
template <int Range>
std::vector<double> midi_to_cv_bend_semitones() {
  RecordRig rig(made("midi_to_cv_basic", kRate));
  rig.setPhysical(1, Range);
  for (const MidiInput& e : {note_on(0, 60), wheel(0, 16383)}) {
    MidiEventBuffer& input = rig.inputEvents(1);
    input.clear();
    input.insert(e.time, static_cast<uint8_t>(e.status), static_cast<uint8_t>(e.data1),
                 static_cast<uint8_t>(e.data2));
    rig.render(1024, 1024, nullptr);
    input.clear();
    rig.render(4096, 1024, nullptr);
  }
  return {12 * rig.track(5).back()};
}

// kaspin_stereo_amp's left gain while its pan input jumps to 1 and back 20 frames later: the ms
// it takes to fall to 0, and then to come back to 1, a glide each, the second target taken only
// once the first glide is done.
std::vector<double> pan_step_ms() {
  RecordRig rig(made("kaspin_stereo_amp", kRate));
  const int jump = 2000;
  rig.render(kRate / 10, 1024, [&](int offset, int count) {
    for (int i = 0; i < count; ++i) {
      rig.input(1)[i] = rig.input(2)[i] = 1;
      rig.input(3)[i] = offset + i >= jump && offset + i < jump + 20 ? 1.0f : 0.0f;
    }
  });
  const std::vector<float>& left = rig.track(1);
  int fallen = jump;
  while (left[fallen] > 1e-6f) ++fallen;
  int back = fallen;
  while (left[back] < 1 - 1e-6f) ++back;
  return {(fallen - jump) * 1000.0 / kRate, (back - fallen) * 1000.0 / kRate};
}
constexpr const char* kSelector = "smooth_stereo_selector";
constexpr const char* kSideChain = "stereo_volume_with_side_chain";
constexpr const char* kMalletMixer = "mallet_post_polyphony_mixer";
constexpr const char* kMixer = "mixer_with_gain_3";
constexpr const char* kPlainGain = "plain_gain";

// A voice amplifier at its level's step 100, its input 1 and envelope (input 3) held at 1, the
// envelope stepping to 0.5 once the level has settled: how many ms its outputs take from the one
// level to the other, the period its gains are worked out in, as they glide over one.
template <const char* const* Key>
std::vector<double> gain_period_ms() {
  RecordRig rig(made(*Key, kRate));
  rig.setInt(kVnAmpLevelId, 100);
  const int step = kRate + 37;
  rig.render(2 * kRate, 1024, [&](int offset, int count) {
    for (int k = 1; k <= rig.record()->input_count; ++k)
      std::fill(rig.input(k), rig.input(k) + count, 0.0f);
    for (int i = 0; i < count; ++i) {
      rig.input(1)[i] = 1;
      rig.input(3)[i] = offset + i < step ? 1.0f : 0.5f;
    }
  });
  std::vector<double> periods;
  for (int k = 1; k <= 2; ++k) {
    const std::vector<float>& out = rig.track(k);
    const float before = out[step - 1], after = out.back();
    int between = 0;
    for (int i = step; i < 2 * kRate; ++i)
      between += std::fabs(out[i] - before) > 1e-6 && std::fabs(out[i] - after) > 1e-6;
    periods.push_back((between + 1) * 1000.0 / kRate);
  }
  return periods;
}

constexpr const char* kVnAmp = "vn_amp";
constexpr const char* kVnAmpQm2 = "vn_amp_qm2";

const ToldFigures kControlFigures{
    {"ombrel_stereo_crossfade", "it glides 10 ms", "10 ms", 0.1,
     glide_to_step_ms<&kCrossfade, OmbrelStereoCrossfade::Crossfade, 127>},
    {"ombrel_stereo_crossfade", "1 (100 %) passes the pair as it is", "100 %", 0.01,
     crossfade_top_percent},
    {"ombrel_modulation_hub", "the settings glide over 1 ms", "1 ms", 0.03, hub_glides_ms},
    {"ombrel_modulation_hub", "pitch_bend_range (0 to 24 semitones", "0", 0.01,
     hub_bend_semitones<0>},
    {"ombrel_modulation_hub", "pitch_bend_range (0 to 24 semitones", "24 semitones", 0.01,
     hub_bend_semitones<100>},
    {"midi_to_cv_basic", "pitch_bend_range 0 to 24 semitones", "0", 0.01,
     midi_to_cv_bend_semitones<0>},
    {"midi_to_cv_basic", "pitch_bend_range 0 to 24 semitones", "24 semitones", 0.01,
     midi_to_cv_bend_semitones<100>},
    {"kaspin_stereo_amp", "so they follow the pan input in 2 ms steps", "2 ms", 0.03,
     pan_step_ms},
    {"smooth_stereo_selector", "crossfaded over 10 ms when it changes", "10 ms", 0.1,
     glide_to_step_ms<&kSelector, SmoothStereoSelector::Selector, 1>},
    {"stereo_volume_with_side_chain", "gliding 10 ms", "10 ms", 0.1,
     glide_to_step_ms<&kSideChain, StereoVolumeWithSideChain::SideChainGain, 127>},
    {"mallet_post_polyphony_mixer", "gliding 10 ms", "10 ms", 0.1,
     glide_to_step_ms<&kMalletMixer, MalletPostPolyphonyMixer::MalletGain, 127>},
    {"mixer_with_gain_3", "gliding 10 ms to a new value", "10 ms", 0.1,
     glide_to_step_ms<&kMixer, MixerWithGain3::gainId(2), 127>},
    {"plain_gain", "gliding 10 ms to a new value", "10 ms", 0.1,
     glide_to_step_ms<&kPlainGain, PlainGain::Gain, 127>},
    {"vn_amp", "every 100 frames at 44100 Hz (2.27 ms)", "2.27 ms", 0.01, gain_period_ms<&kVnAmp>},
    {"vn_amp_qm2", "worked out every 1 ms", "1 ms", 0.03, gain_period_ms<&kVnAmpQm2>},
    {"vn_amp_qm2", "instead of every 2.27 ms", "2.27 ms", 0.01, gain_period_ms<&kVnAmp>},
};

}  // namespace
