// An audio device that only answers its rate (48000 Hz) and buffer size (256), for driving the
// stand-alone's audio path by hand in tests and benchmarks.
#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

class FakeDevice : public juce::AudioIODevice {
public:
  static constexpr double kRate = 48000;
  static constexpr int kBuffer = 256;

  FakeDevice() : juce::AudioIODevice("fake", "test") {}
  juce::StringArray getOutputChannelNames() override { return {"Out 1", "Out 2"}; }
  juce::StringArray getInputChannelNames() override { return {}; }
  juce::Array<double> getAvailableSampleRates() override { return {kRate}; }
  juce::Array<int> getAvailableBufferSizes() override { return {kBuffer}; }
  int getDefaultBufferSize() override { return kBuffer; }
  juce::String open(const juce::BigInteger&, const juce::BigInteger&, double, int) override {
    return {};
  }
  void close() override {}
  bool isOpen() override { return true; }
  void start(juce::AudioIODeviceCallback*) override {}
  void stop() override {}
  bool isPlaying() override { return true; }
  juce::String getLastError() override { return {}; }
  int getCurrentBufferSizeSamples() override { return kBuffer; }
  double getCurrentSampleRate() override { return kRate; }
  int getCurrentBitDepth() override { return 32; }
  juce::BigInteger getActiveOutputChannels() const override { return 3; }
  juce::BigInteger getActiveInputChannels() const override { return 0; }
  int getOutputLatencyInSamples() override { return 0; }
  int getInputLatencyInSamples() override { return 0; }
};
