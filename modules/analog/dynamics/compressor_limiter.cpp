// The compressors and the limiter. A detector (peak or a 100 Hz RMS filter) feeds a hard or soft
// knee; a bilinear one-pole whose coefficients switch between attack and release smooths it, and
// the gain is the smoothed value to the power 1/ratio - 1. Settings glide over 400 control steps,
// one every 10th frame; meters close a period every 2001 frames.
#include "modules/analog/dynamics/compressor_limiter.h"

#include <algorithm>
#include <cmath>

#include "modular/empty_callbacks.h"
#include "modular/message_queue.h"
#include "modular/module_factory.h"
#include "modular/record_ports.h"
#include "modules/analog/analog_support.h"
#include "modules/analog/smoothed_control.h"
#include "parameters/parameter_t.h"
#include "platform/numbers.h"

namespace compressor_limiter {
namespace {

using Linear = Parameter_T<LinearDriver, ParameterFloatValue>;
using Exponential = Parameter_T<ExponentialDriver, ParameterFloatValue>;
using Switch = Parameter_T<LinearDriver, ParameterIntValue>;

// Divided by the attack setting this gives the smoother's angular frequency, so the time constant
// is setting / 282.74 seconds: about 3.5 ms at setting 1. The release constant works alike, giving
// about 74 ms at setting 100.
constexpr float kAttackConstant = 282.74335f;    // 90 pi
constexpr float kReleaseConstant = 1357.1681f;   // 432 pi
constexpr float kRmsConstant = 628.31854f;       // 2 pi 100
constexpr int kControlReload = 9;
constexpr int kMeterReload = 2000;
// Buffer values are multiplied by this before detection and metering, so 0.1 in a buffer counts as
// level 1, or 0 dB. The outputs are scaled back by 0.1.
constexpr float kDetectorScale = 10.0f;
constexpr float kReportStep = 0.3f;
// Held in use where the coefficients stay finite: a bilinear angle below pi/2, a ratio that
// compresses, gains within +-120 dB.
constexpr float kWidestAngle = 1.5f;
constexpr float kShortestSetting = 1e-3f;
constexpr float kLargestRatio = 1000.0f;
constexpr float kGainLimitDb = 120.0f;
constexpr float kLimiterAttack = 0.2f;
constexpr float kLimiterRelease = 400.0f;
constexpr float kLimiterDrive = 1.4f;
constexpr double kLimiterExponent = -0.984375;  // ratio 64

// ---- shared pieces

struct Coefficients {
  // One-pole in direct form II: the state is s = g - a * s_prev and the output b * g + c * s_prev.
  float c, a, b;
};

// Takes k as the tangent of half the bilinear angle. Folding the zero's term into c saves a
// multiplication, and the gain for a constant input is exactly 1. With k = 1 this gives b = 0.5, a
// = 0, c = 0.5, the mean of the present and previous input.
Coefficients coefficients_for(float k) {
  const float b = k / (k + 1), a = (k - 1) / (k + 1);
  return {b - a * b, a, b};
}

Coefficients smoothing_set(float setting, float constant, float rate) {
  // The floor on the setting keeps the division finite at zero or below; the cap keeps the tangent
  // positive and finite, so 1 + a stays above 0 for the divisions in Smoother. Attack 1 at 48000
  // Hz gives w = 0.00295.
  const float w = std::min(constant / (std::max(setting, kShortestSetting) * rate) * 0.5f, kWidestAngle);
  return coefficients_for(std::sin(w) / std::cos(w));
}

// s is the filter state, a_prev the `a` of the set that produced it, and m the last output, which
// also decides the next sample's set.
struct Smoother {
  float s, a_prev, m;
  void clear() {
    s = a_prev = 0;
    m = 1;
  }
  // The set is the attack's when g rises above the smoothed value.
  float run(float g, const Coefficients& attack, const Coefficients& release) {
    // m is still the previous output here, so this choice must come before m is overwritten.
    const Coefficients& k = g > m ? attack : release;
    // For a constant input g the state settles at g / (1 + a), which differs between the sets.
    // Rescaling converts the old state to the new set's scale, so m doesn't jump when attack and
    // release alternate; with an unchanged set the factors cancel.
    const float t = (a_prev + 1) * s / (k.a + 1);
    m = k.b * g + k.c * t;
    s = g - k.a * t;
    a_prev = k.a;
    return m;
  }
};

// 20 dB gives 10 and -20 dB gives 0.1. The clamp keeps the factor finite and above zero.
float decibel_factor(float db) {
  return std::pow(10.0f, std::clamp(db, -kGainLimitDb, kGainLimitDb) / 20);
}

// `last` is updated even without an observer, so one attached later hears of the next change, not
// of the present value.
void report_int(ModuleRecord* record, int index, int value, int& last) {
  if (value == last) return;
  if (record->observer) record->observer->writeInt(record, index, value);
  last = value;
}

// 20 log10 of a level, with silence as the meters' floor rather than minus infinity.
float level_db(double level) {
  // A level of 0 gives minus infinity, which fails the comparison and falls to the floor, as a NaN
  // does.
  const double db = 20 * std::log10(level);
  return db > kDynSilenceDb ? static_cast<float>(db) : kDynSilenceDb;
}

// One LED per 3 dB: 0 dB gives 7, -21 dB or less gives 0, and 12 dB or more gives 11.
int led_index(float db) { return std::clamp(int_toward_zero(db * 0.33333334f + 7), 0, 11); }

// ---- compressors

enum Smoothed { kSideChain, kThreshold, kRatio, kAttack, kRelease, kOutput, kSmoothedCount };

// State of both compressors. The parameter callback only raises flags; take_controls reads the
// parameters at the start of a block, and control_step turns them into the factors and
// coefficients the sample loop uses.
struct t_dynamics : ModuleRecord {
  float sampling_rate;
  bool stereo;
  Linear side_chain_gain;
  Linear threshold;
  Exponential ratio;
  Exponential attack;
  Exponential release;
  Linear output_gain;
  Switch rms_on;
  Switch soft_knee_on;
  Switch on_off;
  SmoothedControl controls[kSmoothedCount];
  SmoothedControl mix;
  // The requested modes wait here until the next control step makes them active, so a mode changes
  // together with the other settings.
  int requested_rms, active_rms;
  int requested_knee, active_knee;
  float side_chain_factor, threshold_factor, output_factor;
  Coefficients attack_set, release_set, rms_set;
  Smoother smoother;
  float rms_state;
  float peak_level;
  int last_input_led;
  float minimum_gain;
  int last_reduction_led;
  float peak_output;
  int last_output_led;
  int meter_countdown;
  // Written when a meter period closes inside the sample loop and sent at the start of a later
  // block; if several periods close in one block, the last one counts.
  float db[3], last_sent_db[3];
  bool changed, jump, force;
  int control_countdown;
};

t_dynamics& dyn_of(ModuleRecord* record) { return *static_cast<t_dynamics*>(record); }

float smoothed(const t_dynamics& d, int c) { return d.controls[c].value(); }

void send_levels(t_dynamics& d) {
  const int indices[3] = {kDynInputDb, kDynReductionDb, kDynOutputDb};
  for (int k = 0; k < 3; ++k) {
    // Small movements are dropped, but the comparison is with the value last sent, so a slow drift
    // is still reported once it adds up to more than the step.
    if (!(std::fabs(d.db[k] - d.last_sent_db[k]) > kReportStep)) continue;
    if (d.observer) d.observer->writeFloat(&d, indices[k], d.db[k]);
    d.last_sent_db[k] = d.db[k];
  }
}

void take_controls(t_dynamics& d) {
  if (!d.changed) return;
  d.requested_rms = d.rms_on.getMidiInt();
  d.requested_knee = d.soft_knee_on.getMidiInt();
  for (SmoothedControl& c : d.controls) c.take(d.jump);
  if (d.stereo) d.mix.take(d.jump);
  // Makes the first frame of this block a control step, so loaded settings take effect without
  // waiting out the countdown.
  if (d.jump) d.control_countdown = 0;
  d.changed = d.jump = false;
}

// The mix reached 0: the detector starts afresh (the smoothed value stays) and the meters read
// silence once.
void switch_off(t_dynamics& d) {
  d.smoother.s = d.smoother.a_prev = 0;
  d.rms_state = 0;
  // Silence means no reduction, hence 0 dB for the middle value. These go out without the step
  // test of send_levels.
  const float silent[3] = {kDynSilenceDb, 0, kDynSilenceDb};
  const int indices[3] = {kDynInputDb, kDynReductionDb, kDynOutputDb};
  for (int k = 0; k < 3; ++k) {
    if (d.observer) d.observer->writeFloat(&d, indices[k], silent[k]);
    d.last_sent_db[k] = silent[k];
  }
}

void control_step(t_dynamics& d) {
  // The RMS state stands still while the peak detector runs, so it is stale when RMS returns. This
  // must precede the update of active_rms, which still tells the old mode.
  if (d.requested_rms && (!d.active_rms || d.force)) d.rms_state = 0;
  d.active_rms = d.requested_rms;
  d.active_knee = d.requested_knee;
  bool moved[kSmoothedCount];
  // All controls step first, and what moved is kept, so the powers and tangents below are
  // recomputed only where needed. The ratio has no derived value; gain_for reads it directly.
  for (int c = 0; c < kSmoothedCount; ++c) moved[c] = d.controls[c].step(d.force);
  const bool mix_moved = d.stereo && d.mix.step(d.force);
  d.force = false;
  if (moved[kSideChain]) d.side_chain_factor = decibel_factor(smoothed(d, kSideChain));
  // The negated dB value gives the reciprocal of the threshold, so the detector is multiplied
  // rather than divided and 1 always marks the threshold. A threshold of 6 dB gives about 0.5.
  if (moved[kThreshold]) d.threshold_factor = decibel_factor(-smoothed(d, kThreshold));
  if (moved[kOutput]) d.output_factor = decibel_factor(smoothed(d, kOutput));
  if (moved[kAttack]) d.attack_set = smoothing_set(smoothed(d, kAttack), kAttackConstant, d.sampling_rate);
  if (moved[kRelease]) d.release_set = smoothing_set(smoothed(d, kRelease), kReleaseConstant, d.sampling_rate);
  // Testing mix_moved as well makes this happen on arrival at 0 and not at each later step.
  if (mix_moved && d.mix.value() == 0) switch_off(d);
}

float detector_level(t_dynamics& d, float x) {
  if (!d.active_rms) return std::fabs(x);
  const float x2 = x * x;
  // Uses the state from before this sample, so the level must be computed ahead of the state's
  // update. The maximum keeps the square root's argument from going negative.
  const float level = std::sqrt(std::max(0.0f, d.rms_set.b * x2 + d.rms_set.c * d.rms_state));
  d.rms_state = x2 - d.rms_set.a * d.rms_state;
  return level;
}

// y is the level relative to the threshold. The result is never below 1, and 1 means no reduction.
float knee(float y, bool soft) {
  if (!soft) return y > 1 ? y : 1.0f;
  if (y <= 0.2f) return 1.0f;
  if (y >= 1.8f) return y;
  // Between 0.2 and 1.8 a parabola joins both straight parts in value and slope: slope 0 at 0.2,
  // slope 1 at 1.8. At the threshold itself, y = 1, u is 0.5 and the result 1.2, so reduction
  // begins below the threshold.
  const float u = (y - 0.2f) * 0.62500006f;
  return 1 + 0.79999995f * u * u;
}

// The gain for one detector sample, with the period's peaks and minimum kept.
float gain_for(t_dynamics& d, float x) {
  const float level = detector_level(d, x);
  // Taken before the threshold factor, so the input meter shows the level with side chain gain but
  // independent of the threshold.
  d.peak_level = std::max(d.peak_level, level);
  const float m = d.smoother.run(knee(level * d.threshold_factor, d.active_knee != 0), d.attack_set,
                                 d.release_set);
  const double ratio = std::clamp(smoothed(d, kRatio), 1.0f, kLargestRatio);
  // With m = 4 and ratio 2 the exponent is -0.5 and the gain 0.5: 12 dB over the threshold becomes
  // 6 dB. A smoothed value below 1 would be boosted by the negative exponent, hence the test.
  const float gain = m > 1 ? static_cast<float>(std::pow(static_cast<double>(m), 1 / ratio - 1)) : 1.0f;
  d.minimum_gain = std::min(d.minimum_gain, gain);
  return gain;
}

void close_meter_period(t_dynamics& d) {
  d.db[0] = level_db(d.peak_level);
  // The smallest gain is the deepest reduction; the sign turns it into a positive dB figure, so a
  // gain of 0.5 reads as about 6.
  d.db[1] = -level_db(d.minimum_gain);
  d.db[2] = level_db(d.peak_output);
  // One LED per 2 dB, starting at 1: 6 dB gives 4, and 20 dB or more gives 11.
  int reduction = std::min(int_toward_zero(d.db[1] * 0.5f + 1), 11);
  // LED 1 covers everything under 2 dB, including no reduction at all, so it is lit only if the
  // input peak reached the threshold.
  if (reduction == 1) reduction = d.controls[kThreshold].last <= d.db[0] ? 1 : 0;
  report_int(&d, kDynInputLeds, led_index(d.db[0]), d.last_input_led);
  report_int(&d, kDynReductionLeds, reduction, d.last_reduction_led);
  report_int(&d, kDynOutputLeds, led_index(d.db[2]), d.last_output_led);
  d.peak_level = 0;
  d.minimum_gain = 1;
  d.peak_output = 0;
  d.meter_countdown = kMeterReload;
}

void count_meter(t_dynamics& d) {
  if (d.meter_countdown < 1) close_meter_period(d);
  else --d.meter_countdown;
}

bool dynamics_control_due(t_dynamics& d) {
  // A reload of 9 lets nine frames count down before the next one is due; the meter's countdown
  // works the same way.
  if (d.control_countdown >= 1) {
    --d.control_countdown;
    return false;
  }
  d.control_countdown = kControlReload;
  return true;
}

void process_zub_compressor(ModuleRecord* record, int frames) {
  t_dynamics& d = dyn_of(record);
  const float* in = module_input_buffer(record, 1);
  const float* control = module_input_buffer(record, 2);
  float* out = module_output_buffer(record, 1);
  send_levels(d);
  take_controls(d);
  for (int i = 0; i < frames; ++i) {
    if (dynamics_control_due(d)) control_step(d);
    const float gain = gain_for(d, control[i] * kDetectorScale * d.side_chain_factor);
    // The peak below is taken from this scaled value so that input and output meters share one
    // reference; the output buffer gets it divided by 10 again.
    const float o = in[i] * kDetectorScale * d.output_factor * gain;
    out[i] = o * 0.1f;
    d.peak_output = std::max(d.peak_output, std::fabs(o));
    count_meter(d);
  }
}

// The louder control channel, ties to the right.
float linked_detector(const t_dynamics& d, float left, float right) {
  const float l = left * kDetectorScale, r = right * kDetectorScale;
  // The channel's sign doesn't matter, since the absolute value is taken at the end. Both channels
  // get the gain of this one level, which keeps the stereo image in place.
  return std::fabs((std::fabs(l) <= std::fabs(r) ? r : l) * d.side_chain_factor);
}

void process_zub_st_compressor(ModuleRecord* record, int frames) {
  t_dynamics& d = dyn_of(record);
  const float* in_l = module_input_buffer(record, 1);
  const float* in_r = module_input_buffer(record, 2);
  const float* control_l = module_input_buffer(record, 3);
  const float* control_r = module_input_buffer(record, 4);
  float* out_l = module_output_buffer(record, 1);
  float* out_r = module_output_buffer(record, 2);
  // switch_off leaves the old figures in db, so sending them while the mix is 0 would overwrite
  // the silence it reported.
  if (d.mix.value() > 0) send_levels(d);
  take_controls(d);
  for (int i = 0; i < frames; ++i) {
    if (dynamics_control_due(d)) control_step(d);
    const float mix = d.mix.value();
    // Bypassed frames skip the detector and the meters, but the control steps above still run;
    // without them the mix could not leave 0 again.
    if (mix == 0) {
      out_l[i] = in_l[i];
      out_r[i] = in_r[i];
      continue;
    }
    const float gain = gain_for(d, linked_detector(d, control_l[i], control_r[i]));
    const float scale = kDetectorScale * d.output_factor * gain;
    const float o_l = in_l[i] * scale, o_r = in_r[i] * scale;
    out_l[i] = mix == 1 ? o_l * 0.1f : (1 - mix) * in_l[i] + mix * (o_l * 0.1f);
    out_r[i] = mix == 1 ? o_r * 0.1f : (1 - mix) * in_r[i] + mix * (o_r * 0.1f);
    // Measures the compressed signal before the crossfade, so the meter doesn't follow the mix.
    d.peak_output = std::max(d.peak_output, std::max(std::fabs(o_l), std::fabs(o_r)));
    count_meter(d);
  }
}

void dynamics_changed(ModuleRecord* record, int, int reason) {
  t_dynamics& d = dyn_of(record);
  d.changed = true;
  // A loaded value is to be jumped to rather than glided to; the flag stays raised until the next
  // block takes it.
  if (reason == kParameterLoaded) d.jump = true;
}

void reset_dynamics(ModuleRecord* record) {
  t_dynamics& d = dyn_of(record);
  d.smoother.clear();
  d.rms_state = 0;
  d.changed = d.jump = true;
}

void init_parameters(t_dynamics& d) {
  using parameter_unit::Number;
  d.side_chain_gain.init(kDynSideChainGainId, -20, 20, 0, "side_chain_gain", Number);
  d.threshold.init(kDynThresholdId, -12, 12, 0, "threshold", Number);
  d.ratio.init(kDynRatioId, 1, 16, 1, "ratio", Number);
  d.attack.init(kDynAttackId, 0.1f, 200, 1, "attack", Number);
  d.release.init(kDynReleaseId, 1, 2000, 100, "release", Number);
  d.output_gain.init(kDynOutputGainId, -20, 20, 0, "output_gain", Number);
  d.rms_on.init(kDynRmsOnId, 0, 1, 0, "rms_on", Number);
  d.soft_knee_on.init(kDynSoftKneeOnId, 0, 1, 0, "soft_knee_on", Number);
  d.on_off.init(kOnOffParameterId, 0, 1, 1, "on_off", Number);
  // The order must match the Smoothed enum, because the same index picks the parameter here and
  // its smoothed value in control_step.
  Parameter* const smoothed_parameters[kSmoothedCount] = {
      &d.side_chain_gain, &d.threshold, &d.ratio, &d.attack, &d.release, &d.output_gain};
  for (int c = 0; c < kSmoothedCount; ++c) {
    d.controls[c].parameter = smoothed_parameters[c];
    module_add_parameter(&d, smoothed_parameters[c], 0);
  }
  module_add_parameter(&d, &d.rms_on, 0);
  module_add_parameter(&d, &d.soft_knee_on, 0);
  // The mono module initialises on_off but doesn't register it, and its process function never
  // reads the mix.
  if (d.stereo) {
    d.mix.parameter = &d.on_off;
    d.mix.take(true);
    module_add_parameter(&d, &d.on_off, 0);
  }
}

ModuleRecord* create_compressor_record(const char* creation_text, bool stereo) {
  CreationHead head;
  if (!parse_creation_head(creation_text, head)) return nullptr;
  t_dynamics* d = create_module_record<t_dynamics>(stereo ? 4 : 2, stereo ? 2 : 1);
  if (!d) return nullptr;
  d->sampling_rate = head.rate;
  d->stereo = stereo;
  d->tick = tick_nothing;
  d->process = stereo ? process_zub_st_compressor : process_zub_compressor;
  d->reset = reset_dynamics;
  d->parameter_changed = dynamics_changed;
  module_set_names(d, stereo ? "zub_st_compressor" : "zub_compressor", head.name);
  init_parameters(*d);
  // With c = 0, a = 0 and b = 1 the smoother passes its input through until the first control step
  // computes the real sets.
  d->attack_set = d->release_set = {0, 0, 1};
  d->smoother.clear();
  // With setting 1 the constant is itself the angular frequency. This set depends on the rate
  // alone and isn't computed again.
  d->rms_set = smoothing_set(1, kRmsConstant, head.rate);
  d->minimum_gain = 1;
  d->meter_countdown = kMeterReload;
  // The first block thus takes all parameters with a jump, and its first frame runs a forced
  // control step that sets the factors.
  d->changed = d->jump = d->force = true;
  return d;
}

// ---- limiter

struct t_limiter : ModuleRecord {
  float sampling_rate;
  Coefficients attack_set, release_set;
  Smoother smoother;
  // The last input frame, held back so that the gain found from one frame is applied to the frame
  // before it.
  float previous_left, previous_right;
  float minimum_gain;
  int last_reduction_led;
  int clipped, last_clip_led;
  int meter_countdown;
};

t_limiter& limiter_of(ModuleRecord* record) { return *static_cast<t_limiter*>(record); }

// Raises the flag but never lowers it; the end of the meter period does that, so a single clipped
// sample is still reported.
float clipped(float v, int& flag) {
  if (v > 1) {
    flag = 1;
    return 1;
  }
  if (v < -1) {
    flag = 1;
    return -1;
  }
  return v;
}

void process_zub_limiter(ModuleRecord* record, int frames) {
  t_limiter& l = limiter_of(record);
  const float* left = module_input_buffer(record, 1);
  const float* right = module_input_buffer(record, 2);
  float* out_l = module_output_buffer(record, 1);
  float* out_r = module_output_buffer(record, 2);
  for (int i = 0; i < frames; ++i) {
    const float louder = std::fabs(left[i]) <= std::fabs(right[i]) ? right[i] : left[i];
    // The drive puts the threshold at 1 / 1.4, about 0.714, and the floor of 1 acts as a hard
    // knee. A steady input of 1 gives m = 1.4, gain 0.718; an input of 2 comes out at about 0.726.
    const float m = l.smoother.run(std::max(std::fabs(louder * kLimiterDrive), 1.0f), l.attack_set,
                                   l.release_set);
    const float gain = m > 1 ? static_cast<float>(std::pow(static_cast<double>(m), kLimiterExponent)) : 1.0f;
    l.minimum_gain = std::min(l.minimum_gain, gain);
    // The smoother needs time to rise, so a sudden peak can still exceed full scale here; the clip
    // catches what remains.
    out_l[i] = clipped(l.previous_left * gain, l.clipped);
    out_r[i] = clipped(l.previous_right * gain, l.clipped);
    if (l.meter_countdown < 1) {
      // A gain of 0.98 is about 0.2 dB of reduction; anything less leaves the LED dark.
      report_int(record, kLimiterReductionLed, l.minimum_gain < 0.98f ? 1 : 0, l.last_reduction_led);
      report_int(record, kLimiterClipLed, l.clipped, l.last_clip_led);
      l.clipped = 0;
      l.minimum_gain = 1;
      l.meter_countdown = kMeterReload;
    } else {
      --l.meter_countdown;
    }
    // Stored last, after the outputs have used the previous frame; this makes the output one frame
    // late.
    l.previous_left = left[i];
    l.previous_right = right[i];
  }
}

void reset_limiter(ModuleRecord* record) {
  t_limiter& l = limiter_of(record);
  // The coefficients are fixed at creation, so clearing the signal memory is enough.
  l.smoother.clear();
  l.previous_left = l.previous_right = 0;
}

ModuleRecord* create_zub_limiter(const char* creation_text) {
  CreationHead head;
  if (!parse_creation_head(creation_text, head)) return nullptr;
  t_limiter* l = create_module_record<t_limiter>(2, 2);
  if (!l) return nullptr;
  l->sampling_rate = head.rate;
  // The fixed settings give time constants of about 0.7 ms for the attack and 295 ms for the
  // release.
  l->attack_set = smoothing_set(kLimiterAttack, kAttackConstant, head.rate);
  l->release_set = smoothing_set(kLimiterRelease, kReleaseConstant, head.rate);
  l->smoother.clear();
  l->minimum_gain = 1;
  l->meter_countdown = kMeterReload;
  l->tick = tick_nothing;
  l->process = process_zub_limiter;
  l->reset = reset_limiter;
  module_set_names(l, "zub_limiter", head.name);
  return l;
}

}  // namespace
}  // namespace compressor_limiter

ModuleRecord* create_zub_compressor(const char* creation_text) {
  return compressor_limiter::create_compressor_record(creation_text, false);
}

ModuleRecord* create_zub_st_compressor(const char* creation_text) {
  return compressor_limiter::create_compressor_record(creation_text, true);
}

// The qualified name selects the function inside the namespace; this one has the same name and
// would otherwise call itself.
ModuleRecord* create_zub_limiter(const char* creation_text) {
  return compressor_limiter::create_zub_limiter(creation_text);
}
