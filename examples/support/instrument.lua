-- What the example instruments' graphs and parameter tables share: eight voices, the mix of the
-- voices through the volume gain to both outputs, and the Volume control.
local util = require 'util'

local instrument = {}

instrument.voices = 8

-- The keyboard 'keys': every MIDI channel, the wheel bending its pitch output by wheelVolts
-- (1/12 V a semitone), one voice each. Voice k: gate 3k+1, pitch 3k+2, velocity 3k+3.
function instrument.addKeyboard(g, wheelVolts)
  g.setPolyphony(instrument.voices)
  g.add('keys', 'vn_polyvkey', util.numberText(wheelVolts) .. ' 0 ' .. instrument.voices)
end

-- The keyboard plays only the keys from `lowest` to `highest` (MIDI notes): a key outside them
-- takes no voice and steals none from the notes that sound.
function instrument.playKeys(g, lowest, highest)
  g.setInternalValue('keys', 'lowest_key', lowest)
  g.setInternalValue('keys', 'highest_key', highest)
end

-- 'playable' (poly), the keyboard's gates of the keys from `lowest` to `highest` (MIDI notes),
-- which are all the keyboard plays: a key outside them never opens its voice. The pitch the
-- keys are told by carries the wheel, which bends by `bendSemitones` at most, so the edges of
-- the gates lie that and half a semitone out.
function instrument.addKeyRange(g, lowest, highest, bendSemitones)
  instrument.playKeys(g, lowest, highest)
  local margin = bendSemitones + 0.5
  g.add('belowRange', 'constant', util.numberText((lowest - margin - 60) / 12))
  g.add('aboveRange', 'constant', util.numberText((highest + margin - 60) / 12))
  g.addPoly('aboveLowest', 'less')
  g.addPoly('belowHighest', 'less')
  g.addPoly('inRange', 'and')
  g.addPoly('playable', 'and')
  g.connectMonoToPoly('belowRange', 1, 0, 'aboveLowest', 1)
  g.connectMonoToPoly('keys', 2, 3, 'aboveLowest', 2)
  g.connectMonoToPoly('keys', 2, 3, 'belowHighest', 1)
  g.connectMonoToPoly('aboveRange', 1, 0, 'belowHighest', 2)
  g.connect('aboveLowest', 1, 'inRange', 1)
  g.connect('belowHighest', 1, 'inRange', 2)
  g.connectMonoToPoly('keys', 1, 3, 'playable', 1)
  g.connect('inRange', 1, 'playable', 2)
end

-- The voices' output 1 of `voice` summed (through one module of the type `body` when given,
-- from its input 1 to its output 1), then the gain 'volume' to both outputs; a voice whose
-- `voice` has fallen silent for half a second sleeps until its next note (a bow or a breath may
-- take longer than a twentieth of a second to make a note speak).
function instrument.addOutput(g, voice, body)
  g.add('mix', 'polymixer', tostring(instrument.voices))
  g.connectPolyToMono(voice, 1, 'mix', 1, 1)
  local mixed = 'mix'
  if body then
    g.add('body', body)
    g.connect('mix', 1, 'body', 1)
    mixed = 'body'
  end
  g.add('volume', 'gain', '1')
  g.connect(mixed, 1, 'volume', 1)
  g.add('out', 'stereo_audio_out')
  g.connect('volume', 1, 'out', 1)
  g.connect('volume', 1, 'out', 2)
  g.polyTimeSaverCheck(voice, 1)
  g.setPolyTimeSaverDelay(0.5)
  g.attachPolyTimeSaver('keys')
end

-- The gain module's MIDI scale is quadratic: 127 is a gain of 2.
local function gainStep(db) return 127 * math.sqrt(util.decibelsToGain(db) / 2) end

-- The Volume control, -40 to +6 dB, on the gain 'volume'.
function instrument.volumeControl(default)
  return {
    name = 'Volume', vstName = 'Volume', shortName = 'Vol', group = 'Output', vstGroup = 'Output',
    unit = 'dB', min = -40, max = 6, default = default, curve = 'linear', digits = 1,
    place = util.callerPlace(),
    targets = {
      { module = 'volume', id = 1, scale = 'midi', value = gainStep },
    },
  }
end

return instrument
