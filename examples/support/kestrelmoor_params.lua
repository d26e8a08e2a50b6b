-- The instrument's parameters, in host order: what each is called, its range in its own units,
-- the curve a host's 0..1 follows, and which module parameters of the voice graph it drives.
local instrument = require 'instrument'

-- Mallet stiffness and resonator tone follow the one Tone control together.
local function resonatorTone(percent) return -3 + 4 * percent / 100 end
local function malletHertz(percent) return 50 * 100 ^ (percent / 100) end
-- The mallet takes its parameters as whole MIDI steps: stiffness 2 to 5000 Hz and strength
-- 0.001 to 1, both geometric.
local function geometricStep(value, low, high)
  return math.max(0, 127 * math.log(value / low) / math.log(high / low))
end
local function malletStiffness(percent) return geometricStep(malletHertz(percent), 2, 5000) end
-- A stiffer mallet puts less into the partials below its corner: from Tone 40 % up the strength
-- grows with the stiffness, so Tone keeps the strike's level (a strength of about 0.012 at the
-- default, 630 Hz).
local kStrengthPerHertz, kStrengthFromPercent = 1.84e-5, 40
local function malletStrength(percent)
  local hertz = malletHertz(math.max(percent, kStrengthFromPercent))
  return geometricStep(kStrengthPerHertz * hertz, 0.001, 1)
end

return {
  {
    name = 'Tone', vstName = 'Tone', shortName = 'Tone', group = 'Voice', vstGroup = 'Voice',
    unit = '%', min = 0, max = 100, default = 55, curve = 'linear', digits = 0,
    targets = {
      { module = 'body', parameter = 'tone_a', scale = 'physical', value = resonatorTone },
      { module = 'body', parameter = 'tone_b', scale = 'physical', value = resonatorTone },
      { module = 'mallet', parameter = 'stiffness', scale = 'midi', value = malletStiffness },
      { module = 'mallet', parameter = 'strenght', scale = 'midi', value = malletStrength },
    },
  },
  {
    name = 'Decay', vstName = 'Decay at middle C', shortName = 'Decay', group = 'Voice',
    vstGroup = 'Voice', unit = 's', min = 0.1, max = 10, default = 1.2, curve = 'log',
    digits = 2,
    -- The resonator's decay is the time its fundamental takes to fall by 60 dB at middle C
    -- (MIDI note 60); higher notes ring shorter, lower notes longer, as struck bars do.
    targets = {
      { module = 'body', parameter = 'decay_a', scale = 'physical' },
      { module = 'body', parameter = 'decay_b', scale = 'physical' },
    },
  },
  -- At the default, eight notes struck together at full velocity peak below -1 dBFS (the strikes
  -- add up at their first samples) and one note at velocity 100 peaks about -22 dBFS.
  instrument.volumeControl(-14),
}
