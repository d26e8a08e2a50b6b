// The vn_vco record: per frame the pitch envelope's trigger, the per-frame ramps, a control
// update every 41 frames and the routine's step. The band-limited waves are the leaky integral
// of windowed-sinc impulses in a ring of 16 nodes, placed at fractional frame times.
#include "modules/analog/oscillators/vn_vco.h"

#include <algorithm>
#include <cmath>
#include <istream>
#include <ostream>
#include <string>

#include "dsp/constants.h"
#include "dsp/control_signal.h"
#include "dsp/sinc_table.h"
#include "modular/empty_callbacks.h"
#include "modular/message_queue.h"
#include "modular/module_factory.h"
#include "modular/parameter.h"
#include "modular/record_noise.h"
#include "modular/record_ports.h"
#include "modular/state_text.h"
#include "modules/analog/analog_support.h"
#include "modules/analog/oscillators/oscillator_support.h"
#include "parameters/parameter_t.h"
#include "platform/numbers.h"

namespace vn_vco {
namespace {

constexpr int kControlPeriod = 40;  // an update every 41 frames
// The two glide lengths count different things. Base period, pulse width and sync ratio advance
// once per control update, so their 100 steps last 100 × 41 = 4100 frames. The remaining ramps
// advance per frame, so their 40 steps are done before the next update sets new targets.
constexpr int kUpdateGlide = 100;
constexpr int kFrameGlide = 40;
// With edges 2 frames apart, windows of 26 frames overlap about 13 deep. The count must stay a
// multiple of 4, or the sign pattern of impulse_ring_init would break where the ring closes.
constexpr int kNodes = 16;
// The leak lets rounding errors and leftover offsets in the integral die away instead of piling
// up. Its time constant is 1 / (1 - 0.9995) = 2000 frames here and about 200000 frames for kLeak.
constexpr float kSawLeak = 0.9995f;
constexpr float kLeak = 0.999995f;
constexpr float kSineLevel = 0.7f;
constexpr float kSubThreshold = 0.01f;
// The last table index a node's window reads (833 entries); windows last 26 frames.
constexpr int kLastIndex = 831;
// Half of the 26-frame window, where an impulse peaks. The sawtooths therefore schedule an impulse
// 13 frames before the moment at which their ramp has to fall.
constexpr int kPeakFrames = 13;
// 0.99 × 32 = 31.68 still starts at table index 31, so a late window reads its full 26 entries (31
// + 25 × 32 = 831).
constexpr float kLatePosition = 0.99f;
// Periods are held here: the sawtooth and pulse keep their edges 2 frames apart from 4 frames on,
// and a node's position still counts frames exactly below the top.
constexpr float kShortestPeriod = 4.0f;
constexpr float kShortestSinePeriod = 2.0f;
constexpr float kLongestPeriod = 8388608.0f;
constexpr float kStateLimit = 1000.0f;
// A blank and the name, padded with blanks to 23 characters.
constexpr size_t kStateNameWidth = 23;

using Converter = Parameter_T<ExponentialDriver, ParameterFloatValue>;

// One impulse of the ring. The amplitudes and signs belong to the node's place and are set when a
// wave is prepared, while schedule() fills in position, index, fraction and active for each new
// window.
struct t_impulse_node {
  float base_amplitude;
  float sub_sign;
  // Base amplitude with the sub-octave mixed in, computed ahead so that the per-frame lookup needs
  // no sum. The synced routines read base_amplitude instead.
  float amplitude;
  // Frames since the window's start. It is negative while a start still lies ahead, and it goes on
  // counting in the current node after the window has ended, because the pulses measure their
  // segments with it.
  float position;
  float fraction;
  int index;
  bool active;
  int kind;
  t_impulse_node* next;
  t_impulse_node* previous;
};

// Periods, the high time and master_phase are in frames, sine_phase and sub_phase in cycles, and
// the envelope offset in octaves.
struct t_vn_vco : ModuleRecord {
  float sampling_rate;
  int buffer_size;
  int wave;
  int octave;
  int semitones;
  float fine;
  float log2_rate;
  // The unmodulated period, which glides in steps of one control update; `period` below is the
  // modulated one that the routines read each frame.
  t_ramp base_period;
  t_ramp period;
  float env_offset;
  float env_step;
  // Counted in control updates, not frames, because envelope_update runs once per update.
  int env_remaining;
  bool env_active;
  uint8_t gate;
  float depth1;
  float depth2;
  t_ramp pulse_width;
  t_ramp high_time;
  float saw_slope;
  // The part of a ramp left before the next fall: it sinks by 1/P per frame and gains 1 with each
  // regular impulse scheduled.
  float saw_countdown;
  float pulse_mod;
  float integrator;
  t_impulse_node nodes[kNodes];
  // The node scheduled last. Older windows are reached through `previous`, and the next one to be
  // used is `next`.
  t_impulse_node* current;
  int countdown;
  t_ramp master_period;
  float master_phase;
  float sine_phase;
  float sub_phase;
  bool sync;
  float sign2;
  float pulse_mod_sign;
  float env_sign;
  t_ramp sync_ratio;
  Converter sub;
  Converter ratio;
  Converter env_amount;
  Converter env_time;
  Parameter_T<LinearDriver, ParameterIntValue> on_off;
  // How many frames of the output already hold zeros, so that a switched-off module need not write
  // them again in each block.
  int zeroed;
  // Its own: a source shared on the thread would let one instance change another.
  RecordNoise noise;
};

t_vn_vco* vn_vco_of(ModuleRecord* record) { return static_cast<t_vn_vco*>(record); }

float clamp_period(float p, float shortest) {
  // NaN is tested first because std::clamp would pass it through, and a NaN period would stay in
  // the phases and the integral for good.
  return std::isnan(p) ? kLongestPeriod : std::clamp(p, shortest, kLongestPeriod);
}

// 2^x for a modulation sum; a sum that is not a number is none.
float modulation_exp2(float x) {
  if (std::isnan(x)) x = 0;
  return fast_exp2(std::clamp(x, -kModulationExponentLimit, kModulationExponentLimit));
}

// ---- the impulse ring

void impulse_ring_set_sub(t_vn_vco& v, float s) {
  // Running windows change height as well, since look_up multiplies by the amplitude at each
  // frame.
  for (t_impulse_node& node : v.nodes)
    node.amplitude =
        s > kSubThreshold ? node.base_amplitude + node.sub_sign * s : node.base_amplitude;
}

void impulse_ring_init(t_vn_vco& v) {
  for (int k = 0; k < kNodes; ++k) {
    t_impulse_node& node = v.nodes[k];
    node.base_amplitude = k % 2 == 0 ? 1.0f : -1.0f;
    // Only the even nodes carry the sub, with alternating sign. At s = 0.5 four nodes in a row
    // give 1.5, -1, 0.5, -1, which sums to 0 over two periods, so the pulse gains a component an
    // octave down without drifting.
    node.sub_sign = k % 4 == 0 ? 1.0f : (k % 4 == 2 ? -1.0f : 0.0f);
    node.position = node.fraction = 0;
    node.index = 0;
    node.active = false;
    node.kind = k % 2;
  }
}

void link_ring(t_vn_vco& v) {
  for (int k = 0; k < kNodes; ++k) {
    v.nodes[k].next = &v.nodes[(k + 1) % kNodes];
    v.nodes[k].previous = &v.nodes[(k + kNodes - 1) % kNodes];
  }
}

// The current node moves on to its next, which starts its window at q (at 0.99 when late).
t_impulse_node& schedule(t_vn_vco& v, float q) {
  t_impulse_node& node = *v.current->next;
  v.current = &node;
  // A start a frame or more late would skip the first table entries, so it is moved to just inside
  // this frame.
  if (q >= 1.0f) q = kLatePosition;
  node.position = q;
  const float scaled = 32.0f * q;
  // floor, not a cast, keeps the fraction within 0..1 for the negative starts of PulseSync: q =
  // -2.3 gives -73.6, so index -74 and fraction 0.4.
  node.index = static_cast<int>(std::floor(scaled));
  node.fraction = scaled - static_cast<float>(node.index);
  node.active = true;
  return node;
}

// A node's value at its index, then a frame on; past the table it falls silent for good.
template <bool kBase>
float look_up(t_impulse_node& node) {
  float value = 0.0f;
  if (node.index > kLastIndex) {
    // An index below 0 leaves the value at 0 but keeps the node active and counting, which is how
    // a window waits for a start that lies ahead.
    node.active = false;
  } else if (node.index >= 0) {
    value = sinc_lookup(vn_vco_sinc_table(), node.index, node.fraction,
                        kBase ? node.base_amplitude : node.amplitude);
  }
  node.index += kSincStepsPerCrossing;
  node.position += 1.0f;
  return value;
}

// The current node (its lookup skipped while inactive) and the running windows behind it; at
// most the ring's other nodes, so a full ring cannot loop.
template <bool kBase>
float current_value(t_vn_vco& v) {
  t_impulse_node& c = *v.current;
  float sum = 0.0f;
  if (c.active) sum = look_up<kBase>(c);
  else {
    // The position must go on counting after the window ends, or a pulse segment longer than 26
    // frames would not end. The index is capped just past the table so that it cannot overflow
    // during long periods.
    c.index = std::min(c.index + kSincStepsPerCrossing, kLastIndex + 1);
    c.position += 1.0f;
  }
  return sum;
}

// Goes back from the node before the current one and stops at the first inactive node. The current
// node is left to current_value, so no window is read twice in a frame.
template <bool kBase>
float walk(t_vn_vco& v) {
  float sum = 0.0f;
  t_impulse_node* node = v.current->previous;
  for (int n = 1; n < kNodes && node->active; ++n, node = node->previous)
    sum += look_up<kBase>(*node);
  return sum;
}

// ---- pitch and control

float base_target(const t_vn_vco& v) {
  // Works in octaves: the logarithm of the rate minus that of the pitch is the logarithm of the
  // period in frames. Raising the octave by 1 halves the period.
  return clamp_period(fast_exp2(v.log2_rate - static_cast<float>(v.semitones) * kOctavePerSemitone -
                                v.fine - static_cast<float>(v.octave) - kMiddleCOctavesF),
                      kShortestSinePeriod);
}

float vn_vco_input(ModuleRecord* record, int k, int i) { return module_input_buffer(record, k)[i]; }

void trigger_envelope(t_vn_vco& v, float gate) {
  // The gate is looked at only while the envelope is active, so edges that arrive while it is off
  // start nothing.
  if (!v.env_active || gate_edge(v.gate, gate) != kGateRising) return;
  v.env_offset = v.env_amount.getValue() * v.env_sign;
  // This counts control updates in spite of its name, as 0.025 is close to 1/41. A time of 0.3 at
  // 48000 Hz gives 360 updates, or 14760 frames, about 0.31 seconds. The cap below keeps the
  // conversion to int in range.
  const double frames = static_cast<double>(v.env_time.getValue()) * (0.025 * v.sampling_rate);
  v.env_remaining = int_toward_zero(std::min(frames, 1e9));
  // A straight line back to 0 octaves: an offset of 2 with 360 updates sinks by 2/360 at each.
  // With no updates left to run, the offset is cleared, because nothing would bring it down later.
  if (v.env_remaining != 0) v.env_step = -v.env_offset / static_cast<float>(v.env_remaining);
  else v.env_offset = 0;
}

void envelope_update(t_vn_vco& v) {
  // Does not ask env_active, so a sweep already started runs to its end after the envelope is
  // turned off.
  if (v.env_remaining <= 0) return;
  v.env_offset += v.env_step;
  --v.env_remaining;
}

float pulse_factor(const t_vn_vco& v, float in4) {
  const float f = v.pulse_mod * v.pulse_mod_sign * 0.8f * in4 + 1.0f;
  return std::isfinite(f) ? f : 1.0f;
}

// The high part's target: 2 frames from either end of the period at least.
void aim_high_time(t_vn_vco& v, float n, float period) {
  // Both limits meet at a period of 4, where the high time is 2; a shorter period would put the
  // upper limit below the lower. At a period of 100 a wanted 99 becomes 98.
  v.high_time.retargetNanHolds(n > period - 2.0f ? period - 2.0f : std::max(n, 2.0f));
}

// The update without sync: the modulated period glides in over 40 frames.
template <bool kPulse>
void plain_update(t_vn_vco& v, ModuleRecord* record, int i, float shortest) {
  v.base_period.advance();
  if (kPulse) v.pulse_width.advance();
  envelope_update(v);
  // The sum is in octaves and divides the period: a base of 200 frames with a sum of 1 becomes
  // 100, and a pulse width of 0.2 then asks for a high time of 20.
  const float x = v.sign2 * v.depth2 * vn_vco_input(record, 3, i) +
                  v.depth1 * vn_vco_input(record, 2, i) + v.env_offset;
  const float p = clamp_period(v.base_period.current / modulation_exp2(x), shortest);
  v.period.retargetNanHolds(p);
  if (kPulse)
    aim_high_time(v, pulse_factor(v, vn_vco_input(record, 4, i)) * v.pulse_width.current * p, p);
}

// The update with sync: modulation 1 moves master and slave, the rest the slave alone, and the
// slave never runs slower than the master.
template <bool kPulse>
void sync_update(t_vn_vco& v, ModuleRecord* record, int i) {
  v.base_period.advance();
  if (kPulse) v.pulse_width.advance();
  v.sync_ratio.advance();
  envelope_update(v);
  const float master =
      clamp_period(v.base_period.current / modulation_exp2(v.depth1 * vn_vco_input(record, 2, i)),
                   kShortestPeriod);
  // The ratio shortens the slave's period: a master of 200 frames at ratio 4 gives a slave of 50,
  // four cycles between resets.
  float slave =
      master / (modulation_exp2(v.sign2 * v.depth2 * vn_vco_input(record, 3, i) + v.env_offset) *
                v.sync_ratio.current);
  // At least 5, so that the clamp of the slave to 4..longest has a lower limit below its upper
  // one. The same value becomes the master period's target, which keeps slave and master
  // consistent.
  const float longest = std::max(master, 5.0f);
  // Taken from the slave before its clamp; aim_high_time then fits the result into the clamped
  // period.
  const float n = pulse_factor(v, vn_vco_input(record, 4, i)) * v.pulse_width.current * slave;
  slave = std::isnan(slave) ? longest : std::clamp(slave, 4.0f, longest);
  if (kPulse) aim_high_time(v, n, slave);
  v.period.retargetNanHolds(slave);
  v.master_period.retargetNanHolds(longest);
}

// ---- routines: each names its per-frame ramps, its control update and its step

struct Sine {
  static void ramps(t_vn_vco& v) { v.period.advance(); }
  static void update(t_vn_vco& v, ModuleRecord* r, int i) {
    plain_update<false>(v, r, i, kShortestSinePeriod);
  }
  static float step(t_vn_vco& v, float) {
    v.sine_phase = phase_wrap(v.sine_phase + 1.0f / v.period.current);
    return kSineLevel * sine_poly(v.sine_phase);
  }
  // Hands the phase to the sub-octave, so that a later block run by SineSub starts both sines in
  // step.
  static void end(t_vn_vco& v) { v.sub_phase = v.sine_phase; }
};

struct SineSub : Sine {
  static float step(t_vn_vco& v, float s) {
    v.sine_phase = phase_wrap(v.sine_phase + 1.0f / v.period.current);
    // Half the increment gives one sub cycle for two of the main sine.
    v.sub_phase = phase_wrap(v.sub_phase + 0.5f / v.period.current);
    return kSineLevel * (sine_poly(v.sine_phase) + s * sine_poly(v.sub_phase));
  }
  static void end(t_vn_vco&) {}
};

struct Saw {
  static void ramps(t_vn_vco& v) { v.period.advance(); }
  static void update(t_vn_vco& v, ModuleRecord* r, int i) {
    plain_update<false>(v, r, i, kShortestPeriod);
  }
  // Each impulse peaks where the countdown crosses zero; the integral falls by 1/P a frame.
  static float step(t_vn_vco& v, float) {
    // countdown / slope is minus the number of frames until the ramp's fall, so lead turns 0 when
    // the fall is 13 frames off. With a slope of -0.01 and a countdown of 0.125, lead is 0.5: a
    // window started there peaks 12.5 frames later, exactly at the fall.
    const float lead = v.saw_countdown / v.saw_slope + kPeakFrames;
    float value;
    if (lead >= 0.0f) {
      schedule(v, lead);
      value = look_up<false>(*v.current);
      // The next fall comes one full ramp later. The addition keeps the fractional rest, so the
      // timing does not drift.
      v.saw_countdown += 1.0f;
    } else {
      value = current_value<false>(v);
    }
    v.saw_slope = -1.0f / v.period.current;
    // The impulses lift the integral by about 1 per period while the slope takes 1/P off at each
    // frame, so the two balance. The negated result rises slowly and falls steeply.
    const float sum = value + v.saw_slope + walk<false>(v);
    v.integrator = kSawLeak * v.integrator + sum;
    v.saw_countdown += v.saw_slope;
    return -v.integrator;
  }
  static void end(t_vn_vco&) {}
};

struct SawSync {
  static void ramps(t_vn_vco& v) {
    v.period.advance();
    v.master_period.advance();
  }
  static void update(t_vn_vco& v, ModuleRecord* r, int i) { sync_update<false>(v, r, i); }
  // At every master reset an impulse of the height that restarts the slave's ramp.
  static float step(t_vn_vco& v, float) {
    // From 0 on, the master's reset falls into this frame, and m says how far into the frame its
    // window starts.
    const float m = v.master_phase - v.master_period.current;
    const float lead = v.saw_countdown / v.saw_slope + kPeakFrames;
    if (m >= 0.0f) {
      // A larger start position means an earlier peak, so a regular fall that precedes the reset
      // is scheduled first and its 1 is counted before the reset's height is worked out. A fall at
      // or after the reset is dropped, as the reset replaces it.
      if (m < lead && lead >= 0.0f) {
        schedule(v, lead).base_amplitude = 1.0f;
        v.saw_countdown += 1.0f;
      }
      // -12.01 is 0.99 - 13, matching the start that schedule() uses when m is 1 or more; a
      // different value here would give the step the wrong height.
      const float late = m >= 1.0f ? -12.01f : m - kPeakFrames;
      // Chosen so that the countdown is back at 1 when the impulse peaks. With a slope of -0.01, a
      // countdown of 0.6 and m = 0, the height is 1 - 0.6 + 0.13 = 0.53; the countdown becomes
      // 1.13 and sinks to 1 in the 13 frames up to the peak.
      const float height = 1.0f - v.saw_countdown + late * v.saw_slope;
      schedule(v, m).base_amplitude = height;
      v.saw_countdown += height;
      // The fraction m is carried over and this frame's step added at once, so the master keeps
      // its exact period across resets.
      v.master_phase = m >= 1.0f ? 1.99f : m + 1.0f;
    } else {
      v.master_phase += 1.0f;
      if (lead >= 0.0f) {
        // The amplitude has to be written again, since the node may still hold the height of an
        // earlier reset.
        schedule(v, lead).base_amplitude = 1.0f;
        v.saw_countdown += 1.0f;
      }
    }
    v.saw_slope = -1.0f / v.period.current;
    const float sum = current_value<true>(v) + v.saw_slope + walk<true>(v);
    v.integrator = kLeak * v.integrator + sum;
    v.saw_countdown += v.saw_slope;
    return -v.integrator;
  }
  static void end(t_vn_vco&) {}
};

// The length of the segment after a node: low after an upward edge, high after a downward one.
float segment_after(const t_vn_vco& v, const t_impulse_node& node) {
  // The edges are those of the integral. Routines return it negated, so an upward edge (kind 0)
  // starts the low part of the output.
  return node.kind == 0 ? v.period.current - v.high_time.current : v.high_time.current;
}

struct Pulse {
  static void ramps(t_vn_vco& v) {
    v.period.advance();
    v.high_time.advance();
  }
  static void update(t_vn_vco& v, ModuleRecord* r, int i) {
    plain_update<true>(v, r, i, kShortestPeriod);
  }
  static float step(t_vn_vco& v, float) {
    // Once the segment has run out, diff is the time since its end, and the next window starts
    // that far in. A node started at 0.4 with a segment of 20.3 frames stands at 20.4 after 20
    // frames, so the next starts at 0.1. One check per frame is enough because segments last 2
    // frames or more.
    const float diff = v.current->position - segment_after(v, *v.current);
    if (diff >= 0.0f) schedule(v, diff);
    const float sum = current_value<false>(v) + walk<false>(v);
    v.integrator = kLeak * v.integrator + sum;
    return -v.integrator;
  }
  static void end(t_vn_vco&) {}
};

struct PulseSync {
  static void ramps(t_vn_vco& v) {
    v.period.advance();
    v.high_time.advance();
    v.master_period.advance();
  }
  static void update(t_vn_vco& v, ModuleRecord* r, int i) { sync_update<true>(v, r, i); }
  // At a master reset the slave starts a cycle: an upward edge at the reset, or its pending
  // downward edge a full segment after it.
  static float step(t_vn_vco& v, float) {
    const float diff = v.current->position - segment_after(v, *v.current);
    const float m = v.master_phase - v.master_period.current;
    if (m >= 0.0f) {
      // An edge due before the reset goes first. This can change the current node, so the test of
      // the next node's direction has to come after it.
      if (diff >= 0.0f && m < diff) schedule(v, diff);
      float f = m >= 1.0f ? kLatePosition : m;
      // The current edge is then already upward, so the slave's cycle restarts by timing its
      // downward edge anew. With f = 0.25 and a segment of 40 the window starts at -39.75, stays
      // silent, and reaches 0.25 after 40 frames.
      if (v.current->next->base_amplitude <= 0.0f) f -= segment_after(v, *v.current);
      schedule(v, f);
      v.master_phase = m >= 1.0f ? 1.99f : m + 1.0f;
    } else {
      v.master_phase += 1.0f;
      if (diff >= 0.0f) schedule(v, diff);
    }
    const float sum = current_value<true>(v) + walk<true>(v);
    v.integrator = kLeak * v.integrator + sum;
    return -v.integrator;
  }
  static void end(t_vn_vco&) {}
};

// An off module writes its zeros once per block length and leaves everything standing.
bool switched_off(t_vn_vco& v, float* out, int frames) {
  if (v.on_off.getMidiInt() != 0) {
    v.zeroed = 0;
    return false;
  }
  // Depends on the output buffer keeping its contents between blocks; a block longer than those
  // zeroed so far is filled again.
  if (v.zeroed < frames) {
    std::fill(out, out + frames, 0.0f);
    v.zeroed = frames;
  }
  return true;
}

template <class Routine>
void process_routine(ModuleRecord* record, int frames) {
  t_vn_vco& v = *vn_vco_of(record);
  float* out = module_output_buffer(record, 1);
  if (switched_off(v, out, frames)) return;
  const float* gate = module_input_buffer(record, 1);
  const float sub = v.sub.getValue();
  for (int i = 0; i < frames; ++i) {
    // The trigger comes before the update, so a gate edge in the frame of an update shapes the
    // period that this update computes.
    trigger_envelope(v, gate[i]);
    Routine::ramps(v);
    if (control_due(v.countdown, kControlPeriod)) Routine::update(v, record, i);
    out[i] = Routine::step(v, sub);
  }
  Routine::end(v);
}

// The sub-octave sine takes the blocks that start with a sub amount above its threshold.
void vn_vco_process_sine(ModuleRecord* record, int frames) {
  if (vn_vco_of(record)->sub.getValue() > kSubThreshold) process_routine<SineSub>(record, frames);
  else process_routine<Sine>(record, frames);
}

// Noise has no pitch, so this loop leaves the ramps, the control countdown and the envelope where
// they are, and gates start nothing.
void vn_vco_process_noise(ModuleRecord* record, int frames) {
  t_vn_vco& v = *vn_vco_of(record);
  float* out = module_output_buffer(record, 1);
  if (switched_off(v, out, frames)) return;
  v.noise.begin(record);
  for (int i = 0; i < frames; ++i) out[i] = noise_sample(v.noise.next());
}

// ---- waves

void prepare_saw(t_vn_vco& v) {
  for (int k = 0; k < kNodes; ++k) {
    t_impulse_node& node = v.nodes[k];
    node.base_amplitude = 1.0f;
    // Neighbouring impulses are raised and lowered in turn: s = 0.5 gives 1.5 and 0.5. A pair
    // still sums to 2, the amount the slope takes off in two periods.
    node.sub_sign = k % 2 == 0 ? 1.0f : -1.0f;
    node.position = -100.0f;
    node.index = -3200;
    node.fraction = 0;
    node.active = false;
    node.kind = 0;
  }
  impulse_ring_set_sub(v, v.sub.getValue());
  v.current = &v.nodes[0];
}

void start_saw(t_vn_vco& v) {
  // Half a ramp before the first fall with the integral at 0: the output rises to about 0.5, falls
  // by 1 to -0.5, and so stays centred.
  v.saw_countdown = 0.5f;
  // The first step divides by the slope before computing a new one, so it must not be 0 here.
  v.saw_slope = -1.0f / v.period.current;
  v.integrator = 0;
}

void prepare_pulse(t_vn_vco& v, bool sub) {
  impulse_ring_init(v);
  // impulse_ring_init leaves `amplitude` as it was; without sync the routine reads it, so it has
  // to be refreshed here.
  if (sub) impulse_ring_set_sub(v, v.sub.getValue());
  v.current = &v.nodes[0];
  // The level at which an unsynced pulse has no offset. Node 0 counts as an upward edge just
  // passed: at width 0.2 and no sub the integral is 0.2 for 80% of the period and -0.8 for 20%, a
  // mean of 0.
  v.integrator = 0.5f * v.sub.getValue() + v.pulse_width.target;
}

// After a change of wave type or sync and after a state load; waves outside 0..4 change nothing.
void apply_wave(t_vn_vco& v) {
  if (v.wave < kVnSine || v.wave > kVnSyncPulse) return;
  void (*process)(ModuleRecord*, int) = process_routine<PulseSync>;
  switch (v.wave) {
    case kVnSine:
      v.sine_phase = 0;
      if (v.sync) v.sub_phase = 0;
      v.integrator = 0;
      process = vn_vco_process_sine;
      break;
    case kVnSaw:
      if (v.sync) {
        impulse_ring_init(v);
        v.current = &v.nodes[0];
        v.master_phase = 0;
        process = process_routine<SawSync>;
      } else {
        prepare_saw(v);
        process = process_routine<Saw>;
      }
      start_saw(v);
      break;
    case kVnPulse:
      prepare_pulse(v, !v.sync);
      if (v.sync) v.master_phase = 0;
      else process = process_routine<Pulse>;
      break;
    case kVnNoise: process = vn_vco_process_noise; break;
    case kVnSyncPulse: break;
  }
  v.process = process;
  v.tick = tick_nothing;
}

// ---- parameters

// Negative depths (only from physical messages) answer 0.
int midi_of_root(float depth, float scale) {
  // Undoes the square law of set_midi and rounds: 100 is stored as 100 × 100 / 4096 = 2.4414,
  // whose root 1.5625 times 64 is 100 again.
  return int_toward_zero(scale * std::sqrt(std::max(depth, 0.0f)) + 0.5f);
}

int inverted(float sign) { return sign <= 0.0f ? 1 : 0; }
float sign_of(float m) { return int_toward_zero(m) != 0 ? -1.0f : 1.0f; }

int answer_of(const t_vn_vco& v, int id) {
  switch (id) {
    case kVnVcoOctaveId: return v.octave + 3;
    case kVnVcoSemitonesId: return v.semitones + 12;
    case kVnVcoFineId: return midi_of_fine(v.fine);
    case kVnVcoWaveId: return v.wave;
    case kVnVcoMod1Id: return midi_of_root(v.depth1, 64.0f);
    case kVnVcoMod2Id: return midi_of_root(v.depth2, 64.0f);
    // Answers from the target, so the reading does not wander during the glide. A width of 0.2
    // gives 54.8 - 9.5 = 45.3, so 45.
    case kVnVcoPulseWidthId: return int_toward_zero(274.0f * v.pulse_width.target - 9.5f);
    case kVnVcoPulseModId: return midi_of_root(v.pulse_mod, 127.0f);
    case kVnVcoPitchId:
      return int_toward_zero(fast_exp2(static_cast<float>(v.octave) + v.fine +
                                       static_cast<float>(v.semitones) / 12.0f));
    case kVnVcoEnvAmountId: return v.env_amount.getMidiInt();
    case kVnVcoEnvTimeId: return v.env_time.getMidiInt();
    case kVnVcoSubId:
    case kVnVcoSubOnlyId: return v.sub.getMidiInt();
    case kVnVcoSyncId: return v.sync ? 1 : 0;
    case kVnVcoMod2InvId: return inverted(v.sign2);
    case kVnVcoPulseModInvId: return inverted(v.pulse_mod_sign);
    case kVnVcoEnvInvId: return inverted(v.env_sign);
    case kVnVcoRatioId: return v.ratio.getMidiInt();
    case kOnOffParameterId: return v.on_off.getMidiInt();
  }
  return 0;
}

float physical_of(const t_vn_vco& v, int id) {
  switch (id) {
    case kVnVcoMod1PhysicalId: return v.depth1;
    case kVnVcoMod2PhysicalId: return v.sign2 * v.depth2;
    case kVnVcoPulseModPhysicalId: return v.pulse_mod_sign * v.pulse_mod;
    case kVnVcoEnvPhysicalId: return v.env_amount.getValue() * v.env_sign;
  }
  return 0;
}

void vn_vco_retune(ModuleRecord* record) {
  t_vn_vco& v = *vn_vco_of(record);
  v.base_period.retargetNanHolds(base_target(v));
  module_report_read_back(record, kVnVcoPitchId);
}

void set_ratio(t_vn_vco& v, float m) {
  v.ratio.setMidi(m);
  v.sync_ratio.retargetNanHolds(v.ratio.getValue());
}

void set_sub(t_vn_vco& v, float m) {
  v.sub.setMidi(m);
  impulse_ring_set_sub(v, v.sub.getValue());
}

// Physical values: a signed depth keeps its sign apart.
// Held to the state text's limit, which a load holds the saved depths to.
void set_physical(t_vn_vco& v, int id, float x) {
  x = std::clamp(x, -kStateLimit, kStateLimit);
  switch (id) {
    // Modulation 1 has no separate sign field, so its depth may be negative and midi_of_root then
    // answers 0.
    case kVnVcoMod1PhysicalId: v.depth1 = x; break;
    case kVnVcoMod2PhysicalId:
      v.sign2 = x >= 0 ? 1.0f : -1.0f;
      v.depth2 = std::fabs(x);
      break;
    case kVnVcoPulseModPhysicalId:
      v.pulse_mod_sign = x >= 0 ? 1.0f : -1.0f;
      v.pulse_mod = std::fabs(x);
      break;
    case kVnVcoEnvPhysicalId:
      v.env_active = x != 0;
      v.env_amount.setHeldValue(std::fabs(x));
      v.env_sign = x >= 0 ? 1.0f : -1.0f;
      break;
  }
}

void set_midi(ModuleRecord* record, int id, float m) {
  t_vn_vco& v = *vn_vco_of(record);
  switch (id) {
    // Cases that end in `break` change the pitch and go on to the retune at the end; those that
    // return leave the base period alone.
    case kVnVcoOctaveId: v.octave = static_cast<int>(std::min(m, 6.0f)) - 3; break;
    case kVnVcoSemitonesId: v.semitones = static_cast<int>(std::min(m, 24.0f)) - 12; break;
    case kVnVcoFineId: v.fine = fine_of_midi(m); break;
    case kVnVcoWaveId:
      // Brings the control update forward, so the new wave soon gets targets made for it, such as
      // the longer shortest period of the sawtooth and pulse.
      v.countdown = 0;
      v.wave = static_cast<int>(m);
      apply_wave(v);
      return;
    case kVnVcoMod1Id: v.depth1 = m * m / 4096.0f; return;
    case kVnVcoMod2Id: v.depth2 = m * m / 4096.0f; return;
    case kVnVcoPulseWidthId: v.pulse_width.retargetNanHolds(pulse_width_of_midi(m)); return;
    case kVnVcoPulseModId: v.pulse_mod = m * m * 6.200012e-5f; return;
    case kVnVcoEnvAmountId:
      v.env_amount.setMidi(m);
      v.env_active = v.env_amount.getMidiInt() != 0;
      return;
    case kVnVcoEnvTimeId: v.env_time.setMidi(m); return;
    case kVnVcoSubId:
      // One setting serves two uses: the sub amount without sync and the slave's ratio with it.
      set_sub(v, m);
      set_ratio(v, m);
      return;
    case kVnVcoSubOnlyId: set_sub(v, m); return;
    case kVnVcoRatioId: set_ratio(v, m); return;
    case kVnVcoSyncId:
      v.sync = int_toward_zero(m) != 0;
      apply_wave(v);
      return;
    case kVnVcoMod2InvId: v.sign2 = sign_of(m); return;
    case kVnVcoPulseModInvId: v.pulse_mod_sign = sign_of(m); return;
    case kVnVcoEnvInvId: v.env_sign = sign_of(m); return;
    case kOnOffParameterId: v.on_off.setMidiInt(int_toward_zero(m)); return;
    default: return;
  }
  vn_vco_retune(record);
}

bool midi_id(int id) {
  // The pitch id lies inside the range but is read-only, as its answer is derived from octave,
  // semitones and fine.
  return (id >= kVnVcoOctaveId && id <= kVnVcoRatioId && id != kVnVcoPitchId) ||
         id == kOnOffParameterId;
}

// A value that repeats a setting's answer leaves it as it is (a get-then-set changes nothing);
// the wave and the sync are actions that prepare their routine whatever they held.
int set_parameter_vn_vco(ModuleRecord* record, t_parameter_message* message) {
  const int id = message->parameter_id;
  float m = 0;
  if (message->kind == kMessagePhysical) m = message->value.as_float;
  else if (!message_number(message, m)) return 0;
  if (!std::isfinite(m)) return 0;
  if (id >= kVnVcoMod1PhysicalId && id <= kVnVcoEnvPhysicalId) {
    if (message->kind == kMessagePhysical) set_physical(*vn_vco_of(record), id, m);
    return 0;
  }
  if (!midi_id(id)) return 0;
  const bool action = id == kVnVcoWaveId || id == kVnVcoSyncId;
  // Without this test a fine physical value would be rounded by its own answer: a depth of 0.1
  // answers 20, and setting 20 would store 400 / 4096 = 0.0977.
  if (!action && message_repeats_step(m, answer_of(*vn_vco_of(record), id))) return 0;
  set_midi(record, id, midi_limited(m));
  return 0;
}

int get_parameter_vn_vco(ModuleRecord* record, int id, t_parameter_message* message) {
  const t_vn_vco& v = *vn_vco_of(record);
  if (id >= kVnVcoMod1PhysicalId && id <= kVnVcoEnvPhysicalId) {
    // Fills in the message's common fields first; the kind and value are then replaced, so these
    // two lines must follow it.
    message_fill_midi_int(record, id, 0, message);
    message->kind = kMessagePhysical;
    message->value.as_float = physical_of(v, id);
    return 0;
  }
  message_fill_midi_int(record, id, answer_of(v, id), message);
  return 0;
}

int save_state_vn_vco(ModuleRecord* record, std::ostream& stream, const char* indentation) {
  const t_vn_vco& v = *vn_vco_of(record);
  const std::pair<const char*, std::string> lines[] = {
      {"on_off", std::to_string(v.on_off.getMidiInt())},
      {"semitones", std::to_string(v.semitones)},
      {"fine", number_text(v.fine)},
      {"octave", std::to_string(v.octave)},
      {"wave_type", std::to_string(v.wave)},
      {"freq_mod1", number_text(v.depth1)},
      {"freq_mod2", number_text(v.depth2)},
      {"pulse_width", number_text(v.pulse_width.target)},
      {"pulse_width_mod", number_text(v.pulse_mod)},
      {"sub_amount", number_text(v.sub.getValue())},
      {"pitch_env_amount", number_text(v.env_amount.getValue())},
      {"pitch_env_time", number_text(v.env_time.getValue())},
      {"sync_on", v.sync ? "1" : "0"},
      {"freq_mod2_inv", std::to_string(inverted(v.sign2))},
      {"pulse_width_mod_inv", std::to_string(inverted(v.pulse_mod_sign))},
      {"pitch_env_amount_inv", std::to_string(inverted(v.env_sign))}};
  for (const auto& [name, value] : lines)
    state_write_line(stream, indentation, name, value, kStateNameWidth);
  return 0;
}

void set_converter(Converter& converter, float value) {
  converter.setHeldValue(value);
}

void load_line(t_vn_vco& v, const std::string& name, const std::string& text) {
  float x = 0;
  if (!state_number_within(text, kStateLimit, x)) return;
  // The conversion is defined because the line above lets through only numbers within the state
  // limit.
  const int whole = static_cast<int>(x);
  if (name == "on_off") v.on_off.setMidiInt(whole);
  else if (name == "semitones") v.semitones = whole;
  else if (name == "octave") v.octave = whole;
  else if (name == "wave_type") v.wave = whole;
  else if (name == "fine") v.fine = x;
  else if (name == "freq_mod1") v.depth1 = x;
  else if (name == "freq_mod2") v.depth2 = x;
  else if (name == "pulse_width_mod") v.pulse_mod = x;
  else if (name == "pulse_width") v.pulse_width.retargetNanHolds(x);
  else if (name == "sub_amount") {
    set_converter(v.sub, x);
    // The state text has no line for the ratio, so it is taken from the sub amount's MIDI step,
    // just as kVnVcoSubId sets both.
    v.ratio.setMidiInt(v.sub.getMidiInt());
    v.sync_ratio.retargetNanHolds(v.ratio.getValue());
  } else if (name == "pitch_env_amount") {
    set_converter(v.env_amount, x);
    v.env_active = x >= 0.02f;
  } else if (name == "pitch_env_time") set_converter(v.env_time, x);
  else if (name == "sync_on") v.sync = whole != 0;
  else if (name == "freq_mod2_inv") v.sign2 = sign_of(x);
  else if (name == "pulse_width_mod_inv") v.pulse_mod_sign = sign_of(x);
  else if (name == "pitch_env_amount_inv") v.env_sign = sign_of(x);
}

int load_state_vn_vco(ModuleRecord* record, std::istream& stream) {
  t_vn_vco& v = *vn_vco_of(record);
  const int read = state_read_pairs(stream, [&v](const std::string& name, const std::string& text) {
    load_line(v, name, text);
  });
  if (read != 0) return -1;
  // Derived values wait until the lines are read, since the base period combines several settings
  // and the routine depends on both wave and sync.
  v.base_period.retargetNanHolds(base_target(v));
  apply_wave(v);
  // load_line changes the sub amount without touching the nodes, and apply_wave skips their
  // amplitudes for some waves, so they are brought up to date here.
  impulse_ring_set_sub(v, v.sub.getValue());
  constexpr int kReports[] = {kOnOffParameterId, 1, 2,  3,  4,  5,  6,  7, 8,
                              9,                 12, 10, 11, 13, 14, 15, 16};
  for (int id : kReports) module_report_read_back(record, id);
  return 0;
}

void set_sampling_rate_vn_vco(ModuleRecord* record, int rate) {
  vn_vco_of(record)->sampling_rate = static_cast<float>(rate);
}

// Puts the ramps on their targets and ends a running envelope. Settings, the impulse ring, the
// integral and the oscillator phases stay as they are.
void reset_vn_vco(ModuleRecord* record) {
  t_vn_vco& v = *vn_vco_of(record);
  const float b = base_target(v);
  v.base_period = ramp_at(b, kUpdateGlide);
  v.period = ramp_at(b, kFrameGlide);
  ramp_jump(v.pulse_width, v.pulse_width.target);
  ramp_jump(v.high_time, v.high_time.target);
  ramp_jump(v.master_period, v.master_period.target);
  ramp_jump(v.sync_ratio, v.sync_ratio.target);
  v.env_offset = 0;
  v.env_remaining = 0;
  v.noise.restart();
}

void set_defaults(t_vn_vco& v) {
  v.sub.init(0, 0.01f, 1, 0.01f, "", parameter_unit::Midi);
  v.ratio.init(0, 1, 20, 1, "", parameter_unit::Midi);
  v.env_amount.init(0, 0.01f, 6, 0.01f, "", parameter_unit::Midi);
  v.env_time.init(0, 0.01f, 10, 0.3f, "", parameter_unit::Midi);
  v.on_off.init(kOnOffParameterId, 0, 1, 1, "on_off", parameter_unit::Midi);
  v.wave = kVnPulse;
  // log2 as the natural logarithm times 1/ln 2, about 15.55 for 48000. It needs sampling_rate,
  // which the creator stores before calling this function.
  v.log2_rate = static_cast<float>(std::log(static_cast<double>(v.sampling_rate)) *
                                   1.4426950408889634);
  const float b = base_target(v);
  v.base_period = ramp_at(b, kUpdateGlide);
  v.period = ramp_at(b, kFrameGlide);
  // Must come before prepare_pulse, which starts the integral from the pulse width's target.
  v.pulse_width = ramp_at(0.2f, kUpdateGlide);
  v.high_time = ramp_at(0.2f * b, kFrameGlide);
  v.master_period = ramp_at(v.sampling_rate * kMiddleCPeriodTwoPlacesF, kFrameGlide);
  v.sync_ratio = ramp_at(v.ratio.getValue(), kUpdateGlide);
  // The links stay fixed from here on; the prepare functions reset the nodes' contents and choose
  // which one is current.
  link_ring(v);
  prepare_pulse(v, true);
  v.countdown = kControlPeriod;
  v.sign2 = v.pulse_mod_sign = v.env_sign = 1.0f;
}

ModuleRecord* create_vn_vco(const char* creation_text) {
  CreationHead head;
  if (!parse_creation_fields(creation_text, head, nullptr, 0)) return nullptr;
  vn_vco_sinc_table();  // built here, before any block reads it
  t_vn_vco* v = create_module_record<t_vn_vco>(4, 2);
  if (!v) return nullptr;
  v->sampling_rate = head.rate;
  v->buffer_size = head.blockSize;
  set_defaults(*v);
  // The synchronised pulse runs until the first change of wave type or sync, or a state load.
  v->process = process_routine<PulseSync>;
  v->tick = tick_nothing;
  v->set_parameter = set_parameter_vn_vco;
  v->get_parameter = get_parameter_vn_vco;
  v->save_state = save_state_vn_vco;
  v->load_state = load_state_vn_vco;
  v->set_sampling_rate = set_sampling_rate_vn_vco;
  v->reset = reset_vn_vco;
  module_set_names(v, "vn_vco", head.name);
  return v;
}

}  // namespace
}  // namespace vn_vco

// The function it calls has internal linkage, so this one gives other files a name to link to.
ModuleRecord* create_vn_vco(const char* creation_text) {
  return vn_vco::create_vn_vco(creation_text);
}
