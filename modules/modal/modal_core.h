// What the struck and the bowed modal cores share: the creation text that hands them their mode
// data, the projection and selection of the modes, the coefficient recomputation, the messages
// and state-text keys both know, and the sampling-rate change.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "dsp/biquad.h"
#include "dsp/change_credit.h"

// Frames after a recomputation before a pitch movement is looked at again.
constexpr int kPitchCountdown = 20;
// The inputs' recomputations (pitch movements, gate edges) share the bodies' edge credit: noise
// at a gate recomputes once in kPitchCountdown frames, as noise at the pitch does.
static_assert(kEdgeCreditFrames == kPitchCountdown);

struct t_modal_core {
  float sampling_rate = 0;
  float modulation = 1;
  int mode_count = 0, active_count = 0;
  int excitation_row = 0, listening_row = 0, spare = 0;
  float damp_freq = 0, amp_freq = 0, freq_dev = 0.2f;
  bool recompute = false;
  float pitch_factor = 1.1f;
  float amplitude = 1;
  int countdown = kPitchCountdown;
  float last_pitch = 0;
  // A gate's edge not yet in the coefficients, and the inputs' credit for recomputing.
  bool input_changed = false;
  ChangeCredit input_credit;
  // Every recomputation since the core was made: the work an input fed at audio rate costs.
  unsigned long recomputations = 0;
  // A closed loop (the bowed core) retunes its ringing modes without changing their amplitude:
  // left to the two-pole histories, a pitch that keeps moving pumps them up with no excitation.
  bool keep_amplitude = false;
  // Per mode, in selection order.
  std::vector<float> damping_per_sample, damping_rate, base_frequency, gain, numerator, a1, a2,
      y1, y2;
};

// Reads "%f %d %d <token> %d %d %d %63s %63s" (rate, block size, requested modes, the pending
// mode data's token, excitation row, listening row, spare, name, type word), takes the mode data
// and keeps the modes whose gain is above 0.001 of the peak. False, nothing taken from anyone
// else, when the text is short, names no pending data or its rows lie outside the data.
bool modal_core_build(t_modal_core& core, const char* text, std::string& name);

// The pitch value of a frame (input times modulation); a signal that is not finite reads as 0.
float modal_core_pitch(const t_modal_core& core, float input);
// Advances a frame's countdown; answers it as it stood.
int modal_core_advance(t_modal_core& core);
// A frame of the inputs' credit; true, the credit taken, when an input wants a recomputation.
bool modal_core_input_due(t_modal_core& core, bool wanted);
// Whether this frame recomputes: a request (a message, a state) at once; a gate's edge, or a
// pitch movement once the countdown ran out, when the inputs have credit.
bool modal_core_due(t_modal_core& core, float pitch);
// Books a recomputation: the countdown starts again, a gate's edge is in.
void modal_core_recomputed(t_modal_core& core);
// Recomputes every mode at pitch p with the damping factor s; numerator_scale multiplies the
// numerators (the bowed core divides them by the rate).
void modal_core_recompute(t_modal_core& core, float pitch, float s, float numerator_scale);

// Silences the modes from j on, past the highest design angle at this pitch: the active count
// becomes j and their memory goes.
void modal_core_silence_from(t_modal_core& core, int j);

// The MIDI value of a kind 1 or 2 message held to 0..127; 0 for other kinds (their text freed);
// false for a value that is not a number.
bool modal_core_message_value(struct t_parameter_message* message, float& m);
// Ids 1 amplitude, 3 damping, 4 damp_freq and 6 modulation; false for other ids.
bool modal_core_set(t_modal_core& core, int id, float m);
bool modal_core_get(const t_modal_core& core, int id, int& value);
// The modulation curve that ids 6 and the deviation share, and its reading back.
float modal_spread_of(float m);
int modal_spread_midi(float spread);
void modal_core_set_damping(t_modal_core& core, float rate);
void modal_core_set_sampling_rate(t_modal_core& core, int rate);
// Every mode at rest: a reset leaves the body silent, as a new one.
void modal_core_rest(t_modal_core& core);

// Lines in the order " damping", " damp_freq", " amp_freq", " amplitude", " modulation",
// " freq_dev", each key in a field of 14 characters (amp_freq's of amp_freq_width).
void modal_core_save(const t_modal_core& core, std::ostream& stream, const char* indentation,
                     std::size_t amp_freq_width);
void modal_core_save_line(std::ostream& stream, const char* indentation, const char* key,
                          float value, std::size_t width);
// A state value: a number held to [low, high]; false for one that is not finite.
bool modal_state_value(const std::string& text, float low, float high, float& value);
// Takes one of the six shared keys; false for any other.
bool modal_core_load_pair(t_modal_core& core, const std::string& key, const std::string& text);
