-- A strummed electric guitar: the keyboard's notes name a chord, which the chord detector voices
-- on six strings tuned E A D G B E; the strummer plucks them one after the other, low string
-- first, and each string sounds through its own pickup, then all through one amplifier and its
-- cabinet, the volume gain and both outputs. A held chord strums by itself; the strum keys (72
-- and up) strum it again, 72 down and 74 up; a harder key strums harder, the wheel bends every
-- string by up to two semitones, and the sustain pedal holds the chord after its keys let go.
local graph = {}

-- The open strings, MIDI notes, string 1 (high E) first; string s plays on MIDI channel s.
local kOpenNotes = { 64, 59, 55, 50, 45, 40 }
local kStrings = #kOpenNotes
-- A string's creation field is its open note in semitones from middle C (MIDI 60).
local kMiddleC = 60
-- The MIDI-to-CV module drives seven inputs of each string: outputs 7 (s - 1) + 1 to 7 s.
local kSignalsPerString = 7
-- The wheel bends every string (Tremolo Bar mode) by up to two semitones.
local kWheelMode, kBendSemitones = 2, 2
-- The MIDI-to-CV module sharpens a fretted note as a guitar's frets do, by 7 cents at the first
-- fret, 4 at the second, 2 at the third and less above; tuned down by 4 cents, every key's root
-- lies within 5 cents of its pitch, open strings and first frets alike.
local kFineTuneSemitones = -0.04
-- Plectrum type 1 reads the velocity (input 7) through its speed depth: the plectrum's speed
-- doubles with every fifth of the velocity range, so a strum at velocity 127 peaks some 25 dB
-- above one at velocity 20.
local kPlectrumType, kSpeedDepth = 1, 5
-- Both coils of each pickup.
local kBothCoils = 1
-- The two polarisations of a string couple at the bridge by this angle: little, so that each
-- partial rings as one, in tune.
local kCouplingDegrees = 0.1

-- Keyboard MIDI from the plug-in, all channels as channel 1, with the sustain pedal resolved
-- into held note-offs, so that All Notes Off (controller 123) releases the notes it holds too,
-- through the keyswitch module (keys 0 to 22 become keyswitches, 72 and up strum commands on
-- its output 2, the wheel moves to the command channel) into the chord detector, which takes the
-- commands back through a merger; auto strum strums every new chord.
local function addChordChain(g)
  g.add('midi', 'midi_input', '0')
  g.add('pedal', 'midi_damper_pedal')
  g.connect('midi', 1, 'pedal', 1)
  g.add('notesOff', 'midi_all_notes_off')
  g.connect('pedal', 1, 'notesOff', 1)
  g.add('keyswitch', 'drevik_keyswitch')
  g.connect('notesOff', 1, 'keyswitch', 1)
  g.add('commands', 'midi_merger')
  g.connect('keyswitch', 1, 'commands', 1)
  g.connect('keyswitch', 2, 'commands', 2)
  g.add('chords', 'drevik_chord_detector')
  g.setInternalValue('chords', 'auto_strum', 1)
  g.connect('commands', 1, 'chords', 1)
  g.add('strummer', 'drevik_strummer')
  g.connect('chords', 1, 'strummer', 1)
  g.add('cv', 'drevik_midi_to_cv')
  g.setInternalValue('cv', 'pitch_wheel_mode', kWheelMode)
  g.setInternalValue('cv', 'pitch_bend_range', kBendSemitones)
  g.setInternalValue('cv', 'fine_tune', kFineTuneSemitones)
  g.connect('strummer', 1, 'cv', 1)
end

-- String s with its pickup: inputs 1 to 7 from the MIDI-to-CV module (palm gate, string gate,
-- pluck, legato, fret pitch, bend, velocity), outputs + and - into the pickup.
local function addString(g, s)
  local string, pickup = 'string' .. s, 'pickup' .. s
  local open = tostring(kOpenNotes[s] - kMiddleC)
  g.add(string, 'electric_guitar_string', open)
  g.setInternalValue(string, 'plectrum_type', kPlectrumType)
  g.setInternalValue(string, 'plectrum_speed_mod', kSpeedDepth)
  g.setInternalValue(string, 'mode_coupling', kCouplingDegrees)
  for input = 1, kSignalsPerString do
    g.connect('cv', kSignalsPerString * (s - 1) + input, string, input)
  end
  g.add(pickup, 'guitar_pickup', open)
  g.setInternalValue(pickup, 'switch', kBothCoils)
  g.connect(string, 1, pickup, 1)
  g.connect(string, 2, pickup, 2)
end

function graph.createLuaSynth(g)
  addChordChain(g)
  for s = 1, kStrings do addString(g, s) end
  g.add('mix', 'polymixer', tostring(kStrings))
  for s = 1, kStrings do g.connect('pickup' .. s, 1, 'mix', s) end
  g.add('amp', 'guitar_amplifier')
  g.connect('mix', 1, 'amp', 1)
  g.add('cabinet', 'guitar_cabinet_2')
  g.connect('amp', 1, 'cabinet', 1)
  g.add('volume', 'gain', '1')
  g.connect('cabinet', 1, 'volume', 1)
  g.add('out', 'stereo_audio_out')
  g.connect('volume', 1, 'out', 1)
  g.connect('volume', 1, 'out', 2)
end

return graph
