// The capture records: the holder's edge or hand trigger, its 512-frame history ring and its
// replay window; the repeater's level-crossing trigger, its two rings and the window it loops.
#include "modules/analog/control/capture.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "dsp/control_signal.h"
#include "modular/empty_callbacks.h"
#include "modular/message_queue.h"
#include "modular/module_factory.h"
#include "modular/record_ports.h"
#include "modular/state_text.h"
#include "modules/analog/analog_support.h"
#include "parameters/parameter_t.h"
#include "parameters/units.h"
#include "platform/numbers.h"

namespace {

// ---- holder

constexpr int kHistory = 512;
// The window starts this many cells in: cell 510 holds the trigger frame.
constexpr int kWindowBase = 512;
// A blank and the name, padded with blanks to 14 characters.
constexpr size_t kHolderNameWidth = 14;
// Loaded lengths and offsets are held here (seconds); the window is held to the buffer anyway.
constexpr float kHolderStateLimit = 1.0f;

enum TriggerMode { kRising = 1, kFalling = 2, kByHand = 3 };
enum Armed { kArmed = 1, kDisarmed = 2 };

// One-shot: a hit disarms it until the next arm message. A mode outside 1..3, which a loaded state
// can bring, matches no branch and never fires.
struct TriggerDetector {
  int mode;
  int armed;
  int hand;
  float last;
};

struct t_holder : ModuleRecord {
  float sampling_rate;
  float ring[kHistory];
  int write_index;
  // One cell ahead of write_index, so it points at the oldest frame of the ring, 511 frames back.
  int read_index;
  float buffer[kHolderCapture];
  // The cell being filled during a capture and the cell being played during a replay, so each
  // switch between the two sets it anew.
  int position;
  int countdown;
  float offset;
  float length;
  int window_start;
  int window_end;
  int activity;  // 0 replaying, 1 capturing
  TriggerDetector detector;
  int trigger_mode;
};

t_holder& holder_of(ModuleRecord* record) { return *static_cast<t_holder*>(record); }

// An edge needs the previous frame on the other side of the threshold: an input already high when
// armed is no rising edge. That is why last is updated while disarmed too. During a capture
// nothing calls this, and last stays at the trigger frame's value.
bool detector_fires(TriggerDetector& d, float x) {
  bool fires = false;
  if (d.armed == kArmed) {
    if (d.mode == kRising) fires = gate_reaches_threshold(x) && d.last < kGateThreshold;
    else if (d.mode == kFalling) fires = x < kGateThreshold && gate_reaches_threshold(d.last);
    else if (d.mode == kByHand && d.hand == 1) fires = true, d.hand = 0;
    if (fires) d.armed = kDisarmed;
  }
  d.last = x;
  return fires;
}

// 8 frames of 0, 8 of 1, 16 of 0, read from the top down.
float marker_at(int countdown) { return countdown >= 16 && countdown < 24 ? 1.0f : 0.0f; }

// Both ends are held inside the buffer, whatever rate, length and offset give.
void update_window(t_holder& h) {
  const double s = static_cast<double>(h.offset) * h.sampling_rate;
  h.window_start = s > -kWindowBase ? std::min(int_toward_zero(s + kWindowBase), kHolderCapture - 1)
                                    : 0;
  // Limited as a double, so a large product cannot overflow the conversion to int. For the initial
  // 0.01 s at 48000 Hz the stored float lies just under 0.01, the sum just under 992, and
  // window_end becomes 991: cells 512 to 991, 480 frames.
  const double end = std::min(static_cast<double>(h.length) * h.sampling_rate + h.window_start,
                              static_cast<double>(kHolderCapture - 1));
  h.window_end = int_toward_zero(end);
}

// A new mode starts disarmed and without a pending hand press, so the change alone cannot set off
// a capture.
void set_trigger_mode(t_holder& h, int mode) {
  h.trigger_mode = mode;
  h.detector.mode = mode;
  h.detector.armed = kDisarmed;
  h.detector.hand = 0;
}

// The trigger is tested first, so it can also cut into the markers. The hand id is reported as 1
// here and as 0 when the buffer is full, whichever mode fired, so it shows a capture under way.
float replay_frame(t_holder& h, float trigger) {
  if (detector_fires(h.detector, trigger)) {
    module_report_int(&h, kHolderHandId, 1);
    module_report_int(&h, kHolderArmId, 0);
    h.position = 0;
    h.activity = 1;
    return 0.0f;
  }
  if (h.countdown > 0) return marker_at(--h.countdown);
  const float out = h.buffer[h.position++];
  // The test follows the increment, so the cell at window_end is played too. As window_end is at
  // most 4095, a position of 4096 is sent back before it can index the buffer.
  if (h.position > h.window_end) {
    h.countdown = kHolderMarkerFrames;
    h.position = h.window_start;
  }
  return out;
}

// While it captures (and on its trigger frame) the holder outputs silence.
void capture_frame(t_holder& h) {
  // The first call comes one frame after the trigger and reads 511 frames back, so cell 0 lies 510
  // frames before the trigger. Filling the buffer takes 4096 frames, about 85 ms at 48000 Hz.
  h.buffer[h.position++] = h.ring[h.read_index];
  if (h.position < kHolderCapture) return;
  h.activity = 0;
  h.position = h.window_start;
  module_report_int(&h, kHolderHandId, 0);
}

void process_holder(ModuleRecord* record, int frames) {
  t_holder& h = holder_of(record);
  const float* trigger = module_input_buffer(record, 1);
  const float* x = module_input_buffer(record, 2);
  float* out = module_output_buffer(record, 1);
  for (int i = 0; i < frames; ++i) {
    if (h.activity == 0) {
      out[i] = replay_frame(h, trigger[i]);
    } else {
      capture_frame(h);
      out[i] = 0.0f;
    }
    // Recorded in both activities, so a new trigger finds its history ready. The two indices must
    // step together, or the delay of 511 frames would change.
    h.ring[h.write_index] = x[i];
    h.write_index = (h.write_index + 1) % kHistory;
    h.read_index = (h.read_index + 1) % kHistory;
  }
}

// Set 2 is rising, 1 falling, 0 by hand; get answers the same numbers.
int mode_of_message(float v) {
  if (v == 2) return kRising;
  if (v == 1) return kFalling;
  if (v == 0) return kByHand;
  return 0;
}

int message_of_mode(int mode) { return mode == kRising ? 2 : mode == kFalling ? 1 : 0; }

int set_holder(ModuleRecord* record, t_parameter_message* message) {
  t_holder& h = holder_of(record);
  float v = 0;
  if (!message_number(message, v)) return 0;
  switch (message->parameter_id) {
    case kHolderModeId:
      if (const int mode = mode_of_message(v)) set_trigger_mode(h, mode);
      module_report_int(record, kHolderArmId, 0);
      break;
    case kHolderArmId:
      // Arming drops an earlier hand press, so by hand the order is arm, then press.
      if (v > 0) h.detector.armed = kArmed, h.detector.hand = 0;
      break;
    case kHolderHandId:
      if (v > 0) h.detector.hand = 1;
      break;
    // MIDI values beyond 0..127 would give a length or an offset the state load holds to its
    // limit (or an infinite length), so a saved holder would not come back as it was.
    case kHolderLengthId:
      // The scale is in decibels: v = 64 gives 64 * 0.234375 - 50 = -35 dB, about 0.0178 s. The
      // whole range is about 0.0032 to 0.097 s.
      if (std::isfinite(v))
        h.length = std::pow(10.0f, (midi_limited(v) * 0.234375f - 50.0f) * 0.05f);
      update_window(h);
      break;
    case kHolderOffsetId:
      if (std::isfinite(v)) h.offset = midi_limited(v) * 0.00015748032f - 0.01f;
      update_window(h);
      break;
    default:
      break;
  }
  return 0;
}

int get_holder(ModuleRecord* record, int parameter_id, t_parameter_message* message) {
  const t_holder& h = holder_of(record);
  int value = 0;
  switch (parameter_id) {
    case kHolderModeId: {
      const bool known = h.trigger_mode >= kRising && h.trigger_mode <= kByHand;
      value = known ? message_of_mode(h.trigger_mode) : std::clamp(message->value.as_int, 0, 127);
      break;
    }
    case kHolderArmId:
      break;
    case kHolderLengthId:
      // The inverse of the scale in set_holder, rounded to the nearest step: -35 dB gives 15 *
      // 4.2666669 + 0.5 = 64.5, so 64. The initial 0.01 s falls between two steps and answers 43.
      value = midi_limited(
          int_toward_zero((20 * std::log10(h.length) + 50) * 4.2666669f + 0.5f));
      break;
    case kHolderOffsetId:
      value = midi_limited(int_toward_zero((0.01f + h.offset) * 6350 + 0.5f));
      break;
    default:
      message_fill_midi_int(record, parameter_id, 0, message);
      return 1;
  }
  message_fill_midi_int(record, parameter_id, value, message);
  return 0;
}

int save_holder(ModuleRecord* record, std::ostream& stream, const char* indentation) {
  const t_holder& h = holder_of(record);
  const std::pair<const char*, std::string> lines[] = {
      {"trigger_mode", std::to_string(h.trigger_mode)},
      {"arm", std::to_string(h.trigger_mode)},
      {"length", number_text(h.length)},
      {"offset", number_text(h.offset)}};
  for (const auto& [name, value] : lines)
    state_write_line(stream, indentation, name, value, kHolderNameWidth);
  return 0;
}

int load_holder(ModuleRecord* record, std::istream& stream) {
  t_holder& h = holder_of(record);
  // Other names are passed over, the arm line among them, and set_trigger_mode disarms, so a load
  // never arms the holder.
  const int read = state_read_pairs(stream, [&h](const std::string& name, const std::string& text) {
    double mode = 0;
    if (name == "trigger_mode" && number_parse_finite(text.c_str(), mode))
      set_trigger_mode(h, int_toward_zero(mode));
    else if (name == "length") state_number_within(text, kHolderStateLimit, h.length);
    else if (name == "offset") state_number_within(text, kHolderStateLimit, h.offset);
  });
  if (read != 0) return -1;
  update_window(h);
  for (int id : {kHolderModeId, kHolderArmId, kHolderLengthId, kHolderOffsetId})
    module_report_read_back(record, id);
  return 0;
}

// ---- repeater

using Switch = Parameter_T<LinearDriver, ParameterIntValue>;
using Exponential = Parameter_T<ExponentialDriver, ParameterFloatValue>;

struct t_repeater : ModuleRecord {
  float sampling_rate;
  Switch on_off;
  Switch arm;
  Switch source;
  Exponential level;
  Switch level_inv;
  Switch slope;
  Exponential length;
  Parameter_T<LinearDriver, ParameterFloatValue> offset;
  int cached_source;
  uint8_t replaying;
  float ring1[kRepeaterRing];
  float ring2[kRepeaterRing];
  int write;
  int read;
  // The ring cell of the frame that fired; the window and the stop are both counted from it.
  int trigger;
  float previous;
};

t_repeater& repeater_of(ModuleRecord* record) { return *static_cast<t_repeater*>(record); }

// In C++ the remainder keeps the sign of position, so -480 stays negative and is brought up to
// 32287.
int ring_at(long long position) {
  const long long r = position % kRepeaterRing;
  return static_cast<int>(r < 0 ? r + kRepeaterRing : r);
}

// What one block works with: the window [v, w) from the trigger in force at its start.
struct RepeatWindow {
  int v;
  int w;
  int pre;
};

// At 48000 Hz, with offset 0 and length 0.05 s, a trigger at cell 100 gives v = 100 and w = 2500.
// A trigger at 32000 gives w = 34400 - 32767 = 1633: the window wraps and v is above w.
RepeatWindow window_of(const t_repeater& r) {
  const int offset = int_toward_zero(r.offset.getValue() * r.sampling_rate);
  // Held within the ring, so the window never laps itself.
  const int length = std::clamp(int_toward_zero(r.length.getValue() * r.sampling_rate), 1,
                                kRepeaterRing - 1);
  const int v = ring_at(static_cast<long long>(r.trigger) + offset);
  return {v, ring_at(static_cast<long long>(v) + length),
          int_toward_zero(r.sampling_rate * 0.01)};
}

void advance_read(int& read, const RepeatWindow& window) {
  read = ring_at(read + 1);
  if (read == window.w) read = window.v;
}

// One replayed frame: 2.0 on both outputs at the start of every repetition.
void replay_outputs(const t_repeater& r, int read, const RepeatWindow& window, float& a, float& b) {
  // The marker replaces cell v instead of being added, so a window of 2400 cells gives one marker
  // and 2399 samples.
  if (read == window.v) {
    a = b = 2.0f;
    return;
  }
  a = r.ring1[read];
  b = r.ring2[read];
}

struct RepeatBlock {
  bool armed;
  bool fired;
  int source;
  int slope;
  float level;
  int stop;
};

// Resting on the level is not yet a crossing: with level 0.5 and slope 1, 0.4 then 0.5 does not
// fire, but 0.5 then 0.6 does.
bool crosses(const RepeatBlock& block, float p, float f) {
  if (block.slope == 1) return p <= block.level && f > block.level;
  return block.slope == 0 && p >= block.level && f < block.level;
}

// The window passed in was computed before this trigger; window_of uses the new one from the next
// block on. The stop moves at once: recording goes on round the ring but ends pre cells before the
// trigger, which keeps the 10 ms that a negative offset can reach.
void fire(t_repeater& r, RepeatBlock& block, const RepeatWindow& window) {
  r.replaying = 1;
  r.trigger = r.write;
  block.armed = false;
  block.fired = true;
  r.read = window.v;
  block.stop = ring_at(static_cast<long long>(r.write) - window.pre);
}

void repeater_frame(t_repeater& r, RepeatBlock& block, const RepeatWindow& window, float x1,
                    float x2, float& y1, float& y2) {
  if (!r.replaying) {
    r.ring1[r.write] = x1;
    r.ring2[r.write] = x2;
    y1 = x1;
    y2 = x2;
    if (block.source == 0) {
      r.previous = 0;
    } else {
      const float f = block.source == 1 ? x2 : x1;
      if (block.armed && crosses(block, r.previous, f)) {
        // The firing frame is already stored, so the trigger cell holds it. Its own output is the
        // first marker, hence the step past window.v below; without it the next frame would be a
        // second marker.
        fire(r, block, window);
        y1 = y2 = 2.0f;
        advance_read(r.read, window);
      }
      r.previous = f;
    }
  } else {
    // At the stop nothing more is stored and the write position no longer moves, so the recording
    // stays frozen while the replay lasts.
    if (r.write != block.stop) {
      r.ring1[r.write] = x1;
      r.ring2[r.write] = x2;
    }
    replay_outputs(r, r.read, window, y1, y2);
    advance_read(r.read, window);
    r.previous = 0;
  }
  if (!r.replaying || r.write != block.stop) r.write = ring_at(r.write + 1);
}

// advance_read knows the end only by equality, so a read position left beyond w by a shorter
// length would run on round the ring. With v = 1000 and w cut from 3400 to 2000, a read at 3000
// goes back to 1000.
void keep_read_in_window(int& read, const RepeatWindow& window) {
  if (window.v < window.w && read >= window.w) read = window.v;
  if (window.v > window.w && window.w < read && read < window.v) read = window.v;
}

void process_repeater(ModuleRecord* record, int frames) {
  t_repeater& r = repeater_of(record);
  const float* in1 = module_input_buffer(record, 1);
  const float* in2 = module_input_buffer(record, 2);
  float* out1 = module_output_buffer(record, 1);
  float* out2 = module_output_buffer(record, 2);
  if (r.on_off.getMidiInt() == 0) {
    std::copy(in1, in1 + frames, out1);
    std::copy(in2, in2 + frames, out2);
    return;
  }
  // Compared after the last frame, so a replay that is armed again and fires within the same block
  // sends no report.
  const uint8_t was_replaying = r.replaying;
  RepeatBlock block{r.arm.getMidiInt() != 0, false, r.source.getMidiInt(), r.slope.getMidiInt(),
                    r.level_inv.getMidiInt() == 1 ? -r.level.getValue() : r.level.getValue(), 0};
  if (block.source != r.cached_source) {
    r.previous = 0;
    r.replaying = 0;
    r.cached_source = block.source;
  }
  if (block.armed) r.replaying = 0;
  const RepeatWindow window = window_of(r);
  keep_read_in_window(r.read, window);
  block.stop = ring_at(static_cast<long long>(r.trigger) - window.pre);
  // Source 0 has no level to wait for: arming fires at once, and the block's first frame goes into
  // the trigger cell.
  if (block.source == 0 && block.armed) fire(r, block, window);
  for (int i = 0; i < frames; ++i) repeater_frame(r, block, window, in1[i], in2[i], out1[i], out2[i]);
  if (block.fired) {
    // The arm is cleared once it has fired: left at 1, it would make the next block set replaying
    // to 0 and end the replay.
    r.arm.setMidiInt(0);
    module_report_int(record, kRepeaterArmId, 0);

  }
  if (r.replaying != was_replaying) module_report_int(record, kRepeaterReplayingId, r.replaying);
}

void add_repeater_parameters(t_repeater& r) {
  using parameter_unit::Midi;
  r.on_off.init(kOnOffParameterId, 0, 1, 1, "on_off", Midi);
  r.arm.init(kRepeaterArmId, 0, 1, 0, "arm", Midi);
  r.source.init(kRepeaterSourceId, 0, 2, 2, "source", Midi);
  r.level.init(kRepeaterLevelId, 0.001f, 1, 0.5f, "level", Midi);
  r.level_inv.init(kRepeaterLevelInvId, 0, 1, 0, "level_inv", Midi);
  r.slope.init(kRepeaterSlopeId, 0, 1, 1, "slope", Midi);
  r.length.init(kRepeaterLengthId, 0.001f, 0.1f, 0.05f, "length", Midi);
  r.offset.init(kRepeaterOffsetId, -0.01f, 0.01f, 0, "offset", Midi);

  Parameter* const table[] = {&r.on_off,    &r.arm,   &r.source, &r.level,
                              &r.level_inv, &r.slope, &r.length, &r.offset};
  for (Parameter* parameter : table) module_add_parameter(&r, parameter, 0);
}

}  // namespace

ModuleRecord* create_holder(const char* creation_text) {
  CreationHead head;
  if (!parse_creation_head(creation_text, head)) return nullptr;
  t_holder* h = create_module_record<t_holder>(2, 1);
  if (!h) return nullptr;
  h->sampling_rate = head.rate;
  h->read_index = 1;
  h->position = kWindowBase;
  h->length = 0.01f;
  h->detector = {kByHand, kDisarmed, 0, 0.0f};
  h->trigger_mode = kByHand;
  update_window(*h);
  h->tick = tick_nothing;
  h->process = process_holder;
  h->set_parameter = set_holder;
  h->get_parameter = get_holder;
  h->save_state = save_holder;
  h->load_state = load_holder;
  module_set_names(h, "holder", head.name);
  return h;
}

ModuleRecord* create_repeater(const char* creation_text) {
  CreationHead head;
  if (!parse_creation_head(creation_text, head)) return nullptr;
  t_repeater* r = create_module_record<t_repeater>(2, 2);
  if (!r) return nullptr;
  r->sampling_rate = head.rate;
  add_repeater_parameters(*r);
  // Equal to the initial value of source, so the first block does not take it for a change.
  r->cached_source = 2;
  r->tick = tick_nothing;
  r->process = process_repeater;
  module_set_names(r, "repeater", head.name);
  return r;
}
