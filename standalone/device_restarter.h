// Keeps the audio device the user chose: one that stops by itself (its JACK server quit, its
// card went away) is closed, and opened again with the same setup once its type lists it again.
#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

class AudioDeviceRestarter : private juce::Timer {
public:
  // How often the device is looked at, and a stopped one looked for.
  static constexpr int kPollMs = 1000;

  explicit AudioDeviceRestarter(juce::AudioDeviceManager& manager, int pollMs = kPollMs);

  // From the device's stop until it plays again, or until another choice of the user's (a device,
  // a type, or none) in the "Audio Setup" dialog ends the wait.
  bool waitingForDevice() const { return waiting_; }

private:
  void timerCallback() override;
  void noticeStop();
  void reopen();
  bool noteIfPlaying();
  bool userChoseMeanwhile();
  bool savedDeviceIsListed();

  juce::AudioDeviceManager& manager_;
  juce::AudioIODevice* playing_ = nullptr;  // the device last seen playing
  bool waiting_ = false;
  juce::String savedType_;
  juce::AudioDeviceManager::AudioDeviceSetup savedSetup_;
  // The manager's setup as the restarter left it: any other is the user's choice.
  juce::AudioDeviceManager::AudioDeviceSetup leftAs_;
};
