-- A pipe organ: each of eight voices blows one of the organ's pipes (C1 to C6, MIDI 36 to 96;
-- one pipe a note) with a steady wind while its key is down; how hard the key is struck sets
-- the voice's level, as a swell box would, so the pipe keeps its pitch. The voices are summed,
-- pass the volume gain and go to both outputs. The wheel bends every sounding pipe by up to two
-- semitones and the sustain pedal keeps released keys speaking.
local instrument = require 'instrument'

local graph = {}

-- The wheel bends the keyboard's pitch output by two semitones.
local kWheelVolts = 2 / 12
-- The keys that have a pipe.
local kLowestPipe, kHighestPipe = 36, 96
-- The wind pressure at which the pipes speak in tune; blown harder they go sharp, softer flat.
local kWindPressure = '1.05'
-- A pipe stops speaking within a tenth of a second of its key's release (attack, decay, sustain
-- and release of the envelope that closes the voice).
local kStopEnvelope = '0.005 0.01 1 0.08'

-- Organ inputs: 1 gate, 2 wind pressure, 3 pitch.
local function addVoices(g)
  g.beginPolyTimeSaver()
  g.addPoly('wind', 'vca')
  g.addPoly('pipe', 'organ')
  g.addPoly('swell', 'vca')
  g.addPoly('fade', 'adsr', kStopEnvelope)
  g.addPoly('stop', 'vca')
  g.endPolyTimeSaver()
  g.connectMonoToPoly('keys', 1, 3, 'wind', 1)
  g.connectMonoToPoly('pressure', 1, 0, 'wind', 2)
  g.connectMonoToPoly('keys', 1, 3, 'pipe', 1)
  g.connect('wind', 1, 'pipe', 2)
  g.connectMonoToPoly('keys', 2, 3, 'pipe', 3)
  g.connect('pipe', 1, 'swell', 1)
  g.connectMonoToPoly('keys', 3, 3, 'swell', 2)
  g.connectMonoToPoly('keys', 1, 3, 'fade', 1)
  g.connect('swell', 1, 'stop', 1)
  g.connect('fade', 1, 'stop', 2)
end

function graph.createLuaSynth(g)
  instrument.addKeyboard(g, kWheelVolts)
  instrument.playKeys(g, kLowestPipe, kHighestPipe)
  g.add('pressure', 'constant', kWindPressure)
  addVoices(g)
  instrument.addOutput(g, 'stop')
end

return graph
