// The stand-alone's audio path with the fake plug-in, without a display: MIDI from the inputs
// reaches the next block as events (only while the device runs), each block sends its events
// before it renders, devices with fewer than two outputs get owned buffers, plug-ins with one,
// none or many outputs fill both channels, and a device start, change and stop reach the plug-in
// in order.
#include "standalone/audio_path.h"

#include <gtest/gtest.h>

#include "standalone/hosted_plugin.h"
#include "tests/standalone/fake_device.h"
#include "tests/standalone/fake_plugin_log.h"
#include "tests/standalone/test_servers.h"
#include "tests/support/signal.h"
#include "tests/support/tree_paths.h"

namespace {

constexpr double kRate = FakeDevice::kRate;
constexpr int kBuffer = FakeDevice::kBuffer;

class AudioPath : public testing::Test {
protected:
  void SetUp() override {
    juce::String failure;
    plugin_ = HostedPlugin::create(KESTREL_FAKE_PLUGIN, failure);
    ASSERT_NE(plugin_, nullptr) << failure;
    path_ = std::make_unique<PluginAudioPath>(plugin_.get());
    log_.fresh();
  }

  void block(int frames, int outputs = 2) {
    buffer_.setSize(2, frames);
    std::vector<float*> channels(size_t(outputs), nullptr);
    for (int c = 0; c < std::min(outputs, 2); ++c) channels[size_t(c)] = buffer_.getWritePointer(c);
    path_->audioDeviceIOCallbackWithContext(nullptr, 0, channels.data(), outputs, frames, {});
  }

  void midi(std::initializer_list<uint8_t> bytes) {
    const std::vector<uint8_t> data(bytes);
    path_->handleIncomingMidiMessage(nullptr, juce::MidiMessage(data.data(), int(data.size())));
  }

  juce::ScopedJuceInitialiser_GUI juce_;
  FakePluginLog log_;
  FakeDevice device_;
  std::unique_ptr<HostedPlugin> plugin_;
  std::unique_ptr<PluginAudioPath> path_;
  juce::AudioBuffer<float> buffer_;
};

// The plug-in hears "ZUB Lanthorn" as the host's product; every other request it makes (automation,
// edits, MIDI wanted, time, process level, a product string with no buffer, the vendor) is
// answered 0 and writes nothing.
TEST_F(AudioPath, TheHostIsTheStandAloneToThePlugInAndAnswersNothingElse) {
  juce::String failure;
  FakePluginLog log;
  auto second = HostedPlugin::create(KESTREL_FAKE_PLUGIN, failure);
  const auto calls = log.fresh();
  ASSERT_GE(calls.size(), 2);
  EXPECT_EQ(calls[0], "host product ZUB Lanthorn");
  EXPECT_EQ(calls[1], "host answers 0 0 0 0 0 0 0 0 abc");
}

TEST_F(AudioPath, EachMessageReachesTheNextBlockAsOneRealTimeEventAtFrameZero) {
  struct Case {
    std::initializer_list<uint8_t> bytes;
    const char* event;  // type, size, delta frames, flags, four data bytes; empty: none
  };
  const Case cases[] = {
      {{0x90, 0x3c, 0x64}, "events 1 [1 32 0 1 90 3c 64 00]"},
      {{0xc0, 0x05}, "events 1 [1 32 0 1 c0 05 00 00]"},
      {{0xf8}, "events 1 [1 32 0 1 f8 00 00 00]"},
      {{0xfe}, "events 0"},
      {{0xf0, 0x7e, 0x01, 0xf7}, "events 0"},
  };
  path_->audioDeviceAboutToStart(&device_);
  log_.fresh();
  for (const auto& c : cases) {
    midi(c.bytes);
    block(kBuffer);
    EXPECT_EQ(log_.fresh(), juce::StringArray(c.event, "process 256")) << c.event;
  }
  block(kBuffer);
  EXPECT_EQ(log_.fresh(), juce::StringArray("events 0", "process 256")) << "nothing pending";
}

TEST_F(AudioPath, MidiWhileTheDeviceIsStoppedIsDropped) {
  midi({0x90, 60, 100});
  path_->audioDeviceAboutToStart(&device_);
  EXPECT_EQ(log_.fresh(), juce::StringArray("sample rate 48000", "mains 1"));
  block(kBuffer);
  EXPECT_EQ(log_.fresh()[0], "events 0");
  path_->audioDeviceStopped();
  EXPECT_EQ(log_.fresh(), juce::StringArray("mains 0"));
  midi({0x90, 62, 100});
  path_->audioDeviceAboutToStart(&device_);
  block(kBuffer);
  EXPECT_EQ(log_.fresh()[2], "events 0");
}

TEST_F(AudioPath, ANoteSoundsAtItsPitch) {
  path_->audioDeviceAboutToStart(&device_);
  midi({0x90, 69, 100});
  std::vector<float> left;
  for (int b = 0; b < 32; ++b) {
    block(kBuffer);
    left.insert(left.end(), buffer_.getReadPointer(0), buffer_.getReadPointer(0) + kBuffer);
  }
  const auto peaks = spectral_peaks(left, kRate, 1);
  ASSERT_FALSE(peaks.empty());
  EXPECT_NEAR(cents_between(peaks[0].frequency, 440.0), 0.0, 5.0);
}

// The plug-in always writes two channels: a device with fewer, or with a missing channel, gets
// them through owned buffers (in pieces when a block outgrows them) and keeps the first.
TEST_F(AudioPath, DevicesWithFewerThanTwoOutputsGetOwnedBuffers) {
  path_->audioDeviceAboutToStart(&device_);
  midi({0x90, 69, 100});
  block(kBuffer);
  log_.fresh();
  struct Case {
    const char* what;
    int outputs;
    int frames;
    juce::StringArray calls;
  };
  const Case cases[] = {
      {"one output", 1, kBuffer, {"events 0", "process 256"}},
      {"no output", 0, kBuffer, {"events 0", "process 256"}},
      {"a longer block", 1, 600, {"events 0", "process 256", "process 256", "process 88"}},
  };
  for (const auto& c : cases) {
    buffer_.setSize(2, c.frames);
    buffer_.clear();
    block(c.frames, c.outputs);
    EXPECT_EQ(log_.fresh(), c.calls) << c.what;
    if (c.outputs == 1) {
      EXPECT_GT(buffer_.getMagnitude(0, 0, c.frames), 0.2f) << c.what;
    }
  }
  std::vector<float> left(kBuffer);
  float* missing[] = {left.data(), nullptr};
  path_->audioDeviceIOCallbackWithContext(nullptr, 0, missing, 2, kBuffer, {});
  EXPECT_EQ(log_.fresh(), juce::StringArray("events 0", "process 256")) << "a missing channel";
}

// A device opened with more than two outputs hears the plug-in on the first two and silence,
// not what its buffers held, on the others.
TEST_F(AudioPath, OutputsBeyondThePlugInsTwoAreSilent) {
  path_->audioDeviceAboutToStart(&device_);
  midi({0x90, 69, 100});
  juce::AudioBuffer<float> four(4, kBuffer);
  for (int c = 0; c < 4; ++c)
    juce::FloatVectorOperations::fill(four.getWritePointer(c), 0.5f, kBuffer);
  path_->audioDeviceIOCallbackWithContext(nullptr, 0, four.getArrayOfWritePointers(), 4, kBuffer,
                                          {});
  EXPECT_GT(four.getMagnitude(0, 0, kBuffer), 0.2f);
  EXPECT_NE(four.getSample(0, 10), 0.5f);
  EXPECT_EQ(four.getMagnitude(2, 0, kBuffer), 0.0f);
  EXPECT_EQ(four.getMagnitude(3, 0, kBuffer), 0.0f);
}

// Another maker's plug-in may have one output, none or more than two: a mono one plays on both
// channels, one without outputs is silent, and of more the first two are played; none leaves what
// the device's buffers held.
TEST_F(AudioPath, PlugInsOfOneNoneOrManyOutputsFillBothChannels) {
  struct Case {
    const char* what;
    const char* outputs;
    bool sounds;
  };
  const Case cases[] = {{"mono", "1", true}, {"no output", "0", false}, {"four", "4", true}};
  for (const auto& c : cases) {
    setenv("KESTREL_FAKE_PLUGIN_OUTPUTS", c.outputs, 1);
    juce::String failure;
    auto plugin = HostedPlugin::create(KESTREL_FAKE_PLUGIN, failure);
    unsetenv("KESTREL_FAKE_PLUGIN_OUTPUTS");
    ASSERT_NE(plugin, nullptr) << failure;
    PluginAudioPath path(plugin.get());
    path.audioDeviceAboutToStart(&device_);
    path.handleIncomingMidiMessage(nullptr, juce::MidiMessage::noteOn(1, 69, juce::uint8(100)));
    juce::AudioBuffer<float> stereo(2, kBuffer);
    for (int channel = 0; channel < 2; ++channel)
      juce::FloatVectorOperations::fill(stereo.getWritePointer(channel), 0.5f, kBuffer);
    path.audioDeviceIOCallbackWithContext(nullptr, 0, stereo.getArrayOfWritePointers(), 2, kBuffer,
                                          {});
    EXPECT_EQ(stereo.getMagnitude(0, 0, kBuffer) > 0.2f, c.sounds) << c.what;
    EXPECT_EQ(stereo.getMagnitude(0, 0, kBuffer) == 0.0f, !c.sounds) << c.what;
    float difference = 0;
    for (int i = 0; i < kBuffer; ++i)
      difference = std::max(difference, std::abs(stereo.getSample(0, i) - stereo.getSample(1, i)));
    EXPECT_EQ(difference, 0.0f) << c.what << ": both channels alike";
  }
}

// A device change made through the device manager (on a real JACK server) stops, resets the
// rate and restarts the plug-in, in this order.
TEST(AudioPathOnJack, ADeviceChangeSendsMainsOffRateAndMainsOn) {
  JackServer jack;
  ASSERT_TRUE(jack.running());
  juce::ScopedJuceInitialiser_GUI juce;
  FakePluginLog log;
  juce::String failure;
  auto plugin = HostedPlugin::create(KESTREL_FAKE_PLUGIN, failure);
  PluginAudioPath path(plugin.get());
  juce::AudioDeviceManager manager;
  manager.initialise(0, 2, nullptr, true);
  manager.setCurrentAudioDeviceType("JACK", true);
  log.fresh();
  manager.addAudioCallback(&path);
  EXPECT_EQ(log.fresh().joinIntoString("|").upToFirstOccurrenceOf("|events", false, false),
            "sample rate 48000|mains 1");
  manager.closeAudioDevice();
  manager.restartLastAudioDevice();
  juce::StringArray calls;
  for (const auto& line : log.fresh())
    if (!line.startsWith("events") && !line.startsWith("process")) calls.add(line);
  EXPECT_EQ(calls, juce::StringArray("mains 0", "sample rate 48000", "mains 1"));
  manager.removeAudioCallback(&path);
  EXPECT_EQ(log.fresh().strings.getLast(), "mains 0");
}

}  // namespace
