// The settings panel on a device type of the test's own, without a display: output pairs of an
// eight-output device with one pair always on, rates rounded to whole hertz, buffer sizes from
// 16 samples up, the buffer size a device choice keeps or drops, what a click on a row does,
// what stays when no device is open, and a device chosen in the setup dialog reaching the
// plug-in.
#include "standalone/device_settings_panel.h"

#include <gtest/gtest.h>

#include "standalone/audio_dialog.h"
#include "standalone/audio_path.h"
#include "standalone/hosted_plugin.h"
#include "tests/standalone/fake_device.h"
#include "tests/standalone/fake_plugin_log.h"
#include "tests/support/tree_paths.h"

namespace {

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
            juce::StringArray("Eight=1", "Two=2", "Busy=3", "No Output=-1"));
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

// Another output device drops the setup's buffer size, so the device manager takes the new
// device's own; the same device chosen again keeps it.
TEST_F(SettingsPanel, AnotherOutputDeviceDropsTheBufferSizeTheSameOneKeepsIt) {
  auto* buffers = dynamic_cast<juce::ComboBox*>(labelled(*panel_, "Audio buffer size"));
  auto* output = dynamic_cast<juce::ComboBox*>(labelled(*panel_, "Audio output"));
  ASSERT_NE(buffers, nullptr);
  ASSERT_NE(output, nullptr);
  buffers->setSelectedId(16, juce::sendNotificationSync);
  ASSERT_EQ(manager_.getAudioDeviceSetup().bufferSize, 16);
  ASSERT_EQ(output->getSelectedId(), 1);
  panel_->comboBoxChanged(output);  // "Eight" again
  EXPECT_EQ(manager_.getAudioDeviceSetup().bufferSize, 16) << "the same device";
  output->setSelectedId(2, juce::sendNotificationSync);
  EXPECT_EQ(manager_.getAudioDeviceSetup().outputDeviceName, "Two");
  EXPECT_EQ(manager_.getAudioDeviceSetup().bufferSize, 256) << "the new device's own";
}

// A click left of a row's tick box switches the row; one on its text only selects it.
TEST_F(SettingsPanel, AClickOnTheTickBoxSwitchesARowOneOnItsTextOnlySelectsIt) {
  auto* list = dynamic_cast<juce::ListBox*>(labelled(*panel_, "Active output channels"));
  ASSERT_NE(list, nullptr);
  const float tickRight = float(list->getRowHeight() + 5);
  const auto clickAt = [&](int row, float x) {
    const auto now = juce::Time::getCurrentTime();
    const juce::MouseEvent click(juce::Desktop::getInstance().getMainMouseSource(), {x, 5.0f}, {},
                                 1.0f, 0, 0, 0, 0, list, list, now, {x, 5.0f}, now, 1, false);
    list->getModel()->listBoxItemClicked(row, click);
  };
  clickAt(1, tickRight);
  EXPECT_EQ(manager_.getAudioDeviceSetup().outputChannels.toString(2), "11");
  EXPECT_TRUE(list->isRowSelected(1));
  clickAt(2, tickRight - 1);
  EXPECT_EQ(manager_.getAudioDeviceSetup().outputChannels.toString(2), "110000");
  EXPECT_TRUE(list->isRowSelected(2));
  EXPECT_FALSE(list->isRowSelected(1));
}

// A device type that does not tell inputs from outputs has one "Audio device" box and never an
// input box, even where input channels are allowed; its device is the setup's input device too.
TEST(SettingsPanelOfOneDeviceList, ShowsOneDeviceBoxWhoseChoiceIsAlsoTheInput) {
  juce::ScopedJuceInitialiser_GUI juce;
  FakeManager manager(false);
  manager.initialise(0, 2, nullptr, true);
  ZUBAudioDeviceSettingsPanel panel(*manager.getAvailableDeviceTypes()[0], manager,
                                    ChannelLimits{0, 2, 2, 2, true}, false);
  panel.setSize(300, 1);
  panel.layoutForWidth(300);
  auto* device = dynamic_cast<juce::ComboBox*>(labelled(panel, "Audio device"));
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(labelled(panel, "Audio output"), nullptr);
  EXPECT_EQ(labelled(panel, "Audio Input"), nullptr);
  device->setSelectedId(2, juce::sendNotificationSync);
  EXPECT_EQ(manager.getAudioDeviceSetup().outputDeviceName, "Two");
  EXPECT_EQ(manager.getAudioDeviceSetup().inputDeviceName, "Two");
}

// The user's device change: the plug-in is switched off, gets the new device's rate and is
// switched on again, in this order, and nothing else; the dialog keeps 300 px wide and follows
// its column's new height (the eight outputs' pair list gone), its Close button at the bottom.
TEST_F(SettingsPanel, ADeviceChosenInTheDialogRestartsThePlugInAtItsRate) {
  juce::String failure;
  auto plugin = HostedPlugin::create(KESTREL_FAKE_PLUGIN, failure);
  ASSERT_NE(plugin, nullptr) << failure;
  FakePluginLog log;
  PluginAudioPath path(plugin.get());
  manager_.addAudioCallback(&path);
  AudioDialogComponent dialog(manager_, &path);
  auto& selector = dialog.selector();
  auto* panel = selector.settingsPanel();
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->getPosition(), juce::Point<int>(0, 0)) << "one device type: no type box";
  ASSERT_NE(labelled(*panel, "Active output channels"), nullptr);
  const int before = selector.getHeight();
  log.fresh();

  auto* output = dynamic_cast<juce::ComboBox*>(labelled(*panel, "Audio output"));
  ASSERT_NE(output, nullptr);
  output->setSelectedId(2, juce::sendNotificationSync);
  juce::MessageManager::getInstance()->runDispatchLoopUntil(100);  // the change notifications
  EXPECT_EQ(log.fresh(), juce::StringArray("mains 0", "sample rate 96000", "mains 1"));
  EXPECT_EQ(labelled(*panel, "Active output channels"), nullptr);
  EXPECT_LT(selector.getHeight(), before);
  EXPECT_EQ(dialog.getWidth(), 300);
  EXPECT_EQ(dialog.getHeight(), selector.getHeight() + 40);
  EXPECT_EQ(dialog.closeButton().getRight(), 285);
  EXPECT_EQ(dialog.closeButton().getY(), dialog.getHeight() - 35);

  manager_.removeAudioCallback(&path);
  EXPECT_EQ(log.fresh(), juce::StringArray("mains 0"));
}

}  // namespace
