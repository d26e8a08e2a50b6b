// An audio device that plays nothing by itself: it answers its outputs, rates and buffer sizes,
// keeps what it was opened with and tells its callback when it starts and stops, as a real
// device does, for driving the stand-alone's audio path and panels by hand in tests and
// benchmarks. Also a device type of two such devices ("Eight" outputs and "Two") and a device
// manager that offers only that type.
#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

class FakeDevice : public juce::AudioIODevice {
public:
  static constexpr double kRate = 48000;
  static constexpr int kBuffer = 256;

  // A device with an `openError` refuses to open with it.
  explicit FakeDevice(const juce::String& name = "fake", int outputs = 2,
                      juce::Array<double> rates = {kRate}, juce::Array<int> buffers = {kBuffer},
                      const juce::String& openError = {})
      : juce::AudioIODevice(name, "Fake"),
        outputs_(outputs),
        rates_(std::move(rates)),
        buffers_(std::move(buffers)),
        openError_(openError) {}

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
                    int bufferSize) override {
    if (openError_.isNotEmpty()) return openError_;
    rate_ = rate > 0 ? rate : kRate;
    buffer_ = bufferSize > 0 ? bufferSize : kBuffer;
    active_ = outputs;
    return {};
  }
  void close() override {}
  bool isOpen() override { return true; }
  void start(juce::AudioIODeviceCallback* callback) override {
    if (callback != nullptr) callback->audioDeviceAboutToStart(this);
    callback_ = callback;
  }
  void stop() override {
    if (callback_ != nullptr) callback_->audioDeviceStopped();
    callback_ = nullptr;
  }
  bool isPlaying() override { return true; }
  juce::String getLastError() override { return {}; }
  int getCurrentBufferSizeSamples() override { return buffer_; }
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
  juce::String openError_;
  double rate_ = kRate;
  int buffer_ = kBuffer;
  juce::BigInteger active_ = 3;
  juce::AudioIODeviceCallback* callback_ = nullptr;
};

// "Eight" (the default) has eight outputs, rates of 44099.6 and 48000 Hz and buffers of 8, 15,
// 16 and 256 samples; "Two" has two outputs, runs at 96000 Hz only, with buffers of 16 and 256.
// "Busy" cannot be opened. A type without separate inputs and outputs lists all of them as
// devices of either kind.
class FakeType : public juce::AudioIODeviceType {
public:
  static constexpr const char* kBusy = "The device is in use by another program";

  explicit FakeType(bool separateInputsAndOutputs = true)
      : juce::AudioIODeviceType("Fake"), separate_(separateInputsAndOutputs) {}
  void scanForDevices() override {}
  juce::StringArray getDeviceNames(bool inputs) const override {
    return inputs && separate_ ? juce::StringArray() : juce::StringArray("Eight", "Two", "Busy");
  }
  int getDefaultDeviceIndex(bool) const override { return 0; }
  int getIndexOfDevice(juce::AudioIODevice* device, bool asInput) const override {
    return device == nullptr ? -1 : getDeviceNames(asInput).indexOf(device->getName());
  }
  bool hasSeparateInputsAndOutputs() const override { return separate_; }
  juce::AudioIODevice* createDevice(const juce::String& output, const juce::String&) override {
    if (output == "Two") return new FakeDevice(output, 2, {96000}, {16, 256});
    if (output == "Busy")
      return new FakeDevice(output, 2, {FakeDevice::kRate}, {FakeDevice::kBuffer}, kBusy);
    return new FakeDevice(output, 8, {44099.6, 48000}, {8, 15, 16, 256});
  }

private:
  bool separate_;
};

class FakeManager : public juce::AudioDeviceManager {
public:
  explicit FakeManager(bool separateInputsAndOutputs = true)
      : separate_(separateInputsAndOutputs) {}

private:
  void createAudioDeviceTypes(juce::OwnedArray<juce::AudioIODeviceType>& types) override {
    types.add(new FakeType(separate_));
  }
  bool separate_;
};
