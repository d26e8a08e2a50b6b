// The comb filter. Its delay line is an 8192-sample ring inside the record, read through a
// Lagrange tap that jumps to a new whole-sample delay at once (refetching its three samples)
// and steps on steadily otherwise; the output, scaled by the feedback, is added back into the
// sample just written.
#include "modules/analog/filters/comb.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "dsp/control_signal.h"
#include "dsp/denormal_guard.h"
#include "dsp/fast_exp2.h"
#include "dsp/slewed_tap.h"
#include "modular/empty_callbacks.h"
#include "modular/message_queue.h"
#include "modular/module_factory.h"
#include "modular/parameter.h"
#include "modular/record_ports.h"
#include "modular/state_text.h"
#include "modules/analog/analog_support.h"
#include "platform/numbers.h"

namespace comb {
namespace {

constexpr size_t kNameWidth = 14;
constexpr float kDefaultCoarse = 8.0f;  // 256 Hz
constexpr float kStateLimit = 1000.0f;
// Keeps the delay's whole part an int however far the modulation reaches; the ring takes any
// delay modulo its length.
constexpr float kLongestDelay = 1073741824.0f;
// The tap's weights read half a sample beyond the delay they are given.
constexpr float kReadLag = 0.5f;

struct t_comb : ModuleRecord {
  float sampling_rate;
  float ring[kSlewedTapRing];
  float coarse;
  float fine;
  int range;
  float exponent;
  float base_delay;
  t_slewed_tap tap;
  int write;
  float feedback;
  float depth1;
  float depth2;
};

t_comb& comb_of(ModuleRecord* record) { return *static_cast<t_comb*>(record); }

// A base frequency at twice the rate or above would need a negative delay: it reads the newest
// sample instead.
void update_delay(t_comb& c) {
  c.exponent = c.coarse + c.fine + static_cast<float>(c.range);
  const double delay = c.sampling_rate / std::pow(2.0, static_cast<double>(c.exponent)) - 0.5;
  c.base_delay = static_cast<float>(std::clamp(delay, 0.0, static_cast<double>(kLongestDelay)));
}

// The tap moves to a new whole-sample delay at once and takes in its three samples afresh.
void jump_tap(t_slewed_tap& tap, const float* ring, int written, int whole, int step) {
  tap.p = whole;
  slewed_tap_weights(tap, step);
  const int newest = written - whole;
  tap.x0 = ring[newest & kSlewedTapMask];
  tap.x1 = ring[(newest - 1) & kSlewedTapMask];
  tap.x2 = ring[(newest - 2) & kSlewedTapMask];
  tap.r = newest + 1;
}

void process_comb(ModuleRecord* record, int frames) {
  const DenormalGuard guard;
  t_comb& c = comb_of(record);
  const float* x = module_input_buffer(record, 1);
  const float* u1 = module_input_buffer(record, 2);
  const float* u2 = module_input_buffer(record, 3);
  float* out = module_output_buffer(record, 1);
  t_slewed_tap tap = c.tap;
  for (int i = 0; i < frames; ++i) {
    const int written = c.write + i;
    float& slot = c.ring[written & kSlewedTapMask];
    slot = x[i];
    // A positive modulation shortens the period and raises the pitch; the read lies half a
    // sample past the delay, so the period, not the delay, is scaled. A base beyond the rate
    // reads the newest sample whatever the modulation.
    const float period = (c.base_delay + kReadLag) *
                         octave_factor(-(c.depth1 * u1[i] + c.depth2 * u2[i]));
    const float delay =
        c.base_delay > 0 ? std::clamp(period - kReadLag, 0.0f, kLongestDelay) : 0.0f;
    const int whole = static_cast<int>(delay);
    const int step = slewed_tap_step(delay - static_cast<float>(whole));
    if (whole == tap.p) {
      slewed_tap_take_step(tap, step);
      slewed_tap_take(tap, c.ring);
    } else {
      jump_tap(tap, c.ring, written, whole, step);
    }
    const float y = slewed_tap_output(tap);
    out[i] = y;
    slot += c.feedback * y;
  }
  c.write = (c.write + frames) & kSlewedTapMask;
  tap.r &= kSlewedTapMask;
  c.tap = tap;
}

int coarse_answer(float coarse) {
  const double root = std::sqrt((coarse - 5.64386) * 0.00045305048 + 0.0009033277);
  return int_toward_zero((root - 0.030055411) * 4414.519094867658 + 0.5);
}

int fine_answer(float fine) {
  if (fine >= 0) return int_toward_zero(std::pow(12.0 * fine, 0.7692) * 27.49140812384657 + 64.4);
  return int_toward_zero(64.4 - std::pow(-12.0 * fine, 0.7692) * 27.49140812384657);
}

// The answer to a get (not held to the MIDI range); 1 << 30 for no such id.
int comb_answer(const t_comb& c, int id) {
  switch (id) {
    case kCombCoarseId: return coarse_answer(c.coarse);
    case kCombFineId: return fine_answer(c.fine);
    case kCombRangeId: return c.range + 2;
    case kCombDepth1Id: return int_toward_zero(64.0 * c.depth1 + 0.5);
    case kCombDepth2Id: return int_toward_zero(64.0 * c.depth2 + 0.5);
    case kCombFeedbackId: return int_toward_zero(std::pow(c.feedback, 8.0) * 127 + 0.5);
    case kCombFrequencyId: return int_toward_zero(fast_exp2(c.exponent));
    default: return 1 << 30;
  }
}

void set_comb_control(t_comb& c, int id, float m) {
  switch (id) {
    case kCombCoarseId: c.coarse = 0.00011326262f * m * m + 0.030055411f * m + 5.64386f; break;
    case kCombFineId: c.fine = power_fine_of_midi(m); break;
    case kCombRangeId: c.range = int_toward_zero(m - 2); break;
    case kCombDepth1Id: c.depth1 = m / 64; break;
    case kCombDepth2Id: c.depth2 = m / 64; break;
    case kCombFeedbackId: c.feedback = std::pow(m / 127, 0.125f); break;
  }
}

// Values held to the MIDI range, so the feedback stays at most 1.
int set_comb(ModuleRecord* record, t_parameter_message* message) {
  t_comb& c = comb_of(record);
  float v = 0;
  if (!message_number(message, v) || !std::isfinite(v)) return 0;
  const int id = message->parameter_id;
  if (id < kCombCoarseId || id > kCombFeedbackId || id == 4) return 0;
  if (message_repeats_step(v, comb_answer(c, id))) return 0;
  set_comb_control(c, id, midi_limited(v));
  if (id <= kCombRangeId) {
    update_delay(c);
    module_report_read_back(record, kCombFrequencyId);
  }
  return 0;
}

int get_comb(ModuleRecord* record, int id, t_parameter_message* message) {
  const int value = comb_answer(comb_of(record), id);
  if (value == 1 << 30) return 1;
  message_fill_midi_int(record, id, value, message);
  return 0;
}

int save_comb(ModuleRecord* record, std::ostream& stream, const char* indentation) {
  const t_comb& c = comb_of(record);
  const std::pair<const char*, std::string> lines[] = {
      {"coarse", number_text(c.coarse)},         {"fine", number_text(c.fine)},
      {"range", std::to_string(c.range)},        {"feedback", number_text(c.feedback)},
      {"modulation1", number_text(c.depth1)}, {"modulation2", number_text(c.depth2)}};
  for (const auto& [name, value] : lines)
    state_write_line(stream, indentation, name, value, kNameWidth);
  return 0;
}

// Feedback beyond 1 would grow without end; a rate outside the engine's is refused.
void load_comb_line(t_comb& c, const std::string& name, const std::string& text) {
  float v = 0;
  if (!state_number_within(text, kStateLimit * kStateLimit, v)) return;
  if (name == "srate" && creation_rate_supported(v)) c.sampling_rate = v;
  else if (name == "coarse") c.coarse = std::clamp(v, -kStateLimit, kStateLimit);
  else if (name == "fine") c.fine = std::clamp(v, -kStateLimit, kStateLimit);
  else if (name == "range") c.range = int_toward_zero(std::clamp(v, -kStateLimit, kStateLimit));
  else if (name == "feedback") c.feedback = std::clamp(v, -1.0f, 1.0f);
  else if (name == "modulation1") c.depth1 = std::clamp(v, -kStateLimit, kStateLimit);
  else if (name == "modulation2") c.depth2 = std::clamp(v, -kStateLimit, kStateLimit);
}

int load_comb(ModuleRecord* record, std::istream& stream) {
  t_comb& c = comb_of(record);
  const int read = state_read_pairs(stream, [&c](const std::string& name, const std::string& text) {
    load_comb_line(c, name, text);
  });
  update_delay(c);
  if (read != 0) return -1;
  const int reported[] = {kCombCoarseId,  kCombFineId,    kCombRangeId,    kCombFeedbackId,
                          kCombDepth1Id, kCombDepth2Id, kCombFrequencyId};
  for (int id : reported) module_report_read_back(record, id);
  return 0;
}

// The delay keeps the old rate until the next tuning change or state load.
void set_comb_rate(ModuleRecord* record, int rate) {
  if (rate > 0) comb_of(record).sampling_rate = static_cast<float>(rate);
}

ModuleRecord* create_comb(const char* creation_text) {
  CreationHead head;
  if (!parse_creation_head(creation_text, head)) return nullptr;
  t_comb* c = create_module_record<t_comb>(3, 1);
  if (!c) return nullptr;
  c->sampling_rate = head.rate;
  c->coarse = kDefaultCoarse;
  update_delay(*c);
  c->write = static_cast<int>(c->base_delay) & kSlewedTapMask;
  slewed_tap_weights(c->tap, slewed_tap_step(c->base_delay - static_cast<float>(static_cast<int>(c->base_delay))));
  // No delay matches it, so the first sample fetches its three samples afresh (also at delay 0).
  c->tap.p = -1;
  c->tick = tick_nothing;
  c->process = process_comb;
  c->set_parameter = set_comb;
  c->get_parameter = get_comb;
  c->save_state = save_comb;
  c->load_state = load_comb;
  c->set_sampling_rate = set_comb_rate;
  module_set_names(c, "comb", head.name);
  return c;
}

}  // namespace
}  // namespace comb

ModuleRecord* create_comb(const char* creation_text) { return comb::create_comb(creation_text); }
