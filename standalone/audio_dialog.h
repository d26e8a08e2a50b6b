// The content of the "Audio Setup" dialog: the device selector over a "Close" button; the dialog
// keeps 300 px wide and follows the selector's height.
#pragma once

#include <memory>

#include "standalone/device_selector.h"

class AudioDialogComponent : public juce::Component,
                             public juce::Button::Listener,
                             public juce::Timer {
public:
  static constexpr int kWidth = 300;

  AudioDialogComponent(juce::AudioDeviceManager& manager, juce::MidiInputCallback* midiCallback);
  ~AudioDialogComponent() override;

  void visibilityChanged() override;
  void childBoundsChanged(juce::Component* child) override;
  void buttonClicked(juce::Button* button) override;
  void timerCallback() override;

  ZUBAudioDeviceSelectorComponent& selector() { return *selector_; }
  juce::TextButton& closeButton() { return *closeButton_; }

private:
  void fitToSelector();

  juce::AudioDeviceManager& deviceManager_;
  std::unique_ptr<ZUBAudioDeviceSelectorComponent> selector_;
  std::unique_ptr<juce::TextButton> closeButton_;
};

// Runs the dialog modally over `parent` until it is closed.
void showAudioSetupDialog(juce::AudioDeviceManager& manager, juce::MidiInputCallback* midiCallback,
                          juce::Component* parent);
