// The settings of one audio device type: output and input device boxes, the active channel
// lists (in stereo pairs), sample rate and buffer size boxes and the device's control-panel
// button; every choice goes straight into the device manager.
#pragma once

#include <memory>

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "standalone/tick_list.h"

struct ChannelLimits {
  int minInputChannels;
  int maxInputChannels;
  int minOutputChannels;
  int maxOutputChannels;
  bool stereoPairs;
};

// Row texts of a channel list in pairs: "Out 1" and "Out 2" give "Out 1 + 2".
juce::StringArray channelPairTexts(const juce::StringArray& names);

// Switches channel `index` of `channels` within the limits: never below `min` active channels;
// at `max` one other channel makes room (the lowest when it lies below `index`, else the highest).
void flipChannel(juce::BigInteger& channels, int index, int min, int max);

// Turns row `row` of a channel list on or off in `setup`; list type 0 inputs, 1 outputs.
void toggleChannelRow(juce::AudioDeviceManager::AudioDeviceSetup& setup, int listType, int row,
                      const ChannelLimits& limits);

class ZUBAudioDeviceSettingsPanel : public juce::Component,
                                    public juce::ComboBox::Listener,
                                    public juce::ChangeListener,
                                    public juce::Button::Listener {
public:
  ZUBAudioDeviceSettingsPanel(juce::AudioIODeviceType& type, juce::AudioDeviceManager& manager,
                              const ChannelLimits& limits, bool hideAdvancedBehindButton);
  ~ZUBAudioDeviceSettingsPanel() override;

  void comboBoxChanged(juce::ComboBox* box) override;
  void buttonClicked(juce::Button* button) override;
  void changeListenerCallback(juce::ChangeBroadcaster* source) override;

  void layoutForWidth(int width);

  class ZUBChannelSelectorListBox;
  class ZUBSimpleDeviceManagerInputLevelMeter;

private:
  void update();
  void fillOutputDevices();
  void fillInputDevices();
  void fillDeviceBox(juce::ComboBox& box, bool inputs, const juce::String& none);
  void rebuildControlPanelButton();
  void showCurrentDevice();
  void updateChannelList(std::unique_ptr<ZUBChannelSelectorListBox>& list,
                         std::unique_ptr<juce::Label>& label, int listType);
  void updateSampleRates(juce::AudioIODevice& device);
  void updateBufferSizes(juce::AudioIODevice& device);
  void removeRateAndBufferBoxes();
  std::unique_ptr<juce::ComboBox> makeBox();
  juce::Label* attachLabel(std::unique_ptr<juce::Label>& label, const juce::String& text,
                           juce::Component& control);
  void applyDeviceChoice(juce::ComboBox* box, juce::AudioDeviceManager::AudioDeviceSetup& setup,
                         juce::String& error);

  bool inLayout_ = false;
  juce::AudioIODeviceType& deviceType_;
  juce::AudioDeviceManager& deviceManager_;
  ChannelLimits limits_;
  // Controls before their labels, so each label goes before the control it is attached to.
  std::unique_ptr<juce::ComboBox> outputDeviceBox_, inputDeviceBox_, sampleRateBox_,
      bufferSizeBox_;
  std::unique_ptr<juce::Label> outputDeviceLabel_, inputDeviceLabel_, sampleRateLabel_,
      bufferSizeLabel_, inputChannelsLabel_, outputChannelsLabel_;
  std::unique_ptr<ZUBSimpleDeviceManagerInputLevelMeter> inputLevelMeter_;
  std::unique_ptr<juce::TextButton> controlPanelButton_;
  std::unique_ptr<juce::TextButton> showAdvancedButton_;
  std::unique_ptr<ZUBChannelSelectorListBox> inputChannelsList_, outputChannelsList_;
};

class ZUBAudioDeviceSettingsPanel::ZUBChannelSelectorListBox : public TickListBox {
public:
  ZUBChannelSelectorListBox(juce::AudioDeviceManager& manager, const ChannelLimits& limits,
                            int listType, const juce::String& emptyMessage);

  void refreshItems();

private:
  int numItems() const override { return items_.size(); }
  juce::String itemText(int row) const override { return items_[row]; }
  bool isItemTicked(int row) const override;
  void toggleItem(int row) override;

  juce::AudioDeviceManager& deviceManager_;
  ChannelLimits limits_;
  int listType_;
  juce::StringArray items_;
};

class ZUBAudioDeviceSettingsPanel::ZUBSimpleDeviceManagerInputLevelMeter : public juce::Component,
                                                                           public juce::Timer {
public:
  explicit ZUBSimpleDeviceManagerInputLevelMeter(juce::AudioDeviceManager& manager);

  void paint(juce::Graphics& g) override;
  void timerCallback() override;

private:
  juce::AudioDeviceManager::LevelMeter::Ptr inputLevel_;
  float shownLevel_ = 0;
};
