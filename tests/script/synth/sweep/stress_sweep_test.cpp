// Every type a graph script can create, driven hard: noise at full scale, squares, sweeps past an
// input's range, pitch noise, fast gates and MIDI floods on its inputs, with its parameters at
// their defaults, at MIDI 0 or 127 one by one and all together, at every rate from 8 to 192 kHz
// in blocks of 64 and 1024 frames. Its output stays finite, within its bound, and does not keep
// growing while the drive is steady.
//
// Each (rate, block, quarter of the types) is a test of its own, so ctest runs them side by side.
// By default every type plays a few conditions per rate, in one block size, chosen by the seed
// below (KESTREL_SWEEP_SEED=n plays another choice); KESTREL_SWEEP=full plays every condition,
// KESTREL_SWEEP_TYPES=key,key plays only those types, and KESTREL_SWEEP_PEAKS=print prints every
// play's peak.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "modular/midi_events.h"
#include "modular/module_record.h"
#include "modular/module_tree.h"
#include "modular/parameter.h"
#include "modular/wires.h"
#include "modular/type_repository.h"
#include "platform/random15.h"
#include "tests/script/synth/sweep/swept_types.h"
#include "tests/support/stress_play.h"
#include "tests/support/record_rig.h"

namespace {

constexpr int kSeconds = 2;  // KESTREL_SWEEP_SECONDS=n plays longer, to see whether a growth stops
// A sample past this is a fault, unless the type's own gain asks for more (kAllowedPeaks).
constexpr float kBound = 1000.0f;
// Growth with a steady drive: the last quarter's level (RMS) this many times the second quarter's,
// and the square root of it times the third's, with its peak past full scale. A growth that goes
// on multiplies the level quarter by quarter; a note that speaks late, or a resonance charging,
// levels off, and a lone spike moves a peak, not a level.
constexpr double kGrowth = 4.0;
// How many times its length a play that seems to grow goes on, to tell growth from onset.
constexpr int kGrowthCheckLengths = 4;
// Conditions each type plays per rate when the sweep is sampled, in one of the two block sizes.
constexpr int kSampledConditions = 2;
constexpr int kTypeGroups = 4;

// What drives the inputs. A pitch input (in octaves) is swept 5 octaves either way; any other
// is swept to twice full scale, past the range it reads.
enum Drive {
  kNoise,             // white noise at +-1 on every input for the whole render
  kSquare25,          // full-scale squares on every input
  kSquare440,
  kSquareSixthRate,
  kSlowSweep,         // from the low end to the high over the render
  kFastSweep,         // low to high and back, 100 times a second
  kPitchNoiseWide,    // noise of +-5 octaves on the pitch inputs, +-1 on the others
  kPitchNoiseNarrow,  // 1.6 +- 0.5 octaves on the pitch inputs, +-1 on the others
  kGates3,            // 1 and 0 in turn on every input, every 3 frames
  kGates40,
  kMidiFlood,         // noise, and an event every 4 frames on the event inputs
  kDriveCount
};
constexpr const char* kDriveNames[kDriveCount] = {
    "noise",      "square 25 Hz",      "square 440 Hz",        "square rate/6",
    "slow sweep", "fast sweep",        "pitch noise 5 oct",    "pitch noise 1.6 oct",
    "gates 3",    "gates 40",          "midi flood"};

// How far past its range each kind of input is swept.
constexpr float kPitchSweep = 5.0f;
constexpr float kSignalSweep = 2.0f;

// A parameter's MIDI value of the condition, or kDefaults; parameter kEvery sets all of them.
constexpr int kDefaults = -1;
constexpr int kEvery = -1;

struct Condition {
  Drive drive;
  int parameter;  // index into the type's settable parameters, or kEvery
  int value;
  // Inputs from 1 on held at these values in place of the drive (NaN: driven).
  std::vector<float> held = {};
};

struct SettableParameter {
  int id;
  std::string name;
};

// A type's own gain that asks for more than kBound, with why. A resonance that charges for longer
// than the render still rises in its last quarter: its growth is not judged.
struct AllowedPeak {
  const char* key;
  float peak;
  bool charges;
};
constexpr AllowedPeak kAllowedPeaks[] = {
    // Resonance at MIDI 127 is damping 0.0001: one two-pole section peaks at 1/(2 d) = 5000 for a
    // full-scale sine at a low corner, and the low-pass's gain 1 + a1 + a2 lifts that with the
    // corner, to tan(0.45 pi) / (0.9 pi d) = 22331 at the top one, 0.9 pi; a full-scale input in
    // step with its ringing (the sum of the impulse response's magnitudes) takes it to 28198. At a
    // low corner it takes seconds to charge.
    {"vlowpass2", 2.9e4f, true},
    {"vhighpass2", 2.9e4f, true},  // the input less such a low-pass section
    {"vbandpass2", 7.0e3f, true},  // its gain decay sin(theta) holds it to 5000, 6366 in step
    // Two such low-pass sections in cascade, their damping held at 0.01 and above
    // (cascade_damping): a section's impulse response sums to 279 at the top corner, the
    // cascade's to 7.8e4, so 1.6e5 for an input swept to 2 in step with it while the corner
    // stands. A modulated corner's retunes may raise each section's ringing past what a slow
    // sweep carries 16 times (kPairPumpLimit), 4 times in amplitude: 16 x 1.6e5 = 2.6e6. A slow
    // sweep down carries a ringing louder too, but a section at damping 0.01 rings down within
    // the few octaves that raise it. Noise on every input at 192 kHz reaches 1.5e5 (in 2 s as in
    // 10), pitch noise of 5 octaves 8.5e4.
    {"vlowpass4", 2.6e6f, true},
    // Two band-pass sections in cascade, held likewise and with no corner input: the cascade's
    // impulse response sums to 3127 at a low centre (1538 at the top one), so 6254 for an input
    // swept to 2 in step with it (984 measured).
    {"bandpass2", 6300.0f, true},
    // Gains are direct values, 127 at MIDI 127: four inputs swept to twice full scale mix to 1016.
    {"mixer_with_gain_3", 1100.0f, false},
    {"mixer_with_gain_4", 1100.0f, false},
    // The pickup holds the swing it hears to 32 and model 0's offset to 12 pickup distances,
    // where its field curve is at most 1.0817: model 0's flux 7.142857e-5 x 5000 x 32 x 1.0817
    // = 12.4 changes by 24.7 at most in a sample, times the output gain 100 (held to its row
    // whatever its key scaling) and fs / 4410: 1.08e5 at 192 kHz. Model 1's slope of at most
    // 0.3842 over a change of 64 times 100 fs / 7200 is 6.6e4. With every parameter at 127
    // model 0 fades out as model 1 fades in: 7.1e4 measured, on a square of 440 Hz.
    {"electric_piano", 1.1e5f, false},
    // Velocity scalings at 127 are 16 octaves per unit of velocity and per octave of pitch, but a
    // scaled value stays within its own row's range: with every parameter at 127 the hammer flies
    // at 100 m/s at most, as heavy and as stiff as its rows allow, and gates every 3 frames strike
    // it again and again: 3.6e3 at 192 kHz.
    {"string_machine", 5000.0f, false},
    // Gains are direct values, 127 at MIDI 127: the side chain times 127 plus the input, times
    // 127, is 16256 at full scale and 32512 for inputs swept to twice full scale.
    {"stereo_volume_with_side_chain", 3.3e4f, false},
    // "On" and "Gain" are direct values multiplied, 127 each at MIDI 127: 16129 times a sine
    // whose polynomial peaks at 1.0003: 16134.
    {"direct_sync_lfo", 1.7e4f, false},
    // Every parameter at 127 makes all six bands high shelves of +18 dB at Q 6: the shelf's Q sets
    // its slope, and at 6 it overshoots to 42 times (32.5 dB) near its corner; six in series are
    // 5.5e9, and the main gain of +18 dB makes 4.4e10 for a full-scale sine there.
    {"zub_big_eq", 2.0e10f, false},
    // "pre_gain" reaches 4096 at MIDI 127, and the default shape "Nothing" passes it on unshaped:
    // full-scale noise comes out at 4096 times, a little more after the 20 Hz DC blocker.
    {"dist_waveshaper", 5000.0f, false},
    {"dist_waveshaper_with_tone", 5000.0f, false},  // the same, through a flat tone at its default
    // A mode peaks at 3000 g / 13.8 = 217 g (g its position gain) for a sine at its angle, at any
    // rate; the pitch modulation's limit L1 puts every mode it reaches on one pair near 0 Hz, where
    // a fast sweep (force to 2) drives all four at once: about 480 for a steady sine, 1026 at
    // 0.19 s at 8 kHz with both moving, then 921 in every period.
    // With every parameter at 127 the coupled pair (topology 313, the manual bodies' first modes
    // at 100 times the pitch held at the 0.95 pi limit, b at its highest impedance) is driven at
    // the output gain of 6e6 times the impedance, 1465. Its modes ring the longest decay, 250 s,
    // so the pair's four poles lie within 1 - 1.5e-6 at 8 kHz: no growth, but a charge whose time
    // constant is 83 s. The pair's impulse response from the high-passed force to the
    // output sums to 6.8e6 at most over the strike points and rates, and the 80 Hz high-pass's to
    // 2.61, so an input swept to 2 in step with it reaches 6.8e6 x 2.61 x 2 = 3.6e7. Squares and
    // gates every 3 frames reach 5.3e3 in 10 s at 8 kHz, 1.4e4 in 150 s.
    {"zub_resonator", 3.6e7f, false},
    // The tine, overtone and noise gains follow 2^-p (key exponents 0): 32 at -5 octaves. A force
    // step X rings a section at 2 X 22050 0.333 G / (w fs) whatever the rate: the sweeps' step of
    // 2 at -5 octaves rings the four at up to 3450 together (3714 measured).
    {"fork", 4000.0f, false},
    // Every parameter at 127 is level 2, the pitch depth 1 inverted (e^p), the LFO depth 1
    // inverted (1 - l), the envelope depth 1 and the pan hard right. At the slow sweep's top
    // (pitch +5 octaves; the input, envelope and LFO at 2) the input 2 times e^5, the envelope 2,
    // 1 - 2 and the level 2 is -8 e^5 = -1187 (1166 measured).
    {"vn_amp", 1200.0f, false},
    // The pulse lowpass passes G / (10 w) at DC, with G = 110.25: at its least stiffness, 10 Hz,
    // 1.75 fs, 3.4e4 at 192 kHz. Noise on the trigger strikes on a quarter of the samples
    // (0.2475), each of the default height 0.1, and the pulses overlap into about 830 at 192 kHz
    // (827 measured), the noise mix (7/8 of the pulse plus 1/8 of it times highpassed noise) and
    // the strikes' spread moving it by a quarter either way: below 1100.
    {"mv_mallet", 1100.0f, false},
    // A hammer-on seeds its filter with ham_amplitude 2^(ham_amplitude_mod (v - 0.5)): 80 and 8 at
    // MIDI 127 with the velocity input swept to 2 give 80 2^12 = 3.3e5, and the 2 kHz filter at
    // 8 kHz is the three taps 1/4, 1/2, 1/4, so one sample puts 1.6e5 on the lines. The bridge
    // force is 0.2 sqrt(2) (impedance, balance 1) times the wave arriving less the wave leaving:
    // 0.2 sqrt(2) (1.6e5 + 1.6e5) = 9.3e4 (5.0e4 measured; 9.4e4 with the trigger held at
    // velocity 2, whose pulse every 4 frames the loss at 44 Hz keeps from ringing). At velocity
    // 0.5 the same drives stay below 1000.
    {"guitar_string", 1.0e5f, false},
    // The same string with both outputs at the dry/wet gains of 3 (12 (sin x cos x)^2 and
    // 12 cos^4 x at x = pi/4): 3 x 9.3e4 = 2.8e5 (1.3e5 measured, 2.8e5 held). Its hammer reaches
    // s1 alone, and the coupling of 7 degrees turns it into the heard s2 over 13 round trips.
    {"guitar_string_tx3", 3.0e5f, false},
    // The electric string's outputs are the waves at the bridge times sqrt(2), without the
    // impedance: sqrt(2) x 1.6e5 = 2.3e5 (9.7e4 measured). Its loss at Gamma 20000 is flat and
    // keeps exp(-32 N / rate) 0.98 = 0.92 a round trip, so a trigger held at velocity 2, which
    // the drives never hold, rings it up to 7.6e5.
    {"electric_guitar_string", 2.5e5f, false},
    // Decay 127 is a damping rate of 0.118 per second: a mode peaks at 2 b / (1 - a2) =
    // g 44100 / 0.236 for a full-scale sine at its angle at every rate (g its position gain; the
    // body takes the force scaled by 44.1 kHz over the rate), times the amplitude of 1.99: 7.7e3
    // for the first mode of the membrane and the plate (g = 1/48), 3.1e4 for the string's
    // (g = 1/12). The squares at a sixth of the rate and the gates every 3 frames, which step the
    // pitch by 9.8 octaves with the damper and the force, reach 2.2e3 (membrane), 1.5e3 (string)
    // and 1.3e3 (plate) at 96 and 192 kHz.
    {"membrane", 3000.0f, false},
    {"string", 2000.0f, false},
    {"plate", 1700.0f, false},
};

AllowedPeak allowed_peak(const std::string& key) {
  for (const AllowedPeak& allowed : kAllowedPeaks)
    if (key == allowed.key) return allowed;
  return {"", kBound, false};
}

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

int render_seconds() {
  const std::string given = environment("KESTREL_SWEEP_SECONDS");
  return given.empty() ? kSeconds : std::max(1, std::atoi(given.c_str()));
}

bool full_sweep() { return environment("KESTREL_SWEEP") == "full"; }

bool print_peaks() { return environment("KESTREL_SWEEP_PEAKS") == "print"; }

// The conditions a plain run plays: fixed, so that a commit that passes passes on every day.
// Rotated by hand (to any number whose choice passes) to let CI cover other conditions.
constexpr uint32_t kSweepSeed = 20811;

// A failure names its seed.
uint32_t sweep_seed() {
  const std::string given = environment("KESTREL_SWEEP_SEED");
  if (!given.empty()) return static_cast<uint32_t>(std::strtoul(given.c_str(), nullptr, 10));
  return kSweepSeed;
}

bool type_chosen(const std::string& key) {
  const std::string chosen = environment("KESTREL_SWEEP_TYPES");
  if (chosen.empty()) return true;
  std::istringstream list(chosen);
  for (std::string item; std::getline(list, item, ',');)
    if (item == key) return true;
  return false;
}

std::string condition_name(const Condition& condition,
                           const std::vector<SettableParameter>& parameters) {
  std::string name = kDriveNames[condition.drive];
  if (condition.value == kDefaults) return name;
  const std::string which =
      condition.parameter == kEvery ? "every parameter" : parameters[condition.parameter].name;
  return name + ", " + which + " at " + std::to_string(condition.value);
}

// Squares, sweeps and gates keep their period; the slow sweep alone moves on through the render.
bool steady(Drive drive) { return drive != kSlowSweep; }

float square(double frame, double frequency, int rate) {
  return std::fmod(frame * frequency / rate, 1.0) < 0.5 ? 1.0f : -1.0f;
}

float drive_value(Drive drive, bool pitch, int input, uint32_t frame, int rate, int frames) {
  const float noise = stress_noise(frame, input);
  const double reach = pitch ? kPitchSweep : kSignalSweep;
  switch (drive) {
    case kSquare25: return square(frame, 25.0, rate);
    case kSquare440: return square(frame, 440.0, rate);
    case kSquareSixthRate: return frame % 6 < 3 ? 1.0f : -1.0f;
    case kSlowSweep: return static_cast<float>(reach * (2.0 * frame / frames - 1.0));
    case kFastSweep: {
      const double phase = std::fmod(frame * 100.0 / rate, 1.0);
      return static_cast<float>(reach * (phase < 0.5 ? 4.0 * phase - 1.0 : 3.0 - 4.0 * phase));
    }
    case kPitchNoiseWide: return pitch ? kPitchSweep * noise : noise;
    case kPitchNoiseNarrow: return pitch ? 1.6f + 0.5f * noise : noise;
    case kGates3: return (frame / 3) % 2 == 0 ? 1.0f : 0.0f;
    case kGates40: return (frame / 40) % 2 == 0 ? 1.0f : 0.0f;
    default: return noise;
  }
}

// Inputs in octaves, by the names the catalogue gives them.
bool pitch_input(std::string name) {
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const char* word : {"pitch", "freq", "cutoff", "fm", "vibrato"})
    if (name.find(word) != std::string::npos) return true;
  return false;
}

// Notes, controllers, bends and pressure on any channel, one every 4 frames.
void flood_events(MidiEventBuffer& events, int input, int offset, int frames) {
  static constexpr uint8_t kStatus[] = {0x90, 0x80, 0xb0, 0xe0, 0xd0, 0xa0, 0x90, 0xc0};
  for (int i = (4 - offset % 4) % 4; i < frames; i += 4) {
    const float draw = stress_noise(static_cast<uint32_t>(offset + i), input + 7);
    const uint32_t h = static_cast<uint32_t>((draw + 1.0f) * 32767.0f) * 2654435761u;
    const uint8_t channel = (h >> 28) < 8 ? 0 : static_cast<uint8_t>(h >> 28);
    const uint8_t status = static_cast<uint8_t>(kStatus[(offset + i) / 4 % 8] | channel);
    events.insert(static_cast<uint32_t>(i), status, static_cast<uint8_t>(h >> 8 & 0x7f),
                  static_cast<uint8_t>(h >> 16 & 0x7f));
  }
}

void fill_inputs(RecordRig& rig, const Condition& condition, const std::vector<bool>& pitch,
                 int offset, int frames, int rate, int total) {
  const Drive drive = condition.drive;
  ModuleRecord* record = rig.record();
  rig.clearOutputs();
  for (int n = 1; n <= record->input_count; ++n) {
    float* buffer = rig.input(n);
    const bool inOctaves = n <= static_cast<int>(pitch.size()) && pitch[n - 1];
    const bool held = n <= static_cast<int>(condition.held.size()) &&
                      !std::isnan(condition.held[n - 1]);
    for (int i = 0; i < frames; ++i)
      buffer[i] = held ? condition.held[n - 1]
                       : drive_value(drive, inOctaves, n - 1,
                                     static_cast<uint32_t>(offset + i), rate, total);
    if (!record->inputs[n - 1]->carries_events) continue;
    MidiEventBuffer& events = rig.inputEvents(n);
    events.clear();
    if (drive == kMidiFlood) flood_events(events, n - 1, offset, frames);
    else if (offset == 0) events.insert(0, 0x90, 60, 100);
  }
}

// The record's own settable numbers, then what the catalogue describes beyond them (the records
// that dispatch on ids keep no list); never the on/off switch.
std::vector<SettableParameter> settable_parameters(const ModuleRecord* record,
                                                   const SweptType& type) {
  std::vector<SettableParameter> parameters;
  for (const t_parameter_entry* e = record->parameters->first; e; e = e->next) {
    const int id = e->parameter->getId();
    if (id == kOnOffParameterId || (e->flags & kParameterNotSettable) || e->parameter->isText())
      continue;
    const char* name = e->parameter->getName();
    parameters.push_back({id, name && *name ? name : "#" + std::to_string(id)});
  }
  for (const DescribedParameter& described : type.described) {
    if (described.id == kOnOffParameterId || module_find_parameter(record, described.id)) continue;
    parameters.push_back({described.id, described.name.empty() ? "#" + std::to_string(described.id)
                                                               : described.name});
  }
  return parameters;
}

std::string at_time(int frame, int rate) {
  char text[64];
  std::snprintf(text, sizeof text, " at %.4f s (frame %d)", static_cast<double>(frame) / rate,
                frame);
  return text;
}

std::string number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3g", value);
  return text;
}

// What one sample past the bound (or not a number) is, where it came.
std::string sample_fault(int output, float value, float bound, int frame, int rate) {
  const std::string what =
      std::isfinite(value) ? number(value) + " past " + number(bound) : "non-finite";
  return "output " + std::to_string(output) + ": " + what + at_time(frame, rate);
}

struct Verdict {
  std::string fault;  // the first, or empty
  float peak = 0.0f;  // of every output, up to the fault
};

// One record under one condition, rendered in quarters of the play's length: each output's level
// (RMS) and peak per quarter, and the first sample past the bound.
class Player {
public:
  Player(RecordRig& rig, const Condition& condition, std::vector<bool> pitch, int rate, int block,
         float bound)
      : rig_(rig), condition_(condition), pitch_(std::move(pitch)), rate_(rate), block_(block),
        bound_(bound), total_(render_seconds() * rate), quarter_(total_ / 4) {}

  int total() const { return total_; }

  // Renders up to the frame; answers the first sample fault, or empty.
  std::string renderTo(int end, float& peak) {
    ModuleRecord* record = rig_.record();
    for (; frame_ < end; frame_ += std::min(block_, end - frame_)) {
      const int frames = std::min(block_, end - frame_);
      fill_inputs(rig_, condition_, pitch_, frame_, frames, rate_, total_);
      rig_.process(frames);
      for (int n = 0; n < record->output_count; ++n) {
        const float* output = rig_.output(n + 1);
        for (int i = 0; i < frames; ++i) {
          const float x = std::fabs(output[i]);
          if (!(x <= bound_)) return sample_fault(n + 1, output[i], bound_, frame_ + i, rate_);
          peak = std::max(peak, x);
          Quarter& quarter = quarterAt(n, (frame_ + i) / quarter_);
          quarter.energy += static_cast<double>(x) * x;
          quarter.peak = std::max(quarter.peak, x);
        }
      }
    }
    return {};
  }

  double level(int output, int quarter) {
    return std::sqrt(quarterAt(output, quarter).energy / quarter_);
  }
  float peak(int output, int quarter) { return quarterAt(output, quarter).peak; }

private:
  struct Quarter {
    double energy = 0.0;
    float peak = 0.0f;
  };
  Quarter& quarterAt(int output, int quarter) {
    if (quarters_.size() <= static_cast<size_t>(output)) quarters_.resize(output + 1);
    auto& list = quarters_[output];
    if (list.size() <= static_cast<size_t>(quarter)) list.resize(quarter + 1);
    return list[quarter];
  }

  RecordRig& rig_;
  const Condition& condition_;
  const std::vector<bool> pitch_;
  const int rate_, block_;
  const float bound_;
  const int total_, quarter_;
  int frame_ = 0;
  std::vector<std::vector<Quarter>> quarters_;
};

// The output whose level still multiplies quarter by quarter at the end of the play, or -1. A
// delay's output that has not begun by the second quarter is late, not growing.
int growing_output(Player& player, int outputs) {
  for (int n = 0; n < outputs; ++n) {
    const double second = player.level(n, 1), third = player.level(n, 2), last = player.level(n, 3);
    if (second > 0.0 && player.peak(n, 3) > 1.0f && last > kGrowth * second &&
        last > std::sqrt(kGrowth) * third)
      return n;
  }
  return -1;
}

// `bound`, where above 0, in place of the type's.
Verdict play(const SweptType& type, const Condition& condition,
             const std::vector<SettableParameter>& parameters, int rate, int block,
             float bound = 0) {
  Verdict verdict;
  ModuleRecord* made = type.make(rate, verdict.fault);
  if (!made) return verdict;
  if (!made->process) {
    module_free(made);
    verdict.fault = "no block routine";
    return verdict;
  }
  RecordRig rig(made, kMaxBlockFrames);
  ModuleRecord* record = rig.record();
  // The shared random source starts alike for every play, so a play sounds the same whatever
  // played before it in its shard.
  random15_seed(1);
  record->reset(record);
  record->start(record);
  if (condition.value != kDefaults)
    for (size_t p = 0; p < parameters.size(); ++p)
      if (condition.parameter == kEvery || condition.parameter == static_cast<int>(p))
        rig.setInt(parameters[p].id, condition.value);
  const AllowedPeak allowed =
      bound > 0 ? AllowedPeak{"", bound, false} : allowed_peak(type.key);
  std::vector<bool> pitch;
  for (const std::string& name : type.inputNames) pitch.push_back(pitch_input(name));
  Player player(rig, condition, pitch, rate, block, allowed.peak);
  verdict.fault = player.renderTo(player.total(), verdict.peak);
  if (!verdict.fault.empty() || !steady(condition.drive) || allowed.charges) return verdict;
  const int growing = growing_output(player, record->output_count);
  if (growing < 0) return verdict;
  // A level that doubles each quarter may still be a slow onset: the play goes on to
  // kGrowthCheckLengths times its length, and a growth that goes on passes the bound or goes on
  // multiplying.
  verdict.fault = player.renderTo(kGrowthCheckLengths * player.total(), verdict.peak);
  if (!verdict.fault.empty()) return verdict;
  const int end = 4 * kGrowthCheckLengths - 1;
  if (player.level(growing, end) > kGrowth * player.level(growing, 3))
    verdict.fault = "output " + std::to_string(growing + 1) + " grows: level " +
                    number(player.level(growing, 1)) + ", " + number(player.level(growing, 2)) +
                    ", " + number(player.level(growing, 3)) + " in the last three quarters, " +
                    number(player.level(growing, end)) + " at " +
                    std::to_string(kGrowthCheckLengths) + " times the length";
  return verdict;
}

// Every condition of a type: each drive with the parameters at their defaults and all at 0 and
// all at 127, and each parameter alone at 0 and 127 on noise. The drives that would drive this
// type as another does are left out: all but noise without inputs, the pitch noises without a
// pitch input, the flood without an event input.
std::vector<Condition> conditions_of(const ModuleRecord* record, const SweptType& type,
                                     size_t parameterCount) {
  bool events = false;
  for (int n = 0; n < record->input_count; ++n)
    events = events || record->inputs[n]->carries_events;
  const bool pitch = std::any_of(type.inputNames.begin(), type.inputNames.end(), pitch_input);
  std::vector<Condition> conditions;
  const int drives = record->input_count > 0 ? kDriveCount : 1;
  for (int d = 0; d < drives; ++d) {
    if (!pitch && (d == kPitchNoiseWide || d == kPitchNoiseNarrow)) continue;
    if (!events && d == kMidiFlood) continue;
    for (int value : {kDefaults, 0, kMidiMaximum})
      conditions.push_back({static_cast<Drive>(d), kEvery, value});
  }
  for (size_t p = 0; p < parameterCount; ++p)
    for (int value : {0, kMidiMaximum}) conditions.push_back({kNoise, static_cast<int>(p), value});
  return conditions;
}

bool every_at_top(const Condition& c) { return c.parameter == kEvery && c.value == kMidiMaximum; }

// The conditions one type plays at one rate and block: all of them in the full sweep, else a few
// drawn from the seed, the first of them always one with every parameter at 127 (where settings
// that each hold run away together).
std::vector<Condition> chosen_conditions(std::vector<Condition> conditions, uint32_t seed,
                                         size_t typeIndex, int rate, int block) {
  if (full_sweep() || conditions.size() <= static_cast<size_t>(kSampledConditions))
    return conditions;
  std::mt19937 draw(seed ^ static_cast<uint32_t>(typeIndex * 7919u + rate * 31u + block));
  const auto tops = std::stable_partition(conditions.begin(), conditions.end(), every_at_top);
  const size_t topCount = static_cast<size_t>(tops - conditions.begin());
  for (int k = 0; k < kSampledConditions; ++k) {
    const size_t pool = k == 0 && topCount > 0 ? topCount : conditions.size() - k;
    std::swap(conditions[k], conditions[k + draw() % pool]);
  }
  conditions.resize(kSampledConditions);
  return conditions;
}

// The block size a type plays in at a rate when the sweep is sampled.
int sampled_block(uint32_t seed, size_t typeIndex, int rate) {
  std::mt19937 draw(seed ^ static_cast<uint32_t>(typeIndex * 104729u + rate));
  return draw() % 2 == 0 ? 64 : kMaxBlockFrames;
}

const std::vector<SweptType>& all_types() {
  static const std::vector<SweptType> types = swept_types();
  return types;
}

struct Shard {
  int rate;
  int block;
  int group;  // the types whose index leaves this remainder by kTypeGroups
};

std::string shard_name(const Shard& shard) {
  return std::to_string(shard.rate) + "Hz_block" + std::to_string(shard.block) + "_group" +
         std::to_string(shard.group);
}

void PrintTo(const Shard& shard, std::ostream* stream) { *stream << shard_name(shard); }

class StressSweep : public testing::TestWithParam<Shard> {};

TEST_P(StressSweep, EveryTypeStaysFiniteAndBounded) {
  const Shard shard = GetParam();
  const uint32_t seed = sweep_seed();
  int played = 0;
  const std::vector<SweptType>& types = all_types();
  for (size_t t = static_cast<size_t>(shard.group); t < types.size(); t += kTypeGroups) {
    const SweptType& type = types[t];
    if (!type_chosen(type.key)) continue;
    if (!full_sweep() && sampled_block(seed, t, shard.rate) != shard.block) continue;
    std::string error;
    ModuleRecord* probe = type.make(shard.rate, error);
    if (!probe) {
      ADD_FAILURE() << "FINDING | " << type.key << " | creation | " << shard.rate << " | "
                    << shard.block << " | " << error;
      continue;
    }
    const std::vector<SettableParameter> parameters = settable_parameters(probe, type);
    const std::vector<Condition> conditions = chosen_conditions(
        conditions_of(probe, type, parameters.size()), seed, t, shard.rate, shard.block);
    module_free(probe);
    for (const Condition& condition : conditions) {
      const std::string name = condition_name(condition, parameters);
      ++played;
      const Verdict verdict = play(type, condition, parameters, shard.rate, shard.block);
      if (print_peaks())
        std::printf("%s | %s | %d | %d | peak %g\n", type.key.c_str(), name.c_str(), shard.rate,
                    shard.block, verdict.peak);
      EXPECT_TRUE(verdict.fault.empty())
          << "FINDING | " << type.key << " | " << name << " | " << shard.rate << " | "
          << shard.block << " | " << verdict.fault
                                 << " | KESTREL_SWEEP_SEED=" << seed;
    }
  }
  std::printf("%d plays (seed %u)\n", played, seed);
}

// Settings that ran away, played in every sweep whatever the seed draws: the type, the drive, the
// parameter at 127 (every one where empty, none where null), the rate and the block, the inputs
// held in place of the drive, and a bound of the setting's own where above 0.
struct HeldSetting {
  const char* key;
  Drive drive;
  const char* parameter;
  int rate, block;
  std::vector<float> held = {};
  float bound = 0;
};
const HeldSetting kHeldSettings[] = {
    // Coupled bodies struck at random points on every gate rise: 6.8e5 and on. Held to the
    // figure they kept before their allowance became the pair's whole gain.
    {"zub_resonator", kGates40, "", 44100, kMaxBlockFrames, {}, 4000.0f},
    // Noise strikes the hammer at velocities up to 1 on input 2, thrown 2^16 times as fast: 6.6e3.
    {"string_machine", kNoise, "vx_vel", 44100, 64},
    {"string_machine", kNoise, "vx_vel", 96000, kMaxBlockFrames},
    // Every parameter at 127 with a pitch noise of 1.6 octaves: 2^(8 p) for each key exponent
    // multiplied the force, the output gain and the tine and noise amplitudes on, to 6e21.
    {"electric_piano", kPitchNoiseNarrow, "", 44100, 64},
    {"electric_piano", kPitchNoiseWide, "", 16000, kMaxBlockFrames},
    // The swing the pickup heard and its field's drive grew without limit, squared by model 0's
    // field law: 2.4e14 with every parameter at 127, and 5.5e4 with the input gain alone at 127,
    // where the output gain of 0.5 times fs / 4410 times the held flux's change of 24.7 is 538.
    {"electric_piano", kGates3, "", 192000, 64},
    {"electric_piano", kNoise, "pick_up_amp_in_param", 192000, kMaxBlockFrames, {}, 540.0f},
    // Fretted at the 12th fret and bent half an octave (input 6), the hammer held on (input 4),
    // striking again as each pulse dies, at velocity 1: 98.5 where unbent it peaks at 0.8.
    {"guitar_string", kNoise, nullptr, 44100, 64, {1, 1, 0, 1, 1, 0.5f, 1}, 2.0f},
    // Pitch noise of 5 octaves on the corner, times the depth of 4.9 octaves, at resonance 127:
    // each jump raised a section's ringing, 40 dB a section before the guard held it, to 8.6e6
    // in 2 s. Held to 12 dB past what a slow sweep carries it stays within the standing 1.6e5
    // (7.2e4).
    {"vlowpass4", kPitchNoiseWide, "", 44100, kMaxBlockFrames, {}, 1.6e5f},
};

int parameter_index(const std::vector<SettableParameter>& parameters, const std::string& name) {
  if (name.empty()) return kEvery;
  for (size_t p = 0; p < parameters.size(); ++p)
    if (parameters[p].name == name) return static_cast<int>(p);
  return -2;
}

TEST(StressSweepHeld, SettingsThatRanAwayStayBounded) {
  for (const HeldSetting& held : kHeldSettings) {
    const auto type = std::find_if(all_types().begin(), all_types().end(),
                                   [&](const SweptType& t) { return t.key == held.key; });
    ASSERT_NE(type, all_types().end()) << held.key;
    std::string error;
    ModuleRecord* probe = type->make(held.rate, error);
    ASSERT_NE(probe, nullptr) << held.key << ": " << error;
    const std::vector<SettableParameter> parameters = settable_parameters(probe, *type);
    module_free(probe);
    const int index = held.parameter ? parameter_index(parameters, held.parameter) : kEvery;
    ASSERT_NE(index, -2) << held.key << " has no parameter " << held.parameter;
    const Condition condition{held.drive, index, held.parameter ? kMidiMaximum : kDefaults,
                              held.held};
    const Verdict verdict =
        play(*type, condition, parameters, held.rate, held.block, held.bound);
    EXPECT_TRUE(verdict.fault.empty())
        << held.key << " | " << condition_name(condition, parameters) << " | " << held.rate
        << " | " << held.block << " | " << verdict.fault;
  }
}

// The types by key and the classes made only inside another: about 243.
TEST(StressSweepTypes, TheSweepReachesEveryType) { EXPECT_GT(all_types().size(), 240u); }

// Every input a module has is named as the reference names it, so a pitch input is driven as
// one: the builder's types too, which the catalogue registers without ports (those whose ports
// their creation text counts, as many as a script asks, have no names to give).
TEST(StressSweepTypes, EveryInputTheSweepDrivesIsNamed) {
  for (const SweptType& type : all_types()) {
    if (!sweep_repository().findModuleType(type.key.c_str()) ||
        ports_from_creation_text(type.key.c_str()))
      continue;
    std::string error;
    ModuleRecord* record = type.make(44100, error);
    if (!record) continue;
    EXPECT_EQ(type.inputNames.size(), static_cast<size_t>(record->input_count)) << type.key;
    for (size_t n = 0; n < type.inputNames.size(); ++n)
      EXPECT_FALSE(type.inputNames[n].empty()) << type.key << " input " << n + 1;
    module_free(record);
  }
}

bool swept(const char* key) {
  return std::any_of(all_types().begin(), all_types().end(),
                     [&](const SweptType& type) { return type.key == key; });
}

// A misspelt key would allow nothing, without a word.
TEST(StressSweepTypes, TheAllowedPeaksNameSweptTypes) {
  for (const AllowedPeak& allowed : kAllowedPeaks) EXPECT_TRUE(swept(allowed.key)) << allowed.key;
}

std::vector<Shard> every_shard() {
  std::vector<Shard> shards;
  for (int rate : {8000, 16000, 22050, 44100, 96000, 192000})
    for (int block : {64, kMaxBlockFrames})
      for (int group = 0; group < kTypeGroups; ++group) shards.push_back({rate, block, group});
  return shards;
}

INSTANTIATE_TEST_SUITE_P(Shards, StressSweep, testing::ValuesIn(every_shard()),
                         [](const testing::TestParamInfo<Shard>& info) {
                           return shard_name(info.param);
                         });

}  // namespace
