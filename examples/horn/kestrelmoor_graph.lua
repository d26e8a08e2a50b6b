-- A horn: each of eight voices blows a lip-reed brass voice (`brass`) while its key is down, for
-- as long as the key is held, its level set by how hard the key is struck; the mod wheel (the
-- breath) blows a held note harder, from the key's level at the wheel's bottom to the hardest
-- key's at its top. The pitch correction keeps every note in tune. The wheel bends the lips (the
-- brass's own bend input). The voices are evened out over the range, summed, pass the volume
-- gain and go to both outputs; the sustain pedal keeps released keys sounding.
local instrument = require 'instrument'

local graph = {}

-- The brass speaks from about 0.4 of its velocity input to about 0.9 (softer or harder, a
-- note is silent), but blown below about 0.55 G#3 (MIDI 68) may take the lower
-- neighbour of its pitch, out of the correction's reach: the keyboard's 0..1 is blown at
-- 0.55..0.88. Over that span the note is only a few dB louder, so the velocity also sets the
-- voice's gain, 0.8 to 4 (14 dB; the brass's own output is quiet, a note near -30 dBFS).
local kSoftest, kVelocitySpan = 0.55, 0.33
local kQuietestGain, kGainSpan = 0.8, 3.2
-- The lips' bend at middle C for a full throw of the wheel, as a flow offset, doubling every
-- octave up (the offset the voice stays stable with grows with the note's frequency).
local kBendAtMiddleC = 0.25
-- A note sounds about 6 dB louder an octave up: the voice's level falls by as much.
local kLevelOctaves = -1
-- From the brass's overblow note (69, A4) up a note plays a bore's third mode through the
-- register hole, 5.3 dB quieter at A4 and rising 4.5 dB an octave faster than below: the voice's
-- level there rises by as much, in octaves of level (6 dB each), 0.88 at A4 less 0.74 an octave.
local kA4 = (69 - 60) / 12
local kRegisterLift, kRegisterTilt = 0.88, -0.74
-- The voice's level moves to a new note's with this corner (Hz; a time constant of 5 ms): a low
-- note taking a sounding high note's voice raises the level by up to 24 dB while the high note's
-- tail still sounds for some milliseconds, and at once it lifted that tail near full scale.
local kLevelGlide = 32
-- The brass ends a note by itself after its automatic sustain unless its breath input (input 5)
-- moves while the note is held: the breath rises with this corner (Hz) from each key's start to
-- the key's level, the wheel's breath above it, so every held note holds.
local kBreathRise = 32
-- The pitch correction takes a step every this many periods and one: a low note is in tune
-- within 0.4 s of its key whatever the velocity (at eight and one, MIDI 36 still wandered by 8
-- cents there), and a note let go by the wheel is back in tune within about a tenth of a second.
local kPeriodsPerStep = 4
-- The keys the brass plays.
local kLowestKey, kHighestKey = 36, 84

-- Keyboard voice k: gate 3k+1, pitch 3k+2, velocity 3k+3. Brass inputs: 1 pitch, 2 velocity,
-- 3 gate, 5 the breath, 7 the bend. The voice's level and bend follow the pitch and velocity
-- of the note the horn plays, held from the last key of its range: a key the horn does not
-- start (beyond the range) leaves the voice's sounding or fading note at its own level instead
-- of raising it by tens of dB (the level rises 6 dB an octave down).
local function addVoices(g)
  g.beginPolyTimeSaver()
  instrument.addKeyRange(g, kLowestKey, kHighestKey, 0)
  g.addPoly('notePitch', 'hold')
  g.addPoly('noteVelocity', 'hold')
  g.addPoly('velocity', 'scaler_module', (kSoftest / kVelocitySpan) .. ' ' .. kVelocitySpan)
  g.addPoly('bend', 'res_2_input_mod')
  g.addPoly('unblown', 'scaler_module', -(kSoftest + kVelocitySpan) .. ' -1')
  g.addPoly('stillBreath', 'vca')
  g.addPoly('keyBreath', 'scaler_module', -(kSoftest + kVelocitySpan) .. ' -1')
  g.addPoly('breathRise', 'lowpass1', tostring(kBreathRise))
  g.addPoly('heldBreath', 'vca')
  g.addPoly('horn', 'brass')
  g.setInternalValue('horn', 'correct_pitch', 1)
  g.setInternalValue('horn', 'pitchtrack_wait', kPeriodsPerStep)
  g.addPoly('tilt', 'scaler_module', '0 ' .. kLevelOctaves)
  g.addPoly('even', 'res_2_input_mod')
  g.addPoly('overblown', 'less')
  g.addPoly('registerTilt', 'scaler_module',
      (kRegisterLift / kRegisterTilt - kA4) .. ' ' .. kRegisterTilt)
  g.addPoly('registerLift', 'vca')
  g.addPoly('registerGlide', 'lowpass1', tostring(kLevelGlide))
  g.addPoly('register', 'res_2_input_mod')
  g.addPoly('gain', 'scaler_module', (kQuietestGain / kGainSpan) .. ' ' .. kGainSpan)
  g.addPoly('tiltGlide', 'lowpass1', tostring(kLevelGlide))
  g.addPoly('gainGlide', 'lowpass1', tostring(kLevelGlide))
  g.addPoly('swell', 'vca')
  g.endPolyTimeSaver()
  g.connect('playable', 1, 'notePitch', 1)
  g.connectMonoToPoly('keys', 2, 3, 'notePitch', 2)
  g.connect('playable', 1, 'noteVelocity', 1)
  g.connectMonoToPoly('keys', 3, 3, 'noteVelocity', 2)
  g.connectMonoToPoly('keys', 3, 3, 'velocity', 1)
  g.connectMonoToPoly('wheelDepth', 1, 0, 'bend', 1)
  g.connect('notePitch', 1, 'bend', 2)
  g.connectMonoToPoly('keys', 2, 3, 'horn', 1)
  g.connect('velocity', 1, 'horn', 2)
  g.connectMonoToPoly('keys', 1, 3, 'horn', 3)
  -- The breath: the hardest key's level less the key's shortfall from it times the wheel's
  -- shortfall from its top, rising from the key's start.
  g.connect('velocity', 1, 'unblown', 1)
  g.connect('unblown', 1, 'stillBreath', 1)
  g.connectMonoToPoly('wheelRest', 1, 0, 'stillBreath', 2)
  g.connect('stillBreath', 1, 'keyBreath', 1)
  g.connectMonoToPoly('keys', 1, 3, 'breathRise', 1)
  g.connect('keyBreath', 1, 'heldBreath', 1)
  g.connect('breathRise', 1, 'heldBreath', 2)
  g.connect('heldBreath', 1, 'horn', 5)
  g.connect('bend', 1, 'horn', 7)
  g.connect('notePitch', 1, 'tilt', 1)
  g.connect('horn', 1, 'even', 1)
  g.connect('tilt', 1, 'tiltGlide', 1)
  g.connect('tiltGlide', 1, 'even', 2)
  g.connect('noteVelocity', 1, 'gain', 1)
  g.connect('gain', 1, 'gainGlide', 1)
  g.connectMonoToPoly('belowA4', 1, 0, 'overblown', 1)
  g.connect('notePitch', 1, 'overblown', 2)
  g.connect('notePitch', 1, 'registerTilt', 1)
  g.connect('overblown', 1, 'registerLift', 1)
  g.connect('registerTilt', 1, 'registerLift', 2)
  g.connect('registerLift', 1, 'registerGlide', 1)
  g.connect('even', 1, 'register', 1)
  g.connect('registerGlide', 1, 'register', 2)
  g.connect('register', 1, 'swell', 1)
  g.connect('gainGlide', 1, 'swell', 2)
end

function graph.createLuaSynth(g)
  -- No bend on the keyboard's pitch: the horn reads it only when a note starts.
  instrument.addKeyboard(g, 0)
  g.add('wheel', 'pitch_wheel', '0')
  g.add('wheelDepth', 'scaler_module', '0 ' .. kBendAtMiddleC)
  g.connect('wheel', 1, 'wheelDepth', 1)
  g.add('breath', 'mod_wheel', '0')
  g.add('wheelRest', 'scaler_module', '-1 -1')
  g.connect('breath', 1, 'wheelRest', 1)
  -- Half a semitone below A4: the notes from A4 up are overblown.
  g.add('belowA4', 'constant', tostring(kA4 - 1 / 24))
  addVoices(g)
  instrument.addOutput(g, 'swell')
end

return graph
