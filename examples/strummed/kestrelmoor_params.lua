-- The strummed guitar's parameters, in host order: what each is called, its range in its own
-- units, the curve a host's 0..1 follows, and which module parameters of the graph it drives.
local instrument = require 'instrument'

return {
  -- The amplifier's treble shelf, in dB (physical).
  {
    name = 'Tone', vstName = 'Tone', shortName = 'Tone', group = 'Amp', vstGroup = 'Amp',
    unit = 'dB', min = -12, max = 12, default = 0, curve = 'linear', digits = 1,
    targets = {
      { module = 'amp', parameter = 'EqHigh', scale = 'physical' },
    },
  },
  -- At the default, eight keys struck together at full velocity peak below -1 dBFS and one key
  -- at velocity 100 peaks above -24 dBFS.
  instrument.volumeControl(0),
}
