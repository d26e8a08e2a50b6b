// Song mode of the song keys: the song that picks the pattern at each pattern start (entries,
// repeats, sections, entry play modes), its reset, its report and the song editor's parameters.
#include <algorithm>
#include <climits>

#include "modules/sequencers/sequencers.h"
#include "modules/sequencers/step_engine.h"

namespace {

// The scroll is clamped to 0..990 and rows run 0..8, so scroll + row is at most 998 and can index
// the 1000 entries directly. Raising this count or kSeqLastScroll must keep that sum below
// kSeqSongEntries.
constexpr int kRows = 9;
constexpr int kDisplays = 6;  // song position and counters, ids 1000..1005
// The editor's columns, the row number's first, every this many ids.
constexpr int kEditorColumnStep = 0x10;

// Leaves or repeats the entry at the song's position.
void leave_or_repeat(t_seq_song& song) {
  // Passes count from 1: with 3 repeats the entry stays at passes 1 and 2 and is left after pass
  // 3.
  if (song.entry_pass < song.entry_repeats) {
    ++song.entry_pass;
    return;
  }
  song.entry_pass = 1;
  // Reached only once the entry's own repeats are done. With a section over entries 4 to 6 and 2
  // passes, the first end jumps back to 4, the second goes on to 7.
  if (seq_song_entry(song, song.position).mark == kSeqMarkEnd) {
    if (song.section_pass < song.section_passes) {
      ++song.section_pass;
      song.position = song.section_start;
      return;
    }
    // Both return to 1 so that a later end mark without a start mark of its own falls through
    // instead of jumping back to the old section.
    song.section_pass = 1;
    song.section_passes = 1;
  }
  // May reach kSeqSongEntries; seq_song_entry then gives an empty entry, and song_pattern_start
  // treats that as the song's end.
  ++song.position;
}

void take_entry_mode(t_sequencer& s, int entry_mode) {
  if (entry_mode < 1 || entry_mode > 4) return;
  // Setting the requested mode too keeps this mode when song mode is switched off, since an
  // ordinary pattern start copies the requested mode into the play mode.
  s.play_mode = s.requested_mode = entry_mode - 1;
  seq_first_step(s, current_pattern(s));
  seq_light(s, kSeqPlayModeId, s.play_mode);
}

void take_entry_pattern(t_sequencer& s, int pattern) {
  // The edited pattern stays as it is, so the pattern editor never moves to the spare pattern.
  if (pattern == 0) {
    s.current_pattern = kSeqSparePattern;
    return;
  }
  s.current_pattern = s.edited_pattern = seq_entry_pattern_index(pattern);
  seq_light(s, kSeqPatternId, s.current_pattern);
  s.kind->report_pattern(s);
}

// The counters run from 1 but are shown from 0, so the first pass reads 0.
int displays(const t_seq_song& song, int k) {
  switch (k) {
    case 0: return song.position;
    case 1: return seq_song_entry(song, song.position).pattern;
    case 2: return song.entry_pass - 1;
    case 3: return song.entry_repeats - 1;
    case 4: return song.section_pass - 1;
    default: return song.section_passes - 1;
  }
}

void raise_last_entry(t_seq_song& song, int index) {
  if (song.last_entry < index) song.last_entry = index;
}

void scroll_to(t_sequencer& s, int scroll) {
  current_song(s).scroll = std::clamp(scroll, 0, kSeqLastScroll);
  song_report(s);
}

void step_scroll(t_sequencer& s, int by) {
  t_seq_song& song = current_song(s);
  song.scroll = std::clamp(song.scroll + by, 0, kSeqLastScroll);
  // A button moved the scroll, so its own parameter must be told the new value; song_report does
  // not cover that id.
  seq_light(s, kSeqScrollId, song.scroll);
  song_report(s);
}

void insert_entry(t_seq_song& song) {
  t_seq_song_entry* at = song.entries + song.scroll;
  // The ranges overlap, so the copy must run from the end. At scroll 4, entries 4..998 move to
  // 5..999 and the old entry 999 is lost.
  std::copy_backward(at, song.entries + kSeqSongEntries - 1, song.entries + kSeqSongEntries);
  *at = t_seq_song_entry{};
  song.last_entry = std::min(song.last_entry + 1, kSeqSongEntries - 1);
}

void delete_entry(t_seq_song& song) {
  t_seq_song_entry* at = song.entries + song.scroll;
  std::copy(at + 1, song.entries + kSeqSongEntries, at);
  song.entries[kSeqSongEntries - 1] = t_seq_song_entry{};
}

void set_mark(t_sequencer& s, t_seq_song_entry& entry, int index, int row, int mark) {
  entry.mark = mark;
  const bool start = mark == kSeqMarkStart;
  // Any mark change discards the previous pass count: a start mark begins with 1, the others hold
  // 0.
  entry.passes = start ? 1 : 0;
  seq_light(s, kSeqEntryPassesId + row, start ? 1 : 0);
  if (start) raise_last_entry(current_song(s), index);
}

void set_passes(t_sequencer& s, t_seq_song_entry& entry, int row, float v, int a) {
  // Only a start mark carries passes; on other entries the input is dropped and the display put
  // back to 0.
  if (entry.mark != kSeqMarkStart) {
    seq_light(s, kSeqEntryPassesId + row, 0);
  } else if (v < 1) {
    entry.passes = 1;
    seq_light(s, kSeqEntryPassesId + row, 1);
  } else {
    entry.passes = a;
  }
}

// The editor's columns, on the entry of a row.
int set_entry(t_sequencer& s, int column, int row, float v, int a) {
  t_seq_song& song = current_song(s);
  const int index = song.scroll + row;
  t_seq_song_entry& entry = song.entries[index];
  switch (column) {
    case kSeqEntryPatternId:
      // Field 32 is pattern index 31, the last one a user can pick. Other values are ignored yet
      // answered as handled.
      if (a < 0 || a > kSeqSavedPatterns) return 0;
      entry.pattern = a;
      break;
    case kSeqEntryMarkId:
      set_mark(s, entry, index, row, a);
      return 0;
    case kSeqEntryPassesId:
      set_passes(s, entry, row, v, a);
      return 0;
    case kSeqEntryRepeatsId:
      // The editor counts extra passes, so 0 is stored as 1; the largest int is kept as it is to
      // avoid overflow.
      entry.repeats = a < INT_MAX ? a + 1 : a;
      break;
    case kSeqEntryModeId:
      entry.entry_mode = a;
      break;
    default:
      return -1;
  }
  raise_last_entry(song, index);
  return 0;
}

int get_entry(const t_seq_song& song, int column, int row, int& value) {
  const t_seq_song_entry& entry = song.entries[song.scroll + row];
  switch (column) {
    case kSeqRowId: value = song.scroll + row; return 0;
    case kSeqEntryPatternId: value = entry.pattern; return 0;
    case kSeqEntryMarkId: value = entry.mark; return 0;
    case kSeqEntryPassesId: value = entry.passes; return 0;
    case kSeqEntryRepeatsId: value = entry.repeats - 1; return 0;
    case kSeqEntryModeId: value = entry.entry_mode; return 0;
    default: return -1;
  }
}

// Splits an id into column and row: 0x152 is column 0x150, row 2. Rows 9..15 are refused. The gaps
// 0x170 and 0x190 pass here and get -1 from set_entry and get_entry.
bool editor_id(int id, int& column, int& row) {
  column = id & ~(kEditorColumnStep - 1);
  row = id & (kEditorColumnStep - 1);
  return id >= kSeqRowId && id < kSeqEntryModeId + kRows && row < kRows;
}

}  // namespace

void song_pattern_start(t_sequencer& s) {
  s.pattern_started = 1;
  t_seq_song& song = current_song(s);
  // Moves on from the entry just played before the next one is read, so everything below works on
  // the new position.
  leave_or_repeat(song);
  if (seq_song_entry(song, song.position).pattern == 0 || song.position >= kSeqSongEntries) {
    // This only posts requests, which later frames carry out. Until then the empty entry is taken
    // below and selects the spare pattern.
    if (s.once == 1) seq_stop_and_reset(s);
    else song.position = song.start_entry;
  }
  // Looked up afresh because the position may just have returned to the start entry.
  const t_seq_song_entry& entry = seq_song_entry(song, song.position);
  song.entry_repeats = entry.repeats;
  if (entry.mark == kSeqMarkStart) {
    song.section_start = song.position;
    song.section_passes = entry.passes;
  }
  take_entry_mode(s, entry.entry_mode);
  take_entry_pattern(s, entry.pattern);
  song_report(s);
}

void song_report(t_sequencer& s) {
  if (!s.observer) return;
  for (int k = 0; k < kDisplays; ++k) seq_show(s, kSeqPositionId + k);
  for (int column = kSeqRowId; column <= kSeqEntryModeId; column += kEditorColumnStep)
    for (int row = 0; row < kRows; ++row) seq_show(s, column + row);
}

void song_reset(t_sequencer& s) {
  seq_song_rewind(current_song(s));
  song_report(s);
}

int song_set(t_sequencer& s, int id, float v, int a) {
  t_seq_song& song = current_song(s);
  int column = 0, row = 0;
  // Row numbers follow from the scroll, so writing one is accepted without effect.
  if (editor_id(id, column, row)) return column == kSeqRowId ? 0 : set_entry(s, column, row, v, a);
  switch (id) {
    case kSeqSongModeId: s.mode = a; return 0;
    case kSeqSongStartId:
      if (v > 0) {
        // The top visible row becomes the start entry, and the play position moves there at once.
        song.start_entry = song.position = song.scroll;
        song_report(s);
      }
      return 0;
    case kSeqScrollUpId:
      if (v == 1) step_scroll(s, -1);
      return 0;
    case kSeqScrollDownId:
      if (v == 1) step_scroll(s, 1);
      return 0;
    case kSeqInsertId:
    case kSeqDeleteId:
      if (v != 1) return 0;
      if (id == kSeqInsertId) insert_entry(song);
      else delete_entry(song);
      song_report(s);
      return 0;
    case kSeqScrollId: scroll_to(s, a); return 0;
    case kSeqSongId:
      // Each song holds its own play counters, so the song is switched only while stopped; a
      // refused change still answers 0.
      if (is_stopped(s) && a >= 0 && a < kSeqSongs) {
        s.current_song = a;
        song_report(s);
      }
      return 0;
    default:
      // The six displays are read-only: setting them is accepted and ignored, while unknown ids
      // answer -1.
      return id >= kSeqPositionId && id < kSeqPositionId + kDisplays ? 0 : -1;
  }
}

int song_get(t_sequencer& s, int id, int& value) {
  const t_seq_song& song = current_song(s);
  int column = 0, row = 0;
  if (editor_id(id, column, row)) return get_entry(song, column, row, value);
  if (id >= kSeqPositionId && id < kSeqPositionId + kDisplays) {
    value = displays(song, id - kSeqPositionId);
    return 0;
  }
  switch (id) {
    case kSeqSongModeId: value = s.mode; return 0;
    case kSeqSongId: value = s.current_song; return 0;
    default: return -1;
  }
}
