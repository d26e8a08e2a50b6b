-- The example instrument's graph: an eight-voice keyboard whose voices each strike a mallet into
-- a dual resonator, shaped by an envelope through an amplifier; the voices are summed, pass the
-- volume gain and go to both outputs. Silent voices sleep and wake on their next note.
local graph = {}

local kVoices = 8

-- Keyboard voice k: gate 3k+1, pitch 3k+2, velocity 3k+3. Resonator inputs: 1 damper, 2 force,
-- 3 and 6 the pitches of its two bodies, 5 and 8 their velocities.
local function wireVoices(g)
  g.connectMonoToPoly('keys', 1, 3, 'mallet', 1)
  g.connectMonoToPoly('keys', 1, 3, 'body', 1)
  g.connect('mallet', 1, 'body', 2)
  for _, input in ipairs { 3, 6 } do g.connectMonoToPoly('keys', 2, 3, 'body', input) end
  for _, input in ipairs { 5, 8 } do g.connectMonoToPoly('keys', 3, 3, 'body', input) end
  g.connectMonoToPoly('keys', 1, 3, 'env', 1)
  g.connect('body', 1, 'amp', 1)
  g.connect('env', 1, 'amp', 2)
end

function graph.createLuaSynth(g)
  g.setPolyphony(kVoices)
  -- Pitch-wheel range 2 semitones, every MIDI channel.
  g.add('keys', 'polyvkey', '2 0 ' .. kVoices)
  g.beginPolyTimeSaver()
  g.addPoly('mallet', 'zub_mallet')
  g.addPoly('body', 'zub_resonator')
  -- Attack, decay, sustain level and release: the resonator rings while the key is held.
  g.addPoly('env', 'adsr', '0.002 0.3 0.8 0.35')
  g.addPoly('amp', 'vca')
  g.endPolyTimeSaver()
  wireVoices(g)
  g.add('mix', 'polymixer', tostring(kVoices))
  g.connectPolyToMono('amp', 1, 'mix', 1, 1)
  g.add('volume', 'gain', '1')
  g.connect('mix', 1, 'volume', 1)
  g.add('out', 'stereo_audio_out')
  g.connect('volume', 1, 'out', 1)
  g.connect('volume', 1, 'out', 2)
  g.polyTimeSaverCheck('amp', 1)
  g.setPolyTimeSaverDelay(0.05)
  g.attachPolyTimeSaver('keys')
end

return graph
