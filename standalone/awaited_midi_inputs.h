// The MIDI inputs the saved settings enable that were not there at start (a keyboard unplugged
// for a run): kept in the settings written at quit, and enabled, with the application's MIDI
// callback, once they are plugged in again.
#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

class AwaitedMidiInputs : private juce::Timer {
public:
  // How often the system's inputs are looked through while one is awaited.
  static constexpr int kPollMs = 1000;

  // The inputs `settings` (a "DEVICESETUP" element, or null) lists that `manager` has not enabled.
  AwaitedMidiInputs(juce::AudioDeviceManager& manager, juce::MidiInputCallback* callback,
                    const juce::XmlElement* settings);

  const juce::Array<juce::MidiDeviceInfo>& awaited() const { return awaited_; }

private:
  void timerCallback() override;

  juce::AudioDeviceManager& manager_;
  juce::MidiInputCallback* callback_;
  juce::Array<juce::MidiDeviceInfo> awaited_;
};
