// `audio_out` (the send record `audio_send`), which overwrites a pair of send buffers, and
// `stereo_audio_out`, which fills the host's output buffers block after block and, ticked one
// frame at a time, bends its input through a saturating one-pole.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <istream>
#include <ostream>

#include "modular/message_queue.h"
#include "modular/module_factory.h"
#include "modular/record_ports.h"
#include "modular/state_text.h"
#include "modules/midi_io/audio_ports.h"
#include "parameters/parameter_t.h"
#include "platform/numbers.h"

namespace {

// A blank and the name, padded with blanks to 8 characters.
constexpr int kSendStateFieldWidth = 8;
// 2·pi·22000 Hz: the corner of the saturating one-pole, over the sampling rate.
constexpr double kSaturationCorner = 138230.07675795088;
// Below this the one-pole's output is written, and kept, as 0.
constexpr float kSaturationFloor = 1e-9f;

// The output pair a request hands over (left, then right); null pointers while there is none.
void take_pair(va_list& arguments, float*& left, float*& right) {
  // Only the two pointers are copied, so the caller's array may go after the call, but the buffers
  // must stay valid for as long as frames are written to them. The list comes by reference, so the
  // caller can still end it with va_end.
  float** pair = va_arg(arguments, float**);
  left = pair ? pair[0] : nullptr;
  right = pair ? pair[1] : nullptr;
}

// A null source means silence rather than no write, which lets callers pass null for an
// unconnected input or a switched-off output.
void copy_frames(const float* from, float* to, int frames) {
  if (from) std::copy(from, from + frames, to);
  else std::fill(to, to + frames, 0.0f);
}

// Both pointers stay at the start of the send buffers; processing never moves them, unlike those
// of the stereo output.
struct t_audio_send : ModuleRecord {
  float rate;
  int on;
  float* left;
  float* right;
};

t_audio_send* send_of(ModuleRecord* record) { return static_cast<t_audio_send*>(record); }

// Overwrites the send buffers from their start: the send processed last wins.
void process_audio_send(ModuleRecord* record, int frames) {
  t_audio_send* send = send_of(record);
  // A send that is switched off writes nothing at all, so the buffers keep what another send put
  // there instead of being silenced.
  if (!send->on || !send->left || !send->right || frames <= 0) return;
  const float* in = module_input_buffer(record, 1);
  frames = std::min(frames, kMaxBlockFrames);
  // The one input goes to both sides, and without an input both sides are filled with zeros.
  copy_frames(in, send->left, frames);
  copy_frames(in, send->right, frames);
}

void tick_audio_send(ModuleRecord* record) {
  t_audio_send* send = send_of(record);
  if (!send->on || !send->left || !send->right) return;
  const float* in = module_input_buffer(record, 1);
  // Each tick writes frame 0 again, so the buffers' owner has to take the value before the next
  // tick.
  send->left[0] = send->right[0] = in ? in[0] : 0.0f;
}

int special_request_audio_send(ModuleRecord* record, int code, ...) {
  if (code != kCapabilityAudioSend) return 0;
  va_list arguments;
  va_start(arguments, code);
  take_pair(arguments, send_of(record)->left, send_of(record)->right);
  va_end(arguments);
  return 1;
}

int set_parameter_audio_send(ModuleRecord* record, t_parameter_message* message) {
  float x = 0;
  // A message without a number or for another id, the light's included, is ignored and still
  // answered with 0.
  if (!message_number(message, x) || message->parameter_id != kAudioOutOnId) return 0;
  // Any value other than zero switches on, fractions too: 0.3 is stored as 1. The stored value is
  // then reported under the light's id.
  send_of(record)->on = x != 0.0f;
  module_report_int(record, kAudioOutOnIndicatorId, send_of(record)->on);
  return 0;
}

// An unknown id still gets a filled message, with value 0, and is told apart by the return value
// 1.
int get_parameter_audio_send(ModuleRecord* record, int id, t_parameter_message* message) {
  const bool known = id == kAudioOutOnId || id == kAudioOutOnIndicatorId;
  message_fill_midi_int(record, id, known ? send_of(record)->on : 0, message);
  return known ? 0 : 1;
}

int save_state_audio_send(ModuleRecord* record, std::ostream& stream, const char* indent) {
  state_write_line(stream, indent, "on", send_of(record)->on ? "1" : "0", kSendStateFieldWidth);
  return 0;
}

// The switch is set inside the callback, as pairs are read, and is not put back if reading then
// fails; the -1 return only skips the two reports. Other names and unreadable flags leave the
// switch as it was.
int load_state_audio_send(ModuleRecord* record, std::istream& stream) {
  t_audio_send* send = send_of(record);
  const int read = state_read_pairs(stream, [send](const std::string& name, const std::string& value) {
    bool on = false;
    if (name == "on" && state_read_flag(value, on)) send->on = on;
  });
  if (read != 0) return -1;
  module_report_read_back(record, kAudioOutOnId);
  module_report_read_back(record, kAudioOutOnIndicatorId);
  return 0;
}

// Here left and right are write cursors that move through the host's buffers with every block or
// tick. The previous inputs and outputs, one per channel, are the memory of the one-pole that only
// ticking runs.
struct t_stereo_audio_out : ModuleRecord {
  float rate;
  float* left;
  float* right;
  Parameter_T<LinearDriver, ParameterIntValue> on;
  float b0, a1;
  float previous_input[2];
  float previous_output[2];
};

t_stereo_audio_out* stereo_of(ModuleRecord* record) {
  return static_cast<t_stereo_audio_out*>(record);
}

bool stereo_on(const t_stereo_audio_out* out) { return out->on.value.value != 0; }

void process_stereo_audio_out(ModuleRecord* record, int frames) {
  t_stereo_audio_out* out = stereo_of(record);
  if (!out->left || !out->right || frames <= 0) return;
  frames = std::min(frames, kMaxBlockFrames);
  const bool on = stereo_on(out);
  // When switched off, null stands in for the input, so zeros are written and the cursors below
  // still move. Skipping the write would leave old samples in the host's buffers and shift
  // everything that follows.
  copy_frames(on ? module_input_buffer(record, 1) : nullptr, out->left, frames);
  copy_frames(on ? module_input_buffer(record, 2) : nullptr, out->right, frames);
  // The cursors move by the clamped count, the frames really written: two calls writing 64 frames
  // each fill 0 to 63, then 64 to 127. Nothing here knows where the buffers end, so a new pair
  // must be handed over before they are full.
  out->left += frames;
  out->right += frames;
}

// The arctangent sits inside the loop: the bent output, not v, is fed back, so the output stays
// within about 0.98 (0.625 times pi/2) however large the input. At 44100 Hz, a first input of 1
// from rest gives v of about 0.305 and an output of about 0.185.
float saturate(t_stereo_audio_out* out, int channel, float x) {
  const float v = out->b0 * (x + out->previous_input[channel]) - out->a1 * out->previous_output[channel];
  float y = 0.625f * std::atan(v);
  // Also catches a NaN, which would otherwise stay in the filter for good.
  if (!(std::fabs(y) > kSaturationFloor)) y = 0.0f;
  // An infinite or NaN input is remembered as 0; otherwise it would enter the next frame's sum as
  // well.
  out->previous_input[channel] = std::isfinite(x) ? x : 0.0f;
  out->previous_output[channel] = y;
  return y;
}

void tick_stereo_audio_out(ModuleRecord* record) {
  t_stereo_audio_out* out = stereo_of(record);
  if (!out->left || !out->right) return;
  // A missing input is fed to the filter as 0 instead of skipping it, so the filter's tail dies
  // away and both cursors stay in step.
  const float* left = module_input_buffer(record, 1);
  const float* right = module_input_buffer(record, 2);
  *out->left++ = saturate(out, 0, left ? left[0] : 0.0f);
  *out->right++ = saturate(out, 1, right ? right[0] : 0.0f);
}

// A new pair puts both cursors back to the start of the buffers given, while the filter memory is
// kept, so the signal runs on across handovers.
int special_request_stereo_audio_out(ModuleRecord* record, int code, ...) {
  if (code != kCapabilityAudioOut) return 0;
  va_list arguments;
  va_start(arguments, code);
  take_pair(arguments, stereo_of(record)->left, stereo_of(record)->right);
  va_end(arguments);
  return 1;
}

int set_parameter_stereo_audio_out(ModuleRecord* record, t_parameter_message* message) {
  float x = 0;
  if (!message_number(message, x) || message->parameter_id != kAudioOutOnId) return 0;
  t_stereo_audio_out* out = stereo_of(record);
  // The number is cut to an integer before it is stored, so 0.5 arrives as 0, whereas the send
  // takes any nonzero value as on. The light is reported from the stored value, not from the
  // message.
  out->on.setMidiInt(int_toward_zero(x));
  module_report_int(record, kAudioOutOnIndicatorId, stereo_on(out));
  return 0;
}

int get_parameter_stereo_audio_out(ModuleRecord* record, int id, t_parameter_message* message) {
  // Unlike the send, this leaves the message untouched for an unknown id.
  if (id != kAudioOutOnId && id != kAudioOutOnIndicatorId) return 1;
  message_fill_midi_int(record, id, stereo_on(stereo_of(record)), message);
  return 0;
}

}  // namespace

ModuleRecord* create_audio_send(const char* creation_text) {
  CreationHead head;
  if (!parse_creation_head(creation_text, head)) return nullptr;
  // One input and no outputs: the signal leaves through the buffers handed over by request, not
  // through the graph.
  t_audio_send* send = create_module_record<t_audio_send>(1, 0);
  if (!send) return nullptr;
  send->rate = head.rate;
  send->on = 1;
  send->process = process_audio_send;
  send->tick = tick_audio_send;
  send->supports_request = [](ModuleRecord*, int code) { return code == kCapabilityAudioSend ? 1 : 0; };
  send->special_request = special_request_audio_send;
  send->set_parameter = set_parameter_audio_send;
  send->get_parameter = get_parameter_audio_send;
  send->save_state = save_state_audio_send;
  send->load_state = load_state_audio_send;
  send->set_sampling_rate = [](ModuleRecord* record, int rate) {
    send_of(record)->rate = static_cast<float>(rate);
  };
  module_set_names(send, "audio_send", head.name);
  return send;
}

ModuleRecord* create_stereo_audio_out(const char* creation_text) {
  CreationHead head;
  if (!parse_creation_head(creation_text, head)) return nullptr;
  t_stereo_audio_out* out = create_module_record<t_stereo_audio_out>(2, 0);
  if (!out) return nullptr;
  out->rate = head.rate;
  // Bilinear one-pole design with a halved input gain, so its linear part passes a constant at one
  // half. At 44100 Hz, a is about 3.134, b0 about 0.305 and a1 about 0.221. The feedback changes
  // sign where a is 2, near 69115 Hz: at 96000 Hz, a1 is about -0.163.
  const double a = kSaturationCorner / head.rate;
  out->b0 = static_cast<float>(0.5 * a / (a + 2.0));
  out->a1 = static_cast<float>((a - 2.0) / (a + 2.0));
  out->on.init(kAudioOutOnId, 0.0f, 1.0f, 1.0f, "on", parameter_unit::OnOff);
  module_add_parameter(out, &out->on, 0);
  out->process = process_stereo_audio_out;
  out->tick = tick_stereo_audio_out;
  out->supports_request = [](ModuleRecord*, int code) { return code == kCapabilityAudioOut ? 1 : 0; };
  out->special_request = special_request_stereo_audio_out;
  out->set_parameter = set_parameter_stereo_audio_out;
  out->get_parameter = get_parameter_stereo_audio_out;
  out->set_sampling_rate = [](ModuleRecord* record, int rate) {
    stereo_of(record)->rate = static_cast<float>(rate);
  };
  module_set_names(out, "stereo_audio_out", head.name);
  return out;
}
