// Reopening an audio device that stopped by itself.
#include "standalone/device_restarter.h"

AudioDeviceRestarter::AudioDeviceRestarter(juce::AudioDeviceManager& manager, int pollMs)
    : manager_(manager) {
  noteIfPlaying();
  startTimer(pollMs);
}

bool AudioDeviceRestarter::noteIfPlaying() {
  auto* device = manager_.getCurrentAudioDevice();
  if (device == nullptr || !device->isPlaying()) return false;
  playing_ = device;
  waiting_ = false;
  return true;
}

// A device that never played (a setup with no channels) is left alone: it did not stop.
void AudioDeviceRestarter::timerCallback() {
  if (noteIfPlaying()) return;
  if (waiting_) reopen();
  else if (auto* device = manager_.getCurrentAudioDevice(); device && device == playing_)
    noticeStop();
}

// Closed, the device is made afresh when it opens again (a JACK device's client died with its
// server); the manager keeps the setup, and the settings file the user's choice.
void AudioDeviceRestarter::noticeStop() {
  savedType_ = manager_.getCurrentAudioDeviceType();
  savedSetup_ = manager_.getAudioDeviceSetup();
  playing_ = nullptr;
  waiting_ = true;
  manager_.closeAudioDevice();
  leftAs_ = manager_.getAudioDeviceSetup();
}

// A device reopened before that does not play (its server ended again between opening and
// starting) is closed and opened afresh: the manager leaves a device of the same setup as it is.
void AudioDeviceRestarter::reopen() {
  if (userChoseMeanwhile()) {
    waiting_ = false;
    return;
  }
  if (manager_.getCurrentAudioDevice()) manager_.closeAudioDevice();
  if (savedDeviceIsListed()) manager_.setAudioDeviceSetup(savedSetup_, false);
  leftAs_ = manager_.getAudioDeviceSetup();
  noteIfPlaying();
}

bool AudioDeviceRestarter::userChoseMeanwhile() {
  return manager_.getCurrentAudioDeviceType() != savedType_ ||
         manager_.getAudioDeviceSetup() != leftAs_;
}

// The type lists its devices afresh: a JACK server's clients come and go with it.
bool AudioDeviceRestarter::savedDeviceIsListed() {
  for (auto* type : manager_.getAvailableDeviceTypes()) {
    if (type->getTypeName() != savedType_) continue;
    type->scanForDevices();
    const auto listed = [&](const juce::String& name, bool input) {
      return name.isEmpty() || type->getDeviceNames(input).contains(name);
    };
    return listed(savedSetup_.outputDeviceName, false) && listed(savedSetup_.inputDeviceName, true);
  }
  return false;
}
