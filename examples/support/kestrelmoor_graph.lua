-- The example instrument's graph: an eight-voice keyboard whose voices each strike a mallet into
-- a dual resonator; the voices are summed, pass the volume gain and go to both outputs. A harder
-- strike is louder and brighter, the wheel bends every sounding note, the sustain pedal keeps
-- released keys ringing, and the resonator damps a note (and an envelope closes it) when its
-- key, or the pedal holding it, lets go. Silent voices sleep and wake on their next note.
local instrument = require 'instrument'

local graph = {}

-- The mallet takes its parameters as whole MIDI steps (its strength and stiffness come with the
-- Tone control). Its strength follows input 2 by 3 octaves of amplitude per unit and its
-- stiffness follows input 3 by 1.5 octaves per unit: both depths at the top of their scales.
local kStrengthDepthStep, kStiffnessDepthStep = 127, 127
local kStrengthOctavesPerUnit, kStiffnessOctavesPerUnit = 3, 1.5
-- Across the velocity range a strike gains 5 octaves of amplitude and 2 of stiffness; a harder
-- mallet puts less into a low note, so the net is about 17 dB. The stiffness follows the pitch
-- one octave per octave (the mallet's brightness over each note alike), which costs 6 dB an
-- octave that the strength gives back.
local kVelocityStrength, kPitchStrength = 5, 1
local kVelocityStiffness, kPitchStiffness = 2, 1
-- The lowest noise amount leaves the mallet's pulse without noise, so a strike's level does
-- not change from one draw of the noise to the next.
local kNoiseAmountStep = 0
-- Released, the resonator's decay falls to this fraction of itself.
local kDamped = 0.05
-- A low note at a low Tone rings long even so (its fundamental decays the slower the softer
-- the Tone): released, the voice also fades out over 0.15 s (attack, decay, sustain and release
-- of the envelope that closes it), longer than the resonator's own damping at the default Tone.
local kCloseEnvelope = '0 0 1 0.15'

-- Keyboard voice k: gate 3k+1, pitch 3k+2, velocity 3k+3. Resonator inputs: 1 damper, 2 force,
-- 3 and 6 the pitches of its two bodies, 4 the pitch modulation of body a, 5 and 8 the
-- velocities.
local function wireVoices(g)
  g.connectMonoToPoly('keys', 1, 3, 'mallet', 1)
  for _, mix in ipairs { 'strength', 'hardness' } do
    g.connectMonoToPoly('keys', 3, 3, mix, 1)
    g.connectMonoToPoly('keys', 2, 3, mix, 2)
  end
  g.connect('strength', 1, 'mallet', 2)
  g.connect('hardness', 1, 'mallet', 3)
  g.connectMonoToPoly('keys', 1, 3, 'body', 1)
  g.connect('mallet', 1, 'body', 2)
  for _, input in ipairs { 3, 6 } do g.connectMonoToPoly('keys', 2, 3, 'body', input) end
  g.connect('bend', 1, 'body', 4)
  for _, input in ipairs { 5, 8 } do g.connectMonoToPoly('keys', 3, 3, 'body', input) end
  g.connectMonoToPoly('keys', 1, 3, 'close', 1)
  g.connect('body', 1, 'heard', 1)
  g.connect('close', 1, 'heard', 2)
end

-- Each voice's mallet input: velocity and pitch weighted into one modulation signal.
local function addMalletInput(g, name, velocityOctaves, pitchOctaves, octavesPerUnit)
  g.addPoly(name, 'mixer_with_gain_3')
  g.setInternalValue(name, 'Gain1', velocityOctaves / octavesPerUnit)
  g.setInternalValue(name, 'Gain2', pitchOctaves / octavesPerUnit)
end

-- The wheel, +-2 semitones, as body a's pitch modulation: the resonator follows that input at
-- every sample but reads its pitch input only at a strike. A modulation m scales its
-- frequencies by sqrt(1 + 2 ln2 m), so a bend of b octaves is m = (4^b - 1) / (2 ln2): the
-- wheel's -1..1 times a third is 2b, raised to a power of two, less one, scaled.
local kBendOctaves = 2 / 12
local kResonatorLn2 = 0.6930000186
local function addWheel(g)
  g.add('wheel', 'pitch_wheel', '0')
  g.add('twiceBend', 'scaler_module', '0 ' .. 2 * kBendOctaves)
  g.connect('wheel', 1, 'twiceBend', 1)
  g.add('one', 'constant', '1')
  g.add('ratio', 'res_2_input_mod')
  g.connect('one', 1, 'ratio', 1)
  g.connect('twiceBend', 1, 'ratio', 2)
  g.add('bend', 'scaler_module', '-1 ' .. 1 / (2 * kResonatorLn2))
  g.connect('ratio', 1, 'bend', 1)
end

function graph.createLuaSynth(g)
  -- No bend of its own (the wheel has its own path); its hold stage keeps released keys down
  -- while the sustain pedal is. Every note opens its voice's gate after a gap (16 frames, 400
  -- for a voice taken from a sounding note), so a key struck again at the frame of its release,
  -- or under the pedal, strikes again.
  instrument.addKeyboard(g, 0)
  addWheel(g)
  g.beginPolyTimeSaver()
  addMalletInput(g, 'strength', kVelocityStrength, kPitchStrength, kStrengthOctavesPerUnit)
  addMalletInput(g, 'hardness', kVelocityStiffness, kPitchStiffness, kStiffnessOctavesPerUnit)
  g.addPoly('mallet', 'zub_mallet')
  g.setOldSchoolValue('mallet', 'strenght_mod', kStrengthDepthStep)
  g.setOldSchoolValue('mallet', 'stiffness_mod', kStiffnessDepthStep)
  g.setOldSchoolValue('mallet', 'noise_amount', kNoiseAmountStep)
  g.addPoly('body', 'zub_resonator')
  g.setInternalValue('body', 'decay0_damped_a', kDamped)
  g.setInternalValue('body', 'decay0_damped_b', kDamped)
  g.addPoly('close', 'adsr', kCloseEnvelope)
  g.addPoly('heard', 'vca')
  g.endPolyTimeSaver()
  wireVoices(g)
  instrument.addOutput(g, 'heard')
end

return graph
