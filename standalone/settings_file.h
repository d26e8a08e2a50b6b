// The stand-alone's device settings file: where it lives (the user's application data, under
// Orvane and the executable's base name), how it is read at start and written at quit.
#pragma once

#include <memory>

#include <juce_audio_devices/juce_audio_devices.h>

// The executable's file name without folder and extension.
juce::String executableBaseName();

// <user application data>/Orvane/<application name>/AudioSettings.xml; creates its folder.
juce::File settingsFileFor(const juce::String& applicationName);

// The saved "DEVICESETUP" element, or null when the file is missing, empty, cut short, not XML or
// holds another element: such a start counts as a first run.
std::unique_ptr<juce::XmlElement> readDeviceSettings(const juce::File& file);

// The element to keep at quit: the manager's own, else its present setup in the same form, so a
// start without saved settings leaves a file behind, with the `awaitedInputs` (enabled, but
// absent) the manager does not list. A failed write is not reported.
void writeDeviceSettings(const juce::AudioDeviceManager& manager, const juce::File& file,
                         const juce::Array<juce::MidiDeviceInfo>& awaitedInputs = {});

// The manager's present device type, devices, rate, buffer, channels and MIDI inputs as a
// "DEVICESETUP" element with the manager's own attribute names.
std::unique_ptr<juce::XmlElement> currentDeviceSettings(const juce::AudioDeviceManager& manager);
