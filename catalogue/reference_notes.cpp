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
    {"audio_send",
     "Listed without a module: `g.add` leaves it out of the graph, told as a warning (\"... the "
     "module is not added\"). The outputs are `audio_out` and `stereo_audio_out`."},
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
     "down lowers it (about 60 to 80 cents per 0.1 at C3, MIDI 60); the sum is held within 0.0019 times "
     "the note's frequency in Hz either way and not below -0.4 (MIDI 48: -0.25 to 0.25, MIDI 60: -0.4 to "
     "0.49, MIDI 72: -0.4 to 0.99), where the voice stays stable. `correct_pitch` on tunes every "
     "sustained note to within 0.05 % through its flow offset, starting "
     "`transient_nb_periods` periods into the sustain, one step every `pitchtrack_wait` + 1 "
     "periods, for notes less than a semitone off; so it also undoes, within about half a "
     "second, a held bend that leaves the note less than a semitone off. With it every key from MIDI 36 to 84 plays in tune; without it notes play 15 to "
     "85 cents flat. From `overblow_note` (69) up a note plays the third mode of a bore three "
     "times as long. The breath noise is a band just below half the sampling rate (about "
     "21.4 kHz at 44.1 kHz, 47 kHz at 96 kHz): at the default `noise_gain` 1 about 15 dB below "
     "the note, `noise_color` does not move it, 0 turns it off. Output 2 is the mouthpiece "
     "pressure through the note's band-pass."},
    {"corvello_pitch_wheel_handler",
     "Splits a wheel (input 2, in volts) over a pitch (input 1): output 1 is the pitch plus the "
     "wheel while the wheel is at or below 0 and the pitch alone above, output 2 the wheel above "
     "0 (else 0), outputs 3 and 4 a crossfade, 1 and 0 while the wheel is down or at rest, "
     "sliding to 0 and 1 over 0.1 s while it is up."},
    {"direct_delay_fade_envelope",
     "After each rise of input 1 above 0.5, output 1 stays at 0 for Delay seconds and then rises "
     "in a line to 1 over Fade seconds (both 0 by default: at once); outputs 2 to 11 are inputs "
     "2 to 11 times it, for each connected pair."},
    {"direct_midi_to_cv_basic",
     "A monophonic MIDI-to-CV of the last note on its MIDI input: outputs 1 gate (1 while the "
     "note is held, 0 for 16 frames when a note follows a held one), 2 pitch in volts (0 at MIDI "
     "60, 1/12 a semitone) with bend and vibrato, 3 velocity ((velocity - 64) / 63: -1 to 1), 4 "
     "the pitch without bend and vibrato, 5 bend and vibrato alone. Its parameters hold values "
     "as they stand: PitchBendRange in semitones (5), VibratoOnOff (1, on), VibratoRate in Hz "
     "(0.25), VibratoDelay and VibratoFade in seconds, VibratoAmount and VibratoMidiCCDepth in "
     "volts (0 and 0.05, so the mod wheel, VibratoMidiCtrl 1, gives up to 0.05 V), Detune and "
     "FineTune in volts added to the pitch."},
    {"distortion",
     "Distorts input 1: drive (0.1 to 400, -20 to +52 dB) into the curve of distortion_type (0 "
     "to 6), computed at eight times the rate, then tone and level (0 to 2, 1 by default); a "
     "distortion_type or bank a message sets loads that type's own drive, tone and level, and "
     "on_off crossfades over 50 ms."},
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
    {"eq_band",
     "One equaliser band on input 1: type (Low Shelf, Peak, the default, High Shelf, Lowpass, "
     "Bandpass, Highpass) at freq_coarse times freq_fine (Hz), dbgain (-18 to 18 dB), q, and "
     "order, a slope of 1, 2 (the default), 3, 4, 6 or 8 (shown \"ordre 1\" to \"ordre 8\"); on_off "
     "0 passes the input."},
    {"flute_resonator",
     "Plays MIDI 60 to 91; other notes are silent. Input 2, the driving pressure, is voiced for "
     "about 1: there every note sounds within about 6 cents of its pitch, and the pitch moves "
     "with the pressure, up about 15 to 30 cents from 0.8 to 1.3. Below about 0.7 (0.8 to 0.9 "
     "for the top notes) a note falls to a lower register; above about 1.2 the top note jumps "
     "up. The output is loud: about 0.3 rms at MIDI 60 and up to 4 at the top, at pressure 1."},
    {"fork",
     "A tine voice: a tone bar, a tine with its overtone and a low resonance, driven by the "
     "force on input 2 and ringing while the damper on input 1 is high; input 3 is the pitch in "
     "volts, inputs 4 and 5 are not read. The catalogue lists no messages, yet it takes these "
     "ids in MIDI steps (`g.setOldSchoolValue(name, id, step)`): 1 tone amplitude, 3 tone "
     "damping, 11 tine amplitude, 13 tine damping, 14 the tine's damping with frequency, 17 tine "
     "balance, 20 noise pitch, 21 noise amplitude, 23 noise damping, 24 the noise's damping with "
     "frequency, 37 release time, 40 the tine's tuning model."},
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
    {"honest_polyvkey",
     "The keyboard of `vn_polyvkey` with its parameters and creation text (Pitch Wheel Range, "
     "MIDI Channel, Number of Voices 1 to 32, such as `0 0 8`; the type lists no fields, so give "
     "them), but a note that takes a voice whose gate is open closes that gate for 16 frames "
     "(where `vn_polyvkey` in poly mode takes 400) and wakes the voice at once."},
    {"kaspin_stereo_volume",
     "Inputs 1 and 2 times gain (0 to 2, on a square law of the MIDI scale, -inf to +6 dB; 1 by "
     "default), taken once a block: a change moves the level at the next block."},
    {"level_rms",
     "A meter without outputs: its input's RMS over IntegrationTime (seconds, 3 by default) and "
     "its peak, in whole decibels, and a clip flag, as the read-only parameters Rms, Peak and "
     "Clip, about twenty times a second; its creation text is a display offset in dB."},
    {"magic_eq",
     "A one-knob loudness equaliser on input 1: dbgain (-12 to 12 dB) on a low shelf and the "
     "same gain, only when it lifts, on a high shelf (125 Hz and 3200 Hz at order \"ordre 1\", "
     "loudness curves at \"ordre 2\", the default); on_off 0 passes the input."},
    {"mallet_post_polyphony_mixer",
     "Outputs 1 and 2 are inputs 1 and 2 (the summed resonators' left and right) times "
     "ResonatorGain (1) plus input 3 (the summed mallets) times MalletGain (0): plain factors, "
     "the same on both scales, gliding 10 ms."},
    {"midi_all_notes_off",
     "Passes its MIDI input on and turns All Notes Off (controller 123) into a note-off for each "
     "note of that channel still on, before the controller itself; a note-off of a note that is "
     "not on is dropped."},
    {"midi_all_sound_off",
     "As `midi_all_notes_off`, for All Sound Off (controller 120)."},
    {"midi_channel_selector",
     "Passes one MIDI channel (Channel 1 to 16; 0, the default, every channel) onto channel 1 "
     "and drops the others' channel messages; the notes of several channels on one key stay "
     "paired (a key struck again gets a note-off first, only its last note-off goes through); "
     "choosing a channel first sends All Notes Off."},
    {"midi_damper_pedal",
     "Resolves the damper pedal (controller 64, down above 63) into note-offs on each channel: a "
     "key released while the pedal is down keeps sounding and gets its note-off when the pedal "
     "rises, a key struck again while it sounds gets a note-off first; controller 64 itself is "
     "not passed on."},
    {"midi_file_player_2",
     "Plays one Standard MIDI File, looping, on its MIDI output: give it the file's bytes with "
     "`g.setCapability(name, 'data_buffer', bytes)`. It runs while play (id 2) is 1 or input 2 "
     "is above 0.5, and steps on a clock of 240 pulses a quarter note on input 1 (clock_source "
     "1, the default) or on its own at the file's tempo (clock_source 0)."},
    {"midi_merger_4",
     "The MIDI events of its four inputs, merged in time order onto its output."},
    {"midi_polyphony_manager",
     "Splits its MIDI input into one stream per voice, output v for voice v (polyphony 1 to 128, "
     "default 8), to feed one MIDI-to-CV module a voice: a note takes the voice free longest "
     "(Glitch Avoider first the voice of the same note, Round Robin the next voice in turn), "
     "else the oldest, which gets a note-off first; with polyphony 1 the last note held plays."},
    {"midi_prepared_input",
     "The synth's MIDI input with notes paired on each channel and key: a key struck again first "
     "gets a note-off, a note-off of a note that is not on is dropped; everything else passes."},
    {"midi_raw_input",
     "The synth's MIDI input as it comes, every channel and message, on its output: the source "
     "for the other MIDI types here."},
    {"midi_raw_to_clean",
     "One channel of its MIDI input (Omni, the default, every channel; or 1 to 16) onto channel "
     "1, cleaned per key: a key struck again gets a note-off first, stray note-offs are dropped, "
     "the damper (controller 64) holds released keys until it rises, All Notes Off (123) ends "
     "the notes the damper does not hold and All Sound Off (120) every note; choosing a channel "
     "ends every note."},
    {"midi_to_cv_basic",
     "The engine of `direct_midi_to_cv_basic` (the same five outputs) set through front-panel "
     "parameters: pitch_bend_range 0 to 24 semitones (5), vibrato_on (off), vibrato_rate in Hz, "
     "vibrato_delay and vibrato_fade in seconds, vibrato_amount and vibrato_modwheel_depth in "
     "volts (at most 1/6, two semitones), detune (-2 to 2 V) and finetune (-1/24 to 1/24 V, half "
     "a semitone) added to the pitch."},
    {"mixer_with_gain_3",
     "The sum of its inputs, input k times its parameter Gaink (1 by default): a plain factor, "
     "the same on the physical and the MIDI scale (a MIDI step of 2 is a gain of 2), gliding 10 "
     "ms to a new value."},
    {"mixer_with_gain_4",
     "As `mixer_with_gain_3`, with four inputs and Gain1 to Gain4."},
    {"mover",
     "Listed without a module: `g.add` leaves it out of the graph, told as a warning (\"... the "
     "module is not added\")."},
    {"mult",
     "Listed without a module: `g.add` leaves it out of the graph, told as a warning (\"... the "
     "module is not added\")."},
    {"multi_effect",
     "One stereo effect unit of 25 effects (Effect, from Chorus (Mono) to Large Hall Reverb), "
     "only the chosen one run; Param1 to Param3 (-1 to 1) and Sync (a tempo division) are mapped "
     "onto the chosen effect's own parameters, and three text parameters name what they do for "
     "it."},
    {"multi_midi_file_player",
     "Holds seven Standard MIDI Files in slots 0 to 6 (`g.setCapability(name, 'data_buffer', "
     "string.char(slot) .. bytes)`; the slot's byte alone empties it, an empty text every slot) "
     "and plays the chosen one, looping, on its MIDI output: MIDI Start on input 2 starts it, "
     "Stop stops it, Song Select 0 to 6 chooses the next; it steps on the clock of input 1 (240 "
     "pulses a quarter note, clock_source 1) or on its own at the song's tempo, times "
     "speed_multiplier."},
    {"multi_mode",
     "The struck modal core that `string`, `beam`, `marimba`, `membrane` and `plate` build with "
     "their own mode tables: a script cannot make one (every creation text is refused), so add "
     "one of those."},
    {"multichannel_audio_in",
     "The synth's audio inputs 1 to 16 on outputs 1 to 16, silence where there is no such input; "
     "the plug-in takes no audio inputs, so in it they are all silent."},
    {"mv_mallet",
     "The mallet of `zub_mallet` (the same inputs and parameters) with its own pulse gain and "
     "noise mix: at each rise of input 1 above 0.1 a force pulse on output 1, for "
     "`mv_resonator`."},
    {"noise_damper",
     "A noise strike for a damper: it strikes when its trigger rises and again when the trigger "
     "or the gate falls, unless the sustain pedal of its channel is down."},
    {"one_sample_pitch_wheel_source",
     "The pitch wheel of its MIDI input as a pitch offset in volts, bend (-1 to 1) times "
     "PitchBendRange (semitones, 1 by default) / 12, written in the first frame of each block "
     "only: read it once a block."},
    {"passthrough",
     "Input n to output n unchanged, for as many channels as its creation text gives (`'2'`: two "
     "inputs, two outputs); the type lists no ports and has no default text, so give it one."},
    {"plain_gain",
     "Output = input times Gain (1 by default): a plain factor, the same on the physical and the "
     "MIDI scale, gliding 10 ms to a new value."},
    {"plus",
     "The sum of its inputs, as many as its creation field gives (2 to 32), with no gain of its "
     "own."},
    {"repeating_gate_signal",
     "Output 1 is 1 at the first frame of every block and 0 at the others: one trigger a block."},
    {"res_2_input_mod",
     "Output = input 1 times 2 to the power of input 2: an octave factor, as the example's wheel "
     "bends its resonator."},
    {"res_mixer",
     "Outputs 1 = (input 3 + input 1) and 2 = (input 4 + input 2), both times 2 to the power of "
     "input 5."},
    {"reverberator",
     "A stereo reverberation of inputs 1 and 2 from four lines of prime lengths mixed through an "
     "orthogonal matrix, so that only their decay filters take energy out; mix (0 to pi/2, the "
     "default pi/4 halfway) crossfades dry (cos) to wet (sin)."},
    {"scaler_module",
     "Output = (input + offset) times scale, offset and scale its two creation fields (`'0 "
     "0.5'`); a field left out or not a number reads as 0, so without a text the output is 0."},
    {"smooth_stereo_selector",
     "Ten stereo pairs in (inputs 2k+1 and 2k+2 for pair k from 0), one out: the pair Selector "
     "names (0, the first, by default; a value that is no pair's silences the output), "
     "crossfaded over 10 ms when it changes."},
    {"stereo_volume_with_side_chain",
     "Outputs 1 and 2 are (inputs 1 and 2 plus inputs 3 and 4 times SideChainGain) times Gain: "
     "plain factors (1 by default), the same on both scales, gliding 10 ms."},
    {"vn_noise",
     "White noise on output 1 (its module has that one output, though the type lists none) "
     "through a one-pole low-pass at cutoff (20 to 22000 Hz, gliding; near the top it passes "
     "everything); on_off starts at 0, so it is silent until a script sets it to 1 "
     "(`g.setInternalValue(name, 'on_off', 1)`)."},
    {"zub_big_eq",
     "Six equaliser bands on input 1 (gain -18 to 18 dB, frequency 36 to 18000 Hz, Q, type 0 to "
     "5 and an on switch each; bands 1 and 6 are on at first) and main_gain; main_mem chooses "
     "memory 0, the bands as set, or one of the fixed curves 1 to 5, and leaving memory 0 keeps "
     "the settings in it."},
    {"zub_mallet",
     "A mallet for `zub_resonator`: at each rise of input 1 (a gate, above 0.1) a force pulse on "
     "output 1, its strength (strenght, 0.001 to 1) and stiffness (the pulse's corner, 2 to 5000 "
     "Hz) taken at the strike and moved by inputs 2 and 3 times strenght_mod (octaves of "
     "amplitude a unit) and stiffness_mod (octaves a unit); noise_amount mixes high-passed noise "
     "into the pulse. It takes its parameters on the MIDI scale only: a physical value changes "
     "nothing."},
    {"zub_resonator",
     "Two resonating objects, a and b (modal bodies or tubes, chosen by type_a and type_b), "
     "struck by the force on input 2 and joined by topologie; the same sound comes out of both "
     "outputs. Input 1 is the damper: above 0.1 they ring with decay_a and decay_b (seconds), "
     "below it each decay is multiplied by decay0_damped_a or _b (1 by default, so nothing damps "
     "until they are set; the example sets 0.05). Inputs 3 and 6 are a's and b's pitches in "
     "volts and 5 and 8 their velocities, read when the damper rises (wire the key's gate "
     "there); 4 and 7 modulate the pitches at every sample."},
};

}  // namespace

const char* reference_note(const char* key) {
  if (!key) return nullptr;
  for (const ReferenceNote& note : kNotes)
    if (std::strcmp(note.key, key) == 0) return note.text;
  return nullptr;
}
