// The stand-alone's audio and MIDI path: MIDI from every enabled input goes through the ring to
// the audio thread, which hands it to the plug-in as events before each block it renders.
#pragma once

#include <atomic>

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_devices/juce_audio_devices.h>

#include "standalone/midi_ring.h"

class HostedPlugin;

class PluginAudioPath : public juce::AudioIODeviceCallback, public juce::MidiInputCallback {
public:
  // Without a plug-in the device plays silence.
  explicit PluginAudioPath(HostedPlugin* plugin) : plugin_(plugin) {}

  void audioDeviceIOCallbackWithContext(const float* const* inputs, int numInputs,
                                        float* const* outputs, int numOutputs, int frames,
                                        const juce::AudioIODeviceCallbackContext& context) override;
  void audioDeviceAboutToStart(juce::AudioIODevice* device) override;
  void audioDeviceStopped() override;
  void handleIncomingMidiMessage(juce::MidiInput* source,
                                 const juce::MidiMessage& message) override;

  const MidiRing& midiRing() const { return midiRing_; }

private:
  // The channels the plug-in writes into: its outputs, and at least the pair the device plays.
  int channelsWritten() const;
  void renderThroughScratch(float* const* outputs, int numOutputs, int frames);

  HostedPlugin* plugin_;
  MidiRing midiRing_;
  // Set while the device runs: MIDI is queued only then, and never reads the device itself.
  std::atomic<bool> deviceRunning_{false};
  // A device with fewer channels than the plug-in writes gets these, sized when it starts.
  juce::AudioBuffer<float> scratch_;
};
