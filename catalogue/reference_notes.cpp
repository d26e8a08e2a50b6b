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
    {"drevik2_low_cut",
     "A steep high-pass for the guitar's output: four equal second-order sections at low_cut "
     "hertz (default 16)."},
    {"drevik_2_chord_detector",
     "The chord detector with a playing mode: in Keyboard mode every played note goes to a string "
     "of its own and is plucked, with hammer-ons and pull-offs between neighbouring notes; in the "
     "other modes it voices chords as drevik_chord_detector does. It follows no keyswitches."},
    {"drevik_2_keyswitch",
     "The second chain's keyswitch module, all on its one output: keys 0 to 22 as keyswitches on "
     "channel 8, the wheel, pressure and low controllers on channel 7, and two ranges of strum, "
     "pluck and mute keys (24 to 39 and 72 to 84) as commands on channel 7."},
    {"drevik_2_strummer",
     "The second chain's strummer: every strum starts at the voicing's bass string (no range "
     "parameters), the alternate bass note comes from drevik_2_chord_detector, and plucks of one "
     "string closer than 80 ms merge."},
    {"drevik_auto_chord",
     "Makes chords from few keys for a chord detector, on channel 1: one key gives a major triad, "
     "two or three close keys minor and seventh chords, more spread keys stay as played; in "
     "Keyboard mode it passes everything on."},
    {"drevik_auto_chord_immediate_refresh",
     "drevik_auto_chord sending every change of the chord keys at once."},
    {"drevik_chord_detector",
     "Voices the chord of the notes held on channel 1 (notes below 40 ignored) on string "
     "channels 1 to 6 (string 1 the high E), with its bass strings (CC 51) and a string (CC 53) "
     "on channel 7; with auto_strum on it voices a chord chord_detection_time (25 ms) after its "
     "first note and strums it (CC 16 at that note's velocity), with it off only a command on "
     "channel 7 strums. It prints its chord display lines on the standard output."},
    {"drevik_eq",
     "The guitar's tone equaliser: a low-cut high-pass, a low shelf at 500 Hz, a mid band and a "
     "high shelf at 3000 Hz."},
    {"drevik_keyswitch",
     "Splits keyboard MIDI of channel 1: keys 0 to 22 become keyswitches on channel 8 and notes "
     "below 40 are dropped (output 1), keys 71 to 84 become strum and pluck commands on channel 7 "
     "(output 2: 72 strums down, 74 up), the rest and the sustain pedal go on as played notes "
     "(output 1), and the wheel, pressure and CC 1 move to channel 7 (output 1). Merge output 2 "
     "into the chord detector's input with output 1."},
    {"drevik_midi_to_cv",
     "Seven signals per string from the strummer's MIDI: output 7 (s - 1) + k drives input k of "
     "string s (palm gate, string gate, pluck, hammer-on, fret pitch in octaves from middle C "
     "with a fret's intonation, 7 cents sharp at the first fret, pitch modulation, velocity). A "
     "string's gate opens once a strum or pluck clears its mute flag; the wheel (on channel 7) "
     "bends the current string in Bend mode, every string in Tremolo Bar mode."},
    {"drevik_mode_keyswitch",
     "The playing-mode keyswitch: the keyboard stream to the guitar chain (output 1) or on as it "
     "is (output 2); in Loops mode a loop transport on output 3, started by the chord keys."},
    {"drevik_side_chain_mixer",
     "Adds a stereo side signal (inputs 3 and 4) to a stereo main signal (inputs 1 and 2) through "
     "SideChainGain, ramped, up to the maximum its creation text gives."},
    {"drevik_slow_rms",
     "Follows its input's level very slowly and keeps its peak; it has no output, and nothing "
     "reads the level."},
    {"drevik_sort_keyswitch",
     "Puts the switch-range notes of each instant behind the other events of that instant."},
    {"drevik_string_mapper",
     "A placeholder: its ports carry MIDI and its output stays empty; it maps no notes."},
    {"drevik_string_mixer",
     "Sums six string voices, each through its volume (String1Volume to String6Volume, a gain of "
     "0 to 4), then OutputVolume in dB; under the synth's per-voice time saver it mixes only the "
     "awake strings and puts silent ones to sleep."},
    {"drevik_strummer",
     "Turns each strum command on channel 7 (CC 16 to 21, from auto strum or the strum keys) into "
     "one pluck per string of the range, strum_speed apart (0.5: 12.5 ms), the low string first "
     "for a down strum; it passes the string notes on, and a plain strum (CC 16, 17) clears "
     "the strings' mute flags."},
    {"drevik_strummer_tx4",
     "drevik_strummer without its classic rules: an up strum gives every string the same velocity "
     "and a From 3 / To 4 range is not corrected."},
    {"drevik_strummer_tx4_tolm",
     "drevik_strummer_tx4 that picks a single pluck's string by pitch (position 5 the lowest held "
     "note) and follows the pick-mute and pick-palm commands."},
    {"drevik_strummer_tx4_vandry",
     "drevik_strummer_tx4 that picks a single pluck's string as the nearest held one and follows "
     "the pick-mute and pick-palm commands."},
    {"drevik_tone_modulation_amount",
     "Inputs 2 to 7 less 0.5, times twice modulation_amount, to outputs 1 to 6 (six string "
     "voices' signals); while keyswitch 3 (channel 8 on input 1) is held the factor is 0.6."},
    {"electric_guitar_string",
     "Inputs 1 (palm) and 2 (finger) are gates, open at 0.1 or above: unconnected, the string is "
     "palm-muted and finger-muted. 3 plucks on a rising edge, 4 hammers on; 5 is the fret pitch "
     "in octaves from middle C (not from the open string), 6 a bend in octaves; 7 the velocity, "
     "read by plectrum types 1 to 3 through plectrum_stiffness_mod, plectrum_damping_mod and "
     "plectrum_speed_mod (all 0 by default) and by the hammer-on. The creation field is the open "
     "string in semitones from middle C; a fret pitch more than a quarter semitone below it "
     "plays it open. The default pluck (type 0, an impulse) peaks near +11 dBFS on both "
     "outputs, type 1 near -28 dBFS."},
    {"guitar_string",
     "Inputs as electric_guitar_string's (gates open at 0.1 or above, unconnected muted; 5 the "
     "fret pitch in octaves from middle C, played open more than half a semitone below the open "
     "string; 7 read by plectrum types 1 to 3 through plectrum_stiffness_mod and "
     "plectrum_damping_mod, 0 by default). Output 1 is the bridge force, output 2 silent; a "
     "pluck peaks near -12 dBFS (type 3 near -8)."},
    {"guitar_string_tx3",
     "guitar_string for script graphs, saved as guitar_string: a three-band loss, fixed body "
     "peaks on one polarisation, and the bridge signal on both outputs through the dry/wet "
     "gains (3 each by default); a pluck peaks near -2 dBFS (type 3 near +2)."},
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
