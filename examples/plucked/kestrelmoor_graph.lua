-- A plucked string instrument: each of eight voices plucks a modal string with a plectrum, the
-- strings sound through one guitar soundboard, then the volume gain, to both outputs. A harder
-- key plucks harder, the wheel bends every sounding string by up to two semitones, the sustain
-- pedal keeps released strings ringing, and a released key damps its string.
local instrument = require 'instrument'

local graph = {}

-- The wheel bends the keyboard's pitch output by two semitones.
local kWheelVolts = 2 / 12
-- Plectrum: stiffness 500, strength 0.1; its strength follows input 4 (the key's velocity) by
-- the depth kVelocityDepthStep (MIDI steps of its third modulation, id 6).
local kPlectrum = '500 0.1'
local kStrengthModulationId, kVelocityDepthStep = 6, 40
-- String: 1 m long, 261.62 Hz at pitch 0 (the C3 key, MIDI note 60), damping 0.5 (3.5 s to fall
-- by 60 dB; the Decay control sets it), slightly stiff, 20 modes, plucked 0.13 m from its end
-- and heard 0.2 m from it. Inputs: 1 damper (the gate: the string rings while it is up),
-- 2 force, 3 pitch.
local kString = '1 261.62 0.5 0.0005 20 0.13 0.2'

local function addVoices(g)
  g.beginPolyTimeSaver()
  g.addPoly('pick', 'plectre', kPlectrum)
  g.setOldSchoolValue('pick', kStrengthModulationId, kVelocityDepthStep)
  g.addPoly('string', 'string', kString)
  g.endPolyTimeSaver()
  g.connectMonoToPoly('keys', 1, 3, 'pick', 1)
  g.connectMonoToPoly('keys', 3, 3, 'pick', 4)
  g.connectMonoToPoly('keys', 1, 3, 'string', 1)
  g.connect('pick', 1, 'string', 2)
  g.connectMonoToPoly('keys', 2, 3, 'string', 3)
end

function graph.createLuaSynth(g)
  instrument.addKeyboard(g, kWheelVolts)
  addVoices(g)
  instrument.addOutput(g, 'string', 'guitar_soundboard')
end

return graph
