// The setup dialog's column: the audio device type box, the settings panel of the current type,
// the MIDI inputs with a tick box each and, when asked for, a MIDI output box.
#pragma once

#include <memory>

#include "standalone/device_settings_panel.h"
#include "standalone/tick_list.h"

// Joins the MIDI input list and the column that holds it with the audio settings panel. The list
// fills a TickListBox with names from items_, and the rows index that array directly. The column
// receives box, button, change and child-size events, and keeps what a settings panel is built
// from: the device manager, the channel limits and the advanced-button choice. Both classes hold
// the device manager by reference, so it must outlive them.
class ZUBMidiInputSelectorComponentListBox : public TickListBox {
public:
  ZUBMidiInputSelectorComponentListBox(juce::AudioDeviceManager& manager,
                                       const juce::String& emptyMessage,
                                       juce::MidiInputCallback* callback);

private:
  int numItems() const override { return items_.size(); }
  // juce::Array answers an index outside its range with a default object, so a row past the end
  // gives an empty text.
  juce::String itemText(int row) const override { return items_[row].name; }
  bool isItemTicked(int row) const override;
  void toggleItem(int row) override;

  juce::MidiInputCallback* midiInputCallback_;
  juce::AudioDeviceManager& deviceManager_;
  juce::Array<juce::MidiDeviceInfo> items_;  // the inputs present when the list was built
};

class ZUBAudioDeviceSelectorComponent : public juce::Component,
                                        public juce::ComboBox::Listener,
                                        public juce::Button::Listener,
                                        public juce::ChangeListener {
public:
  ZUBAudioDeviceSelectorComponent(juce::AudioDeviceManager& manager, int minInputChannels,
                                  int maxInputChannels, int minOutputChannels,
                                  int maxOutputChannels, bool showMidiInputs,
                                  bool showMidiOutput, bool stereoPairs,
                                  bool hideAdvancedBehindButton,
                                  juce::MidiInputCallback* midiInputCallback);
  ~ZUBAudioDeviceSelectorComponent() override;

  // JUCE calls this when a child moves or changes size. The settings panel sets its own height at
  // the end of its layout, so as a child it reports that height here.
  void childBoundsChanged(juce::Component* child) override;
  void comboBoxChanged(juce::ComboBox* box) override;
  void buttonClicked(juce::Button* button) override;
  void changeListenerCallback(juce::ChangeBroadcaster* source) override;

  void layoutForWidth(int width);

  // The column keeps ownership; the pointer is null while there is no panel and dangles once
  // settingsPanel_ is replaced.
  ZUBAudioDeviceSettingsPanel* settingsPanel() const { return settingsPanel_.get(); }

private:
  void rebuildSettingsPanel();
  void fillMidiOutputs();

  juce::AudioDeviceManager& deviceManager_;
  // Members are destroyed in reverse order, so each label below goes before the box or list
  // declared ahead of it.
  std::unique_ptr<juce::ComboBox> deviceTypeBox_;
  std::unique_ptr<juce::Label> deviceTypeLabel_;
  std::unique_ptr<ZUBAudioDeviceSettingsPanel> settingsPanel_;
  juce::String settingsPanelType_;
  ChannelLimits limits_;
  bool hideAdvancedBehindButton_;
  juce::MidiInputCallback* midiInputCallback_;
  std::unique_ptr<ZUBMidiInputSelectorComponentListBox> midiInputsList_;
  std::unique_ptr<juce::Label> midiInputsLabel_;
  std::unique_ptr<juce::ComboBox> midiOutputBox_;
  std::unique_ptr<juce::Label> midiOutputLabel_;
  bool inLayout_ = false;
};
