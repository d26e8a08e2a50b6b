// `audio_in` and `stereo_audio_in`: one record type reading the engine's input source from the
// position it took when the source was handed over; silence while there is no source.
#include <algorithm>
#include <cstdarg>

#include "modular/audio_in_source.h"
#include "modular/module_factory.h"
#include "modular/record_ports.h"
#include "modules/midi_io/audio_ports.h"

namespace {

// The source and the position form a pair: special_request_audio_in replaces both together, and
// the position means nothing without the source it was taken from. Block processing and ticking
// hand the same position to the source, so both read through one shared place.
struct t_audio_in : ModuleRecord {
  float rate;
  AudioInSource* source;
  const float* position;
};

t_audio_in* input_of(ModuleRecord* record) { return static_cast<t_audio_in*>(record); }

// Outputs are numbered from 1, hence the inclusive bound. An output without a buffer is skipped,
// so the function works for one channel or two.
void silence(ModuleRecord* record, int frames) {
  for (int n = 1; n <= record->output_count; ++n)
    if (float* out = module_output_buffer(record, n)) std::fill(out, out + frames, 0.0f);
}

void process_audio_in(ModuleRecord* record, int frames) {
  t_audio_in* in = input_of(record);
  float* out = module_output_buffer(record, 1);
  // The clamp comes before the branch, so neither the source nor the silence goes past
  // kMaxBlockFrames; a zero or negative count then leaves before the source is touched.
  frames = std::min(frames, kMaxBlockFrames);
  if (!out || frames <= 0) return;
  if (in->source) in->source->readMono(in->position, out, frames);
  else silence(record, frames);
}

void process_stereo_audio_in(ModuleRecord* record, int frames) {
  t_audio_in* in = input_of(record);
  float* left = module_output_buffer(record, 1);
  float* right = module_output_buffer(record, 2);
  frames = std::min(frames, kMaxBlockFrames);
  // The pair is read as one: if either buffer is missing, neither is written and the source is not
  // asked for frames.
  if (!left || !right || frames <= 0) return;
  if (in->source) in->source->readStereo(in->position, left, right, frames);
  else silence(record, frames);
}

void tick_audio_in(ModuleRecord* record) {
  t_audio_in* in = input_of(record);
  float* out = module_output_buffer(record, 1);
  if (!out) return;
  if (in->source) in->source->readMonoFrame(in->position, out[0]);
  else out[0] = 0.0f;
}

void tick_stereo_audio_in(ModuleRecord* record) {
  t_audio_in* in = input_of(record);
  float* left = module_output_buffer(record, 1);
  float* right = module_output_buffer(record, 2);
  if (!left || !right) return;
  if (in->source) {
    in->source->readStereoFrame(in->position, left[0], right[0]);
  } else {
    left[0] = right[0] = 0.0f;
  }
}

int supports_request_audio_in(ModuleRecord*, int code) { return code == kCapabilityAudioIn; }

// The caller must pass an AudioInSource pointer after the code, and it may be null. Any other code
// returns 0 before the variable arguments are opened, so their type does not matter then.
int special_request_audio_in(ModuleRecord* record, int code, ...) {
  if (code != kCapabilityAudioIn) return 0;
  t_audio_in* in = input_of(record);
  va_list arguments;
  va_start(arguments, code);
  in->source = va_arg(arguments, AudioInSource*);
  va_end(arguments);
  // The position is taken afresh at every handover, even of the same source. A null source clears
  // it, and from then on the process and tick functions write silence.
  in->position = in->source ? in->source->start() : nullptr;
  return 1;
}

// The message is parsed but its number is dropped, so every id is accepted with 0 and the record
// does not change.
int set_parameter_audio_in(ModuleRecord*, t_parameter_message* message) {
  float ignored = 0;
  message_number(message, ignored);
  return 0;
}

// No parameters: every id answers "unknown" with a value of 0.
int get_parameter_audio_in(ModuleRecord* record, int id, t_parameter_message* message) {
  message_fill_midi_int(record, id, 0, message);
  return 1;
}

// The text is parsed before the record is made, so bad text allocates nothing; either failure
// returns null. The process and tick functions must suit the number of outputs, because they ask
// for their buffers by number.
ModuleRecord* create_input(const char* text, int outputs, const char* key,
                           void (*process)(ModuleRecord*, int), void (*tick)(ModuleRecord*)) {
  CreationHead head;
  if (!parse_creation_head(text, head)) return nullptr;
  t_audio_in* in = create_module_record<t_audio_in>(0, outputs);
  if (!in) return nullptr;
  in->rate = head.rate;
  in->process = process;
  in->tick = tick;
  in->supports_request = supports_request_audio_in;
  in->special_request = special_request_audio_in;
  in->set_parameter = set_parameter_audio_in;
  in->get_parameter = get_parameter_audio_in;
  in->set_sampling_rate = [](ModuleRecord* record, int rate) {
    input_of(record)->rate = static_cast<float>(rate);
  };
  module_set_names(in, key, head.name);
  return in;
}

}  // namespace

ModuleRecord* create_audio_in(const char* creation_text) {
  return create_input(creation_text, 1, "audio_in", process_audio_in, tick_audio_in);
}

ModuleRecord* create_stereo_audio_in(const char* creation_text) {
  return create_input(creation_text, 2, "stereo_audio_in", process_stereo_audio_in,
                      tick_stereo_audio_in);
}
