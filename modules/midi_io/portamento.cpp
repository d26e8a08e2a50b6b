// The portamento record: y += c·(x - y) with c = 2π/(rate·T), T the glide time or, with constant
// time off, the time scaled by the root of the last jump; legato skips it after a gap.
#include "modules/midi_io/portamento.h"

#include <algorithm>
#include <cmath>
#include <istream>
#include <ostream>

#include "dsp/constants.h"
#include "dsp/control_signal.h"
#include "dsp/denormal_guard.h"
#include "modular/message_queue.h"
#include "modular/module_factory.h"
#include "modular/record_ports.h"
#include "modular/state_text.h"
#include "parameters/parameter_t.h"
#include "platform/numbers.h"

namespace portamento {
namespace {

// Below this a glide time counts as none.
constexpr float kShortestGlide = 1e-4f;
// A move of the input by more than this is a new note's jump.
constexpr float kJumpThreshold = 1e-4f;
// Frames of closed legato gate after which a new note no longer glides.
constexpr int kLegatoGap = 100;
// Replaces the limit above while constant time and the switch are both on. gate_off_frames
// saturates at this value, so it must stay the larger of the two or the longer limit could not be
// reached.
constexpr int kLegatoGapSwitched = 150;
// The longest time a state text or message may set, in seconds.
constexpr float kLongestGlide = 3600.0f;
constexpr int kStateFieldWidth = 12;

// c is derived: code that writes rate, time, constant_time or interval has to call recompute
// before the next frame uses it.
struct t_portamento : ModuleRecord {
  float rate;
  float time;
  bool legato;
  bool constant_time;
  Parameter_T<LinearDriver, ParameterIntValue> on;
  float c;
  // The last output and the filter's memory. It follows the input while no glide runs, so the next
  // glide starts from the pitch last heard.
  float y;
  float last_input;
  float interval;
  int gate_off_frames;
};

t_portamento* portamento_of(ModuleRecord* record) { return static_cast<t_portamento*>(record); }

// A time of 0 or one shorter than a sample glides instantly (c = 1).
void recompute(t_portamento* p) {
  // A jump of 0.25 has the root 0.5 and glides in half the set time; a jump of 4 takes twice the
  // time.
  const float time = p->constant_time ? p->time : std::sqrt(p->interval) * p->time;
  const float c = static_cast<float>(kTwoPiF / (p->rate * time));
  // At 44100 Hz a time of 0.1 s gives c = 6.283 / 4410, about 0.0014. A time of 0 divides to
  // infinity and a very short one gives more than 1; both fail the test, as NaN does, and end at
  // 1, so the filter cannot overshoot.
  p->c = c > 0 && c <= 1 ? c : 1.0f;
}

// This is y + c·(x - y) rearranged: at c = 1 the second term vanishes and the result is x. The
// caller has to store the result in y.
float glide(const t_portamento* p, float x) { return p->c * x - (p->c - 1.0f) * p->y; }

bool switched_on(const t_portamento* p) {
  return p->on.getMidiInt() != 0 && p->time > kShortestGlide;
}

// An unconnected input reads as 0, so a missing gate counts as closed and in legato mode ends the
// glides once the limit is reached.
float input_at(const ModuleRecord* record, int n, int t) {
  const float* in = module_input_buffer(record, n);
  return in ? in[t] : 0.0f;
}

float portamento_frame(t_portamento* p, float trig, float x, float gate) {
  p->gate_off_frames = gate < kGateThreshold ? std::min(p->gate_off_frames + 1, kLegatoGapSwitched)
                                             : 0;
  // A high trigger glides even with the switch off or with a time that switched_on counts as none.
  const bool active = switched_on(p) || trig >= kGateThreshold;
  // The distance decides the time, whichever way the jump goes.
  const float jump = std::fabs(x - p->last_input);
  // Input that drifts by less than the threshold per frame keeps the time set by the last real
  // jump.
  if (!p->constant_time && active && jump > kJumpThreshold) {
    p->interval = jump;
    recompute(p);
  }
  // Stored on idle frames too; otherwise switching on would measure a jump from a stale input.
  p->last_input = x;
  const int limit = p->constant_time && p->on.getMidiInt() != 0 ? kLegatoGapSwitched : kLegatoGap;
  const bool skipped = p->legato && p->gate_off_frames >= limit;
  p->y = active && !skipped ? glide(p, x) : x;
  return p->y;
}

void process_portamento(ModuleRecord* record, int frames) {
  t_portamento* p = portamento_of(record);
  float* out = module_output_buffer(record, 1);
  if (!out) return;
  // As the output nears a target of 0 its memory would sink into denormal numbers, which many
  // processors compute slowly.
  const DenormalGuard guard;
  frames = std::clamp(frames, 0, kMaxBlockFrames);
  for (int t = 0; t < frames; ++t)
    out[t] = portamento_frame(p, input_at(record, 1, t), input_at(record, 2, t),
                              input_at(record, 3, t));
}

void tick_portamento(ModuleRecord* record) {
  t_portamento* p = portamento_of(record);
  float* out = module_output_buffer(record, 1);
  if (!out) return;
  const DenormalGuard guard;
  const float x = input_at(record, 2, 0);
  // The single-frame form leaves out the legato count and the jump measurement; c stays as
  // recompute last left it.
  p->y = switched_on(p) || input_at(record, 1, 0) >= kGateThreshold ? glide(p, x) : x;
  out[0] = p->y;
}

// Kinds 1 and 2 on the MIDI scale, 7 as the value itself; false for anything else or NaN.
bool message_value(t_parameter_message* message, float& x) {
  if (message->kind == kMessagePhysical) x = message->value.as_float;
  else if (!message_number(message, x)) return false;
  // A NaN stored in a setting would reach y and stay there, since each output feeds the next.
  return !std::isnan(x);
}

int set_parameter_portamento(ModuleRecord* record, t_parameter_message* message) {
  t_portamento* p = portamento_of(record);
  float x = 0;
  if (!message_value(message, x)) return 0;
  switch (message->parameter_id) {
    case kPortamentoOnOffId: p->on.setMidiInt(int_toward_zero(x)); break;
    case kPortamentoGlideId:
      // The knob is exponential: 0 gives 1 ms, 64 about 167 ms and 127 about 25.8 s.
      p->time = std::exp(0.08f * std::clamp(x, 0.0f, 127.0f)) / 1000.0f;
      recompute(p);
      break;
    case kPortamentoConstantTimeId:
      // Repeating the current 0 or 1 changes nothing, so the last jump's interval survives. A real
      // change sets it to 1, whose root leaves the time unscaled until the next jump.
      if (x != (p->constant_time ? 1.0f : 0.0f)) {
        p->interval = 1.0f;
        p->constant_time = x != 0;
        recompute(p);
      }
      break;
    case kPortamentoLegatoId:
      p->legato = x != 0;
      // Counting afresh lets a note that starts soon after the change still glide.
      p->gate_off_frames = 0;
      break;
    case kPortamentoTimeId:
      if (message->kind != kMessagePhysical || !std::isfinite(x)) break;
      p->time = std::clamp(x, 0.0f, kLongestGlide);
      recompute(p);
      break;
    default: break;
  }
  return 0;
}

int get_parameter_portamento(ModuleRecord* record, int id, t_parameter_message* message) {
  const t_portamento* p = portamento_of(record);
  int value = 0;
  switch (id) {
    case kPortamentoOnOffId: value = p->on.getMidiInt(); break;
    // Inverts the knob's curve, 12.5 being 1 / 0.08, and rounds: 0.1 s gives 12.5 · ln(100) + 0.5
    // = 58.06, so 58. Times outside the knob's span are clamped below.
    case kPortamentoGlideId: value = int_toward_zero(12.5 * std::log(1000.0 * p->time) + 0.5); break;
    case kPortamentoConstantTimeId: value = p->constant_time; break;
    case kPortamentoLegatoId: value = p->legato; break;
    case kPortamentoTimeId:
      message_fill_physical(record, id, p->time, message);
      return 0;
    default: return 1;
  }
  message_fill_midi_int(record, id, std::clamp(value, 0, 127), message);
  return 0;
}

int save_state_portamento(ModuleRecord* record, std::ostream& stream, const char* indent) {
  const t_portamento* p = portamento_of(record);
  state_write_line(stream, indent, "time", number_text(p->time), kStateFieldWidth);
  state_write_line(stream, indent, "on_off", p->on.getStateText(), kStateFieldWidth);
  state_write_line(stream, indent, "prop_cst", p->constant_time ? "1" : "0",
                   kStateFieldWidth);
  state_write_line(stream, indent, "legato", p->legato ? "1" : "0", kStateFieldWidth);
  return 0;
}

// A state of the glide time and switch alone predates the other two settings.
int load_state_portamento(ModuleRecord* record, std::istream& stream) {
  t_portamento* p = portamento_of(record);
  int pairs = 0;
  const int read = state_read_pairs(stream, [p, &pairs](const std::string& name,
                                                        const std::string& value) {
    // Counts unknown names as well, since the number of pairs decides below which kind of state
    // this is.
    ++pairs;
    if (name == "time") read_state_value(value, 0.0f, kLongestGlide, p->time);
    else if (name == "on_off") p->on.setStateText(value);
    else if (name == "prop_cst") state_read_flag(value, p->constant_time);
    else if (name == "legato") state_read_flag(value, p->legato);
  });
  if (read != 0) return -1;
  // save_state writes four pairs. A shorter text gets constant time and no legato, whatever its
  // own pairs said about them.
  if (pairs >= 1 && pairs <= 3) {
    p->constant_time = true;
    p->legato = false;
  }
  recompute(p);
  p->y = 0;
  for (int id : {kPortamentoGlideId, kPortamentoOnOffId, kPortamentoConstantTimeId,
                 kPortamentoLegatoId})
    module_report_read_back(record, id);
  return 0;
}

bool parse_portamento(const char* text, CreationHead& head, float& time) {
  std::istringstream stream = creation_text_stream(text);
  if (!(stream >> head.rate >> head.blockSize >> time)) return false;
  if (!creation_rate_supported(head.rate) || !std::isfinite(time)) return false;
  std::string word;
  stream >> word;
  return creation_name_of(word, head.name);
}

ModuleRecord* create_portamento(const char* creation_text) {
  CreationHead head;
  float time = 0;
  if (!parse_portamento(creation_text, head, time)) return nullptr;
  t_portamento* p = create_module_record<t_portamento>(3, 1);
  if (!p) return nullptr;
  p->rate = head.rate;
  // The parser accepts negative times; they become 0 here, which glides instantly.
  p->time = std::clamp(time, 0.0f, kLongestGlide);
  p->constant_time = true;
  p->interval = 1.0f;
  p->on.init(kPortamentoOnOffId, 0.0f, 1.0f, 0.0f, "on_off", parameter_unit::OnOff);
  module_add_parameter(p, &p->on, 0);
  // Needs the rate, time, mode and interval set above.
  recompute(p);
  p->process = process_portamento;
  p->tick = tick_portamento;
  p->set_parameter = set_parameter_portamento;
  p->get_parameter = get_parameter_portamento;
  p->save_state = save_state_portamento;
  p->load_state = load_state_portamento;
  p->set_sampling_rate = [](ModuleRecord* record, int rate) {
    t_portamento* own = portamento_of(record);
    // An unsupported rate is ignored and the old coefficient stays in use.
    if (!creation_rate_supported(rate)) return;
    own->rate = static_cast<float>(rate);
    recompute(own);
  };
  p->reset = [](ModuleRecord* record) {
    t_portamento* own = portamento_of(record);
    recompute(own);
    own->y = 0;
  };
  module_set_names(p, "portamento", head.name);
  return p;
}

}  // namespace
}  // namespace portamento

ModuleRecord* create_portamento(const char* creation_text) {
  return portamento::create_portamento(creation_text);
}
