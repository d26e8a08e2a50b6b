// One row a type, kept in key order: the catalogue's help texts stay as they are, and these lines
// stand beside them in the reference.
#include "catalogue/reference_notes.h"

#include <cstring>
#include <iterator>

namespace {

struct ReferenceNote {
  const char* key;
  const char* text;
};

const ReferenceNote kNotes[] = {
    {"brass",
     "One voice of a lip-reed horn. Input 1 is the pitch in octaves from MIDI 60, input 3 the "
     "gate. Input 2 is the note's velocity (0 to 1), read once at the gate's rising edge: it sets "
     "the note's level for the whole note; below about 0.3 (0.2 in the middle of the range) a "
     "note does not speak. A note releases by itself after `sustain_time_auto` (1 s) of "
     "sustain. Input 4 is vibrato (on gamma and zeta, by `vibrato_gain_gamma` and "
     "`vibrato_gain_zeta`). Input 5 (mod_wheel) is the breath of a held note: once it passes the "
     "note's level it sets the level, and a note it holds no longer releases by itself; with the "
     "`mod_wheel` switch on, the notes after it start at its level. Input 6 is the breath when "
     "the `breath` switch is on (and input 7 then lowers zeta by `breath_sensitivity`). "
     "Otherwise input 7 (pitch_bend) is added to the flow offset `U_a`: up raises the pitch, "
     "down lowers it (about 60 to 80 cents per 0.1 at C4); the sum is held within 0.0019 times "
     "the note's frequency in Hz either way and not below -0.4 (C3: -0.25 to 0.25, C4: -0.4 to "
     "0.49, C5: -0.4 to 0.99), where the voice stays stable. `correct_pitch` on tunes every "
     "sustained note to within 0.05 % through its flow offset, starting "
     "`transient_nb_periods` periods into the sustain, one step every `pitchtrack_wait` + 1 "
     "periods, for notes less than a semitone off; so it also undoes, within about half a "
     "second, a held bend that leaves the note less than a semitone off. With it every key from MIDI 36 to 84 plays in tune; without it notes play 15 to "
     "85 cents flat. From `overblow_note` (69) up a note plays the third mode of a bore three "
     "times as long. The breath noise is a band just below half the sampling rate (about "
     "21.4 kHz at 44.1 kHz, 47 kHz at 96 kHz): at the default `noise_gain` 1 about 15 dB below "
     "the note, `noise_color` does not move it, 0 turns it off. Output 2 is the mouthpiece "
     "pressure through the note's band-pass."},
    {"flute_resonator",
     "Plays MIDI 60 to 91; other notes are silent. Input 2, the driving pressure, is voiced for "
     "about 1: there every note sounds within about 6 cents of its pitch, and the pitch moves "
     "with the pressure, up about 15 to 30 cents from 0.8 to 1.3. Below about 0.7 (0.8 to 0.9 "
     "for the top notes) a note falls to a lower register; above about 1.2 the top note jumps "
     "up. The output is loud: about 0.3 rms at MIDI 60 and up to 4 at the top, at pressure 1."},
    {"noise_damper",
     "A noise strike for a damper: it strikes when its trigger rises and again when the trigger "
     "or the gate falls, unless the sustain pedal of its channel is down."},
};

}  // namespace

const char* reference_note(const char* key) {
  if (!key) return nullptr;
  for (const ReferenceNote& note : kNotes)
    if (std::strcmp(note.key, key) == 0) return note.text;
  return nullptr;
}
