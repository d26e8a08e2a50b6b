-- The plucked string's parameters, in host order: what each is called, its range in its own
-- units, the curve a host's 0..1 follows, and which module parameters of the graph it drives.
local instrument = require 'instrument'

-- A damping rate r (per second) takes the string's modes down by 60 dB in ln(1000) / r seconds,
-- at every pitch. The damping message (id 3) takes MIDI steps m for a rate of 1024 e^(-m / 14).
local kDampingId = 3
local function dampingStep(seconds)
  local rate = math.log(1000) / seconds
  return -14 * math.log(rate / 1024)
end

return {
  {
    name = 'Decay', vstName = 'Decay', shortName = 'Decay', group = 'String', vstGroup = 'String',
    unit = 's', min = 0.3, max = 10, default = 3.5, curve = 'log', digits = 2,
    targets = {
      { module = 'string', id = kDampingId, scale = 'midi', value = dampingStep },
    },
  },
  -- At the default, eight notes plucked together at full velocity peak below -1 dBFS and one
  -- note at velocity 100 peaks above -24 dBFS.
  instrument.volumeControl(-17),
}
