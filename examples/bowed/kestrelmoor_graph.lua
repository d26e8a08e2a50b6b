-- A bowed string instrument: each of eight voices bows a modal string while its key is down. The
-- bow's speed follows how hard the key is struck, and its force follows the speed, lighter on
-- higher strings, so that each note speaks at its fundamental. The voices are summed, pass the
-- volume gain and go to both outputs. The wheel bends every sounding string by up to two
-- semitones and the sustain pedal keeps released keys bowing. It plays MIDI notes 48 to 79:
-- below, the bowed string wanders from its pitch, above it jumps to its upper partials, so the
-- keys outside them are silent.
local instrument = require 'instrument'

local graph = {}

-- The wheel bends the keyboard's pitch output by two semitones.
local kWheelSemitones = 2
local kWheelVolts = kWheelSemitones / 12
local kLowestKey, kHighestKey = 48, 79
-- The bow's envelope: it starts over 80 ms, settles over 200 ms and lifts over 250 ms.
local kBowEnvelope = '0.08 0.2 1 0.25'
-- The bow's speed, as a share of its fastest: 0.4 plus 0.6 times the key's velocity (0..1). The
-- string speaks between a bow speed of about 0.045 and 0.12 (its friction's own scale): slower,
-- the bow sticks and the string falls silent; faster, it slips twice a period and the note
-- wavers. The fastest here, 0.122 at full velocity, keeps every velocity within that span.
local kSlowestSpeed, kSpeedPerVelocity = 0.4, 0.6
-- The bow's force per unit of speed: (pitch + kForceOffset) * kForcePerOctave for a pitch in
-- octaves from the C3 key (MIDI note 60), 0.48 there, lighter by 0.2 an octave up. A bow pressed
-- harder flattens the string, as a real one does: at four times this force the low notes sound
-- 8 cents flat. This light bow keeps every note within about 6 cents at any velocity and rate;
-- lighter still, the string jumps to its upper partials.
local kForceOffset, kForcePerOctave = -2.4, -0.2
-- String: 1 m long, 261.62 Hz at pitch 0 (the C3 key, MIDI note 60), damping 2 (a released note
-- rings out over about a second), no stiffness, 11 modes, bowed and heard 0.2 m from its end. A
-- string damped harder needs a heavier bow to speak, and so sounds flat. Inputs: 1 bow speed,
-- 2 bow force, 3 pitch.
local kString = '1 261.62 2 0 11 0.2 0.2'
-- The string's friction: bow force (id 7) and bow speed (id 8) at these MIDI steps; its output
-- amplitude (id 1) at 1.41, so that a note at velocity 100 is heard as before the light bow.
local kBowForceId, kBowForceStep = 7, 127
local kBowSpeedId, kBowSpeedStep = 8, 22
local kAmplitudeId, kAmplitudeStep = 1, 107

local function addBow(g)
  g.addPoly('bow', 'adsr', kBowEnvelope)
  g.addPoly('speedOfVelocity', 'mixer_with_gain_3')
  g.setInternalValue('speedOfVelocity', 'Gain1', kSlowestSpeed)
  g.setInternalValue('speedOfVelocity', 'Gain2', kSpeedPerVelocity)
  g.addPoly('speed', 'vca')
  g.addPoly('forcePerSpeed', 'scaler_module', kForceOffset .. ' ' .. kForcePerOctave)
  g.addPoly('force', 'vca')
end

local function wireBow(g)
  g.connect('playable', 1, 'bow', 1)
  g.connectMonoToPoly('one', 1, 0, 'speedOfVelocity', 1)
  g.connectMonoToPoly('keys', 3, 3, 'speedOfVelocity', 2)
  g.connect('bow', 1, 'speed', 1)
  g.connect('speedOfVelocity', 1, 'speed', 2)
  g.connectMonoToPoly('keys', 2, 3, 'forcePerSpeed', 1)
  g.connect('speed', 1, 'force', 1)
  g.connect('forcePerSpeed', 1, 'force', 2)
end

function graph.createLuaSynth(g)
  instrument.addKeyboard(g, kWheelVolts)
  g.add('one', 'constant', '1')
  g.beginPolyTimeSaver()
  instrument.addKeyRange(g, kLowestKey, kHighestKey, kWheelSemitones)
  addBow(g)
  g.addPoly('string', 'bowed_string', kString)
  g.setOldSchoolValue('string', kBowForceId, kBowForceStep)
  g.setOldSchoolValue('string', kBowSpeedId, kBowSpeedStep)
  g.setOldSchoolValue('string', kAmplitudeId, kAmplitudeStep)
  g.endPolyTimeSaver()
  wireBow(g)
  g.connect('speed', 1, 'string', 1)
  g.connect('force', 1, 'string', 2)
  g.connectMonoToPoly('keys', 2, 3, 'string', 3)
  instrument.addOutput(g, 'string')
end

return graph
