// One row a type, kept in key order: the catalogue's help texts stay as they are, and these lines
// stand beside them in the reference.
#include "catalogue/reference_notes.h"

#include <cstring>
#include <initializer_list>
#include <iterator>

namespace {

// One row of kNotes, matched by reference_note, which compares key and hands back text. The struct
// is a plain aggregate of two pointers and owns nothing: each row points at string literals, which
// live as long as the program, so a text handed out stays valid and must not be freed. Being an
// aggregate also means a row with a missing second value still compiles and leaves text null, so
// dropping the comma between key and text would join the two literals into one long key that
// matches no type.
struct ReferenceNote {
  // The type's key exactly as a caller passes it: the comparison is byte for byte, so the capitals
  // of DirectModulationMatrixModule count, and so does the digit that sets drevik2_low_cut apart
  // from the drevik_2_ keys. It may not be null, because strcmp reads it while looking for any key
  // that has not matched yet.
  const char* key;
  // The note itself, with Markdown backticks around ids, keys and script calls. It is set in every
  // row, so a null from reference_note means that no row matched rather than that a row is empty.
  // Rows may share one text: vbandpass2, vhighpass2 and vlowpass2 all point at kLongRing, so an
  // edit there changes the notes of all three.
  const char* text;
};

// The single-section voltage filters at their highest resonance.
constexpr const char* kLongRing =
    "Resonance (2) at step 127, its highest, leaves the pole pair a damping of 0.0001: after its "
    "input the filter rings about 11000 / f seconds to fall 60 dB at a frequency of f Hz (22 s "
    "at the default 500 Hz, 3 s at step 100's 3750 Hz, over a minute below 180 Hz).";

// Fixed text: nothing here is computed from the modules, so a changed default, range or id has to
// be carried into its row by hand, and into rows that lean on it, as auto_wah_minus_20_db leans on
// auto_wah. Figures can be checked against the formula beside them: gain's 2 (v/127)² at step 90
// is 2 times 0.502, about 1. Adjacent literals are joined as they stand, so each piece needs its
// own space at the seam. The gain row holds a non-ASCII ², so the file's encoding matters.
// reference_note does not rely on the order of the rows.
const ReferenceNote kNotes[] = {
    {"DirectModulationMatrixModule",
     "A mixing matrix whose size its creation text gives, inputs then outputs (`'3 2'`: three "
     "inputs, two outputs; at most 1024 a side and 65536 gains; without a valid text it has no "
     "ports and does nothing): output j is the sum of input i times mod_i_to_j, a plain gain "
     "read once a block (0 by default, so nothing passes until set; parameter id (i - 1) times "
     "the output count + (j - 1), from 0)."},
    {"audio_send",
     "Listed without a module: `g.add` leaves it out of the graph, told as a warning (\"... the "
     "module is not added\"). The outputs are `audio_out` and `stereo_audio_out`."},
    {"auto_wah",
     "A wah on input 1 moved by the input's own level: a follower of ten one-pole stages at "
     "env_follow_freq (4 to 40 Hz, shown as its period, 250 to 25 ms) on the rectified input "
     "sets the filter at cutoff (215 to 2200 Hz) times 2 to the power of (depth times the "
     "level), depth in octaves a unit of level (0 to 10, 3 by default), updated every 401 "
     "frames. filter_selector 0 to 6: 0 (the default) a band-pass whose Q and level follow its "
     "frequency, 1 low-pass, 2 band-pass, 3 high-pass, 4 notch (1 to 4 with resonance as their "
     "Q), 5 a resonator moved by 885 Hz times depth times the level "
     "(at 44.1 kHz, about 850 Hz a unit by the time it reaches 2000 Hz), 6 that resonator swept in "
     "octaves as 0 is. on_off 0 passes the input, and switching crossfades over 50 ms."},
    {"auto_wah_minus_20_db",
     "`auto_wah` (the same parameters; cutoff 430 to 2200 Hz) that follows the input's RMS level "
     "raised by 23 dB instead of its rectified level, sets its filter at half the cutoff and keeps "
     "the band-pass and resonator types (0, 5 and 6) within 430 to 2200 Hz: the band-pass peaks "
     "anywhere there, the resonators (at 44.1 kHz) at 429 to 2110 Hz. Its catalogue entry names "
     "no ports: input 1 is the audio, output 1 the wah."},
    {"bandpass2",
     "Its gain at the centre rises with the resonance, which is the filter's Q: a sine at the "
     "centre comes out -46 dB at step 0, -36 dB at step 1 (the creation text's resonance 1), "
     "-5 dB at step 32, +12 dB at step 64, +36 dB at step 96 and +68 dB at step 127, so a "
     "resonance raised for a narrower band wants a gain after it lowered as far."},
    {"beam",
     "A free bar: its partials lie at 2.76 and 5.40 times the lowest mode, and on the low half "
     "of the range the lowest mode is the weaker. Struck by the plucked example's plectrum "
     "(decay 10, the default), MIDI 36 to 70 (35 of the keys 36 to 96) sound their lowest mode "
     "25 to 40 dB under the partial at 5.40 times it (2.76 times on MIDI 58 to 68) in the first "
     "third of a second."},
    {"bowed_beam",
     "Under the bowed example's bow (speed from an envelope, force falling with the pitch; decay "
     "2) every key from MIDI 36 to 87 sounds its pitch within 10 cents at 44.1 and 48 kHz; from "
     "MIDI 87 up the bow hardly makes it speak: MIDI 87 peaks at -59 to -64 dBFS, 88 at -88 to -92 "
     "dBFS and 89 to 95 under -105 dBFS, where 84 to 86 peak near -34 dBFS (through the plucked "
     "example's output at Volume -17 dB). The bow's force flattens the lowest keys as a heavy bow "
     "does: MIDI 36 to 38 play 6 to 9 cents flat at 44.1 and 48 kHz, 10 to 12 at 96 kHz (half the "
     "force: 2 to 8)."},
    {"bowed_marimba",
     "Under the bowed example's bow (speed from an envelope, force falling with the pitch; decay "
     "2) every key from MIDI 36 to 87 sounds its pitch within 10 cents at 44.1 and 48 kHz; from "
     "MIDI 87 up the bow hardly makes it speak: MIDI 87 peaks at -59 to -64 dBFS, 88 at -88 to -92 "
     "dBFS and 89 to 95 under -105 dBFS, where 84 to 86 peak near -34 dBFS (through the plucked "
     "example's output at Volume -17 dB). The bow's force flattens the lowest key as a heavy bow "
     "does: MIDI 36 plays about 10 cents flat at 96 kHz, under 10 at 44.1 and 48 kHz."},
    {"bowed_membrane",
     "Bowed, the membrane speaks on an upper mode rather than its Frequency, as a bowed drum "
     "head does: from MIDI 48 to 79 under the bowed example's bow the strongest partial lies 1.5 "
     "to 3 times above the key's pitch (2.32 on MIDI 48 to 52), and 5 to 7 of its 32 keys "
     "sound the key itself within 10 cents, at 44.1, 48 and 96 kHz alike."},
    {"bowed_plate",
     "Bowed, the plate speaks on an upper mode rather than its Frequency, as a bowed cymbal "
     "does: from MIDI 48 to 79 under the bowed example's bow (its Decay field 2, as the example "
     "damps it) the strongest partial lies 8.9 to "
     "9 times above the key's pitch, and none of its 32 keys sounds the key itself within 10 "
     "cents, at 44.1, 48 and 96 kHz alike. Input 3 is the pitch in volts, where the key's pitch "
     "goes (0 V plays Frequency), times Mod (message 6): 64, as made, one octave a volt, 0 "
     "none, 127 about 4.9 octaves a volt, so at the C3 key (0 V) Mod changes nothing. Message 3 "
     "(Decay) sets every mode's damping to 1024 e^(-step / 14) a second in place of the creation "
     "text's Decay field: a row that sends it replaces that field. Message 1 (Amp) scales the "
     "output by (step / 90) squared: 90, as made, leaves the level as made, 0 silences it, and "
     "45 to 90 is +12 dB."},
    {"bowed_string",
     "Under the bowed example's bow (speed from an envelope, force falling with the pitch; decay "
     "2) every key from MIDI 36 to 87 sounds its pitch within 10 cents at 44.1, 48 and 96 kHz; "
     "from MIDI 88 up most keys do not speak (under -100 dBFS, or the fundamental 45 dB or more "
     "under a partial). Inharmonicity (creation field 4) takes 0 to 0.1, not the 0 to 1 its help "
     "names, and bowed it does not stretch the partials as it does a struck `string`'s: the bow "
     "holds them in a harmonic series and the whole note plays sharp instead, under a steady bow "
     "(inputs 1 and 2 at 0.5, Force 127, Velocity 22, Amp 107, Decay 73) 14 cents at 0.05 and 19 "
     "cents at 0.1 above the same note at 0."},
    {"brass",
     "One voice of a lip-reed horn, playing MIDI 36 to 84: a gate that rises on a note outside "
     "starts nothing. Input 1 is the pitch in octaves from MIDI 60, input 3 the gate. Input 2 is "
     "the note's velocity (0 to 1), read once at the gate's rising edge: it sets the note's level "
     "for the whole note; below about 0.3 (0.2 in the middle of the range) a note does not speak. "
     "A note releases by itself after `sustain_time_auto` (1 s) of sustain. Input 4 is vibrato (on "
     "gamma and zeta, by `vibrato_gain_gamma` and `vibrato_gain_zeta`). Input 5 (mod_wheel) is the "
     "breath of a held note: once it passes the note's level it sets the level, and a note it "
     "holds no longer releases by itself; with the `mod_wheel` switch on, the notes after it start "
     "at its level. Input 6 is the breath when the `breath` switch is on (and input 7 then lowers "
     "zeta by `breath_sensitivity`). Otherwise input 7 (pitch_bend) is added to the flow offset "
     "`U_a`: up raises the pitch, down lowers it (about 60 to 80 cents per 0.1 at C3, MIDI 60); "
     "the sum is held within 0.0019 times the note's frequency in Hz either way and not below -0.4 "
     "(MIDI 48: -0.25 to 0.25, MIDI 60: -0.4 to 0.49, MIDI 72: -0.4 to 0.99), where the voice "
     "stays stable. `correct_pitch` on tunes every sustained note (held at velocity 0.8) to within "
     "0.5 % from 0.3 to 0.9 s through its "
     "flow offset, starting `transient_nb_periods` periods into the sustain, one step every "
     "`pitchtrack_wait` + 1 periods, for notes less than a semitone off, while input 7 is 0: a "
     "note finds its pitch unbent and then glides to the bend, so a bend thrown before the key "
     "bends it as it bends a sounding note, and a held bend stays. With it every key plays in "
     "tune; without it notes play 15 to 80 cents flat at 44.1, 48 and 96 kHz. From "
     "`overblow_note` (69) up a note plays the third mode of a bore three times as long. The "
     "breath noise is made at 44.1 kHz at every rate, a band just below its half (about 21.4 kHz "
     "from MIDI 36 to 60; higher notes lower it, to 20 kHz at MIDI 84): at the default "
     "`noise_gain` 1 its power is 4 to 17 dB below the note's at 44.1 kHz, 13 to 23 dB at 48 kHz "
     "and 7 to 22 dB at 96 kHz, `noise_color` does not move it, 0 turns it off. Output 2 is the mouthpiece pressure through the note's "
     "band-pass."},
    {"comb",
     "As a voice: Coarse (1) at 64 tunes it to middle C (261.62 Hz) at 0 V, Mod #1 (5) at 64 "
     "makes input 2 one octave a volt (0, the default, leaves the pitch input unheard), and it "
     "rings only with feedback (7; 0 by default): step 120 is a gain of 0.993, and 127 a gain of "
     "1, at which it rings on at the level it was given without end. It passes no dry signal: "
     "excite it with a short pulse on input 1 (a `plectre`)."},
    {"compressor",
     "Starts silent and switched out: both gains are 0 until set (In Gain and Out Gain step 92 "
     "is unity, 0 is -40 dB and 127 +15 dB), and On/Off 0 switches it in (1, the default, "
     "passes input 1 times Out Gain). Switched in, input 2's envelope (times In Gain) above "
     "Threshold (0.001 to 10; about 0.1 at step 64) turns input 1 down by Ratio (1:1 at step 0, "
     "the default, 2:1 at 55, 29:1 at 127)."},
    {"corvello_distortion",
     "`distortion` (the same input, output and parameters: drive 0.1 to 400, -20 to +52 dB, into "
     "the curve of distortion_type 0 to 6 at eight times the rate, then tone and level) except "
     "that a new distortion_type or bank keeps the drive, tone and level as they are set instead "
     "of loading the type's own; on_off crossfades over 50 ms."},
    {"corvello_equalizer",
     "A four-band equaliser on input 1, in dB and Hz: a low shelf (low_gain -15 to 15, low_freq "
     "40 to 400, 80 by default), two peaks (mid1_ and mid2_gain, _freq 100 to 10000, 1000, and "
     "_Q 0.175 to 2.8, 0.7) and a high shelf (high_gain, high_freq 4000 to 18000, 12000), all "
     "flat at first; the settings glide over about 4000 frames (400 updates, one every 10th "
     "frame) and on_off glides between the equalised and the dry input. rms_on and soft_knee_on "
     "are kept but change nothing. dn1_compat 1 runs the older design instead: first-order "
     "shelves, coefficients gliding over 30 frames."},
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
    {"direct_param_proxy",
     "Drives one parameter of another module, in every voice: bind it with "
     "`g.setCapability(name, 'module_proxy_declaration', target, parameter)` (the target "
     "module's name, the parameter's name or id), and it sends the target ParamValue + "
     "InputFactor times input 1 as a physical value (its parameters are values as they stand, 0 "
     "and 1 by default) when either changes and, once a block, when the first frame of input 1 "
     "(read only when connected) changes; it goes on while its CPU time saver sleeps. It has no "
     "outputs."},
    {"direct_sync_lfo",
     "An LFO on output 1, its parameters values as they stand: Waveshape 0 sine (the default), 1 "
     "triangle (PulseWidth its peak), 2 pulse (-1 below PulseWidth in the cycle, +1 above; "
     "QM1Compatibility 1 inverts it), 3 sample and hold, 4 smooth random, 5 a triangle of fixed "
     "slopes; PulseWidth 0 to 1 (0.5). It runs free at LfoRate in cycles a minute (120, 2 Hz) "
     "while LfoSync is 0, or makes one cycle per tempo division 1 to 24 of the clock on input 1 "
     "(240 pulses a quarter note). With ResetOnGate 1, a rise of input 3 to 0.5 restarts the "
     "cycle at Dephase (0 to 1 of a cycle, which also shifts the running phase); input 2 is not "
     "read. The wave (-1 to 1) is times On and Gain (both 1), each gliding over 50 ms."},
    {"delay",
     "Starts switched off: input 1 passes until On/Off is set above 0. Delay sets (step / 128) "
     "squared seconds (0 to 0.98 s) and Feedback step / 128, in place of the creation text's "
     "time and feedback."},
    {"dist_waveshaper_with_tone",
     "`dist_waveshaper` with a tone and a mix: input 1 times pre_gain (0.5 to 4096, up to +72 "
     "dB) plus bias (-0.1 to 0.1) through the curve of shape (0 Nothing, the default, a straight "
     "line, to 7 Tirrow Tube) at an oversampling of 0 (1x) to 3 (4x Tirrow), a 20 Hz DC blocker "
     "and post_gain (0.01 to 10); then tone (0.316 to 3.16, 1 flat) tilts it, above 1 a "
     "first-order low shelf at 200 Hz cut by 1 / tone to brighten, below 1 a high shelf at 3000 "
     "Hz cut to tone to darken, and mix (0 to 1, 1 by default) blends it with the dry input, "
     "gliding 10 ms. Parameter 6 is a read-only text drawing the curve."},
    {"distortion",
     "Distorts input 1: drive (0.1 to 400, -20 to +52 dB) into the curve of distortion_type (0 "
     "to 6), computed at eight times the rate, then tone and level (0 to 2, 1 by default; its "
     "lowest step passes the input as it is); a distortion_type or bank a message sets loads "
     "that type's own drive, tone and level, and on_off crossfades over 50 ms."},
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
     "SideChainGain, ramped. Its creation text may give one number, the most SideChainGain "
     "reaches (above 0; 1 when it gives none, as the default text)."},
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
     "outputs at 44.1 kHz (+10.2 to +11.3 at 48 kHz), type 1 -28 to -30 dBFS. Input 6 bends by "
     "just its octaves. The plectrum plucks at plectrum_position (0.21) of the open string, held "
     "two samples short of the finger on the highest frets of the high strings, where the "
     "finger's dispersion delay brings the finger near it: every fret up to the 25th speaks near "
     "the level of the fret below."},
    {"electric_piano",
     "A whole tine-piano voice, like `fork` with its hammer, felt damper and pickup built in (its "
     "catalogue entry names no ports): input 1 the gate (above 0.1), 2 the pitch in volts, 3 the "
     "velocity, -1 to 1 read as 0 to 1 (a keyboard's 0 to 0.99 reaches only the upper half: "
     "times 2, minus 1, it spans the whole; at -1, velocity 0, a release mutes at once), 4 a damper (the felt's release noise strikes once both it and the gate "
     "are low), 5 a force added to the hammer's; output 1 the pickup's signal. Its 26 parameters "
     "are values as they stand: the hammer strikes shortly after the gate rises (mallet_force 0.5, "
     "mallet_stiffness as made shaping its pulse as `mallet_sf4`'s as made, with key and "
     "velocity tracking in octaves), the felt damper strikes "
     "noise at the key's press and release (noise_damper_strength 0, so none, by default), the "
     "fork_ parameters set the tone bar, tine and noise resonators (their amplitudes, dampings and "
     "release time, 0.3 s), and the pick_up_ ones the pickup: model 0 or 1 (a change crossfades), "
     "symmetry, distance, input and output gain (0.5 each) and the output's key tracking. Key and "
     "velocity tracking move the force, the output gain and the resonators' amplitudes only within "
     "their own ranges (the force and the gain within 100, an amplitude within 1000). The pickup "
     "saturates as a real one does: the swing it hears (the tine's times the input gain) bends "
     "towards 32 past 16, four times the most the defaults reach, and model 0's field holds "
     "within 12 distances, so at any setting the output stays under 250 times the output gain at "
     "44.1 kHz (in proportion to the rate). A key "
     "released at its own pitch rings out over fork_release_time: at the C3 key (0 V) its ring "
     "falls 60 dB over that time, and an octave up over 0.71 of it; released while the sustain pedal "
     "of the MIDI channel it follows is down, it is muted at once, without the felt's noise."},
    {"eq_band",
     "One equaliser band on input 1: type (Low Shelf, Peak, the default, High Shelf, Lowpass, "
     "Bandpass, Highpass) at freq_coarse times freq_fine (Hz), dbgain (-18 to 18 dB), q, and "
     "order, a slope of 1, 2 (the default), 3, 4, 6 or 8 (shown \"ordre 1\" to \"ordre 8\"); "
     "on_off 0 passes the input."},
    {"flute_resonator",
     "Plays MIDI 60 to 91; other notes are silent. Input 2, the driving pressure, is voiced for "
     "about 1: there every note sounds within 10 cents of its pitch, most within 6 (but for the "
     "cross fingerings of MIDI 85, 18 to 20 cents sharp, and 89, 11 to 13 flat), at 44.1, 48 and "
     "96 kHz alike, and the pitch moves with the pressure, up 18 to 58 cents from 0.8 to 1.3 on "
     "MIDI 60 to 82 (at 44.1 kHz). Below about 0.7 (0.8 to 0.9 for the top notes) a note falls to "
     "a lower register; above about 1.2 the top note jumps up. The output is loud: about 0.3 rms "
     "at MIDI 60 and up to 4.6 at the top, at pressure 1. It fingers whole semitones: the pitch "
     "input chooses the nearest note's fingering, so a pitch vibrato does nothing and the wheel "
     "steps from note to note."},
    {"fork",
     "A tine voice: a tone bar, a tine with its overtone and a low resonance, driven by the force "
     "on input 2 and ringing while the damper on input 1 is high; input 3 is the pitch in volts, "
     "inputs 4 and 5 are not read. The catalogue lists no messages, yet it takes these ids in MIDI "
     "steps (`g.setOldSchoolValue(name, id, step)`): 1 tone amplitude, 3 tone damping, 11 tine "
     "amplitude, 13 tine damping, 14 the tine's damping with frequency, 17 tine balance, 20 noise "
     "pitch, 21 noise amplitude, 23 noise damping, 24 the noise's damping with frequency, 37 "
     "release time, 40 the tine's tuning model. The low resonance does not follow the key: it "
     "rings at 367.3 Hz times 2 to the power of noise_pitch (0 by default) in every note, and "
     "struck by the plucked example's plectrum the key's own pitch lies 27 to 90 dB under it on "
     "MIDI 72 to 87 and more than 95 dB on the keys above."},
    {"gain",
     "Starts at 0: added without a value it passes nothing. Message 1 sets the gain from a MIDI "
     "step v as 2 (v/127)² (about 1 at step 90, 2 at 127), gliding there over 4000 samples. "
     "The catalogue lists no other message, yet message 2 sends the gain to 1, over the same "
     "glide (its value is not read). The Smooth field is not read."},
    {"guitar_soundboard",
     "The body of guitar_string (or the sum of several on input 1): a four-line plate and two "
     "body resonances at 97 and 187 Hz times the size factor, the output 1/8 of the plate's "
     "high-passed sum plus four times the resonances: a guitar_string plucked open comes out 8 "
     "to 25.5 dB lower in level over its first second, by its key (12 dB the low E, MIDI 40, 22.5 "
     "dB the high E, MIDI 64), the six open strings summed 15 dB, so raise the level after it. "
     "Inputs 2 to 8 are compensation signals, taken off the output as they are, times 1/8: a "
     "signal fed there cancels what it matches of the output (leave them unconnected for a plain "
     "body). "
     "On the physical scale body_decay and plate_decay are damping rates (larger is shorter), "
     "plate_tone a loss factor (larger is darker) and decay_offset MIDI steps added to both "
     "decays; their messages turn the MIDI scale over (a larger step rings longer or "
     "brighter). soundboard_size is 0 (Extra Small) to 4 (Extra Large) on both."},
    {"guitar_string",
     "Inputs as electric_guitar_string's (gates open at 0.1 or above, unconnected muted; 5 the "
     "fret pitch in octaves from middle C, played open more than half a semitone below the open "
     "string; 7 read by plectrum types 1 to 3 through plectrum_stiffness_mod and "
     "plectrum_damping_mod, 0 by default). Output 1 is the bridge force, output 2 silent; a pluck "
     "peaks near -11.5 dBFS (type 3 -7 to -9). With mode_coupling at 0.1 every key of the creation "
     "range (MIDI 40 to 64, open or fretted) plays within 6 cents at 44.1, 48 and 96 kHz, but for "
     "the two on the in-loop body peaks (where a pluck fretted on the low E loses the most, near "
     "97 and 192 Hz at 44.1 kHz, times the body_size factor 0.8, 0.9, 1, "
     "1.05, 1.1: MIDI 43 and 54 at the default 2): they lose up to 1 dB a period over ten "
     "periods and die within a few tenths of a second, their fundamental pushed off the body's "
     "frequency while they sound, as a wolf note's is: at 44.1 kHz MIDI 43 plays 20 cents sharp "
     "(29 on guitar_string_tx3) and 54 35 to 36 cents flat (guitar_string_tx3 fretted on the low "
     "E 29.5 flat; as its own open string its strongest peak within a semitone of the key from "
     "0.05 to 0.35 s lies 87.5 cents sharp). Their pitch moves "
     "as they sound: those figures are the strongest peak near the key from 0.4 to 1 s after it, "
     "or from 0.05 to 0.35 s for a note died by then, and from 0.05 to 0.35 s MIDI 43 lies 40 "
     "cents sharp, open or fretted. Input 6 bends by just its octaves. The plectrum plucks at "
     "plectrum_position (0.23) of the open string, held two samples short of the finger on the "
     "highest frets of the high strings, where the loop filters' delays bring the finger near it: "
     "every fret up to the 24th speaks near the level of the fret below."},
    {"guitar_string_tx3",
     "guitar_string for script graphs, saved as guitar_string: a three-band loss, fixed body "
     "peaks on one polarisation, and the bridge signal on both outputs through the dry/wet gains "
     "(3 each by default); a pluck peaks near -2 dBFS (type 3 +0.5 to +3). Its tuning, bends and "
     "highest frets are guitar_string's, and its wolf notes lie on the same keys, further off: "
     "fretted on the low E at 44.1 kHz, MIDI 43 plays 29 cents sharp and 54 29.5 cents flat."},
    {"holder",
     "An oscilloscope aid: once armed (id 2, a value above 0), the next trigger on input 1 (id 1 "
     "mode: 2 a rise above 0.1, 1 a fall below it, 0, the default, by hand with id 3) captures "
     "4096 frames of input 2, starting 510 frames before the trigger, and output 1 then loops a "
     "window of them, offset (id 5: -10 to +10 ms around the trigger, in MIDI steps) and length "
     "long (id 4: 3.2 ms at step 0 up to 97 ms at 127 on a decibel law, heard in full at 22.05 kHz, "
     "while the 4096 frames captured hold it to 81 ms at 44.1 kHz with offset 0; 10 ms at "
     "first), each pass "
     "followed by a 32-frame marker (0, then 1 for 8 frames, then 0). It outputs 0 while it "
     "captures, and arms only for one capture at a time."},
    {"honest_polyvkey",
     "The keyboard of `vn_polyvkey` with its parameters and creation text (Pitch Wheel Range, "
     "MIDI Channel, Number of Voices 1 to 32, such as `0 0 8`; the type lists no fields, so give "
     "them), but a note that takes a voice whose gate is open closes that gate for 16 frames "
     "(where `vn_polyvkey` in poly mode takes 400 at 44.1 kHz, as long at any rate) and wakes "
     "the voice at once."},
    {"kaspin_custom_lfo",
     "An LFO on output 1, held to -1 to 1: waveform (0 sine, the default, 1 square, 2 triangle, "
     "3 ramp up, 4 ramp down, 5 sample and hold at twice the rate, 6 random ramp) at rate (0.01 "
     "to 10 Hz, 2 by default) or, with sync 1, at one cycle per sync_rate bars of four beats of "
     "the synth's tempo (8 bars down to 1/64; 13, 3/16 of a bar, by default), restarting at "
     "phase when the transport starts. A rise of input 1 above 0.5 restarts it at phase (0 to 1 "
     "of a cycle) while retrig is 1 (the default); with retrig 0 the voices' copies take the "
     "first one's phase. The output is times amount (0 to 1, shown in dB) and 2 to the power of "
     "input 2, and the rate times 2 to the power of input 3, capped at 10 Hz; on_off 0 writes "
     "silence."},
    {"kaspin_midi_modulation_source",
     "Three control signals from its MIDI input, any channel, each stepping at the event's "
     "frame: output 1 the pitch bend (-1 to 1, 0 at rest), output 2 the modulation wheel "
     "(controller 1) and output 3 channel pressure (both 0 to 1), all 0 until their first "
     "message."},
    {"kaspin_noise_source",
     "Gated white noise added to input 4: while input 1 is above 0.5 an envelope rises to 1 over "
     "attack_time (0.2 s) and falls to sustain_amp (0 by default, so a held gate dies away) over "
     "decay_time (2 s), then releases over release_time; the noise goes through filter_type 0 "
     "low-pass (the default), 1 high-pass, 2 band-pass (each of Q filter_Q, 0.2 to 3) or 3 a "
     "band of filter_width octaves (0.5 to 9) around filter_freq (1000 by default), moved "
     "every 10 ms by 2^(filter_freq_mod * input 2) and 2^(filter_env_to_freq_mod * the "
     "envelope), in octaves (-1 to 1 and -10 to 10). filter_freq is the low-pass's "
     "-3 dB corner (50 to 18000 Hz at its ends) with filter_freq_mod 0, and at the lowest "
     "filter_freq with its default 1 about 50 Hz too: a move keeps what the filter rings with. "
     "The result is times volume (0.001 to 1, 0.1 "
     "by default) and, where volume_mod is not 0, 2^(volume_mod * input 3); on_off 0 passes "
     "input 4 alone."},
    {"kaspin_pitch_module",
     "A voice's pitch in volts (octaves): output 1 = input 2 (the key's pitch) + input 3 (an "
     "offset) + (transpose, -48 to 48 semitones, + fine_tune, -0.5 to 0.5 semitone) / 12 + a "
     "pitch envelope: at each rise of input 1 above 0.5 it jumps by pitch_env_amount octaves (-1 "
     "to 1, its sign the direction; 0, the default, none) times 2^(pitch_env_amount_mod * input "
     "4) and glides back to 0 over pitch_env_time (0.001 to 10 s, 0.5 by default)."},
    {"kaspin_stereo_amp",
     "Inputs 1 and 2 (left and right) times gain (0 to 2 on a square law of the MIDI scale, -inf "
     "to +6 dB; 1 by default), panned by pan (-1 to 1, 0 by default) plus input 3, held to -1 to "
     "1: the side panned away from falls in a line to 0 at the end, the other keeps the full "
     "gain. The gains glide over 2 ms and take new targets only when a glide is done, so they "
     "follow the pan input in 2 ms steps."},
    {"kaspin_stereo_volume",
     "Inputs 1 and 2 times gain (0 to 2, on a square law of the MIDI scale, -inf to +6 dB; 1 by "
     "default), taken once a block: a change moves the level at the next block."},
    {"level_rms",
     "A meter without outputs: its input's RMS over IntegrationTime (seconds, 3 by default) and "
     "its peak, in whole decibels, and a clip flag, as the read-only parameters Rms, Peak and "
     "Clip, about twenty times a second; its creation text is a display offset in dB."},
    {"lfo",
     "Frequency (1) follows 0.15 Hz times e to the power of 0.0382 times the step: 0.15 Hz at "
     "step 0, 1.73 Hz at 64, 19.2 Hz at 127 (short of the top its help names)."},
    {"magic_eq",
     "A one-knob loudness equaliser on input 1: dbgain (-12 to 12 dB) on a low shelf and the "
     "same gain, only when it lifts, on a high shelf (125 Hz and 3200 Hz at order \"ordre 1\", "
     "loudness curves at \"ordre 2\", the default); on_off 0 passes the input."},
    {"mallet_noise_source",
     "A mallet voice's noise, its parameters values as they stand: output 1 = input 5 times "
     "MixVolume (1) plus sparse noise (Density new random values a second, 1000 by default, held "
     "between) through two filter stages, times Volume (1) and an envelope on the gate of input "
     "1 (above 0.5): Delay, a linear attack A, a decay D to S and a release R, in seconds (0.2, "
     "0.2, 0.2, 1 and 0.2). FilterType 1 low-pass, 2 high-pass, 3 band-pass (each twice, at "
     "FilterCutoff, 1000 Hz, and FilterQ), 4 a low-pass FilterWidth octaves above the cutoff and "
     "a high-pass as far below it; 0, the default, passes the noise unfiltered. Each ...Mod "
     "parameter (0 by default) is octaves a unit of its source, taken every 1 ms: pitch from "
     "input 2 (volts), velocity from input 3, LFO from input 4, and for density and cutoff a "
     "second envelope of the same times; OnOff 0 leaves input 5 times MixVolume alone."},
    {"mallet_pitch_modulator",
     "The pitch signals of a mallet voice's two bodies, A and B, its parameters values as they "
     "stand: output 1 = KeyFollowA times input 2 (the key's pitch, taken at the start of each "
     "block and at each change of the gate) + BasePitchA (1 and 0 by default), output 2 = "
     "LfoAmountA times input 5 (an LFO) + input 3 (a pitch modulation) + A's pitch envelope, "
     "which at each rise of input 1 above 0.5 jumps to PitchEnvAmountA times (1 + "
     "PitchEnvVelModA times input 4, a velocity from -1 to 1) and falls in a line to 0 over "
     "PitchEnvTimeA seconds (0, none, by default); outputs 3 and 4 are the same for B."},
    {"mallet_post_polyphony_mixer",
     "Outputs 1 and 2 are inputs 1 and 2 (the summed resonators' left and right) times "
     "ResonatorGain (1) plus input 3 (the summed mallets) times MalletGain (0): plain factors, "
     "the same on both scales, gliding 10 ms."},
    {"mallet_sf4",
     "`mallet` with stiffness 500 Hz (at 44.1 kHz its force pulse lies 6.4 dB down there and "
     "3 dB down at 310 Hz) and strength 1 at first (it takes no creation fields; "
     "messages 1 and 2 set them) and the depths of messages 4 to 6 on a square law (step m gives m "
     "* m / 4032: 64 is exactly 1, 127 about 4) instead of the mallet's exponential one. The "
     "catalogue entry names no ports, but it has the mallet's: input 1 the trigger, 2 and 3 the "
     "stiffness modulation and its inverse, 4 the strength modulation, output 1 the force; message "
     "3 strikes it."},
    {"master_sync_input",
     "Where no master transport hands it its three signals, it follows the host's transport, as "
     "a `transport` following the host would: output 1 a clock of 240 pulses a quarter note at "
     "the host's tempo (120 beats a minute where the host gives none) that runs whether the host "
     "plays or not, output 2 1 while the host plays, output 3 a pulse at a block's first frame "
     "when the host starts. Wired to a keyboard's sync input (`vn_polyvkey`'s input 1) it steps "
     "the arpeggiator at the host's tempo, also while the host stands stopped."},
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
    {"midi_input",
     "Creation field 0 follows the instance's channel setting: every channel while the instance "
     "hears them all (the plug-in does), else the channel it selects; 1 to 16 take that channel "
     "alone. Every channel event it takes comes out on channel 1; other events pass as they "
     "come."},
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
     "The mallet of `zub_mallet` (the same inputs, parameters and pulse) with its own noise mix: "
     "at each rise of input 1 above 0.1 a force pulse on output 1, for `mv_resonator`."},
    {"mv_reso_ks",
     "`mv_resonator` (the same parameters, decay_mod 1 by default) with four more inputs: 7 and "
     "8 move the tube's radius and opening (octaves), 9 the decays by decay_mod (in place of the "
     "pitch input), 10 adds to tone, the damping's slope across the modes; a strike at a new "
     "pitch silences the ringing modes first."},
    {"mv_resonator",
     "One struck object driven by the force on input 2 (a mallet such as `mv_mallet`): type 0 "
     "string (the default; 3 too), 1 beam, 2 bar, 4 membrane and 5 plate (both shaped by ratio), "
     "8 four modes at manual_f1 to manual_f4 times the pitch, as a bank of 30 modes (id 45 "
     "quality 0 to 3: 4, 16, 30 or 70), or 6 a closed and 7 an open tube (tube_radius, "
     "tube_opening). Its pitch is frequency (-2 to 2 octaves from middle C) plus frequency_mod "
     "times input 3 (0 by default, so set it to 1 for a key's pitch in volts); input 6's rise "
     "strikes it, taking the pitch and the striking point exci_x (moved by exci_x_mod times "
     "input 4; input 5, whatever its name, moves the inharmonicity by inharm_opening_mod), while "
     "input 1 above 0.1 lets it ring for decay (0.05 to 35 s, 1; its modes fall 60 dB in about "
     "0.82 times decay seconds) and below it shortens the decay to 0.05 + (decay - 0.05) * "
     "decay_muted seconds. decay_mod shortens the decays by that many "
     "octaves a volt of input 3 and tone tilts them across the modes; amp (0.25 to 4) scales it, "
     "amp_freq tilts the modes' levels about the mode at four times the pitch, each times (its "
     "ratio to the pitch / 4) to the power of amp_freq, so it moves the whole level too (at -1 "
     "the note is about 10 dB louder than at 0): from 0 to 1 the fundamental falls 9.5 dB "
     "against the third partial; outputs 1 and 2 hear it at list_l_x and list_r_x (a "
     "creation text of 1 swaps them), both the left one unless mono_stero is 1."},
    {"noise_damper",
     "A noise strike for a damper: it strikes when its trigger rises and again when the trigger "
     "or the gate falls, unless the sustain pedal of its channel is down."},
    {"ombrel_filter",
     "A band-pass on input 1: a low-pass at mid_freq times 2^(bandwidth / 2) and a high-pass at "
     "mid_freq / 2^(bandwidth / 2) in series, each of Q 0.707 and its corner held within 50 to "
     "18000 Hz, so bandwidth is the band's width in octaves (0.5 to 9, 1 by default) around "
     "mid_freq (50 to 18000 Hz, 1000 by default; the held corners put the narrowest band's "
     "centre at 55 to 16100 Hz at its ends); a change by message glides. on_off 0 passes "
     "the input, and switching by message crossfades over 10 ms."},
    {"ombrel_gain",
     "Output = input times gain (0.178 to 5.62, -15 to +15 dB on an exponential scale; 1, 0 dB, "
     "by default), gliding 10 ms to a new value."},
    {"ombrel_modulation_hub",
     "A voice's gate and pitch from the synth's MIDI input. Output 1 is the gate: 1 always with "
     "gate_source 0 (Always On, the default), or with 1 (MIDI Gate) 1 while a key is held or "
     "kept by the sustain pedal. Outputs 2 and 3 are the left and right pitch in volts (0 at "
     "MIDI 60, 1/12 a semitone), input 1 or 2 plus the pitch plus detune on the left and minus "
     "it on the right (-1/12 to 1/12 V, up to a semitone each way): with tune_source 0 (Param, "
     "the default) the pitch is fixed_pitch (-4 to 4 V), with 1 the highest key sounding (-5 V "
     "before any note; the last key released keeps its pitch) plus the bend times "
     "pitch_bend_range (0 to 24 semitones, 1 by default) plus (transpose, -48 to 48, + "
     "fine_transpose, -0.5 to 0.5) semitones; the settings glide over 1 ms."},
    {"ombrel_stereo_crossfade",
     "A stereo width on a pair: output 1 = input 1 times c + input 2 times (1 - c), output 2 the "
     "same with the inputs swapped, where c = (crossfade + 1) / 2, so crossfade 0 (the default) "
     "gives both outputs the pair's mean (mono), 1 (100 %) passes the pair as it is; it glides "
     "10 ms."},
    {"one_sample_pitch_wheel_source",
     "The pitch wheel of its MIDI input as a pitch offset in volts, bend (-1 to 1) times "
     "PitchBendRange (semitones, 1 by default) / 12, written in the first frame of each block "
     "only: read it once a block."},
    {"organ",
     "Input 1 is the gate, input 2 the wind pressure, input 3 the pitch (octaves, 0 = MIDI "
     "60); one pipe a note from MIDI 36 to 96 (other notes are silent). A rising gate sounds "
     "its note's pipe from silence; while it is held, a pitch within 4.5 semitones of that "
     "note (a two-semitone wheel swung from one end to the other) bends the sounding pipe "
     "(mouth and pipe run faster or slower by the bend, so the pitch moves with no new "
     "attack), and a pitch further off starts its own pipe from silence. Each record draws "
     "its turbulence noise from its own source."},
    {"passthrough",
     "Input n to output n unchanged, for as many channels as its creation text gives (`'2'`: two "
     "inputs, two outputs); its catalogue entry names no ports and it has no default text, so give "
     "it one."},
    {"plain_gain",
     "Output = input times Gain (1 by default): a plain factor, the same on the physical and the "
     "MIDI scale, gliding 10 ms to a new value."},
    {"plus",
     "The sum of its inputs, as many as its creation field gives (2 to 32), with no gain of its "
     "own."},
    {"polymixer",
     "`plus` under another name: the sum of as many inputs as its creation field gives (2 to "
     "32, though its help lists a single input), with no gain of its own. "
     "`g.connectPolyToMono(voices, 1, 'mix', 1, 1)` puts voice k on input k; any signal may go "
     "to any input as well (`examples/strummed` sums its six pickups on inputs 1 to 6 of "
     "`polymixer '6'`)."},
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
    {"saffrel_tremolo",
     "A tremolo (its catalogue entry names no ports): input 1 is a sync clock (240 pulses a "
     "quarter note), input 2 is not read, input 3 the audio, on outputs 1 and 2 times (1 + depth "
     "times the wave) and, with mono_stereo 1, output 2 times (1 - depth times the wave) instead. "
     "depth 0 to 1 (all of it by default) fades over 0.1 s to a new value; wave_type 0 a triangle "
     "from -1 to 1, 1 (Rhodes) a square whose edges ramp over 53 ms (wave_mix follows it and "
     "cannot be set). The wave runs free at speed in cycles a minute (9 to 1150; 120, 2 Hz, by "
     "default) while sync_index is 0, or makes one cycle per tempo division 1 to 24 of the clock. "
     "on_off 0 passes the audio, fading the depth out first."},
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
    {"string",
     "Inharmonicity (creation field 4) takes 0 to 0.1, not the 0 to 1 its help names: partial n "
     "rings at n (1 + (n - 1)^2 B^2) times the pitch for a value B, so at 0.1 the second partial "
     "lies 17 cents sharp and the third 68 cents sharp, while the lowest stays at the pitch."},
    {"string_machine",
     "A plucked, struck or bowed waveguide string voice. Its catalogue entry names no ports: input "
     "1 is the gate (above 0.1), 2 the velocity, 3 the pitch in volts and 4 the note's pitch (the "
     "string stops at the higher of the two; its filters follow input 4), output 1 the pickup's "
     "signal. On the top keys (MIDI 86 and up), which die within 0.4 s, the fundamental lies 36 dB "
     "or more under a stronger partial from 0.05 to 0.35 s. The keyboard and velocity scalings "
     "(fx, sx, vx and their _kbd and _vel rows) move the excitator's mass, stiffness and velocity "
     "within those rows' own ranges: a hammer flies no faster than 100 m/s, whatever the "
     "scaling."},
    {"sync_phaser",
     "The phaser with a clock (its catalogue entry names no ports): input 1 a sync clock (240 "
     "pulses a quarter note), 2 not read, 3 the audio, 4 an external sweep; output 1. Four "
     "first-order all-pass stages with feedback (0 to 0.99, 0.5 by default), tuned at frequency "
     "(32 to 4096 Hz, 1000) times 2^(modulation times the sweep), modulation in octaves (0 to 4, "
     "1; inverter 1 turns the sweep over), mixed with the dry input by depth (0 to 1, 0.25). The "
     "sweep is input 4 while external_lfo is 1 (the default), or with 0 its own triangle (-1 to 1) "
     "at speed in cycles a minute (9 to 360; 60, 1 Hz) or one cycle per tempo division sync_index "
     "1 to 24 of the clock. on_off 0 passes the audio, and switching crossfades over 100 ms."},
    {"transport",
     "The graph's tempo source (its catalogue entry names no ports or parameters): output 1 is the "
     "sync clock, a square wave of 240 pulses a quarter note that runs from creation whether "
     "playing or not (120 beats a minute at first), output 2 the run gate (1 while playing), "
     "output 3 a reset pulse (1 at a block's first frame after a stop, or when the host starts). "
     "Its ids: 2 the tempo's whole part (a MIDI step m sets m + 1 beats a minute), 3 its tenths, 8 "
     "the tempo in beats a minute as a physical value, 5 play (1 plays, 0 pauses), 6 stop (stops "
     "and sends the reset pulse), 4 sync (1 follows the host's tempo and play state where the host "
     "gives them; 9 the same, but switching it off brings back the tempo set by hand), 100 tap (a "
     "value above 0 a press, 0 the release: taps set the tempo) and 101 the tapped tempo, to "
     "read."},
    {"tremolo_with_wave_mix",
     "`saffrel_tremolo` with a free blend of its waves and a right input of its own (its catalogue "
     "entry names no ports): inputs 1 the sync clock, 2 not read, 3 the left audio, 4 the right "
     "(input 3 serves both while 4 is not connected), outputs 1 and 2. wave_mix (0 to 1) blends "
     "the triangle, here from 0 through 1 and -1, into the ramped square; wave_type sets wave_mix "
     "to 0 or 1 and is not saved. The level is kept with a factor 2^(-depth / 2), so at full depth "
     "the output is 0.707 times (1 + depth times the wave)."},
    {"vbandpass2", kLongRing},
    {"vco",
     "As a voice: Mod #1 (5) at 64 makes input 1 one octave a volt from middle C at 0 V (0, the "
     "default, leaves the pitch input unheard); its output never stops, so gate it (a `vca` on "
     "the keyboard's gate)."},
    {"vcs",
     "As a voice: Coarse (1) at 64 puts it at middle C (261.6 Hz) at 0 V (as made, before a Coarse "
     "is sent, it sits at 1 Hz; step 127 gives about 4.1 kHz), and Mod (5) at 64 makes input 1 one octave a volt (0 by default: the pitch "
     "input is then unheard)."},
    {"vhighpass2", kLongRing},
    {"vlowpass2", kLongRing},
    {"vn_amp",
     "A voice amplifier and panner: input 1 times level (0.01 to 2 on an exponential scale; MIDI "
     "0, the default, is silence, so set it) times the envelope on input 3 (nothing there, no "
     "sound) times amp_mod_env squared (1 by default), times exp(-amp_mod_kbd times input 2, the "
     "pitch in volts; amp_mod_kbd_inv makes the pitch raise it) and (1 + amp_mod_lfo times input "
     "4); amp_mod_env_inv is kept but inverts nothing. Outputs 1 and 2 are left and right on a "
     "constant-power law: pan_pot 0 hard left, 0.5 (the default) the centre at about 0.72 each, "
     "1 hard right, moved by inputs 5 (pitch, held to +-1), 6 and 7 times their amounts (+1 "
     "toward the right). The gains are worked out every 100 frames at 44100 Hz (2.27 ms) and "
     "glide between; level and pan glide over 40 of those updates."},
    {"vn_amp_qm2",
     "`vn_amp` with its gains worked out every 1 ms instead of every 2.27 ms: the same "
     "parameters, and the same seven inputs (1 audio, 2 pitch, 3 envelope, 4 LFO, 5 to 7 the "
     "pan's pitch, envelope and LFO) and two outputs (left, right), though the type names them "
     "only In and Out. Its level too starts at MIDI 0, silence."},
    {"vn_noise",
     "White noise on output 1 (its module has that one output, though its catalogue entry names "
     "none) through a one-pole low-pass at cutoff (gliding: its -3 dB corner at 20 Hz at the "
     "lowest step; at the top it passes everything to half the rate); on_off starts at 0, so it is silent until a script sets it to 1 "
     "(`g.setInternalValue(name, 'on_off', 1)`)."},
    {"vn_polyvkey",
     "The arpeggiator (the arp_ parameters; the guide tells them all) steps on its own clock at "
     "arp_rate steps a second with arp_sync 0; at 1 to 24 it steps once a tempo division of the "
     "clock on input 1, counting its rising edges (across 0.1) at 240 to the beat, the clock "
     "`transport` and `master_sync_input` give: 1 16d (24 beats), 2 16 (16 beats), 3 16t "
     "(10 2/3 beats), 4 8d (12), 5 8 (8), 6 8t (5 1/3), 7 4d (6), 8 4 (4, a bar), 9 4t (2 2/3), "
     "10 2d (3), 11 2 (2), 12 2t (4/3), 13 1d (1 1/2), 14 1 (one beat, a quarter note), 15 1t "
     "(2/3), 16 1/2d (3/4), 17 1/2 (half a beat, an eighth note; the default), 18 1/2t (1/3), 19 "
     "1/4d (3/8), 20 1/4 (a sixteenth), 21 1/4t (1/6), 22 1/8d (3/16), 23 1/8 (a thirty-second), "
     "24 1/8t (1/12 of a beat). At the default, from a clock at 120 beats a minute, a step every "
     "0.25 s. The clock those two give runs whether the host plays or not, so a held chord keeps "
     "stepping while the host's transport stands stopped (arp_active 0 stops it); with no clock "
     "wired to input 1, a division never moves the pattern."},
    {"vn_sync_chorus",
     "A stereo chorus whose sine LFO steps on a clock: input 1 is the clock (240 pulses a "
     "quarter note), inputs 2 and 3 the left and right audio (whatever the catalogue calls "
     "them), outputs 1 and 2. Its ids, all in MIDI steps: 4 steps, one LFO cycle per tempo "
     "division 1 to 24 of input 1's clock (7 by default, so without a clock the sweep stands "
     "still), or 0 for its own clock at the tempo of 10 alt_tempo (2 to 240 beats a minute, 120; "
     "2 and 3 set its whole part, a step m giving m + 1, and its tenths), a cycle of 144 pulses; "
     "16 delay, the base delay (0.001 to 0.15 s, 0.04); 20 depth, the sweep (0.0001 to 0.05 s, "
     "0.0005, held to 0.95 of the delay and to what the line holds beyond it, 0.186 s in all "
     "at 44.1 kHz); 21 feedback (0.01 to 0.999); 17 mix, dry to wet (0, "
     "the default, passes the input dry); 18 spread (0.5 to 1), how much each side takes of the "
     "other; 19 mode, 0 a stereo chorus with the sides swept in opposition and fed back (the "
     "default), 1 two voices a side without feedback, 2 a flanger or vibrato with both sides "
     "swept alike. Id 1 changes nothing, and the catalogue's message 10 sets the tempo, not an "
     "inverter."},
    {"vn_sync_lfo",
     "An LFO on output 1 (peak 1): its catalogue entry names no ports, but input 1 is a clock (240 "
     "pulses a quarter note), 2 a gate, 3 amplitude and 4 rate modulation. It runs free at "
     "alt_tempo in cycles a minute (3 to 1000; 120, 2 Hz, by default; ids 3 and 4 set its whole "
     "part and tenths) or, with steps (id 5) at 1 to 24, one cycle per tempo division of the "
     "clock. Other ids in MIDI steps: 6 wave (0 sine, the default, 1 triangle, 2 pulse, 3 random "
     "steps, 4 random glide), 7 polarity (1 inverts), 8 pulse width, also the triangle's turning "
     "point (0 to 127, 64), 16 retrigger (the gate's rise restarts the cycle at phase; without it "
     "each voice takes a random phase up to phase), 17 once (one cycle a gate; it turns retrigger "
     "on), 18 and 19 rate_mod (0 to 8: the rate times 2^(rate_mod * input 4), free running only) "
     "and its invert, 20 and 21 amp_mod (0 to 2: the output times 2^(amp_mod * input 3)) and its "
     "invert. env_delay and env_fade (0 to 5 s, off by default) hold the output at 0 after the "
     "gate rises and then fade it in; on_off 0 writes silence."},
    {"vn_vadsr2",
     "An envelope on the gate of input 1 (above 0.1), the same on all three outputs: attack to 1 "
     "over attack seconds, decay to sustain (0 to 1) over decay, then, while the gate is held, a "
     "fall from sustain to 0 over sustain_time (from 0.1 s; at its most, 1000, the default, the "
     "fall is too slow to move the level, so it holds), "
     "and release to 0 over release. Input 2 is a velocity around 0.5: each level is times "
     "2^(amp_mod * (input 2 - 0.5)) and the attack time times 2^(-attack_mod * (input 2 - 0.5)), "
     "amp_mod and attack_mod in octaves a unit (0 to 8, both 0 by default). lin_exp, lin_expD, "
     "lin_expS and lin_expR choose linear (0) or exponential (1, the default) segments, "
     "lin_exp_not_saved all four at once; without legato a gate that strikes while it sounds "
     "fades it to 0 over 1 ms first, with legato it goes on from where it is and gate dips under "
     "44 frames are bridged; free_run runs a strike to its end whatever the gate; loop 1 (AD) "
     "repeats attack and decay while the gate is held, 2 (ADR) repeats through the release, 3 "
     "(Once) rises again over the attack time and then releases. With on_off 0 output 1 is 0, "
     "output 2 the gate (0 or 1) and output 3 is 1."},
    {"vn_vco",
     "An oscillator with no pitch input of its own: output 1 plays 2^(octave + semitones / 12 + "
     "fine) times middle C (261.6 Hz) times 2 to the power of (mod1 times input 2 + mod2 times "
     "input 3), and output 2 is not written. The catalogue lists no parameters, yet it takes "
     "these ids in MIDI steps: 1 octave (0 to 6, -3 to +3; 3 by default), 2 the semitones (0 to 24, "
     "-12 to +12; 12), 3 fine (64 centred, a quarter octave either way on a square law), 4 wave "
     "(0 sine of peak 0.7, 1 sawtooth, 2 pulse, the default, 3 noise, 4 synchronised pulse), 5 "
     "and 6 mod1 and mod2 (m * m / 4096 octaves a volt: 64 is one octave a volt, 0 the default, "
     "so a key's pitch in volts on input 2 wants mod1 64), 7 pulse width (3.6 % at step 0, 50 % at "
     "127; 20 % at first), 8 the depth of input 4 on the width, 10 and 11 a pitch envelope "
     "started by each rise of input 1 (its amount in octaves, 0 off, falling in a line to 0 over "
     "its time, 0.01 to 10, in fortieths of a second), 12 sub-octave amount (and the sync ratio "
     "with it), 13 sync on (the saw or pulse restarted by a master at the base pitch, ratio 18 "
     "from 1 to 20 above it), 14 to 16 invert mod2, the width modulation and the envelope, 17 "
     "the sub amount alone; 19 to 22 set mod1, mod2, the width modulation and the envelope as "
     "signed physical values; on_off 0 writes silence."},
    {"wah",
     "A wah on input 3 swept by its own sine LFO: the filter sits at cutoff (430 to 2200 Hz) "
     "times 2 to the power of (depth times the sine), depth in octaves (0 to 1.17, all of it by "
     "default), updated every 401 frames. filter_selector: 0 (the default) a band-pass whose Q "
     "and level follow its frequency, 1 low-pass, 2 band-pass, 3 high-pass, 4 notch (1 to 4 with "
     "resonance as their Q), 5 a resonator moved 885 Hz either way times depth, its ring held "
     "within 429 to 2110 Hz at 44.1 kHz. The LFO runs free at speed, in cycles a minute (5 to 500, 120 = 2 Hz), while "
     "sync_index is 0, or makes one cycle per tempo division 1 to 24 of the sync clock on input "
     "1 (240 pulses a quarter note); input 2 is not read. on_off 0 passes the input, and "
     "switching crossfades over 50 ms."},
    {"zub_big_eq",
     "Six equaliser bands on input 1 (gain -18 to 18 dB, frequency 36 to 18000 Hz, Q, type 0 to "
     "5 and an on switch each; bands 1 and 6 are on at first) and main_gain; main_mem chooses "
     "memory 0, the bands as set, or one of the fixed curves 1 to 5, and leaving memory 0 keeps "
     "the settings in it."},
    {"zub_mallet",
     "A mallet for `zub_resonator`: at each rise of input 1 (a gate, above 0.1) a force pulse on "
     "output 1, its strength (strenght, 0.001 to 1) and stiffness (set 2 to 5000, though under 10 "
     "it strikes as 10: the pulse's -3 dB corner lies at about 0.66 times it, 6.7 to 3300 Hz) "
     "taken at the strike and moved by inputs 2 and 3 times strenght_mod (octaves of "
     "amplitude a unit) and stiffness_mod (octaves a unit); noise_amount mixes high-passed noise "
     "into the pulse. Its parameters take a MIDI step, or a physical value as it stands (held to "
     "the range listed)."},
    {"zub_resonator",
     "Two resonating objects, a and b (modal bodies or tubes, chosen by type_a and type_b), "
     "struck by the force on input 2 and joined by topologie; the same sound comes out of both "
     "outputs. Input 1 is the damper: above 0.1 they ring with decay_a and decay_b (seconds), "
     "below it each decay is multiplied by decay0_damped_a or _b (1 by default, so nothing damps "
     "until they are set; the example sets 0.05). Inputs 3 and 6 are a's and b's pitches in "
     "volts and 5 and 8 their velocities, read when the damper rises (wire the key's gate "
     "there); 4 and 7 modulate the pitches at every sample. Struck with the damper up, body a "
     "falls 60 dB in about 0.93 times decay_a as a string (type_a 50), 0.96 as a beam (51), "
     "0.99 as a bar (52), 0.94 as a circular membrane (53), 0.83 as a membrane (54) and 0.89 as "
     "a plate (55): its higher modes fall sooner than the lowest."},
};

// The ports of a made module that its catalogue row does not name: every port of the builder's
// record types (registered without ports) and the last inputs of vn_multimode_filter.
using Names = std::initializer_list<const char*>;
// The keyboards make two voices by default: the catalogue names the first's outputs.
const Names kSecondVoice = {"Output Gate Signal (voice 2)", "Output Pitch Signal (voice 2)",
                            "Output Velocity Signal (voice 2)"};
// Shared by the output rows of saffrel_tremolo and tremolo_with_wave_mix, left at index 0 and
// right at index 1. Copying an initializer_list copies a pointer and a length, not the strings, so
// those rows refer to the array behind this object. That is sound because the object is at
// namespace scope and its array lasts as long as it does; a list local to a function would leave
// the rows dangling.
const Names kStereoOutputs = {"Output Left Signal", "Output Right Signal"};

// The names for one side of one type, found by the pair of key and side. It has to stay an
// aggregate: a braced list written straight into the names member gets an array that lives as long
// as the kPortNames entry. With a constructor taking the list as a parameter, that array would be
// gone at the end of the initialisation and names would point at dead storage.
struct PortNames {
  // A key may stand in two rows, one a side, as electric_piano and string_machine do, so the key
  // alone does not pick a row. It must not be null, since strcmp reads it on the way to later
  // rows.
  const char* key;
  // Part of the match, not just a label: inputs and outputs are numbered separately, so index 0 of
  // sync_phaser is the clock on the input side and the audio on the output side.
  PortSide side;
  // Index 0 is thus not always the module's first port. The single name for guitar_soundboard's
  // inputs is compensation signal #7, which its note places at input 8, and it is found at index
  // 0; the seven inputs before it are not counted here. For a type whose ports the catalogue does
  // not name at all, such as transport, the index and the port's own number from 0 agree.
  Names names;  // from the first port the catalogue leaves unnamed
};

// Each pair of key and side has one row; port_name stops at the first match, so names put in a
// second row for the same pair would not be found. Position is meaning here: entries such as (not
// read) and (not written) hold a place so that the names after them stay on their ports. Without
// the one in sync_phaser's inputs, the audio input's name would move from index 2 to index 1. To
// port_name these entries are ordinary names, returned as non-null text.
const PortNames kPortNames[] = {
    {"auto_wah_minus_20_db", PortSide::Input, {"Input Signal"}},
    {"auto_wah_minus_20_db", PortSide::Output, {"Output Signal"}},
    {"electric_guitar_string", PortSide::Input,
     {"Input Palm Mute Cutoff Signal (octaves, times 4 pm_frequency_mod)"}},
    {"electric_piano", PortSide::Input,
     {"Input Gate Signal", "Input Pitch Signal (volts)", "Input Velocity Signal",
      "Input Damper Signal", "Input Force Signal"}},
    {"electric_piano", PortSide::Output, {"Output Pickup Signal"}},
    {"guitar_cabinet", PortSide::Output, {"Audio Output Right"}},
    {"guitar_soundboard", PortSide::Input, {"Input Compensation Signal #7"}},
    {"itpolyvkey", PortSide::Output, kSecondVoice},
    {"mallet_sf4", PortSide::Input,
     {"Input Trig Signal", "Input Stiffness Modulation Signal",
      "Input Inverse Stiffness Modulation Signal", "Input Strength Modulation Signal"}},
    {"mallet_sf4", PortSide::Output, {"Output Force Signal"}},
    {"master_recorder_trig", PortSide::Input, {"(not read)", "(not read)"}},
    {"noise_damper", PortSide::Input,
     {"Gate Signal", "Stiffness Modulation Signal (octaves)", "(not read)"}},
    {"polykey", PortSide::Output,
     {"Output Gate Signal (voice 2)", "Output Pitch Signal (voice 2)", "(not written)",
      "(not written)"}},
    {"polymixer", PortSide::Input, {"Input Polyphonic Signal (voice 2)"}},
    {"polyvkey", PortSide::Output, kSecondVoice},
    {"saffrel_tremolo", PortSide::Input, {"Input Sync Signal", "(not read)", "Input Signal"}},
    {"saffrel_tremolo", PortSide::Output, kStereoOutputs},
    {"sequencer_cv", PortSide::Output, {"(not written)"}},
    {"string_machine", PortSide::Input,
     {"Input Gate Signal", "Input Velocity Signal", "Input Pitch Signal (volts)",
      "Input Note Pitch Signal (volts)"}},
    {"string_machine", PortSide::Output, {"Output Signal", "(not written)", "(not written)"}},
    {"sync_phaser", PortSide::Input,
     {"Input Sync Signal", "(not read)", "Input Signal", "Input External Sweep Signal"}},
    {"sync_phaser", PortSide::Output, {"Output Signal"}},
    {"transport", PortSide::Output,
     {"Output Sync Signal", "Output Start / Stop Signal", "Output Reset Signal"}},
    {"tremolo_with_wave_mix", PortSide::Input,
     {"Input Sync Signal", "(not read)", "Input Left Signal", "Input Right Signal"}},
    {"tremolo_with_wave_mix", PortSide::Output, kStereoOutputs},
    {"vn_multimode_filter", PortSide::Input,
     {"Cutoff Modulation Input #3 (envelope, by env_cutoff)",
      "Resonance Modulation Input #1 (keyboard, by kbd_Q)",
      "Resonance Modulation Input #2 (LFO, by lfo_Q)",
      "Resonance Modulation Input #3 (envelope, by env_Q)"}},
    {"vn_noise", PortSide::Output, {"Output Signal"}},
    {"vn_polyvkey", PortSide::Output, kSecondVoice},
    {"vn_sync_lfo", PortSide::Input,
     {"Input Sync Signal", "Input Gate Signal", "Input Amplitude Modulation Signal",
      "Input Rate Modulation Signal"}},
    {"vn_sync_lfo", PortSide::Output, {"Output Signal"}},
    {"zub_equalizer", PortSide::Input, {"(not read)"}},
};

// Types made by the builder whose ports are those of a catalogue type.
struct PortsAsOf {
  // The type that borrows its ports. It has no row of its own in kPortNames, so port_name called
  // with this key gives null on both sides; the caller has to ask with the key in as instead.
  const char* key;
  // The key of the type that lends the ports, returned as it stands by ports_as_of. It is followed
  // for one step: ports_as_of does not look its answer up again, so it should name the type that
  // has the names itself, not another borrower.
  const char* as;
};
// Covers ports and nothing else. reference_note does not consult this table, so a borrower needs
// its own row in kNotes to have a note: guitar_string_tx3 has one, while guitar_soundboard_tx3 has
// none and gets null even though guitar_soundboard has a note.
const PortsAsOf kPortsAsOf[] = {
    {"guitar_soundboard_tx3", "guitar_soundboard"},
    {"guitar_string_tx3", "guitar_string"},
};

}  // namespace

// Scans kPortNames for the row of this key and side and takes the name at index, counted from the
// first port the catalogue leaves unnamed. A caller holding a port number from the start of the
// side therefore subtracts the number of ports the catalogue names: for guitar_soundboard's eighth
// input that is 7 - 7 = 0. The catalogue is not consulted here, and neither is kPortsAsOf. The
// pointer returned is to a string literal, so the caller neither copies nor frees it.
const char* port_name(const char* key, PortSide side, unsigned index) {
  // strcmp on a null pointer is undefined, so a missing key is answered like an unknown one before
  // the scan starts.
  if (!key) return nullptr;
  // Taken by reference, so no row is copied. The scan is linear and its order does not matter to
  // the result as long as each pair of key and side stands in one row.
  for (const PortNames& ports : kPortNames) {
    // Both parts have to agree before a row counts. Without the test on side, a request for an
    // output of mallet_sf4 would stop at its input row, which comes first, and return the name of
    // the trigger input. strcmp compares whole strings, so polyvkey does not match the row of
    // itpolyvkey or vn_polyvkey.
    if (std::strcmp(ports.key, key) != 0 || ports.side != side) continue;
    // The first matching row settles the answer, found or not. initializer_list has no subscript
    // operator or range check, hence begin() and the test against size(): vn_multimode_filter has
    // four names, so index 3 gives the last and index 4 gives null instead of a read past the
    // array. Null is an expected answer for a type with more ports than names, such as polymixer,
    // which lists one input name while its creation field can give it up to 32 inputs.
    return index < ports.names.size() ? ports.names.begin()[index] : nullptr;
  }
  // Reached when no row has both this key and this side, which includes a type listed for its
  // other side alone: transport has a row for its outputs, so any question about its inputs ends
  // here.
  return nullptr;
}

// Gives the key of the type whose ports the given one shares, or null when it has no such row,
// which is the answer for almost every type and not a failure. A null result means the type's own
// key is the one to use, so a caller tests it before passing it on: port_name would take the null
// quietly and return null as well, and a name held under the type's own key would be missed. For
// guitar_soundboard_tx3 it returns guitar_soundboard, with which port_name finds the input at
// index 0.
const char* ports_as_of(const char* key) {
  // Keeps a null key away from strcmp, as in the other two lookups, so all three can be called
  // with a key that may be missing.
  if (!key) return nullptr;
  // The match is on the borrower's key alone. Asking with guitar_string, which stands in the table
  // as a lender, finds nothing and gives null, so a type that has its own ports is not redirected.
  for (const PortsAsOf& ports : kPortsAsOf)
    if (std::strcmp(ports.key, key) == 0) return ports.as;
  // Null rather than the key itself, so the caller can tell a type that shares another's ports
  // from one that does not.
  return nullptr;
}

// Returns the whole note of a type as one string, or null for a type without one. Nothing is
// formatted or escaped on the way: the backticks and quotes in the text come out as they are
// written, so the caller places it in the Markdown as it stands. The pointer refers to a literal,
// and calls for vlowpass2 and vhighpass2 return the same one, so it identifies a text and not a
// type.
const char* reference_note(const char* key) {
  // Null in, null out: the caller sees the same result as for a type without a note and needs no
  // separate check of the key.
  if (!key) return nullptr;
  // Whole keys are compared, which matters because many begin with another: mult does not stop at
  // multi_effect, nor string at string_machine, nor vn_amp at vn_amp_qm2. The first match is
  // returned, so of two rows with one key the later would stay unseen without any error. The scan
  // visits rows until it matches, so a row added anywhere in the table is found.
  for (const ReferenceNote& note : kNotes)
    if (std::strcmp(note.key, key) == 0) return note.text;
  // An ordinary outcome: the notes cover the types that need a line beside the catalogue's help
  // and not all of them. guitar_cabinet and itpolyvkey, for instance, have port names above but no
  // note, so a caller has to be ready for null before it builds a string from the result.
  return nullptr;
}
