// The device restarter over a device whose server comes and goes: however the server flapped
// before it came back for good, the device plays again within a few polls.
#include <gtest/gtest.h>

#include <memory>

#include "standalone/device_restarter.h"
#include "tests/standalone/fake_device.h"

namespace {

constexpr int kPollMs = 10;
// A few seconds' worth of the program's own polls.
constexpr int kFewPolls = 5;

// The server the devices of a FlappingType depend on: whether it lists its devices, and whether
// it runs. A device made while it did not run never plays, as a JACK client of a server that
// ended between activate and start.
struct FlappingServer {
  bool listed = true;
  bool running = true;
};

class FlappingDevice : public FakeDevice {
public:
  FlappingDevice(const juce::String& name, const FlappingServer& server)
      : FakeDevice(name), server_(server), madeWhileRunning_(server.running) {}
  bool isPlaying() override { return madeWhileRunning_ && server_.running; }

private:
  const FlappingServer& server_;
  bool madeWhileRunning_;
};

// The fake type's ways, with one device of its own listed while the server lists it.
class FlappingType : public FakeType {
public:
  explicit FlappingType(const FlappingServer& server) : server_(server) {}
  juce::StringArray getDeviceNames(bool inputs) const override {
    return inputs || !server_.listed ? juce::StringArray() : juce::StringArray("Flap");
  }
  juce::AudioIODevice* createDevice(const juce::String& output, const juce::String&) override {
    return output == "Flap" ? new FlappingDevice(output, server_) : nullptr;
  }

private:
  const FlappingServer& server_;
};

class FlappingManager : public juce::AudioDeviceManager {
public:
  explicit FlappingManager(const FlappingServer& server) : server_(server) {}

private:
  void createAudioDeviceTypes(juce::OwnedArray<juce::AudioIODeviceType>& types) override {
    types.add(new FlappingType(server_));
  }
  const FlappingServer& server_;
};

// One state of the server, held for some polls.
struct Stretch {
  bool listed;
  bool running;
  int polls;
};

struct FlapCase {
  const char* name;
  std::vector<Stretch> stretches;  // after the device stopped, before it is back for good
};

class DeviceRestarter : public testing::TestWithParam<FlapCase> {
protected:
  void polls(int n) {
    juce::MessageManager::getInstance()->runDispatchLoopUntil(n * kPollMs + kPollMs / 2);
  }
  bool plays() {
    auto* device = manager.getCurrentAudioDevice();
    return device != nullptr && device->isPlaying();
  }

  juce::ScopedJuceInitialiser_GUI juce;
  FlappingServer server;
  FlappingManager manager{server};
};

TEST_P(DeviceRestarter, ADeviceBackForGoodPlaysWithinAFewPolls) {
  ASSERT_EQ(manager.initialise(0, 2, nullptr, false, "Flap"), "");
  ASSERT_TRUE(plays());
  AudioDeviceRestarter restarter(manager, kPollMs);
  server = {false, false};
  polls(3);
  ASSERT_TRUE(restarter.waitingForDevice());
  for (const Stretch& s : GetParam().stretches) {
    server = {s.listed, s.running};
    polls(s.polls);
  }
  server = {true, true};
  int waited = 0;
  for (; waited < kFewPolls && !plays(); ++waited) polls(1);
  EXPECT_TRUE(plays()) << GetParam().name;
  EXPECT_FALSE(restarter.waitingForDevice()) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(
    Flaps, DeviceRestarter,
    testing::Values(FlapCase{"StraightBack", {}},
                    FlapCase{"ListedButNotRunningAtTheReopen", {{true, false, 3}}},
                    FlapCase{"TwoQuickFlaps", {{true, false, 2}, {false, false, 2}, {true, false, 2}}},
                    FlapCase{"UpThenDownAgain", {{true, true, 3}, {false, false, 3}}}),
    [](const testing::TestParamInfo<FlapCase>& info) { return info.param.name; });

// A device the user picks while the restarter waits ends the wait, and is left as it is.
TEST_F(DeviceRestarter, TheUsersOwnChoiceWhileWaitingEndsTheWait) {
  ASSERT_EQ(manager.initialise(0, 2, nullptr, false, "Flap"), "");
  AudioDeviceRestarter restarter(manager, kPollMs);
  server = {false, false};
  polls(3);
  ASSERT_TRUE(restarter.waitingForDevice());
  server = {true, false};
  auto setup = manager.getAudioDeviceSetup();
  setup.outputDeviceName = "Flap";
  setup.useDefaultOutputChannels = false;
  setup.outputChannels = 1;
  ASSERT_EQ(manager.setAudioDeviceSetup(setup, true), "");
  auto* chosen = manager.getCurrentAudioDevice();
  polls(3);
  EXPECT_FALSE(restarter.waitingForDevice());
  EXPECT_EQ(manager.getCurrentAudioDevice(), chosen);
  EXPECT_EQ(manager.getAudioDeviceSetup().outputChannels, juce::BigInteger(1));
}

}  // namespace
