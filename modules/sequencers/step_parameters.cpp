// The parameters every sequencer key shares (transport, tempo, swing, play mode, redraw, clock
// source, once and the pattern choice) and the record's set and get, which hand the ids they do
// not know to the song and then to the key's kind.
#include <cmath>

#include "modular/message_queue.h"
#include "modules/sequencers/sequencers.h"
#include "modules/sequencers/step_engine.h"
#include "platform/numbers.h"

namespace {

// The choice is queued in both modes. Stopped in pattern mode, it also becomes the current and the
// edited pattern at once; running in pattern mode, nothing but the queue changes here. In song
// mode only the edited pattern follows, and the current one is left alone. An index outside the
// saved patterns changes nothing.
void select_pattern(t_sequencer& s, int a) {
  if (a < 0 || a >= kSeqSavedPatterns) return;
  s.queued_pattern = a;
  const bool pattern_mode = !s.kind->songs || s.mode == 0;
  if (pattern_mode && is_stopped(s)) {
    s.current_pattern = s.edited_pattern = a;
    s.kind->report_pattern(s);
  } else if (!pattern_mode && s.mode == 1) {
    s.edited_pattern = a;
    s.kind->report_pattern(s);
  }
}

int set_common(t_sequencer& s, int id, float v, int a) {
  switch (id) {
    case kSeqPlayId:
      // Play only files a request: current_state stays as it is here, and get_common goes on
      // answering it.
      s.requested_state = a != 0;
      s.change_pending = 1;
      return 0;
    case kSeqStopId:
      // Only the value 1 stops, so a button's release with 0 does nothing.
      if (v == 1) {
        seq_light(s, kSeqPlayId, 0);
        s.reset_request = 1;
        s.requested_state = 0;
        s.change_pending = 1;
      }
      return 0;
    case kSeqTempoCoarseId:
      // The message counts from 0: 119 sets a coarse tempo of 120, and get_common takes the 1 off
      // again.
      s.tempo_coarse = v + 1;
      seq_update_tempo(s);
      return 0;
    case kSeqTempoFineId:
      s.tempo_fine = v;
      seq_update_tempo(s);
      return 0;
    case kSeqSwingId:
      // The factor is 1/254, so 127 gives a swing of 0.5; get_common multiplies by 254 to answer
      // in the message's scale.
      s.swing = v * 0.003937008f;
      return 0;
    case kSeqPlayModeId:
      s.requested_mode = a;
      // While running, only the requested mode changes, so a read still answers the mode in
      // effect.
      if (is_stopped(s)) s.play_mode = a;
      return 0;
    case kSeqRedrawId:
      if (v != 0) s.redraw_random = 1;
      return 0;
    case kSeqClockSourceId:
      s.clock_source = a;
      return 0;
    case kSeqOnceId:
      s.once = v > 0;
      return 0;
    case kSeqPatternId:
      select_pattern(s, a);
      return 0;
    default:
      return -1;
  }
}

int get_common(t_sequencer& s, int id, int& value) {
  switch (id) {
    case kSeqPlayId:
    case kSeqStopId: value = s.current_state; return 0;
    case kSeqTempoCoarseId: value = int_toward_zero(static_cast<double>(int_toward_zero(s.tempo_coarse)) - 1); return 0;
    case kSeqTempoFineId: value = int_toward_zero(s.tempo_fine); return 0;
    case kSeqSwingId: value = int_toward_zero(static_cast<double>(254 * s.swing)); return 0;
    case kSeqPlayModeId: value = s.play_mode; return 0;
    case kSeqClockSourceId: value = s.clock_source; return 0;
    case kSeqOnceId: value = s.once; return 0;
    case kSeqPatternId: value = s.current_pattern; return 0;
    default: return -1;
  }
}

}  // namespace

int seq_set_parameter(ModuleRecord* record, t_parameter_message* message) {
  t_sequencer& s = seq_of(record);
  float v = 0;
  if (!message_number(message, v)) {
    if (!s.kind->other_kinds_as_zero) return 0;
    v = 0;
  } else if (!std::isfinite(v)) {
    return 0;
  }
  // A MIDI integer is taken as it is, since a float holds whole numbers exactly only up to 2^24.
  const int a = message->kind == kMessageMidiInt ? message->value.as_int : int_toward_zero(v);
  const int id = message->parameter_id;
  // The first handler that knows the id ends the search, so a shared id is never seen by the song
  // or the kind.
  int result = set_common(s, id, v, a);
  if (result < 0 && s.kind->songs) result = song_set(s, id, v, a);
  if (result < 0) result = s.kind->set(s, id, v, a);
  return result < 0 ? 1 : 0;
}

int seq_get_parameter(ModuleRecord* record, int id, t_parameter_message* message) {
  t_sequencer& s = seq_of(record);
  int value = 0;
  int known = get_common(s, id, value);
  if (known < 0 && s.kind->songs) known = song_get(s, id, value);
  if (known < 0) known = s.kind->get(s, id, value);
  // An unknown id still gets a filled message, with the value 0, besides the return of 1.
  message_fill_midi_int(record, id, known < 0 ? 0 : value, message);
  return known < 0 ? 1 : 0;
}
