// The sequencer keys' state texts: the named text they save and read, the positional text of
// older stores they also read, and the two extra-state blocks (the current pattern's line and the
// current song).
#include <cctype>
#include <climits>
#include <istream>
#include <ostream>
#include <string>

#include "modular/state_text.h"
#include "modules/sequencers/sequencers.h"
#include "modules/sequencers/step_engine.h"
#include "platform/numbers.h"

namespace {

constexpr size_t kNameWidth = 18;
constexpr int kExtraPattern = 10000;
constexpr int kExtraSong = 10001;

void write_value(std::ostream& stream, const char* indentation, const char* name,
                 const std::string& value) {
  state_write_field(stream, indentation, name, value, kNameWidth);
}
void write_int(std::ostream& stream, const char* indentation, const char* name, int value) {
  write_value(stream, indentation, name, std::to_string(value));
}
void write_float(std::ostream& stream, const char* indentation, const char* name, float value) {
  write_value(stream, indentation, name, number_text(value));
}

// Index values outside their range are dropped: the text never points outside the bank.
void store_if(int& target, int value, int lowest, int highest) {
  if (value >= lowest && value <= highest) target = value;
}

// A named line that holds one integer: the member it sets, the values it accepts and whether only
// song keys read it.
struct IntLine {
  const char* name;
  int t_sequencer::*field;
  int lowest, highest;
  bool songs_only;
};

// INT_MIN to INT_MAX lets every value through. The pattern and song lines are bounded because
// their values are used as indices into the banks; the current pattern may be the spare one, the
// edited pattern only a saved one.
constexpr IntLine kIntLines[] = {
    {"current_state", &t_sequencer::current_state, INT_MIN, INT_MAX, false},
    {"clock_source", &t_sequencer::clock_source, INT_MIN, INT_MAX, false},
    {"current_pattern", &t_sequencer::current_pattern, 0, kSeqSparePattern, false},
    {"get_pattern", &t_sequencer::edited_pattern, 0, kSeqSavedPatterns - 1, false},
    {"once", &t_sequencer::once, INT_MIN, INT_MAX, false},
    {"current_song", &t_sequencer::current_song, 0, kSeqSongs - 1, true},
    {"mode", &t_sequencer::mode, INT_MIN, INT_MAX, true},
};

// Both fields are set, so that a loaded mode is in effect and no earlier request is left to
// replace it.
void set_play_mode(t_sequencer& s, int mode) { s.play_mode = s.requested_mode = mode; }

// The count comes from the text. Lines beyond the saved patterns are still parsed, into a scratch
// pattern, so that the stream ends up at the next name. Patterns the text does not reach keep
// their contents.
void read_pattern_lines(t_sequencer& s, std::istream& stream, int count) {
  t_seq_pattern dropped{};
  for (int p = 0; p < count; ++p)
    if (!seq_read_pattern_line(stream, p < kSeqSavedPatterns ? s.patterns[p] : dropped, s.kind->steps))
      return;
}

// Unlike the patterns, all songs are cleared first, so those the text does not give end up empty.
// Beyond the bank the reader gets null in place of a song, which keeps the index inside the array.
void read_songs(t_sequencer& s, std::istream& stream, int count) {
  for (t_seq_song& song : s.songs) seq_song_clear(song);
  for (int n = 0; n < count; ++n)
    if (!seq_read_song(stream, n < kSeqSongs ? &s.songs[n] : nullptr)) return;
}

// One named line; false when the text ended inside it.
bool read_named_line(t_sequencer& s, std::istream& stream, const std::string& name) {
  std::string value;
  // A name without a value is accepted only when the closing brace comes next.
  if (!seq_next_word(stream, value)) return stream.peek() == '}';
  if (name == "patterns") {
    // Here the value is a count and the entries follow it in the stream, so they have to be read
    // before the next name is.
    read_pattern_lines(s, stream, seq_word_int(value));
    return true;
  }
  if (name == "songs" && s.kind->songs) {
    read_songs(s, stream, seq_word_int(value));
    return true;
  }
  // The tempo parts are only stored here; seq_load_state works out what depends on them once the
  // whole text is read.
  if (name == "tempo_coarse") seq_word_float(value, s.tempo_coarse);
  else if (name == "tempo_fine") seq_word_float(value, s.tempo_fine);
  else if (name == "swing") seq_word_float(value, s.swing);
  else if (name == "play_mode") set_play_mode(s, seq_word_int(value));
  else if (name == "pitch_display" && s.kind->steps == kSeqMulti) s.pitch_display = seq_word_int(value) & 1;
  // A name that matches nothing is passed over together with its one value, and the load goes on.
  for (const IntLine& line : kIntLines)
    if (name == line.name && (!line.songs_only || s.kind->songs))
      store_if(s.*line.field, seq_word_int(value), line.lowest, line.highest);
  return true;
}

// An empty name means that the text ran out before the block's end. What was read up to then stays
// in the record, although the result is -1.
int load_named(t_sequencer& s, std::istream& stream) {
  while (!state_block_end(stream)) {
    const std::string name = state_read_word(stream);
    if (name.empty() || !read_named_line(s, stream, name)) return -1;
  }
  return 0;
}

// The positional text: one reader of value words that stops at the block's end.
struct PositionalReader {
  std::istream& stream;
  // Once a word is missing this stays false, and each later read leaves its target as it was. That
  // lets the callers read a whole row of values without a check after each.
  bool ok = true;

  bool word(std::string& text) { return ok = ok && seq_next_word(stream, text); }
  void integer(int& target, int lowest = INT_MIN, int highest = INT_MAX) {
    std::string text;
    if (word(text)) store_if(target, seq_word_int(text), lowest, highest);
  }
  void real(float& target) {
    std::string text;
    if (word(text)) seq_word_float(text, target);
  }
};

// The order of these reads is the order of the words in the text; moving one shifts the meaning of
// all that follow.
void read_positional_step(PositionalReader& in, t_seq_step& step, SeqStepKind kind) {
  switch (kind) {
    case kSeqControlVoltage: in.integer(step.level); break;
    case kSeqSingleGate: in.integer(step.gate); break;
    case kSeqDualGate:
      in.integer(step.gate);
      in.integer(step.gate2);
      in.real(step.value);
      in.real(step.value2);
      break;
    case kSeqMulti:
      in.integer(step.gate);
      in.integer(step.note);
      in.integer(step.fine);
      in.real(step.delay);
      in.integer(step.slide);
      in.real(step.velocity);
      break;
  }
}

void read_positional_header(t_sequencer& s, PositionalReader& in) {
  in.integer(s.current_state);
  in.integer(s.clock_source);
  in.real(s.tempo_coarse);
  in.real(s.tempo_fine);
  seq_update_tempo(s);
  in.real(s.swing);
  // The mode goes through a local, so that a text ending here leaves both play mode fields
  // untouched; when the word is there, set_play_mode sets the two together.
  int mode = s.play_mode;
  in.integer(mode);
  if (in.ok) set_play_mode(s, mode);
  in.integer(s.current_pattern, 0, kSeqSparePattern);
  in.integer(s.edited_pattern, 0, kSeqSavedPatterns - 1);
  if (s.kind->steps == kSeqMulti) {
    // The multi kind's header has one more word at this place. It is read and dropped, so that the
    // values after it keep their positions.
    std::string ignored;
    in.integer(s.pitch_display);
    in.word(ignored);
  }
  if (s.kind->songs) in.integer(s.current_song, 0, kSeqSongs - 1);
  in.integer(s.once);
}

// One pass is the header, then the saved patterns with four or five values ahead of their steps,
// then the songs for song keys. It has no count or names to go by, so the kind alone decides how
// many words belong to it.
void read_positional_pass(t_sequencer& s, PositionalReader& in) {
  read_positional_header(s, in);
  const bool smooth = s.kind->steps == kSeqControlVoltage;
  for (int p = 0; p < kSeqSavedPatterns && in.ok; ++p) {
    t_seq_pattern& pattern = s.patterns[p];
    in.integer(pattern.last_step_set, 0, 15);
    in.integer(pattern.last_step, 0, 15);
    in.integer(pattern.loop_button);
    in.integer(pattern.random_last_step, 0, 15);
    if (smooth) in.integer(pattern.smooth);
    for (t_seq_step& step : pattern.steps) read_positional_step(in, step, s.kind->steps);
  }
  if (!s.kind->songs) return;
  // Songs are read from the stream directly and not through word(), so their result is put into ok
  // to end the pass in the same way.
  for (int n = 0; n < kSeqSongs && in.ok; ++n) in.ok = seq_read_song(in.stream, &s.songs[n]);
}

// The text may hold several passes in a row; each overwrites the one before, so the last value
// read stands. The loop ends at the closing brace or when a pass falls short. The result depends
// only on whether the block's end is then found, not on whether the last pass was complete.
int load_positional(t_sequencer& s, std::istream& stream) {
  PositionalReader in{stream};
  do {
    in.ok = true;
    read_positional_pass(s, in);
  } while (in.ok && (stream >> std::ws).peek() != '}');
  return state_block_end(stream) ? 0 : -1;
}

// The kind's listed ids go out first, then the pattern, then the song, and only for a record that
// has an observer and its saved member set.
void report_after_load(t_sequencer& s) {
  if (!s.saved || !s.observer) return;
  for (int k = 0; k < s.kind->load_report_count; ++k) seq_show(s, s.kind->load_report[k]);
  s.kind->report_pattern(s);
  if (s.kind->songs) song_report(s);
}

}  // namespace

// Writes the named form only. The counts ahead of the patterns and songs are what the reader goes
// by, so each must match the number of lines written after it.
int seq_save_state(ModuleRecord* record, std::ostream& stream, const char* indentation) {
  t_sequencer& s = seq_of(record);
  if (s.kind->steps == kSeqMulti) write_int(stream, indentation, "pitch_display", s.pitch_display & 1);
  write_int(stream, indentation, "current_state", s.current_state);
  write_int(stream, indentation, "clock_source", s.clock_source);
  write_float(stream, indentation, "tempo_coarse", s.tempo_coarse);
  write_float(stream, indentation, "tempo_fine", s.tempo_fine);
  write_float(stream, indentation, "swing", s.swing);
  // This is the mode in effect; one that is requested but not yet taken up is not saved.
  write_int(stream, indentation, "play_mode", s.play_mode);
  write_int(stream, indentation, "current_pattern", s.current_pattern);
  write_int(stream, indentation, "get_pattern", s.edited_pattern);
  write_int(stream, indentation, "once", s.once);
  write_int(stream, indentation, "patterns", kSeqSavedPatterns);
  for (int p = 0; p < kSeqSavedPatterns; ++p)
    seq_write_pattern_line(stream, s.patterns[p], s.kind->steps);
  if (!s.kind->songs) return 0;
  write_int(stream, indentation, "current_song", s.current_song);
  write_int(stream, indentation, "mode", s.mode);
  write_int(stream, indentation, "songs", kSeqSongs);
  for (const t_seq_song& song : s.songs) seq_write_song_line(stream, song);
  return 0;
}

int seq_load_state(ModuleRecord* record, std::istream& stream) {
  t_sequencer& s = seq_of(record);
  stream >> std::ws;
  // The positional text opens with the number of the current state, the named text with a name, so
  // the first character tells them apart.
  const bool positional = std::isdigit(stream.peek()) != 0;
  const int result = positional ? load_positional(s, stream) : load_named(s, stream);
  // Runs after a failed load too, since the tempo parts may have changed before the text broke
  // off.
  seq_update_tempo(s);
  report_after_load(s);
  return result;
}

int seq_save_extra_state(ModuleRecord* record, std::ostream& stream, const char* indentation,
                         int mode) {
  t_sequencer& s = seq_of(record);
  if (mode == kExtraPattern) seq_write_pattern_line(stream, current_pattern(s), s.kind->steps);
  else if (mode == kExtraSong && s.kind->songs) seq_write_song_extra(stream, current_song(s), indentation);
  else return 1;
  return 0;
}

int seq_load_extra_state(ModuleRecord* record, std::istream& stream, int mode, std::streampos) {
  t_sequencer& s = seq_of(record);
  if (mode == kExtraPattern) {
    // The line replaces the current pattern, which need not be the edited one.
    seq_read_pattern_line(stream, current_pattern(s), s.kind->steps);
    s.kind->report_pattern(s);
    return 0;
  }
  if (mode != kExtraSong || !s.kind->songs) return 1;
  t_seq_song& song = current_song(s);
  // Cleared once, ahead of the loop, because the loop hands this same song to the reader until the
  // reader returns false.
  seq_song_clear(song);
  while (seq_read_song(stream, &song)) {
  }
  s.kind->report_song_extra(s);
  return 0;
}
