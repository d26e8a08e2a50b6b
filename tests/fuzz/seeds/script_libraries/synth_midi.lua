-- Notes and controllers injected by a controller script, then a reset.
synth.injectMIDI(144, 60, 100, 0)
synth.injectMIDI(144, 64, 90, 0.01, 144, 67, 80, 0.02)
synth.injectMIDI(176, 64, 127, 0.05)
synth.injectMIDI(128, 60, 0, 0.5, 128, 64, 0, 0.5)
synth.injectMIDISpecial(1, 2, 0.5, 0)
synth.skipInjectedMIDI()
local safe = synth.isInSafeContext()
synth.reset()
