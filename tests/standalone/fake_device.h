// An audio device that plays nothing by itself: it answers its outputs, rates and buffer sizes
// and keeps what it was opened with, for driving the stand-alone's audio path and panels by hand
// in tests and benchmarks.
#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

class FakeDevice : public juce::AudioIODevice {
public:
  static constexpr double kRate = 48000;
  static constexpr int kBuffer = 256;

  explicit FakeDevice(const juce::String& name = "fake", int outputs = 2,
                      juce::Array<double> rates = {kRate}, juce::Array<int> buffers = {kBuffer})
      : juce::AudioIODevice(name, "Fake"),
        outputs_(outputs),
        rates_(std::move(rates)),
        buffers_(std::move(buffers)) {}

  juce::StringArray getOutputChannelNames() override {
    juce::StringArray names;
    for (int i = 1; i <= outputs_; ++i) names.add("Out " + juce::String(i));
    return names;
  }
  juce::StringArray getInputChannelNames() override { return {}; }
  juce::Array<double> getAvailableSampleRates() override { return rates_; }
  juce::Array<int> getAvailableBufferSizes() override { return buffers_; }
  int getDefaultBufferSize() override { return kBuffer; }
  juce::String open(const juce::BigInteger&, const juce::BigInteger& outputs, double rate,
                    int) override {
    rate_ = rate > 0 ? rate : kRate;
    active_ = outputs;
    return {};
  }
  void close() override {}
  bool isOpen() override { return true; }
  void start(juce::AudioIODeviceCallback*) override {}
  void stop() override {}
  bool isPlaying() override { return true; }
  juce::String getLastError() override { return {}; }
  int getCurrentBufferSizeSamples() override { return kBuffer; }
  double getCurrentSampleRate() override { return rate_; }
  int getCurrentBitDepth() override { return 32; }
  juce::BigInteger getActiveOutputChannels() const override { return active_; }
  juce::BigInteger getActiveInputChannels() const override { return 0; }
  int getOutputLatencyInSamples() override { return 0; }
  int getInputLatencyInSamples() override { return 0; }

private:
  int outputs_;
  juce::Array<double> rates_;
  juce::Array<int> buffers_;
  double rate_ = kRate;
  juce::BigInteger active_ = 3;
};
