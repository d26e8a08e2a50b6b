// The step sequencers' common model: the pattern bank of 33 patterns of 16 steps, the songs of
// 1000 entries, and their text forms (the pattern line of each step kind, the song line, the song
// extra state) that the state text and the extra-state blocks carry.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

constexpr int kSeqSteps = 16;
constexpr int kSeqPatterns = 33;       // 32 the user sees and the spare one
constexpr int kSeqSavedPatterns = 32;
constexpr int kSeqSparePattern = 32;   // played for a song entry without pattern
constexpr int kSeqSongs = 8;
constexpr int kSeqSongEntries = 1000;
constexpr int kSeqLastScroll = 990;    // the song editor shows nine rows from here
constexpr int kSeqLoopButtonNone = 0x7f;

// What a step holds and how its pattern line packs it.
enum SeqStepKind { kSeqControlVoltage, kSeqSingleGate, kSeqDualGate, kSeqMulti };

// One step of any kind; each kind reads the fields its own step has.
struct t_seq_step {
  int32_t level;      // control voltage 0..127 (64: output 0)
  int32_t gate;       // single gate; first gate; multi gate flag (plays when 1)
  int32_t gate2;      // second gate of the dual-gate kind
  float value;        // first gate's start within the step, 0..1
  float value2;       // second gate's start
  int32_t note;       // multi: note number 0..127
  int32_t fine;       // multi: fine tune 0..127, 63 no detune
  float velocity;     // multi: 0..1
  float delay;        // multi: note start within the step, 0..1
  int32_t slide;      // multi: slide flag
};

struct t_seq_pattern {
  t_seq_step steps[kSeqSteps];
  int32_t last_step;         // loop end in effect
  int32_t last_step_set;     // loop end chosen; takes effect at the pattern's end
  int32_t loop_button;       // parameter id of the lit loop-end button
  int32_t random_last_step;  // the loop end the random step table was drawn for
  int32_t smooth;            // glide flag of the control-voltage kinds
};

struct t_seq_song_entry {
  int32_t pattern;     // 0 none, n + 1 pattern n
  int32_t mark;        // 0 none, 1 section start, 2 section end
  int32_t passes;      // passes of the section a start mark opens
  int32_t repeats;     // passes of the entry (editor value + 1)
  int32_t entry_mode;  // 0 and 5 keep the play mode, 1..4 select FWD..RDM1
};

enum SeqMark { kSeqMarkNone = 0, kSeqMarkStart = 1, kSeqMarkEnd = 2 };

struct t_seq_song {
  t_seq_song_entry entries[kSeqSongEntries];
  int32_t position;
  int32_t scroll;
  int32_t section_start;
  int32_t section_passes;
  int32_t section_pass;
  int32_t entry_repeats;
  int32_t entry_pass;
  int32_t last_entry;   // entries 0..last_entry are saved; -1 none
  int32_t start_entry;
};

// Every header at its default; the steps are the factory's.
void seq_pattern_reset_header(t_seq_pattern& pattern);
void seq_song_clear(t_seq_song& song);
// Resets the play counters to the song's start (what a sequencer reset does to its song).
void seq_song_rewind(t_seq_song& song);
// The entry at an index, or an empty one beyond the song.
const t_seq_song_entry& seq_song_entry(const t_seq_song& song, int index);

// Pattern index of a song entry's pattern field; the spare pattern for none or a bad value.
int seq_entry_pattern_index(int field);

// The pattern line: "p ", the loop button, the header and the step words in hexadecimal.
void seq_write_pattern_line(std::ostream& stream, const t_seq_pattern& pattern, SeqStepKind kind);
// Reads one line into the pattern. A line that is not a pattern line, or is cut short, leaves
// the pattern as it was (and is consumed); a "}" or the end of the text is left unread and
// answers false.
bool seq_read_pattern_line(std::istream& stream, t_seq_pattern& pattern, SeqStepKind kind);

// The next value word of a block, or false (nothing consumed) at its "}" or the end of the text:
// no value reader ever eats the brace that closes the block.
bool seq_next_word(std::istream& stream, std::string& word);
// A word as atoi and atof read it; a float that is not finite leaves the value as it was.
int seq_word_int(const std::string& word);
void seq_word_float(const std::string& word, float& value);

// The song line: scroll, last entry, start entry and the saved entries, decimal.
void seq_write_song_line(std::ostream& stream, const t_seq_song& song);
// Reads one song's values (into song, or dropped when it is null); false at the block's end.
bool seq_read_song(std::istream& stream, t_seq_song* song);
// The song extra state: every value preceded by the indentation, one line per entry.
void seq_write_song_extra(std::ostream& stream, const t_seq_song& song, const char* indentation);
