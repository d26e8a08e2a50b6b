// The multimode filter. Every 31st frame (5 ms after a jump of the modulation) the cutoff and
// resonance glides step and the coefficient targets are set; the coefficients glide to them
// over 30 frames. A jump of more than 1/13 octave in a modulation sum fades the input out and
// back in around a switch of the coefficients, so a new note's cutoff does not click.
#include "modules/analog/filters/multimode_filter.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstring>

#include "dsp/biquad.h"
#include "dsp/constants.h"
#include "dsp/control_signal.h"
#include "dsp/denormal_guard.h"
#include "dsp/pole_pair.h"
#include "dsp/ramp.h"
#include "dsp/ramped_filter.h"
#include "modular/empty_callbacks.h"
#include "modular/module_factory.h"
#include "modular/parameter.h"
#include "modular/record_ports.h"
#include "modules/analog/analog_support.h"
#include "parameters/parameter_t.h"

namespace multimode_filter {
namespace {

using Switch = Parameter_T<LinearDriver, ParameterIntValue>;
using Exponential = Parameter_T<ExponentialDriver, ParameterFloatValue>;
using Square = Parameter_T<SquareDriver, ParameterFloatValue>;
using Quad = Parameter_T<QuadDriver, ParameterFloatValue>;

const char* const kTypeKey = "vn_multimode_filter";
// One slot for each update a block can hold, at most one per frame; process_multimode starts again
// at slot 0 in each block it filters.
constexpr int kHistory = kMaxBlockFrames;
constexpr int kUpdateReload = 30;  // an update every 31st frame
// Counted in updates, not frames: 200 steps of 31 frames are 6200 frames, about 0.14 s at 44100
// Hz, and longer when jumps hold the updates back.
constexpr int kParameterGlide = 200;
// Measured from one frame to the next and set just under a semitone (0.0833), so a semitone step
// in a sum counts as a jump while a sweep spread over many frames does not.
constexpr float kJumpOctaves = 0.07692308f;
constexpr float kJumpPause = 0.005f;  // seconds without updates after a jump
// Has to stay shorter than kJumpPause: at 44100 Hz the fade takes 110 frames and the pause 220, so
// the input is down before update_coefficients switches the coefficients.
constexpr float kFadeSeconds = 0.0025f;
constexpr float kEmphasisHz = 3000.0f;
constexpr float kEmphasisGain = 4.1f;
constexpr float kLowestAngle = 0.0018849557f;  // 0.0006 pi
constexpr float kHighestAngle = 2.8274333f;    // 0.9 pi
constexpr float kHighestQ = 100.0f;
constexpr float kLeastQ = 0.01f;
constexpr float kLowestVowel = 0.0f;
constexpr float kHighestVowel = 126.9f;

// The shapes run on sets[0] with y[0], plus y[1] for the second section of the 24 dB response; the
// vowels run on all three sets with y[0], y[2] and y[3]. Switches and depths are read straight
// from the parameters, while cutoff and resonance reach the design through the glides, once as a
// physical value for the shapes and once as a MIDI position for the vowels.
struct t_multimode : ModuleRecord {
  ~t_multimode();

  float sampling_rate;
  Switch on_off;
  Exponential cutoff;
  Exponential resonance;
  Square kbd_cutoff;
  Switch kbd_cutoff_inv;
  Square lfo_cutoff;
  Switch lfo_cutoff_inv;
  Quad env_cutoff;
  Switch env_cutoff_inv;
  Square kbd_q;
  Switch kbd_q_inv;
  Square lfo_q;
  Switch lfo_q_inv;
  Square env_q;
  Switch env_q_inv;
  Switch type;
  Switch resp;
  Switch drive;
  Switch slave_mode;
  RampedFilterCoefficients sets[3];
  // Radians per frame before modulation, as of the last update: the filter's own angle or, for a
  // slave, its master's.
  float omega;
  // Lowered before it is tested for being negative, so 0 asks for an update on the very next
  // frame.
  int countdown;
  SmoothRamp cutoff_glide;
  SmoothRamp resonance_glide;
  SmoothRamp cutoff_midi_glide;
  SmoothRamp resonance_midi_glide;
  // The sums of the previous frame, not of the last update; jumps are measured against them.
  float last_cm;
  float last_qm;
  float v1, v2;      // the gained input's last two values
  float y[4][2];     // single or first section, second section, formants B and C
  double pumped[4];  // each section's retunes past its decay (pole_pair_retune)
  int since_update;  // frames since the last coefficient update
  float emphasis_in, emphasis_back, emphasis_state;
  // The followed master; masters know their followers, so neither side outlives the link.
  t_multimode* master;
  t_multimode* first_follower;
  t_multimode* next_follower;
  // Entry n belongs to the nth update of the current block; followers read both arrays by that
  // number.
  float omega_history[kHistory];
  float modulation_history[kHistory];
  int history_index;
  SmoothRamp input_gain;
};

t_multimode& mm_of(ModuleRecord* record) { return *static_cast<t_multimode*>(record); }

// Walks the links rather than the nodes, so the first follower and a later one are taken out by
// the same assignment.
void unfollow(t_multimode& m) {
  if (!m.master) return;
  for (t_multimode** link = &m.master->first_follower; *link; link = &(*link)->next_follower) {
    if (*link == &m) {
      *link = m.next_follower;
      break;
    }
  }
  m.master = nullptr;
  m.next_follower = nullptr;
}

// Leaves the old master before joining the new one, since next_follower can hold a place in one
// list only. A null master, or the filter itself, just detaches.
void follow(t_multimode& m, t_multimode* master) {
  unfollow(m);
  if (!master || master == &m) return;
  m.master = master;
  m.next_follower = master->first_follower;
  master->first_follower = &m;
}

// A freed master leaves its followers on their own cutoff.
t_multimode::~t_multimode() {
  // Without this the master's list would keep a pointer to freed memory.
  unfollow(*this);
  for (t_multimode* f = first_follower; f;) {
    t_multimode* next = f->next_follower;
    f->master = nullptr;
    f->next_follower = nullptr;
    f = next;
  }
}

// ---- the vowel table

struct Vowel {
  int row;
  float f1, g1, f2, g2, f3, g3;
};

// Anchors 14 rows apart, with the rows between filled in by build_vowel_table. The last entry only
// gives the rows after 113 something to head for and is not copied into the table.
constexpr Vowel kVowels[] = {{1, 270, 0.63f, 2290, 0.063f, 3010, 0.05f},
                             {15, 390, 0.71f, 1990, 0.071f, 2550, 0.045f},
                             {29, 530, 0.79f, 1840, 0.14f, 2480, 0.063f},
                             {43, 650, 0.89f, 1720, 0.25f, 2410, 0.089f},
                             {57, 660, 0.89f, 1090, 0.56f, 2440, 0.04f},
                             {71, 570, 1, 840, 0.45f, 2410, 0.02f},
                             {85, 440, 0.89f, 1020, 0.25f, 2240, 0.02f},
                             {99, 300, 0.71f, 870, 0.11f, 2240, 0.0071f},
                             {113, 640, 0.89f, 1190, 0.89f, 2390, 0.045f},
                             // Where rows 114..126 head: steps of -11, +11 and -58 Hz.
                             {127, 640 - 11 * 14, 0.56f, 1190 + 11 * 14, 0.18f, 2390 - 58 * 14, 0.1f}};

constexpr int kVowelSpan = 14;

// Rounded to six decimals: the first formant of row 2 gets 0.63 + 0.08 / 14 = 0.635714.
float amplitude_between(double a, double b, int k) {
  return static_cast<float>(std::round((a + k * (b - a) / kVowelSpan) * 1e6) / 1e6);
}

// The step is rounded down to whole Hz, so the stride onto the next anchor differs from the
// others: from 270 to 390 the step is 8, which puts row 14 at 374 and row 15 at 390. Falling from
// 2290 to 1990 the step is floor(-21.43) = -22, and row 14 stands at 2004.
float frequency_between(float a, float b, int k) {
  return a + static_cast<float>(k) * std::floor((b - a) / kVowelSpan);
}

std::array<VowelRow, 128> build_vowel_table() {
  std::array<VowelRow, 128> table{};
  for (size_t v = 0; v + 1 < std::size(kVowels); ++v) {
    const Vowel& a = kVowels[v];
    const Vowel& b = kVowels[v + 1];
    for (int k = 0; k < kVowelSpan && a.row + k <= 126; ++k) {
      table[a.row + k] = {frequency_between(a.f1, b.f1, k), amplitude_between(a.g1, b.g1, k),
                          frequency_between(a.f2, b.f2, k), amplitude_between(a.g2, b.g2, k),
                          frequency_between(a.f3, b.f3, k), amplitude_between(a.g3, b.g3, k)};
    }
  }
  // The anchors fill rows 1 to 126. Copying the outer ones makes index 0 valid and keeps the sound
  // still between positions 126 and 126.9.
  table[0] = table[1];
  table[127] = table[126];
  return table;
}

// ---- coefficient updates

template <class Depth>
float signed_depth(const Depth& depth, const Switch& invert) {
  return invert.getMidiInt() > 0 ? -depth.getValue() : depth.getValue();
}

struct Depths {
  float kbd_cutoff, lfo_cutoff, env_cutoff, kbd_q, lfo_q, env_q;
};

// Taken once per block, so a depth or inverter moved during a block counts from the next one.
Depths depths_of(const t_multimode& m) {
  return {signed_depth(m.kbd_cutoff, m.kbd_cutoff_inv), signed_depth(m.lfo_cutoff, m.lfo_cutoff_inv),
          signed_depth(m.env_cutoff, m.env_cutoff_inv),   signed_depth(m.kbd_q, m.kbd_q_inv),
          signed_depth(m.lfo_q, m.lfo_q_inv),           signed_depth(m.env_q, m.env_q_inv)};
}

bool is_vowel(int type) { return type >= kMultimodeVowel; }

int sets_in_use(int type) { return is_vowel(type) ? 3 : 1; }

// The slave's own knob offsets it from its master: (MIDI - 64) / 32 octaves, 2 at the top.
float slave_offset(const t_multimode& m, int type) {
  // set_vowel_targets already shifts the formants by this knob; an offset here would count it
  // twice.
  if (is_vowel(type)) return 0.0f;
  const int midi = m.cutoff.getMidiInt();
  // MIDI 96 gives one octave up and 0 two octaves down. The top step is set apart because (127 -
  // 64) / 32 would end at 1.97.
  return midi == kMidiMaximum ? 2.0f : (static_cast<float>(midi) - 64) * 0.03125f;
}

void set_shape_targets(t_multimode& m, int type, float w, float qm) {
  // A physical message can set any resonance; the cookbook needs a positive one.
  float q = std::max(m.resonance_glide.current, kLeastQ);
  // Two equal sections multiply their peaks, so a resonance of 4 becomes 2 in each. The modulation
  // comes after the root: one octave of qm doubles the Q of each section and so quadruples the
  // peak of the pair.
  if (m.resp.getMidiInt() == 1 && (type == kMultimodeLowpass || type == kMultimodeHighpass))
    q = std::sqrt(q);
  const CosSin cs = limited_cos_sin(w);
  const float qe = q * octave_factor(qm);
  // Written so that an infinite or NaN qe fails the comparison and takes the cap as well.
  const float alpha = cs.s / (qe <= kHighestQ ? 2 * qe : 2 * kHighestQ);
  BiquadDesign<float> d{};
  switch (type) {
    case kMultimodeLowpass: d = cookbook_lowpass(cs.c, alpha); break;
    case kMultimodeBandpass: d = cookbook_bandpass(cs.c, cs.s, alpha); break;
    case kMultimodeNotch: d = cookbook_notch(cs.c, alpha); break;
    default: d = cookbook_highpass(cs.c, alpha); break;
  }
  // Only the targets move here; the set glides to them in process_multimode or jumps to them in
  // update_coefficients.
  m.sets[0].setTargets(d, 1.0f);
}

void set_vowel_targets(t_multimode& m, float e, float qm) {
  const float q = m.resp.getMidiInt() == 1 ? 45.0f : 20.0f;
  // MIDI 0 halves the formant frequencies, 63.5 leaves them and 127 doubles them; e adds its
  // octaves on top.
  const float shift = octave_factor(m.cutoff_midi_glide.current / 63.5f - 1 + e);
  float p = m.resonance_midi_glide.current + 64 * qm;
  // A NaN fails the comparison and becomes 0, which keeps the conversion to int below defined.
  p = p > kLowestVowel ? std::min(p, kHighestVowel) : kLowestVowel;
  // The resonance knob picks the vowel: p = 7.5 lies halfway between rows 7 and 8, and one unit of
  // qm moves it by 64 rows.
  const int i = static_cast<int>(p);
  const float f = p - static_cast<float>(i);
  const std::array<VowelRow, 128>& table = vowel_table();
  for (int k = 0; k < 3; ++k) {
    const float hz = table[i][2 * k] + f * (table[i + 1][2 * k] - table[i][2 * k]);
    const float level = table[i][2 * k + 1] + f * (table[i + 1][2 * k + 1] - table[i][2 * k + 1]);
    // The third formant at 3010 Hz, shifted up three octaves at 44100 Hz, would land at 3.43,
    // beyond pi; the clamp holds it at 0.9 pi.
    const float w = std::clamp(2 * shift * hz * kPiF / m.sampling_rate, kLowestAngle,
                               kHighestAngle);
    const float alpha = std::sin(w) / (2 * q);
    // A band-pass that peaks at 1 for any q, so the gain alone sets the formant's level: 35.8
    // times the table's amplitude for q = 20 and 53.7 times for q = 45.
    m.sets[k].setTargets({alpha, 0, -alpha, 1 + alpha, -2 * std::cos(w), 1 - alpha},
                         level * 8 * std::sqrt(q));
  }
}

// The pole pair a set's denominator places, at its current values or at its targets.
PolePair poles_of(const RampedFilterCoefficients& k, bool target) {
  using R = RampedFilterCoefficients;
  const auto at = [&](R::Index i) { return target ? k.ramp(i).target : k[i]; };
  // The ramps hold the coefficients undivided, so both terms are brought to a0 = 1 here.
  return {0.0f, at(R::kA1) / at(R::kA0), at(R::kA2) / at(R::kA0)};
}

// Retunes by octaves at audio rate would pump a resonant section past every bound: each section
// is held to what its own decay takes up (pole_pair_retune).
void hold_retunes(t_multimode& m, int type, const PolePair (&from)[3]) {
  const bool vowel = is_vowel(type), cascade = m.resp.getMidiInt() == 1;
  // Set 0 appears twice because both sections of the 24 dB response run on it; the vowels skip
  // section 1.
  const int sections[][2] = {{0, 0}, {0, 1}, {1, 2}, {2, 3}};  // set, section
  for (const auto& [set, section] : sections) {
    const bool used = vowel ? section != 1 : section == 0 || (section == 1 && cascade);
    if (!used) continue;
    pole_pair_retune(from[set], poles_of(m.sets[set], true), m.since_update, m.y[section][0],
                     m.y[section][1], m.pumped[section]);
  }
  // Cleared after the loop, as each section has to be given the same interval.
  m.since_update = 0;
}

void update_coefficients(t_multimode& m, int type, float cm, float qm) {
  // Taken before anything else: a jump further down overwrites the current values, and
  // hold_retunes needs the poles the sections have been running on.
  const PolePair from[3] = {poles_of(m.sets[0], false), poles_of(m.sets[1], false),
                            poles_of(m.sets[2], false)};
  for (SmoothRamp* glide : {&m.cutoff_glide, &m.resonance_glide, &m.cutoff_midi_glide,
                            &m.resonance_midi_glide})
    glide->advance();
  // Should a block bring more updates than there are slots, the last slot is overwritten.
  const int at = std::min(m.history_index, kHistory - 1);
  float e = cm;
  if (m.slave_mode.getMidiInt() == 1 && m.master) {
    // The slave's nth update in a block reads the master's nth entry; the two are not matched by
    // frame. Its own cutoff glide has no part in the angle here.
    m.omega = m.master->omega_history[at];
    e = m.master->modulation_history[at] + cm + slave_offset(m, type);
  } else {
    m.omega = kTwoPiF * m.cutoff_glide.current / m.sampling_rate;
  }
  // Slaves write their sums too, with the master's modulation and their own offset included, so a
  // filter that follows a slave receives the whole chain.
  m.omega_history[at] = m.omega;
  m.modulation_history[at] = e;
  m.history_index = std::min(m.history_index + 1, kHistory);
  if (is_vowel(type)) set_vowel_targets(m, e, qm);
  else set_shape_targets(m, type, m.omega * octave_factor(e), qm);
  // A target of 0 means that a jump or a reset took the input away: the new targets are put in at
  // once and the input fades in again. In other updates the coefficients glide. The targets have
  // to be set before this point, or the jump would land on the old ones.
  if (m.input_gain.target == 0) {
    for (int k = 0; k < sets_in_use(type); ++k) m.sets[k].jump();
    m.input_gain.retarget(1.0f);
  }
  hold_retunes(m, type, from);
}

// ---- filtering

// One section over an input history; bias joins the output before it enters the history.
float run_section(const RampedFilterCoefficients& k, float x0, float x1, float x2, float* y,
                  float bias = 0.0f) {
  const float out = k.section(x0, x1, x2, y[0], y[1]) + bias;
  y[1] = y[0];
  y[0] = out;
  return out;
}

float filter_vowel(t_multimode& m, int type, float v) {
  const float a = run_section(m.sets[0], v, m.v1, m.v2, m.y[0]);
  const float b = run_section(m.sets[1], v, m.v1, m.v2, m.y[2]);
  const float c = run_section(m.sets[2], v, m.v1, m.v2, m.y[3]);
  // Between two neighbouring resonances the lower one lags and the upper one leads, so they are
  // close to opposite phase. Subtracting the middle formant makes them add there instead of
  // leaving a dip.
  float out = m.sets[0].gain() * a - m.sets[1].gain() * b + m.sets[2].gain() * c;
  if (type == kMultimodeEmphasisedVowel) {
    // A steady input brings u to the value of the state, so the difference below goes to 0 and
    // constant levels are blocked.
    const float u = out - m.emphasis_back * m.emphasis_state;
    out = m.emphasis_in * (u - m.emphasis_state);
    m.emphasis_state = u;
  }
  return out;
}

// The second section of the 24 dB response takes the first one's output, its newest term
// through the gain as well.
float filter_shape(t_multimode& m, float v) {
  const RampedFilterCoefficients& k = m.sets[0];
  // Kept before run_section shifts them: they are the second section's input history.
  const float s1 = m.y[0][0], s2 = m.y[0][1];
  const float s = run_section(k, v, m.v1, m.v2, m.y[0], kDenormalOffset);
  if (m.resp.getMidiInt() != 1) return k.gain() * s;
  return k.gain() * run_section(k, k.gain() * s, s1, s2, m.y[1], kDenormalOffset);
}

float filter_frame(t_multimode& m, int type, float x) {
  // The gained value is also what enters the input history, so a fade reaches the delayed terms
  // without a step. The offset keeps the sections fed while the gain is 0.
  const float v = m.input_gain.current * x + kDenormalOffset;
  const float out = is_vowel(type) ? filter_vowel(m, type, v) : filter_shape(m, v);
  m.v2 = m.v1;
  m.v1 = v;
  return out;
}

// ---- the drive stage

struct DriveCurve {
  // In each curve below b - c = 1 and 3 * a * c = 1; these give value 1 and slope 1 at the joint,
  // so a new curve has to keep both.
  float a, b, c;
};

struct DriveRow {
  float pre;
  DriveCurve upper, lower;
};

constexpr DriveCurve kSoft{0.04761905f, 8, 7};
constexpr DriveCurve kMedium{0.11111111f, 4, 3};
constexpr DriveCurve kHard{0.33333334f, 2, 1};
// Settings 1 to 3 bend both halves alike at input gains of 1, 1.414 and 2; settings 4 to 6 repeat
// the gains but bend the upper half harder than the lower, which adds even harmonics.
constexpr DriveRow kDriveRows[] = {{1, kSoft, kSoft},          {1.4142135f, kMedium, kMedium},
                                   {2, kHard, kHard},          {1, kMedium, kSoft},
                                   {1.4142135f, kHard, kSoft}, {2, {1.1111112f, 1.3f, 0.3f}, kSoft}};

// Unchanged within -1..1; beyond, curves that meet it with value and slope and approach +-B.
float driven(const DriveRow& r, float x) {
  const float v = x * r.pre;
  if (v > 1) {
    // With setting 3 and x = 1, v is 2 and d is 4/3, giving 2 - 27/64 = 1.578.
    const float d = 1 + (v - 1) * r.upper.a;
    return r.upper.b - r.upper.c / (d * d * d);
  }
  if (v < -1) {
    // d lies below -1 here, so its cube is negative and the last term pulls the result back
    // towards -1.
    const float d = (v + 1) * r.lower.a - 1;
    return -r.lower.b - r.lower.c / (d * d * d);
  }
  return v;
}

void apply_drive(int drive, float* out, int frames) {
  if (drive < 1 || drive > 6) return;
  const DriveRow& row = kDriveRows[drive - 1];
  for (int i = 0; i < frames; ++i) out[i] = driven(row, out[i]);
}

void process_multimode(ModuleRecord* record, int frames) {
  // A modulation jumping on and on keeps the input faded out: the sections ring down through it.
  const DenormalGuard guard;
  t_multimode& m = mm_of(record);
  const float* x = module_input_buffer(record, 1);
  float* out = module_output_buffer(record, 1);
  // The bypass leaves filter state, countdown and histories as they are: filtering resumes from
  // them, and followers go on reading the last entries written.
  if (m.on_off.getMidiInt() == 0) {
    std::copy(x, x + frames, out);
    return;
  }
  const float* in[6];
  for (int k = 0; k < 6; ++k) in[k] = module_input_buffer(record, k + 2);
  m.history_index = 0;
  const Depths d = depths_of(m);
  const int type = m.type.getMidiInt();
  const int sets = sets_in_use(type);
  const int pause = static_cast<int>(kJumpPause * m.sampling_rate);
  for (int i = 0; i < frames; ++i) {
    --m.countdown;
    const float cm = d.kbd_cutoff * in[0][i] + d.lfo_cutoff * in[1][i] + d.env_cutoff * in[2][i];
    const float qm = d.kbd_q * in[3][i] + d.lfo_q * in[4][i] + d.env_q * in[5][i];
    // Tested before the countdown, so a frame that jumps cannot also update. Each further jump
    // starts the pause again.
    if (std::fabs(cm - m.last_cm) > kJumpOctaves || std::fabs(qm - m.last_qm) > kJumpOctaves) {
      m.countdown = pause;
      m.input_gain.retarget(0.0f);
    }
    if (m.countdown < 0) {
      update_coefficients(m, type, cm, qm);
      m.countdown = kUpdateReload;
    }
    out[i] = filter_frame(m, type, x[i]);
    ++m.since_update;
    // Advanced after the frame is filtered: a gliding update is first heard one frame later. Sets
    // the current type does not use stand still.
    for (int k = 0; k < sets; ++k) m.sets[k].advance();
    m.input_gain.advance();
    m.last_cm = cm;
    m.last_qm = qm;
  }
  apply_drive(m.drive.getMidiInt(), out, frames);
}

// ---- controls and lifecycle

void multimode_parameter_changed(ModuleRecord* record, int id, int) {
  t_multimode& m = mm_of(record);
  if (id == kMultimodeCutoffId) {
    m.cutoff_glide.retarget(m.cutoff.getValue());
    m.cutoff_midi_glide.retarget(static_cast<float>(m.cutoff.getMidiInt()));
  } else if (id == kMultimodeResonanceId) {
    m.resonance_glide.retarget(m.resonance.getValue());
    m.resonance_midi_glide.retarget(static_cast<float>(m.resonance.getMidiInt()));
  }
}

SmoothRamp resting(float value, int length) { return {value, value, 0, 0, length}; }

// Needs the sampling rate and the parameters in place. A countdown of 0 makes the first frame
// update, and the input gain resting at 0 makes that update jump to its targets and fade the input
// in.
void reset_multimode(ModuleRecord* record) {
  t_multimode& m = mm_of(record);
  for (RampedFilterCoefficients& set : m.sets) set.jump();
  m.cutoff_glide = resting(m.cutoff.getValue(), kParameterGlide);
  m.resonance_glide = resting(m.resonance.getValue(), kParameterGlide);
  m.cutoff_midi_glide = resting(static_cast<float>(m.cutoff.getMidiInt()), kParameterGlide);
  m.resonance_midi_glide = resting(static_cast<float>(m.resonance.getMidiInt()), kParameterGlide);
  m.input_gain = resting(0.0f, static_cast<int>(kFadeSeconds * m.sampling_rate));
  m.countdown = 0;
  m.v1 = m.v2 = 0;
  for (auto& section : m.y) section[0] = section[1] = 0;
  for (double& balance : m.pumped) balance = 0;
  m.since_update = 0;
  m.omega = kTwoPiF * m.cutoff.getValue() / m.sampling_rate;
}

// The master's module data, as the graph builder hands it over; anything that is not another
// multimode filter is no master.
t_multimode* master_of_data(void* data) {
  if (!data) return nullptr;
  ModuleRecord* head =
      reinterpret_cast<ModuleRecord*>(static_cast<char*>(data) - sizeof(ModuleRecord));
  // The key has to match before the downcast, which would be undefined on another module's record.
  if (!head->type_key || std::strcmp(head->type_key, kTypeKey) != 0) return nullptr;
  return static_cast<t_multimode*>(head);
}

int multimode_special_request(ModuleRecord* record, int code, ...) {
  if (code != kCapabilityMasterFilter) return 0;
  va_list arguments;
  va_start(arguments, code);
  // Fetched only for this code, since reading an argument the caller did not pass is undefined.
  // Null data ends the link.
  void* data = va_arg(arguments, void*);
  va_end(arguments);
  follow(mm_of(record), master_of_data(data));
  return 0;
}

int multimode_supports_request(ModuleRecord*, int code) { return code == kCapabilityMasterFilter; }

void init_parameters(t_multimode& m) {
  using namespace parameter_unit;
  m.on_off.init(kOnOffParameterId, 0, 1, 1, "on_off", OnOff);
  m.cutoff.init(kMultimodeCutoffId, 30, 22000, 1000, "cutoff", Hertz);
  m.resonance.init(kMultimodeResonanceId, 0.1f, 120, 1, "resonance", MidiPercent);
  m.kbd_cutoff.init(kMultimodeKbdCutoffId, 0, 4, 0, "kbd_cutoff", Number);
  m.kbd_cutoff_inv.init(kMultimodeKbdCutoffInvId, 0, 1, 0, "kbd_cutoff_inv", Midi);
  m.lfo_cutoff.init(kMultimodeLfoCutoffId, 0, 4, 0, "lfo_cutoff", Number);
  m.lfo_cutoff_inv.init(kMultimodeLfoCutoffInvId, 0, 1, 0, "lfo_cutoff_inv", Midi);
  m.env_cutoff.init(kMultimodeEnvCutoffId, 0, 16, 0, "env_cutoff", Number);
  m.env_cutoff_inv.init(kMultimodeEnvCutoffInvId, 0, 1, 0, "env_cutoff_inv", Midi);
  m.kbd_q.init(kMultimodeKbdQId, 0, 4, 0, "kbd_Q", Number);
  m.kbd_q_inv.init(kMultimodeKbdQInvId, 0, 1, 0, "kbd_Q_inv", Midi);
  m.lfo_q.init(kMultimodeLfoQId, 0, 4, 0, "lfo_Q", Number);
  m.lfo_q_inv.init(kMultimodeLfoQInvId, 0, 1, 0, "lfo_Q_inv", Midi);
  m.env_q.init(kMultimodeEnvQId, 0, 4, 0, "env_Q", Number);
  m.env_q_inv.init(kMultimodeEnvQInvId, 0, 1, 0, "env_Q_inv", Midi);
  m.type.init(kMultimodeTypeId, 0, 5, 0, "type", Midi);
  m.resp.init(kMultimodeRespId, 0, 1, 1, "resp", Midi);
  m.drive.init(kMultimodeDriveId, 0, 6, 0, "drive", Midi);
  m.slave_mode.init(kMultimodeSlaveModeId, 0, 1, 0, "slave_mode", Midi);
  // The record is given pointers into itself, so it has to stay at its address.
  Parameter* const table[] = {&m.on_off,     &m.cutoff,         &m.resonance,  &m.kbd_cutoff,
                              &m.kbd_cutoff_inv, &m.lfo_cutoff, &m.lfo_cutoff_inv,
                              &m.env_cutoff, &m.env_cutoff_inv, &m.kbd_q,      &m.kbd_q_inv,
                              &m.lfo_q,      &m.lfo_q_inv,      &m.env_q,      &m.env_q_inv,
                              &m.type,       &m.resp,           &m.drive,      &m.slave_mode};
  for (Parameter* parameter : table) module_add_parameter(&m, parameter, 0);
}

// The emphasis: a bilinear first-order high-pass at 3000 Hz with gain 4.1, for the creation rate.
void init_emphasis(t_multimode& m) {
  // At 44100 Hz k is 0.217, which gives 3.37 for emphasis_in and -0.643 for emphasis_back.
  const float k = std::tan(kPiF * kEmphasisHz / m.sampling_rate);
  const float s = 1 / (1 + k);
  m.emphasis_in = kEmphasisGain * s;
  m.emphasis_back = (k - 1) * s;
}

float multimode_driven(int drive, float x) {
  return drive >= 1 && drive <= 6 ? driven(kDriveRows[drive - 1], x) : x;
}

ModuleRecord* create_vn_multimode_filter(const char* creation_text) {
  CreationHead head;
  if (!parse_creation_head(creation_text, head)) return nullptr;
  // Builds the table now, so that the first vowel update does not have to do it while audio runs.
  vowel_table();
  t_multimode* m = create_module_record<t_multimode>(7, 1);
  if (!m) return nullptr;
  m->sampling_rate = head.rate;
  init_parameters(*m);
  // Comes after the rate and the parameters, which it reads to rest the glides.
  reset_multimode(m);
  init_emphasis(*m);
  m->tick = tick_nothing;
  m->process = process_multimode;
  m->reset = reset_multimode;
  m->parameter_changed = multimode_parameter_changed;
  m->special_request = multimode_special_request;
  m->supports_request = multimode_supports_request;
  module_set_names(m, kTypeKey, head.name);
  return m;
}

}  // namespace
}  // namespace multimode_filter

float multimode_driven(int drive, float x) { return multimode_filter::multimode_driven(drive, x); }

const std::array<VowelRow, 128>& vowel_table() {
  // Built on the first call; the language guarantees a single initialisation even when threads
  // meet here.
  static const std::array<VowelRow, 128> table = multimode_filter::build_vowel_table();
  return table;
}

ModuleRecord* create_vn_multimode_filter(const char* creation_text) {
  return multimode_filter::create_vn_multimode_filter(creation_text);
}
