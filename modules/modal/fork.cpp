// The fork resonator: the tine-piano bank behind a gate, a pitch input in octaves and its own
// messages and state block; the bank tracks the pitch every 21 frames and mutes at a release that
// follows a pitch change.
#include "modules/modal/fork.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <iomanip>
#include <limits>
#include <locale>
#include <ostream>
#include <sstream>
#include <string>

#include "dsp/change_credit.h"
#include "dsp/control_signal.h"
#include "dsp/fast_exp2.h"
#include "modular/empty_callbacks.h"
#include "modular/message_queue.h"
#include "modular/module_factory.h"
#include "modular/parameter.h"
#include "modular/record_ports.h"
#include "modular/state_text.h"
#include "modules/modal/fork_bank.h"
#include "modules/modal/midi_follower.h"
#include "modules/modal/modal_core.h"
#include "parameters/drivers.h"
#include "parameters/parameter_t.h"
#include "platform/numbers.h"

namespace tuning_fork {
namespace {

// Each frame compares pitch, noise pitch and gate with what earlier frames left in the record,
// decides whether the filters need new coefficients, then runs the force through the bank.
// Messages and state lines only change settings; the filters take these up at the next recompute,
// which needs a gate edge or a moved pitch or noise pitch. The tine's level is kept as an
// amplitude, a balance and two shares, so a change of amplitude or balance is followed by
// update_shares. Its tuning is kept both in rad/s and per sample, and set_tine_tuning writes the
// two together.
constexpr double kBalanceAngle = 1.570795;
// Tine tunings in rad/s. A load starts from the first, and old_new then picks the second when it
// is not 0 and the third when it is.
constexpr float kOldTine = 11671.01953125f, kNewTine = 10257.3466796875f,
                kOriginalTine = 12081.970703125f;
// What a saved tine tuning (rad/s) may be: a tine past the bank's limit at a rate falls silent.
constexpr float kLowestTineTuning = 1, kHighestTineTuning = 1e6f;
constexpr std::size_t kKeyWidth = 18;
// The ids reported after a load. The sampling rate is left out because the state text does not
// carry it.
constexpr int kNotifiedIds[] = {kForkReleaseTimeId, kForkToneDampingId, kForkToneAmplitudeId,
                                kForkTineDampingId, kForkTineDampFreqId, kForkTineAmplitudeId,
                                kForkTineBalanceId, kForkNoisePitchId,   kForkNoiseDampingId,
                                kForkNoiseDampFreqId, kForkNoiseAmplitudeId, kForkOldNewId};

struct t_fork : ModuleRecord {
  t_fork_bank bank;
  // The inputs of the last frame, not those the bank was last tuned to; the flags below remember a
  // move until the next recompute.
  float previous_pitch = 0, previous_noise = 0;
  bool pitch_moved = false, noise_moved = false;
  ChangeCredit edge_credit;  // for the gate's edges
  // The tine's base frequency in rad/s, as saved: the creation's own tuning matches neither
  // old_new setting (nor do its shares match any balance), so the state carries both for a
  // reload to sound as the record did.
  float tine_tuning = 0;
  t_midi_follower follower;
  Parameter_T<LinearDriver, ParameterIntValue> old_new;
  Parameter_T<LinearDriver, ParameterFloatValue> tine_balance;
  Parameter_T<LinearDriver, ParameterFloatValue> noise_pitch;
};

t_fork* fork_of(ModuleRecord* record) { return static_cast<t_fork*>(record); }

// Splits the tine amplitude by cosine and sine, so the squares of the two shares add up to its
// square. Balance 0 gives all of it to the tine, 0.5 gives each about 0.707 of it, and 1 leaves
// nearly all to the overtone.
void update_shares(t_fork* f) {
  fork_bank_set_shares(f->bank, f->tine_balance.getValue() * kBalanceAngle);
}

// The bank's sampling rate must be set before this call. At 44100 Hz, 12081.97 rad/s becomes about
// 0.274 radians per sample.
void set_tine_tuning(t_fork* f, float tuning) {
  f->tine_tuning = tuning;
  f->bank.tine_base = tuning / f->bank.sampling_rate;
}

void tune_tine(t_fork* f) { set_tine_tuning(f, f->old_new.getValue() != 0 ? kNewTine : kOriginalTine); }

// Designs the filters for the gate state in bank.held, which the caller sets first. The pitch
// argument tunes the resonators while current only sets the tine gain; the two differ only at a
// muting release.
void recompute(t_fork* f, float pitch, float noise, float current, bool mute) {
  const float factor = fast_exp2(pitch);
  // A tine_key of 1 gives gain 1 at every pitch. With 0 the gain halves for each octave up, and
  // with 2 it doubles.
  const float tine_gain = fast_exp2((f->bank.tine_key - 1) * current);
  const t_fork_tuning tuning{factor, factor, kForkRelease, f->bank.noise_base * fast_exp2(noise),
                             tine_gain, mute};
  fork_bank_recompute(f->bank, tuning);
  // Cleared only here and at a reset, so a move seen between two tracking checks is still pending
  // when the next one comes.
  f->pitch_moved = f->noise_moved = false;
}

// A new record has filter coefficients of zero and stays silent until its first recompute. With
// the pitch resting at 0 and the noise pitch unchanged, that comes with the first gate edge.
void process_fork(ModuleRecord* record, int frames) {
  t_fork* f = fork_of(record);
  t_fork_bank& bank = f->bank;
  const float* gate = module_input_buffer(record, 1);
  const float* force = module_input_buffer(record, 2);
  const float* pitch = module_input_buffer(record, 3);
  float* out = module_output_buffer(record, 1);
  const float noise = f->noise_pitch.getValue();
  for (int i = 0; i < frames; ++i) {
    const float p = fork_pitch(pitch[i]);
    if (p != f->previous_pitch) f->pitch_moved = true;
    if (noise != f->previous_noise) f->noise_moved = true;
    const bool high = gate_reaches_threshold(gate[i]);
    // Read before fork_bank_count moves the countdown on. It starts at 20 in a new bank, so the
    // first check falls on frame 21; after a reset it is 0 and the first frame checks.
    const bool tracking = bank.countdown == 0 && (f->pitch_moved || f->noise_moved);
    fork_bank_count(bank);
    // An edge recomputes the bank; noise at the gate did so every other frame.
    if (f->edge_credit.take_edge(high != bank.held)) {
      // Set only when the edge is taken: an edge that is turned down leaves held as it was, so the
      // next frame offers it again. It must precede recompute, which chooses held or released
      // damping by it.
      bank.held = high;
      // Has to be worked out before recompute clears pitch_moved. A pitch that moved some frames
      // ago but has not been tracked yet mutes as well.
      const bool mute = !high && f->pitch_moved;
      // A mute keeps the old note's tuning while it dies away. If the pitch jumps from 0 to 1 in
      // the frame the gate falls, the factor stays 2^0 = 1, but the tine gain already follows 1:
      // with tine_key 0 it is 0.5.
      recompute(f, mute ? f->previous_pitch : p, mute ? f->previous_noise : noise, p, mute);
    } else if (tracking) {
      recompute(f, p, noise, p, false);
    }
    out[i] = fork_bank_run(bank, force[i]);
    // Stored last, because the mute above needs the pitch from before this frame.
    f->previous_pitch = p;
    f->previous_noise = noise;
  }
}

float db_amplitude(double db) { return static_cast<float>(std::pow(10.0, db * 0.05)); }
// Undoes db_amplitude and adds back the 50 dB that the messages take off, so 0 stands for -50 dB.
double amplitude_db(float a) { return 20 * std::log10(static_cast<double>(a)) + 50; }
// 14 steps divide the damping by e: 0 gives 1024 per second and 96 gives about 1.08.
float damping_of(double x) { return static_cast<float>(1024 * std::exp(-x / 14)); }
double damping_steps(float d) { return -14 * std::log(static_cast<double>(d) / 1024); }

void set_fork_rate(t_fork* f, float rate) {
  // A rate the engine cannot run at leaves the bank where it is.
  if (!creation_rate_supported(rate)) return;
  // Frequencies and dampings per sample are rescaled, so tine_tuning in rad/s still holds. Going
  // from 44100 to 88200 halves them; the filters keep their old coefficients until the next
  // recompute.
  fork_bank_set_sampling_rate(f->bank, rate);
}

void forward_float(Parameter_T<LinearDriver, ParameterFloatValue>& p, float m) {
  p.setMidiInt(int_toward_zero(m));
}

int set_parameter_fork(ModuleRecord* record, t_parameter_message* message) {
  t_fork* f = fork_of(record);
  t_fork_bank& b = f->bank;
  float raw = 0;
  // A message without a finite number changes nothing and is still answered with 0.
  if (!message_number(message, raw) || !std::isfinite(raw)) return 0;
  const int id = message->parameter_id;
  // Handled before midi_limited, since a rate in Hz lies far above the values of the other ids.
  if (id == kForkSamplingRateId) {
    set_fork_rate(f, raw);
    return 0;
  }
  const float m = midi_limited(raw);
  switch (id) {
    // The message moves in half steps over the upper part of the scale: 64 gives 96 * 0.4375 - 50
    // = -8 dB, an amplitude of about 0.4.
    case kForkToneAmplitudeId: b.tone_amplitude = db_amplitude((0.5 * m + 64) * 0.4375 - 50); break;
    case kForkToneDampingId: fork_bank_set_damping(b, kForkTone, damping_of(0.5 * m + 64)); break;
    // The filters are fed from the shares and not from tine_amplitude, so the shares must be
    // worked out again.
    case kForkTineAmplitudeId:
      b.tine_amplitude = db_amplitude(0.4375 * m - 50);
      update_shares(f);
      break;
    case kForkTineDampingId: fork_bank_set_damping(b, kForkTine, damping_of(0.5 * m + 32)); break;
    // 32 gives 0, 64 gives 1 (no change of gain with pitch) and 96 gives 2.
    case kForkTineDampFreqId: b.tine_key = m / 32 - 1; break;
    case kForkTineBalanceId:
      forward_float(f->tine_balance, m);
      update_shares(f);
      break;
    case kForkNoisePitchId: forward_float(f->noise_pitch, m); break;
    case kForkNoiseAmplitudeId: b.noise_amplitude = db_amplitude(0.4375 * m - 50); break;
    case kForkNoiseDampingId: fork_bank_set_damping(b, kForkNoise, damping_of(0.5 * m)); break;
    case kForkNoiseDampFreqId: b.noise_key = m / 32 - 1; break;
    // 0 gives 0.2 and 64 gives 2 * 10^-0.25, about 1.12.
    case kForkReleaseTimeId:
      b.release_time = static_cast<float>(2 * std::pow(10.0, (0.234375 * m - 20) * 0.05));
      break;
    case kForkOldNewId:
      // Set before tune_tine, which reads the choice from the parameter. This replaces the tuning
      // that creation or a load had set.
      f->old_new.setMidiInt(int_toward_zero(m));
      tune_tine(f);
      break;
    default: break;
  }
  return 0;
}

// Rounds to the nearest step, so that a value like 63.9999 left by the logarithms reads back as
// 64.
int rounded(double x) { return int_toward_zero(x + 0.5); }

// Values whose message takes half steps read back doubled, so every step comes back as sent.
bool fork_midi_value(const t_fork* f, int id, int& value) {
  const t_fork_bank& b = f->bank;
  switch (id) {
    case kForkSamplingRateId: value = 0; return true;
    // Undoes the message's formula: at -8 dB, 2 * 42 * 2.2857 - 128 = 64.
    case kForkToneAmplitudeId: value = rounded(2 * amplitude_db(b.tone_amplitude) * 2.2857143878936768 - 128); return true;
    case kForkToneDampingId: value = rounded(2 * damping_steps(b.tone_damping_rate) - 128); return true;
    case kForkTineAmplitudeId: value = rounded(amplitude_db(b.tine_amplitude) * 2.2857143878936768); return true;
    case kForkTineDampingId: value = rounded(2 * damping_steps(b.tine_damping_rate) - 64); return true;
    case kForkTineDampFreqId: value = rounded((1 + static_cast<double>(b.tine_key)) * 32); return true;
    case kForkTineBalanceId: value = f->tine_balance.getMidiInt(); return true;
    case kForkNoisePitchId: value = f->noise_pitch.getMidiInt(); return true;
    case kForkNoiseAmplitudeId: value = rounded(amplitude_db(b.noise_amplitude) * 2.2857143878936768); return true;
    case kForkNoiseDampingId: value = rounded(2 * damping_steps(b.noise_damping_rate)); return true;
    case kForkNoiseDampFreqId: value = rounded((1 + static_cast<double>(b.noise_key)) * 32); return true;
    case kForkReleaseTimeId:
      value = rounded((std::log10(0.5 * b.release_time) + 1) * 85.33333778381348);
      return true;
    case kForkOldNewId: value = f->old_new.getMidiInt(); return true;
    default: return false;
  }
}

int get_parameter_fork(ModuleRecord* record, int id, t_parameter_message* message) {
  int value = 0;
  const bool listed = fork_midi_value(fork_of(record), id, value);
  // A loaded value can lie outside the message scale: an amplitude of 1000 works out as 251. An id
  // without a value reads as 0.
  message_fill_midi_int(record, id, listed ? midi_limited(value) : 0, message);
  return 0;
}

int save_state_fork(ModuleRecord* record, std::ostream& s, const char* indentation) {
  const t_fork* f = fork_of(record);
  const t_fork_bank& b = f->bank;
  // The keys must match those load_fork_pair tests for, or a saved value is passed over on reload.
  const struct {
    const char* key;
    float value;
  } lines[] = {{"release_time", b.release_time},       {"damping_tone", b.tone_damping_rate},
               {"amplitude_tone", b.tone_amplitude},   {"damping_tine", b.tine_damping_rate},
               {"damp_freq_tine", b.tine_key},         {"amplitude_tine", b.tine_amplitude},
               {"tine_balance", f->tine_balance.getValue()},
               {"noise_pitch", f->noise_pitch.getValue()},
               {"damping_noise", b.noise_damping_rate}, {"damp_freq_noise", b.noise_key},
               {"amplitude_noise", b.noise_amplitude}};
  for (const auto& line : lines)
    modal_core_save_line(s, indentation, line.key, line.value, kKeyWidth);
  modal_core_save_line(s, indentation, "old_new", f->old_new.getValue(), 14);
  // Every digit: a tine a hair off its saved tuning plays a tracked pitch differently.
  std::ostringstream tuning;
  // A stream starts with the global locale, which could write a decimal comma or group the digits.
  tuning.imbue(std::locale::classic());
  tuning << std::setprecision(std::numeric_limits<float>::max_digits10) << f->tine_tuning;
  state_write_line(s, indentation, "tine_tuning", tuning.str(), kKeyWidth);
  s.flush();
  // Saved besides amplitude and balance because a new record's shares are both 1, which no balance
  // produces.
  modal_core_save_line(s, indentation, "tine_share", b.tine_share, kKeyWidth);
  modal_core_save_line(s, indentation, "overtone_share", b.overtone_share, kKeyWidth);
  return 0;
}

// A float parameter's state value, held to its range.
void load_held(Parameter_T<LinearDriver, ParameterFloatValue>& p, const std::string& text) {
  p.setStateText(text);
}

// What only newer texts carry; applied after every other line, whatever their order. A value
// below 0 is one the text did not give.
struct SavedSound {
  float tuning = -1, tine_share = -1, overtone_share = -1;
};

void load_fork_pair(t_fork* f, const std::string& key, const std::string& text, SavedSound& saved) {
  t_fork_bank& b = f->bank;
  float v = 0;
  // Goes through the bank's setter so that the rate and its per-sample value change together; text
  // that gives no value leaves both alone.
  const auto damping = [&](int resonator) {
    if (modal_state_value(text, 0, kForkLargestDamping, v)) fork_bank_set_damping(b, resonator, v);
  };
  const auto amplitude = [&](float& a) { modal_state_value(text, 0, kForkLargestAmplitude, a); };
  const auto key_exponent = [&](float& k) { modal_state_value(text, -kForkLargestKey, kForkLargestKey, k); };
  if (key == "release_time") modal_state_value(text, kForkShortestRelease, kForkLongestRelease, b.release_time);
  else if (key == "damping_tone") damping(kForkTone);
  else if (key == "damping_tine") damping(kForkTine);
  else if (key == "damping_noise") damping(kForkNoise);
  else if (key == "amplitude_tone") amplitude(b.tone_amplitude);
  else if (key == "amplitude_tine") amplitude(b.tine_amplitude);
  else if (key == "amplitude_noise") amplitude(b.noise_amplitude);
  else if (key == "damp_freq_tine") key_exponent(b.tine_key);
  else if (key == "damp_freq_noise") key_exponent(b.noise_key);
  else if (key == "tine_balance") load_held(f->tine_balance, text);
  else if (key == "noise_pitch") load_held(f->noise_pitch, text);
  else if (key == "old_new" && modal_state_value(text, -1e6f, 1e6f, v)) {
    // tune_tine reads the parameter and not v, so the value has to be stored first.
    f->old_new.setValue(v);
    tune_tine(f);
  } else if (key == "tine_tuning") {
    modal_state_value(text, kLowestTineTuning, kHighestTineTuning, saved.tuning);
  } else if (key == "tine_share") {
    amplitude(saved.tine_share);
  } else if (key == "overtone_share") {
    amplitude(saved.overtone_share);
  }
}

int load_state_fork(ModuleRecord* record, std::istream& stream) {
  t_fork* f = fork_of(record);
  // A text without old_new thus ends at kOldTine, a tuning that neither setting of old_new gives.
  // Settings other than old_new and the tuning are not reset and keep their values when the text
  // lacks them.
  f->old_new.setValue(0);
  set_tine_tuning(f, kOldTine);
  // Texts saved before tuning and shares travelled take them from old_new (or its absence) and
  // the balance, as they did.
  SavedSound saved;
  const int result = state_read_pairs(stream, [f, &saved](const std::string& key, const std::string& v) {
    load_fork_pair(f, key, v, saved);
  });
  // The saved tuning wins over old_new wherever the two lines stood. The lowest tuning accepted is
  // 1, so the -1 of a missing line cannot pass.
  if (saved.tuning > 0) set_tine_tuning(f, saved.tuning);
  // Runs once amplitude and balance are both in, and before the saved shares, which it would
  // overwrite. A share of 0 is a real value, hence the tests for >= 0.
  update_shares(f);
  if (saved.tine_share >= 0) f->bank.tine_share = saved.tine_share;
  if (saved.overtone_share >= 0) f->bank.overtone_share = saved.overtone_share;
  // A text that ends early gets no reports, though the values read up to then stay applied.
  if (result != 0) return -1;
  for (int id : kNotifiedIds) module_report_read_back(record, id);
  return 0;
}

int special_request_fork(ModuleRecord* record, int code, ...) {
  va_list arguments;
  va_start(arguments, code);
  // The arguments are read inside this call, so the list has to stay open until it returns.
  const int answer = midi_follower_request(fork_of(record)->follower, code, arguments);
  va_end(arguments);
  return answer;
}

// Silences the filters but keeps their coefficients and all settings. The bank comes out released,
// so a gate that is still high counts as a new edge.
void reset_fork(ModuleRecord* record) {
  t_fork* f = fork_of(record);
  fork_bank_clear(f->bank);
  f->pitch_moved = f->noise_moved = false;
}

ModuleRecord* create_fork(const char* creation_text) {
  CreationHead head;
  if (!parse_creation_head(creation_text, head)) return nullptr;
  // Built outside the record, so a failed build returns before there is a record to release.
  t_fork_bank bank;
  if (!fork_bank_build(bank, head.rate)) return nullptr;
  // Three inputs (gate, force, pitch) and one output, matching the buffers process_fork asks for.
  t_fork* f = create_module_record<t_fork>(3, 1);
  if (!f) return nullptr;
  f->bank = bank;
  // Held as the rad/s a state text gives back, so that a reload tunes to the same angle.
  set_tine_tuning(f, bank.tine_base * bank.sampling_rate);
  // The shares are not updated here: they stay at the bank's 1 and 1, where a balance of 0.5 would
  // give 0.707 each, until a tine amplitude or balance message or a load.
  f->tine_balance.init(kForkTineBalanceId, 0, 1, 0.5f, "tine_balance", 0);
  f->noise_pitch.init(kForkNoisePitchId, -4.5f, 5.5f, 0, "noise_pitch", 0);
  f->old_new.init(kForkOldNewId, 0, 1, 0, "old_new", 0);
  f->tick = tick_nothing;
  f->process = process_fork;
  f->set_parameter = set_parameter_fork;
  f->get_parameter = get_parameter_fork;
  f->save_state = save_state_fork;
  f->load_state = load_state_fork;
  f->special_request = special_request_fork;
  f->supports_request = [](ModuleRecord* r, int code) {
    return midi_follower_supports(fork_of(r)->follower, code);
  };
  f->reset = reset_fork;
  module_set_names(f, "fork", head.name);
  return f;
}

}  // namespace
}  // namespace tuning_fork

ModuleRecord* create_fork(const char* creation_text) {
  return tuning_fork::create_fork(creation_text);
}
