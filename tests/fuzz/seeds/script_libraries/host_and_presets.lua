-- The host's display and the engine's presets from the controller script.
host.updateProgramName()
host.updateParameters()
local preset = oldSchoolSynth.savePreset()
oldSchoolSynth.loadPreset(oldSchoolSynth.savePreset())
oldSchoolSynth.loadPreset('main_synth ls\n{\n}\n')
oldSchoolSynth.softReset()
zubGUICommunicationInterface.send('hello editor')
