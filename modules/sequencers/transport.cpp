// The transport and its two relays. The transport's clock free-runs from creation: starting,
// stopping and tempo changes never touch its phase, so every module it drives stays in step.
#include "modules/sequencers/transport.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <ostream>
#include <string>

#include "modular/empty_callbacks.h"
#include "modular/message_queue.h"
#include "modular/module_factory.h"
#include "modular/record_ports.h"
#include "modular/state_text.h"
#include "modular/sync_ports.h"
#include "modular/tempo.h"
#include "platform/numbers.h"
#include "platform/threads.h"

namespace {

// The tempo of a new transport, and the one the slave's clock takes when the host's tempo is not
// finite.
constexpr float kDefaultTempo = 120;
// Four taps have three intervals between them, so kMostTaps has to stay one above kTapSlots:
// tap_press works out the slot from the tap count.
constexpr int kTapSlots = 3;
constexpr int kMostTaps = 4;
constexpr double kLongestTapInterval = 2.0;  // seconds; a longer pause starts a new series
// Also in seconds; after a longer hold the next press starts a new series.
constexpr double kLongestTapHold = 1.0;
constexpr float kHighestTapReadout = 999.9f;
constexpr size_t kStateNameWidth = 13;

double monotonic_seconds(void*) { return clock_seconds(); }

struct t_transport : ModuleRecord {
  // Other modules read these two through the transport link (t_transport_head).
  float sampling_rate;
  float tempo;
  // The tempo last set by a message or a state load. follow_host changes only tempo, so this value
  // is there to return to when sync is switched off with the restoring id.
  float manual_tempo;
  // Frames since the last toggle, including the fraction that toggle left over.
  float phase;
  float half_period;
  float clock_level;
  bool running;
  // Raised by a stop or by the host starting, and used up by the next block as one pulse.
  bool reset_pending;
  // Not owned. transport_request sets it, and it is tested for null before each use.
  CSyncInputPort* sync;
  // Sync was asked for while there was no host source. transport_request turns it into sync_on
  // once one is there; the two are never set together.
  bool sync_wanted;
  bool sync_on;
  // Makes follow_host take over the host's state even when that has not changed since the last
  // time.
  bool resync;
  bool last_host_running;
  float last_host_tempo;
  // Set by a tap and sent from process_transport, so that the readout is reported from the next
  // block and not from within the key press.
  bool tap_report_pending;
  TransportClock tap_clock;
  // One tempo for each interval of the series, oldest first; the first tap_count - 1 are valid.
  float tap_tempos[kTapSlots];
  int tap_count;
  bool tap_series_reset;
  bool tap_key_down;
};

t_transport& transport_of(ModuleRecord* record) { return *static_cast<t_transport*>(record); }

// Frames between two toggles of a clock of 240 periods a quarter note.
float clock_half_period(float sampling_rate, float tempo) {
  // 30 * rate / tempo is half a quarter note in frames, and the 240 divides it among the periods.
  // At 48000 frames a second and tempo 120 that is 1440000 / 28800 = 50 frames. A tempo below
  // kSlowestClockTempo runs the clock at that tempo.
  return 30 * sampling_rate / (240 * std::max(tempo, kSlowestClockTempo));
}

void update_half_period(t_transport& t) {
  t.half_period = clock_half_period(t.sampling_rate, t.tempo);
}

// The square wave of the sync clock, its phase and level carried from block to block.
void run_clock(float& phase, float& level, float half_period, float* clock, int frames) {
  for (int i = 0; i < frames; ++i) {
    phase += 1;
    if (phase > half_period) {
      // Subtracting, instead of setting 0, carries the fraction on and keeps the clock from
      // drifting. With a half period of 2.5 and a phase of 0 the toggles fall on frames 3, 6, 8
      // and 11, which evens out at 2.5.
      phase -= half_period;
      level = level == 1.0f ? 0.0f : 1.0f;
    }
    clock[i] = level;
  }
}

// The resync makes the next block put a finite host tempo back while sync is on; the value set
// here then lives on in manual_tempo.
void set_tempo(t_transport& t, float tempo) {
  t.tempo = t.manual_tempo = tempo;
  t.resync = true;
  update_half_period(t);
}

// The whole part of a tempo, rounding up a fraction that shows as .9 + 0.05 or more. Worked in
// double, so that no tempo a message can set overflows the digits.
int whole_tempo(float tempo) {
  const double whole = std::trunc(static_cast<double>(tempo));
  return int_toward_zero(static_cast<double>(tempo) - whole > 0.9499 ? whole + 1 : whole);
}

// Rounds to the nearest tenth, and a 10 wraps to 0 just where whole_tempo carries. For 119.96 the
// tenths are 9.6, which becomes 10 and then 0, while whole_tempo gives 120, so the two read as
// 120.0. The limits 0.9499 there and 0.499 here mark the same point and have to change together.
int tenths_digit(float tempo) {
  const double x = (static_cast<double>(tempo) - std::trunc(static_cast<double>(tempo))) * 10;
  const double digit = std::trunc(x) + (x - std::trunc(x) > 0.499 ? 1 : 0);
  return static_cast<int>(std::fmod(digit, 10.0));
}

bool host_fed(const t_transport& t) { return t.sync && t.sync->hasHostSource(); }

void report(t_transport& t, int id) {
  if (t.observer) t.observer->writeFromModule(&t, id);
}

void report_saved(t_transport& t, std::initializer_list<int> ids) {
  for (int id : ids) module_report_read_back(&t, id);
}

// Called once a block. It returns early while the host's running state and tempo equal those last
// taken over, so that the reports below do not go out with every block.
void follow_host(t_transport& t) {
  if (!t.sync_on || !t.sync) return;
  const SyncInfo& host = t.sync->current;
  if (!t.resync && host.running == t.last_host_running && host.tempo == t.last_host_tempo) return;
  // Needs the state of the last takeover, so it has to come before last_host_running is renewed
  // below.
  if (!t.last_host_running && host.running) t.reset_pending = true;
  // A tempo that is not finite is passed over, and the clock keeps the one it had.
  if (std::isfinite(host.tempo)) t.tempo = host.tempo;
  update_half_period(t);
  t.resync = false;
  t.running = host.running;
  report_saved(t, {kTransportSyncId, kTransportSyncRestoringId, kTransportTempoWholeId,
                   kTransportTempoTenthsId, kTransportPlayId});
  t.last_host_running = host.running;
  t.last_host_tempo = host.tempo;
}

void process_transport(ModuleRecord* record, int frames) {
  t_transport& t = transport_of(record);
  // Comes first, so that a host's start or tempo change already shows in this block's run gate,
  // reset and clock.
  follow_host(t);
  if (t.tap_report_pending) {
    t.tap_report_pending = false;
    report(t, kTransportTapReadoutId);
  }
  float* clock = module_output_buffer(record, 1);
  float* run = module_output_buffer(record, 2);
  float* reset = module_output_buffer(record, 3);
  std::fill(reset, reset + frames, 0.0f);
  // The reset is one frame long, at the start of the block.
  if (t.reset_pending && frames > 0) reset[0] = 1;
  t.reset_pending = false;
  std::fill(run, run + frames, t.running ? 1.0f : 0.0f);
  run_clock(t.phase, t.clock_level, t.half_period, clock, frames);
}

// Switching on takes hold only when a host source is there; otherwise the wish waits in
// sync_wanted. Switching off keeps the host's last tempo, unless the restoring id was used, which
// brings the manual tempo back.
void switch_sync(t_transport& t, bool on, bool restoring) {
  if (on) {
    t.sync_on = host_fed(t);
    t.sync_wanted = !t.sync_on;
  } else {
    if (restoring) {
      t.tempo = t.manual_tempo;
      update_half_period(t);
    }
    t.sync_wanted = t.sync_on = false;
  }
  // With sync off, follow_host returns before it looks at this flag, so it stays set and the next
  // switch to sync takes over the host's state in full.
  t.resync = true;
  report_saved(t, {kTransportTempoWholeId, kTransportTempoTenthsId});
}

// The press that starts a series is its first tap, so the count begins at 1 with no interval
// stored yet.
void start_tap_series(t_transport& t) {
  std::fill(t.tap_tempos, t.tap_tempos + kTapSlots, 0.0f);
  t.tap_count = 1;
  t.tap_series_reset = false;
}

void tap_press(t_transport& t) {
  // Repeated presses without a release between them count as one tap.
  if (t.tap_key_down) return;
  t.tap_key_down = true;
  // Has to be read before the restart, which makes this press the beginning of the next interval.
  const double interval = t.tap_clock.elapsed();
  t.tap_clock.restart();
  // A clock that did not move gives no tempo.
  if (interval > kLongestTapInterval || interval <= 0 || t.tap_series_reset) {
    start_tap_series(t);
    return;
  }
  int slot;
  // Taps 2 to 4 fill slots 0 to 2. From the fifth on the oldest tempo drops out, the others move
  // down one, and the count stays at 4.
  if (t.tap_count + 1 > kMostTaps) {
    std::copy(t.tap_tempos + 1, t.tap_tempos + kTapSlots, t.tap_tempos);
    slot = kTapSlots - 1;
  } else {
    ++t.tap_count;
    slot = t.tap_count - 2;
  }
  // Half a second between two taps gives 120. The check for an interval of 0 or less above keeps
  // this division valid.
  t.tap_tempos[slot] = static_cast<float>(60 / interval);
  t.tap_series_reset = false;
  t.tap_report_pending = true;
}

void tap_release(t_transport& t) {
  t.tap_key_down = false;
  // The press restarted the clock, so the elapsed time is how long the key was held.
  if (t.tap_clock.elapsed() > kLongestTapHold) t.tap_series_reset = true;
}

void tap(t_transport& t, int v) {
  // While sync is on, neither presses nor releases are taken in.
  if (t.sync_on) return;
  if (v > 0) tap_press(t);
  else if (v == 0) tap_release(t);
}

// The mean is taken over the tempos, not the intervals: gaps of 0.5 and 0.6 seconds give 120 and
// 100, and so a readout of 110. Before the second tap it shows the transport's own tempo. Tapping
// feeds only this readout; it does not set the tempo.
float tap_readout(const t_transport& t) {
  if (t.tap_count < 2) return t.tempo;
  float sum = 0;
  for (int k = 0; k < t.tap_count - 1; ++k) sum += t.tap_tempos[k];
  const float mean = sum > 0 ? sum / static_cast<float>(t.tap_count - 1) : 0.0f;
  return std::clamp(mean, 0.0f, kHighestTapReadout);
}

int set_transport(ModuleRecord* record, t_parameter_message* message) {
  t_transport& t = transport_of(record);
  float v = 0;
  if (message->kind == kMessagePhysical) v = message->value.as_float;
  else if (!message_number(message, v)) return 0;
  if (!std::isfinite(v)) return 0;
  const int whole = message->kind == kMessageMidiInt ? message->value.as_int : int_toward_zero(v);
  switch (message->parameter_id) {
    case kTransportTempoWholeId:
      // The tempo arrives in two parts, and each message keeps the other part of the present
      // tempo. The whole part counts from 0: at 120.5 a value of 99 gives 99 + 1 + 0.5 = 100.5,
      // and after that a tenths value of 3 gives 100.3.
      set_tempo(t, v + 1 + static_cast<float>(tenths_digit(t.tempo)) / 10);
      break;
    case kTransportTempoTenthsId:
      set_tempo(t, v * 0.1f + static_cast<float>(whole_tempo(t.tempo)));
      break;
    case kTransportSyncId:
    case kTransportSyncRestoringId:
      switch_sync(t, whole > 0, message->parameter_id == kTransportSyncRestoringId);
      break;
    case kTransportPlayId:
      // Play with 0 halts without a reset; only stop also sends the reset pulse.
      t.running = whole > 0;
      report(t, kTransportPlayId);
      break;
    case kTransportStopId:
      t.running = false;
      t.reset_pending = true;
      report(t, kTransportPlayId);
      report(t, kTransportStopId);
      break;
    case kTransportTempoId:
      // This id takes the tempo itself, and only from a physical message; other kinds are ignored.
      if (message->kind == kMessagePhysical) set_tempo(t, v);
      break;
    case kTransportTapId:
      tap(t, whole);
      break;
    default:
      break;
  }
  return 0;
}

int get_transport(ModuleRecord* record, int id, t_parameter_message* message) {
  t_transport& t = transport_of(record);
  switch (id) {
    case kTransportTempoWholeId:
      message_fill_midi_int(record, id, int_toward_zero(static_cast<double>(whole_tempo(t.tempo)) - 1), message);
      return 0;
    case kTransportTempoTenthsId: message_fill_midi_int(record, id, tenths_digit(t.tempo), message); return 0;
    case kTransportSyncId:
    case kTransportSyncRestoringId:
      // A sync that still waits for its host reads as on too, and is saved as on.
      message_fill_midi_int(record, id, t.sync_on || t.sync_wanted, message);
      return 0;
    case kTransportPlayId: message_fill_midi_int(record, id, t.running, message); return 0;
    case kTransportTempoId: message_fill_physical(record, id, t.tempo, message); return 0;
    case kTransportTapReadoutId: message_fill_midi_float(record, id, tap_readout(t), message); return 0;
    default: message_fill_midi_int(record, id, 0, message); return 1;
  }
}

int save_transport(ModuleRecord* record, std::ostream& stream, const char* indentation) {
  const t_transport& t = transport_of(record);
  // This is the tempo in effect, so while sync is on it is the host's; loading it makes it the
  // manual tempo as well.
  state_write_line(stream, indentation, "tempo", number_text(t.tempo), kStateNameWidth);
  state_write_line(stream, indentation, "sync_on_off", t.sync_on || t.sync_wanted ? "1" : "0",
                   kStateNameWidth);
  return 0;
}

// Sets the flags directly and not through switch_sync, so that the tempo just loaded is not
// touched. Without a host source the wish is kept for transport_request; a value that does not
// parse changes nothing.
void load_sync_line(t_transport& t, const std::string& text) {
  double value = 0;
  if (!number_parse_finite(text.c_str(), value)) return;
  const bool on = int_toward_zero(value) > 0;
  if (host_fed(t)) {
    t.sync_on = on;
    t.sync_wanted = false;
    if (on) t.resync = true;
  } else {
    t.sync_on = false;
    t.sync_wanted = on;
  }
}

int load_transport(ModuleRecord* record, std::istream& stream) {
  t_transport& t = transport_of(record);
  const int result = state_read_pairs(stream, [&t](const std::string& name, const std::string& text) {
    float tempo = 0;
    if (name == "tempo" && number_parse_finite(text.c_str(), tempo)) {
      t.tempo = t.manual_tempo = tempo;
      update_half_period(t);
    } else if (name == "sync_on_off") {
      load_sync_line(t, text);
    }
  });
  // Sent after the last line, so that the reports show the final state whatever the order of the
  // lines.
  report_saved(t, {kTransportSyncId, kTransportSyncRestoringId, kTransportTempoWholeId,
                   kTransportTempoTenthsId, kTransportPlayId});
  return result;
}

// The one argument after the code is the sync port, and its type has to match the va_arg exactly,
// as nothing checks it.
int transport_request(ModuleRecord* record, int code, ...) {
  if (code != kCapabilityHostSync) return 0;
  t_transport& t = transport_of(record);
  va_list args;
  va_start(args, code);
  t.sync = va_arg(args, CSyncInputPort*);
  va_end(args);
  // A state may be loaded, or sync switched on, before the port arrives; the waiting wish is met
  // here.
  if (t.sync_wanted && host_fed(t)) {
    t.sync_on = true;
    t.resync = true;
    t.sync_wanted = false;
  }
  return 1;
}

int transport_supports(ModuleRecord*, int code) { return code == kCapabilityHostSync; }

// Only the length of the half period changes; phase and level carry on from where they are.
void set_transport_rate(ModuleRecord* record, int rate) {
  t_transport& t = transport_of(record);
  t.sampling_rate = static_cast<float>(rate);
  update_half_period(t);
}

// The master sync input: the master's three signals where the engine hands it their buffers,
// else the host's transport as a transport following it would give them, so that the clock
// it offers the modules with a sync input runs in any graph.

constexpr int kRelayedSignals = 3;

struct t_transport_slave : ModuleRecord {
  const float* sources[kRelayedSignals];  // the master's clock, run gate and reset; not owned
  CSyncInputPort* host;                   // not owned
  float sampling_rate;
  float phase;
  float clock_level;
  // The host's state in the previous block, so that the reset pulse comes once at a start and not
  // in each block.
  bool host_was_running;
};

t_transport_slave& slave_of(ModuleRecord* record) {
  return *static_cast<t_transport_slave*>(record);
}

// The host's clock, run gate and a reset pulse where it starts; like the transport's, the clock
// runs whether the host plays or not.
void follow_host_clock(t_transport_slave& s, int frames) {
  const SyncInfo& host = s.host->current;
  float* run = module_output_buffer(&s, 2);
  float* reset = module_output_buffer(&s, 3);
  std::fill(run, run + frames, host.running ? 1.0f : 0.0f);
  std::fill(reset, reset + frames, 0.0f);
  if (host.running && !s.host_was_running && frames > 0) reset[0] = 1;
  s.host_was_running = host.running;
  const float tempo = std::isfinite(host.tempo) ? host.tempo : kDefaultTempo;
  // The half period is worked out anew for each block, so a change of tempo or rate needs no
  // update elsewhere.
  run_clock(s.phase, s.clock_level, clock_half_period(s.sampling_rate, tempo),
            module_output_buffer(&s, 1), frames);
}

void process_slave(ModuleRecord* record, int frames) {
  t_transport_slave& s = slave_of(record);
  // The clock source alone decides. Without it, and with a host source there, all three signals
  // are made from the host; in every other case each source is copied, and a missing one gives
  // zeros.
  if (!s.sources[0] && s.host && s.host->hasHostSource()) return follow_host_clock(s, frames);
  for (int k = 0; k < kRelayedSignals; ++k) {
    float* out = module_output_buffer(record, k + 1);
    if (s.sources[k]) std::copy(s.sources[k], s.sources[k] + frames, out);
    else std::fill(out, out + frames, 0.0f);
  }
}

int slave_request(ModuleRecord* record, int code, ...) {
  // These are the codes slave_supports answers for. The virtual sync input brings three buffers in
  // the order clock, run gate, reset, while host sync brings one port.
  if (code != kCapabilityVirtualSyncInput && code != kCapabilityHostSync) return 0;
  t_transport_slave& s = slave_of(record);
  va_list args;
  va_start(args, code);
  if (code == kCapabilityHostSync) s.host = va_arg(args, CSyncInputPort*);
  else
    for (const float*& source : s.sources) source = va_arg(args, const float*);
  va_end(args);
  return 1;
}

int slave_supports(ModuleRecord*, int code) {
  return code == kCapabilityVirtualSyncInput || code == kCapabilityHostSync;
}

void set_slave_rate(ModuleRecord* record, int rate) {
  slave_of(record).sampling_rate = static_cast<float>(rate);
}

// The start/stop send.

struct t_start_stop_send : ModuleRecord {
  float sampling_rate;
  int block_size;
  float* target;  // the master recorder's buffer; not owned
};

t_start_stop_send& send_of(ModuleRecord* record) { return *static_cast<t_start_stop_send*>(record); }

// Copies the gate at input 1 into the target buffer. When either buffer is missing, nothing is
// written.
void process_send(ModuleRecord* record, int frames) {
  float* target = send_of(record).target;
  const float* gate = module_input_buffer(record, 1);
  if (target && gate) std::copy(gate, gate + frames, target);
}

void tick_send(ModuleRecord* record) { process_send(record, 1); }

int get_send(ModuleRecord* record, int id, t_parameter_message* message) {
  message_fill_midi_int(record, id, 0, message);
  return 1;
}

// The send writes no state, so whatever pairs a text holds are read and dropped.
int load_send(ModuleRecord*, std::istream& stream) {
  return state_read_pairs(stream, [](const std::string&, const std::string&) {});
}

int send_request(ModuleRecord* record, int code, ...) {
  if (code != kCapabilityStartStopSend) return 0;
  va_list args;
  va_start(args, code);
  send_of(record).target = va_arg(args, float*);
  va_end(args);
  return 1;
}

int send_supports(ModuleRecord*, int code) { return code == kCapabilityStartStopSend; }

void set_send_rate(ModuleRecord* record, int rate) {
  send_of(record).sampling_rate = static_cast<float>(rate);
}

}  // namespace

// The restart gives elapsed() a starting point before the first tap.
TransportClock::TransportClock() : source_(monotonic_seconds) { restart(); }

// Null brings the monotonic clock back. The restart is needed because a time taken from one source
// cannot be subtracted from a reading of another.
void TransportClock::setSource(Source source, void* context) {
  source_ = source ? source : monotonic_seconds;
  context_ = context;
  restart();
}

void TransportClock::restart() { start_ = source_(context_); }

// The tap limits and the 60 / interval take this as seconds, so a replacement source has to count
// in seconds.
double TransportClock::elapsed() const { return source_(context_) - start_; }

ModuleRecord* create_transport(const char* creation_text) {
  CreationHead head;
  if (!parse_creation_head(creation_text, head)) return nullptr;
  t_transport* t = create_module_record<t_transport>(0, 3);
  if (!t) return nullptr;
  t->sampling_rate = head.rate;
  t->tempo = t->manual_tempo = t->last_host_tempo = kDefaultTempo;
  update_half_period(*t);
  // The first time sync is on, the host's state is taken over even if it equals the defaults.
  t->resync = true;
  // Makes the first press start a series; otherwise one soon after creation would be timed from
  // the creation itself.
  t->tap_series_reset = true;
  t->process = process_transport;
  t->set_parameter = set_transport;
  t->get_parameter = get_transport;
  t->save_state = save_transport;
  t->load_state = load_transport;
  t->special_request = transport_request;
  t->supports_request = transport_supports;
  t->set_sampling_rate = set_transport_rate;
  module_set_names(t, "transport", head.name);
  return t;
}

void transport_set_tap_clock(ModuleRecord* transport, TransportClock::Source source,
                             void* context) {
  // The check comes before the cast, so a record that is not a transport is left alone.
  if (as_transport(transport)) transport_of(transport).tap_clock.setSource(source, context);
}

ModuleRecord* create_transport_slave(const char* creation_text) {
  CreationHead head;
  if (!parse_creation_head(creation_text, head)) return nullptr;
  t_transport_slave* s = create_module_record<t_transport_slave>(0, 3);
  if (!s) return nullptr;
  s->sampling_rate = head.rate;
  s->process = process_slave;
  s->special_request = slave_request;
  s->supports_request = slave_supports;
  s->set_sampling_rate = set_slave_rate;
  module_set_names(s, "transport_slave", head.name);
  return s;
}

ModuleRecord* create_start_stop_send(const char* creation_text) {
  CreationHead head;
  if (!parse_creation_head(creation_text, head)) return nullptr;
  t_start_stop_send* s = create_module_record<t_start_stop_send>(3, 0);
  if (!s) return nullptr;
  s->sampling_rate = head.rate;
  s->block_size = head.blockSize;
  s->tick = tick_send;
  s->process = process_send;
  s->set_parameter = accept_every_message;
  s->get_parameter = get_send;
  s->save_state = write_nothing;
  s->load_state = load_send;
  s->special_request = send_request;
  s->supports_request = send_supports;
  s->set_sampling_rate = set_send_rate;
  module_set_names(s, "start_stop_send", head.name);
  return s;
}
