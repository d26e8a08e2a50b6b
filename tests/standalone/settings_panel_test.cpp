// The settings panel on a device type of the test's own, without a display: output pairs of an
// eight-output device with one pair always on, rates rounded to whole hertz, buffer sizes from
// 16 samples up, and what stays when no device is open.
#include "standalone/device_settings_panel.h"

#include <gtest/gtest.h>

#include "tests/standalone/fake_device.h"

namespace {

class FakeType : public juce::AudioIODeviceType {
public:
  FakeType() : juce::AudioIODeviceType("Fake") {}
  void scanForDevices() override {}
  juce::StringArray getDeviceNames(bool inputs) const override {
    return inputs ? juce::StringArray() : juce::StringArray("Eight", "Two");
  }
  int getDefaultDeviceIndex(bool) const override { return 0; }
  int getIndexOfDevice(juce::AudioIODevice* device, bool asInput) const override {
    return device == nullptr ? -1 : getDeviceNames(asInput).indexOf(device->getName());
  }
  bool hasSeparateInputsAndOutputs() const override { return true; }
  juce::AudioIODevice* createDevice(const juce::String& output, const juce::String&) override {
    return new FakeDevice(output, output == "Eight" ? 8 : 2, {44099.6, 48000}, {8, 15, 16, 256});
  }
};

class FakeManager : public juce::AudioDeviceManager {
  void createAudioDeviceTypes(juce::OwnedArray<juce::AudioIODeviceType>& types) override {
    types.add(new FakeType());
  }
};

// The control whose attached label reads `text`, or null.
juce::Component* labelled(juce::Component& panel, const juce::String& text) {
  for (auto* child : panel.getChildren())
    if (auto* label = dynamic_cast<juce::Label*>(child))
      if (label->getText() == text) return label->getAttachedComponent();
  return nullptr;
}

juce::StringArray itemsOf(juce::Component* control) {
  juce::StringArray items;
  if (auto* box = dynamic_cast<juce::ComboBox*>(control))
    for (int i = 0; i < box->getNumItems(); ++i)
      items.add(box->getItemText(i) + "=" + juce::String(box->getItemId(i)));
  return items;
}

class SettingsPanel : public testing::Test {
protected:
  void SetUp() override {
    manager_.initialise(0, 2, nullptr, true);
    ASSERT_NE(manager_.getCurrentAudioDevice(), nullptr);
    panel_ = std::make_unique<ZUBAudioDeviceSettingsPanel>(
        *manager_.getAvailableDeviceTypes()[0], manager_, ChannelLimits{0, 0, 2, 2, true}, false);
    panel_->setSize(300, 1);
    panel_->layoutForWidth(300);
  }
  void TearDown() override { panel_.reset(); }

  juce::ScopedJuceInitialiser_GUI juce_;
  FakeManager manager_;
  std::unique_ptr<ZUBAudioDeviceSettingsPanel> panel_;
};

TEST_F(SettingsPanel, RatesAreWholeHertzAndBuffersStartAt16Samples) {
  EXPECT_EQ(itemsOf(labelled(*panel_, "Sample rate")),
            juce::StringArray("44100 Hz=44100", "48000 Hz=48000"));
  EXPECT_EQ(itemsOf(labelled(*panel_, "Audio buffer size")),
            juce::StringArray("16 samples=16", "256 samples=256"));
  EXPECT_EQ(itemsOf(labelled(*panel_, "Audio output")),
            juce::StringArray("Eight=1", "Two=2", "No Output=-1"));
  EXPECT_EQ(labelled(*panel_, "Audio Input"), nullptr);
}

// Exactly one pair stays on: the ticked pair cannot be switched off, another pair moves it.
TEST_F(SettingsPanel, EightOutputsShowFourPairsOfWhichOneIsOn) {
  auto* list = dynamic_cast<juce::ListBox*>(labelled(*panel_, "Active output channels"));
  ASSERT_NE(list, nullptr);
  auto* model = list->getModel();
  ASSERT_EQ(model->getNumRows(), 4);
  model->returnKeyPressed(0);
  EXPECT_EQ(manager_.getAudioDeviceSetup().outputChannels.toString(2), "11");
  model->returnKeyPressed(2);
  EXPECT_EQ(manager_.getAudioDeviceSetup().outputChannels.toString(2), "110000");
  EXPECT_EQ(list->getBounds(), juce::Rectangle<int>(15, 54 + 24, 270, list->getRowHeight() * 4 + 2));
}

TEST_F(SettingsPanel, ATwoOutputDeviceHasNoChannelList) {
  auto setup = manager_.getAudioDeviceSetup();
  setup.outputDeviceName = "Two";
  ASSERT_TRUE(manager_.setAudioDeviceSetup(setup, true).isEmpty());
  panel_->changeListenerCallback(nullptr);
  EXPECT_EQ(labelled(*panel_, "Active output channels"), nullptr);
  EXPECT_EQ(labelled(*panel_, "Audio output")->getHeight(), 24);
}

TEST_F(SettingsPanel, WithNoDeviceOnlyTheOutputBoxStaysShowingNoOutput) {
  manager_.closeAudioDevice();
  panel_->changeListenerCallback(nullptr);
  EXPECT_EQ(labelled(*panel_, "Sample rate"), nullptr);
  EXPECT_EQ(labelled(*panel_, "Audio buffer size"), nullptr);
  auto* output = dynamic_cast<juce::ComboBox*>(labelled(*panel_, "Audio output"));
  ASSERT_NE(output, nullptr);
  EXPECT_EQ(output->getText(), "No Output");
  EXPECT_EQ(panel_->getHeight(), 54 + 24 + labelled(*panel_, "Active output channels")->getHeight() + 6)
      << "the channel list is left alone";
}

}  // namespace
