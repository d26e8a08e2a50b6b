-- The horn's parameters, in host order: what each is called, its range in its own units, the
-- curve a host's 0..1 follows, and which module parameters of the graph it drives.
local instrument = require 'instrument'

return {
  -- At the default, eight notes played together at full velocity peak below -1 dBFS and one
  -- note at velocity 100 peaks above -24 dBFS.
  instrument.volumeControl(-10),
}
