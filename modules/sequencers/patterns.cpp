// The pattern and song model of the step sequencers and their text forms.
#include "modules/sequencers/patterns.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <istream>
#include <ostream>
#include <vector>

#include "modular/state_text.h"
#include "platform/numbers.h"

namespace {

// The first bit above the header's three four-bit step numbers, which fill bits 0 to 11.
constexpr uint32_t kSmoothBit = 0x1000;
// Words of the longest pattern line: loop button, header, 16 step words and a gate word.
constexpr int kMostLineWords = 2 + kSeqSteps + 1;

// The product in float, as the parameters read values back: 99 / 127 packs as 99 again.
uint32_t byte_of(float value, float scale) {
  return static_cast<uint32_t>(int_toward_zero(static_cast<double>(value * scale)));
}

// Clamps rather than masks, so an out-of-range 20 is saved as 15 and not as 4.
int low4(int32_t value) { return std::clamp(value, 0, 15); }

// Two flags per step, step 0 in the top pair.
uint32_t pair_word(const t_seq_pattern& p, int32_t t_seq_step::*high, int32_t t_seq_step::*low) {
  // Each step shifts the earlier ones up by two bits; after sixteen steps the word is exactly
  // full, with step 0 in bits 31 and 30.
  uint32_t word = 0;
  for (const t_seq_step& step : p.steps)
    word = word * 4 + 2 * (step.*high != 0) + (step.*low != 0);
  return word;
}

void unpack_pairs(uint32_t word, t_seq_pattern& p, int32_t t_seq_step::*high,
                  int32_t t_seq_step::*low) {
  // Step 0 is shifted down by 30 and step 15 by 0; the masks drop the pairs of earlier steps.
  // Flags come back as 0 or 1, whatever nonzero value was packed.
  for (int k = 0; k < kSeqSteps; ++k) {
    const uint32_t pair = word >> (2 * (kSeqSteps - 1 - k));
    p.steps[k].*high = (pair >> 1) & 1;
    p.steps[k].*low = pair & 1;
  }
}

// The step words of each kind, packed and unpacked in one layout.
struct StepCodec {
  // Counts the step words alone; the loop button and the header come before them on the line.
  int words;
  void (*pack)(const t_seq_pattern&, uint32_t*);
  void (*unpack)(const uint32_t*, t_seq_pattern&);
};

// Four steps share a word, the earliest in the top byte: four middle levels of 64 give 40404040.
// Only the low eight bits of a level are kept.
void pack_levels(const t_seq_pattern& p, uint32_t* w) {
  for (int k = 0; k < 4; ++k) {
    w[k] = 0;
    for (int j = 0; j < 4; ++j)
      w[k] += (static_cast<uint32_t>(p.steps[4 * k + j].level) & 0xff) << (24 - 8 * j);
  }
}
void unpack_levels(const uint32_t* w, t_seq_pattern& p) {
  for (int k = 0; k < 4; ++k)
    for (int j = 0; j < 4; ++j) p.steps[4 * k + j].level = (w[k] >> (24 - 8 * j)) & 0xff;
}

// One word holds all gates in its low sixteen bits, step 0 in bit 15. Gates on steps 0 and 4 give
// 8800.
void pack_gates(const t_seq_pattern& p, uint32_t* w) {
  w[0] = 0;
  for (int k = 0; k < kSeqSteps; ++k) w[0] += (p.steps[k].gate != 0 ? 1u : 0u) << (15 - k);
}
void unpack_gates(const uint32_t* w, t_seq_pattern& p) {
  for (int k = 0; k < kSeqSteps; ++k) p.steps[k].gate = (w[0] >> (15 - k)) & 1;
}

// Two steps share a word, each with its two start values in 128ths of a step, so 0.5 becomes hex
// 40. The ninth word holds both gate flags of all steps.
void pack_dual(const t_seq_pattern& p, uint32_t* w) {
  for (int k = 0; k < 8; ++k) {
    const t_seq_step& a = p.steps[2 * k];
    const t_seq_step& b = p.steps[2 * k + 1];
    w[k] = (byte_of(a.value, 128) << 24) + (byte_of(a.value2, 128) << 16) +
           (byte_of(b.value, 128) << 8) + byte_of(b.value2, 128);
  }
  w[8] = pair_word(p, &t_seq_step::gate, &t_seq_step::gate2);
}
void unpack_dual(const uint32_t* w, t_seq_pattern& p) {
  for (int k = 0; k < 8; ++k) {
    t_seq_step& a = p.steps[2 * k];
    t_seq_step& b = p.steps[2 * k + 1];
    a.value = static_cast<float>((w[k] >> 24) & 0xff) / 128;
    a.value2 = static_cast<float>((w[k] >> 16) & 0xff) / 128;
    b.value = static_cast<float>((w[k] >> 8) & 0xff) / 128;
    b.value2 = static_cast<float>(w[k] & 0xff) / 128;
  }
  unpack_pairs(w[8], p, &t_seq_step::gate, &t_seq_step::gate2);
}

// One word per step: note, fine tune, delay and velocity from the top byte down. A default step
// packs as 3c3f0063. The note needs no mask, since the shift by 24 drops its higher bits.
void pack_multi(const t_seq_pattern& p, uint32_t* w) {
  for (int k = 0; k < kSeqSteps; ++k) {
    const t_seq_step& s = p.steps[k];
    w[k] = (static_cast<uint32_t>(s.note) << 24) + ((static_cast<uint32_t>(s.fine) & 0xff) << 16) +
           (byte_of(s.delay, 128) << 8) + byte_of(s.velocity, 127);
  }
  w[kSeqSteps] = pair_word(p, &t_seq_step::gate, &t_seq_step::slide);
}
// The velocity returns as 99 / 127, not as the exact float it was set to, but packs and reads as
// 99 again.
void unpack_multi(const uint32_t* w, t_seq_pattern& p) {
  for (int k = 0; k < kSeqSteps; ++k) {
    t_seq_step& s = p.steps[k];
    s.note = (w[k] >> 24) & 0xff;
    s.fine = (w[k] >> 16) & 0xff;
    s.delay = static_cast<float>((w[k] >> 8) & 0xff) / 128;
    s.velocity = static_cast<float>(w[k] & 0xff) / 127;
  }
  unpack_pairs(w[kSeqSteps], p, &t_seq_step::gate, &t_seq_step::slide);
}

// Indexed by the step kind, so the rows must stay in the order of that enumeration.
constexpr StepCodec kCodecs[] = {
    {4, pack_levels, unpack_levels},
    {1, pack_gates, unpack_gates},
    {9, pack_dual, unpack_dual},
    {kSeqSteps + 1, pack_multi, unpack_multi},
};

void write_hex(std::ostream& stream, uint32_t value) {
  // Eight digits, the space and the terminator need ten characters, so the largest word fits.
  char text[12];
  std::snprintf(text, sizeof text, "%x ", value);
  stream << text;
}

// A hexadecimal word as an unsigned 32-bit number; false when it holds none.
bool hex_word(const std::string& word, uint32_t& value) {
  // Eight digits are the most a 32-bit word can have, so a longer one is refused before the
  // conversion.
  if (word.empty() || word.size() > 8) return false;
  char* end = nullptr;
  const unsigned long number = std::strtoul(word.c_str(), &end, 16);
  // The whole word must have been used: "12g" stops at the g and is refused.
  if (end != word.c_str() + word.size()) return false;
  value = static_cast<uint32_t>(number);
  return true;
}

// Skips white space, line ends included, but only peeks at the brace, so the caller that owns the
// block can still read it.
bool at_block_end(std::istream& stream) {
  stream >> std::ws;
  return stream.peek() == '}' || stream.peek() == std::char_traits<char>::eof();
}

// A line that is no pattern is dropped up to its end, or up to a "}" on it, which closes the block.
void skip_rest_of_line(std::istream& stream) {
  using traits = std::char_traits<char>;
  // Peeks before taking each character, so the line end or brace that stops it stays in the
  // stream.
  for (int c = stream.peek(); c != traits::eof() && c != '\n' && c != '}'; c = stream.peek())
    stream.get();
}

const t_seq_song_entry kNoEntry{};

}  // namespace

// Sets the pattern to play all sixteen steps without a loop button; the steps themselves are left
// alone.
void seq_pattern_reset_header(t_seq_pattern& pattern) {
  pattern.last_step = 15;
  pattern.last_step_set = 15;
  pattern.loop_button = kSeqLoopButtonNone;
  pattern.random_last_step = 15;
  pattern.smooth = 0;
}

// The section counts start at 1 but the entry's pass at 0, so a rewound song stands before the
// first pass of its start entry.
void seq_song_rewind(t_seq_song& song) {
  song.position = song.start_entry;
  song.section_passes = 1;
  song.section_pass = 1;
  song.entry_repeats = 1;
  song.entry_pass = 0;
}

// With the last entry at 0 a cleared song still has one blank entry. The rewind comes last because
// it reads the start entry.
void seq_song_clear(t_seq_song& song) {
  std::fill(std::begin(song.entries), std::end(song.entries), t_seq_song_entry{});
  song.scroll = song.section_start = song.last_entry = song.start_entry = 0;
  seq_song_rewind(song);
}

// An index outside the song gives a shared blank entry, so readers can look past either end
// without a check of their own.
const t_seq_song_entry& seq_song_entry(const t_seq_song& song, int index) {
  return index >= 0 && index < kSeqSongEntries ? song.entries[index] : kNoEntry;
}

// Song entries count patterns from 1: field 1 is pattern 0. Field 0 and numbers beyond the saved
// patterns select the spare pattern.
int seq_entry_pattern_index(int field) {
  return field >= 1 && field <= kSeqSavedPatterns ? field - 1 : kSeqSparePattern;
}

void seq_write_pattern_line(std::ostream& stream, const t_seq_pattern& p, SeqStepKind kind) {
  uint32_t words[kMostLineWords];
  // The loop button is written first, then the header: with all three step numbers at 15 it is
  // fff, or 1fff when smooth.
  words[0] = static_cast<uint32_t>(p.loop_button);
  words[1] = (p.smooth ? kSmoothBit : 0) + (static_cast<uint32_t>(low4(p.last_step)) << 8) +
             (static_cast<uint32_t>(low4(p.last_step_set)) << 4) +
             static_cast<uint32_t>(low4(p.random_last_step));
  const StepCodec& codec = kCodecs[kind];
  codec.pack(p, words + 2);
  stream << "p ";
  for (int k = 0; k < 2 + codec.words; ++k) write_hex(stream, words[k]);
  stream << '\n';
}

// The result tells the caller whether to go on reading, not whether a pattern was read. A skipped
// line also returns true; false means the block or the text has ended.
bool seq_read_pattern_line(std::istream& stream, t_seq_pattern& p, SeqStepKind kind) {
  if (at_block_end(stream)) return false;
  if (state_read_word(stream) != "p") {
    skip_rest_of_line(stream);
    return true;
  }
  // Word by word, as the writer wrote them: a "}" after the last word stays for the block.
  const StepCodec& codec = kCodecs[kind];
  // The words are collected here first, so a line that breaks off or holds a bad word leaves the
  // pattern as it was.
  uint32_t values[kMostLineWords];
  std::string word;
  for (int k = 0; k < 2 + codec.words; ++k) {
    if (!seq_next_word(stream, word)) return false;
    if (!hex_word(word, values[k])) {
      skip_rest_of_line(stream);
      return true;
    }
  }
  // From here the line is known to be complete. The masks keep the three step numbers within 0 to
  // 15.
  p.loop_button = static_cast<int32_t>(values[0]);
  const uint32_t header = values[1];
  p.smooth = (header & kSmoothBit) ? 1 : 0;
  p.last_step = (header >> 8) & 15;
  p.last_step_set = (header >> 4) & 15;
  p.random_last_step = header & 15;
  codec.unpack(values + 2, p);
  return true;
}

bool seq_next_word(std::istream& stream, std::string& word) {
  if (at_block_end(stream)) return false;
  word = state_read_word(stream);
  return !word.empty();
}

int seq_word_int(const std::string& word) {
  // A word without a number gives 0, and numbers beyond the range of an int take its nearest end.
  const long value = std::strtol(word.c_str(), nullptr, 10);
  return static_cast<int>(std::clamp<long>(value, INT_MIN, INT_MAX));
}

void seq_word_float(const std::string& word, float& value) {
  number_parse_finite(word.c_str(), value);
}

void seq_write_song_line(std::ostream& stream, const t_seq_song& song) {
  stream << song.scroll << ' ' << song.last_entry << ' ' << song.start_entry << ' ';
  // A last entry of -1 writes the three head numbers alone; the second bound keeps a larger one
  // inside the array.
  for (int e = 0; e <= song.last_entry && e < kSeqSongEntries; ++e) {
    const t_seq_song_entry& entry = song.entries[e];
    stream << entry.pattern << ' ' << entry.mark << ' ' << entry.passes << ' ' << entry.repeats
           << ' ' << entry.entry_mode << ' ';
  }
  stream << '\n';
}

// A null `song` reads past the same text without storing it. When the text ends early the result
// is false, and what was read until then stays in the song.
bool seq_read_song(std::istream& stream, t_seq_song* song) {
  std::string word;
  int head[3];
  for (int& value : head) {
    if (!seq_next_word(stream, word)) return false;
    value = seq_word_int(word);
  }
  // The unclamped count steers the reading, since it says how many entries the text holds; only
  // the stored copy is clamped.
  const int last = head[1];
  if (song) {
    song->scroll = std::clamp(head[0], 0, kSeqLastScroll);
    // -1 is allowed and means a song without entries.
    song->last_entry = std::clamp(last, -1, kSeqSongEntries - 1);
    song->start_entry = std::clamp(head[2], 0, kSeqSongEntries - 1);
  }
  // Entries beyond the song are read and dropped, so the text stays in step.
  for (int e = 0; e <= last; ++e) {
    int fields[5];
    for (int& value : fields) {
      if (!seq_next_word(stream, word)) return false;
      value = seq_word_int(word);
    }
    if (!song || e >= kSeqSongEntries) continue;
    t_seq_song_entry& entry = song->entries[e];
    // An unknown pattern number becomes 0, which `seq_entry_pattern_index` maps to the spare
    // pattern.
    entry.pattern = fields[0] >= 0 && fields[0] <= kSeqSavedPatterns ? fields[0] : 0;
    entry.mark = fields[1];
    entry.passes = fields[2];
    entry.repeats = fields[3];
    entry.entry_mode = fields[4];
  }
  return true;
}

// Writes the same numbers in the same order as `seq_write_song_line`, but spread over lines: one
// for each head number, then one for each entry.
void seq_write_song_extra(std::ostream& stream, const t_seq_song& song, const char* indentation) {
  stream << indentation << song.scroll << '\n'
         << indentation << song.last_entry << '\n'
         << indentation << song.start_entry << '\n';
  for (int e = 0; e <= song.last_entry && e < kSeqSongEntries; ++e) {
    const t_seq_song_entry& entry = song.entries[e];
    // The indentation goes before each field and so also separates the fields; an empty one would
    // run the numbers together.
    for (int32_t field : {entry.pattern, entry.mark, entry.passes, entry.repeats, entry.entry_mode})
      stream << indentation << field;
    stream << '\n';
  }
}
