// The audio and MIDI device selector of the setup dialog and its MIDI input list.
#include "standalone/device_selector.h"

#include "standalone/tick_list.h"

namespace {

using namespace dialog_layout;

// Lets the user choose the device type, the device's settings, the MIDI inputs and a MIDI output.
// The type and MIDI choices go straight to the device manager, which holds the state;
// changeListenerCallback brings the controls back in line with it, whether the manager announces a
// change or the selector calls it itself. That refresh rebuilds the settings panel if the type is
// another one and ends in layoutForWidth, which stacks the parts present and sets the height.
// Controls that were not asked for stay null, so the methods test for them.
constexpr int kMidiListRows = 4;

std::unique_ptr<juce::Label> labelAbove(juce::Component& control, const juce::String& name,
                                        const juce::String& text, bool leftCentred) {
  auto label = std::make_unique<juce::Label>(name, text);
  if (leftCentred) label->setJustificationType(juce::Justification::centredLeft);
  // The label follows the control and joins its parent by itself, so it needs no adding or layout
  // of its own; false puts it above the control, not to its left.
  label->attachToComponent(&control, false);
  return label;
}

}  // namespace

ZUBMidiInputSelectorComponentListBox::ZUBMidiInputSelectorComponentListBox(
    juce::AudioDeviceManager& manager, const juce::String& emptyMessage,
    juce::MidiInputCallback* callback)
    : TickListBox(emptyMessage),
      midiInputCallback_(callback),
      deviceManager_(manager),
      items_(juce::MidiInput::getAvailableDevices()) {
  // Done in the body because the base's constructor runs before items_ is filled.
  attachModel();
}

bool ZUBMidiInputSelectorComponentListBox::isItemTicked(int row) const {
  // The tick is asked of the manager each time and not stored here, so a repaint is enough to show
  // a change made elsewhere.
  return deviceManager_.isMidiInputDeviceEnabled(items_[row].identifier);
}

// The callback is dropped from every input before the switch and registered again after it, so
// it ends up once on each enabled input and gone from one being closed.
void ZUBMidiInputSelectorComponentListBox::toggleItem(int row) {
  for (const auto& input : juce::MidiInput::getAvailableDevices())
    deviceManager_.removeMidiInputDeviceCallback(input.identifier, midiInputCallback_);
  const auto& id = items_[row].identifier;
  deviceManager_.setMidiInputDeviceEnabled(id, !deviceManager_.isMidiInputDeviceEnabled(id));
  for (const auto& input : juce::MidiInput::getAvailableDevices())
    deviceManager_.addMidiInputDeviceCallback(input.identifier, midiInputCallback_);
}

// ---------------------------------------------------------------------------------------------
ZUBAudioDeviceSelectorComponent::ZUBAudioDeviceSelectorComponent(
    juce::AudioDeviceManager& manager, int minInputChannels, int maxInputChannels,
    int minOutputChannels, int maxOutputChannels, bool showMidiInputs, bool showMidiOutput,
    bool stereoPairs, bool hideAdvancedBehindButton, juce::MidiInputCallback* midiInputCallback)
    : deviceManager_(manager),
      limits_{minInputChannels, maxInputChannels, minOutputChannels, maxOutputChannels,
              stereoPairs},
      hideAdvancedBehindButton_(hideAdvancedBehindButton),
      midiInputCallback_(midiInputCallback) {
  const auto& types = deviceManager_.getAvailableDeviceTypes();
  // With one type or none there is nothing to choose, and rebuildSettingsPanel falls back to
  // position 0.
  if (types.size() > 1) {
    deviceTypeBox_ = std::make_unique<juce::ComboBox>(juce::String());
    // ComboBox keeps id 0 for no selection, so the type at position 0 gets id 1 and the readers
    // subtract 1 again.
    for (int i = 0; i < types.size(); ++i) deviceTypeBox_->addItem(types[i]->getTypeName(), i + 1);
    addAndMakeVisible(*deviceTypeBox_);
    deviceTypeBox_->addListener(this);
    deviceTypeLabel_ = labelAbove(*deviceTypeBox_, {}, TRANS("Audio device type"), true);
  }
  if (showMidiInputs) {
    midiInputsList_ = std::make_unique<ZUBMidiInputSelectorComponentListBox>(
        deviceManager_, TRANS("No MIDI inputs available"), midiInputCallback_);
    addAndMakeVisible(*midiInputsList_);
    midiInputsLabel_ = labelAbove(*midiInputsList_, {}, TRANS("MIDI inputs"), true);
  }
  if (showMidiOutput) {
    midiOutputBox_ = std::make_unique<juce::ComboBox>(juce::String());
    addAndMakeVisible(*midiOutputBox_);
    midiOutputBox_->addListener(this);
    midiOutputLabel_ = labelAbove(*midiOutputBox_, "lm", TRANS("MIDI output"), false);
  }
  deviceManager_.addChangeListener(this);
  // Builds the panel and fills the boxes from the manager's present state. The width is still 0,
  // so the layout waits for a later call with a real width.
  changeListenerCallback(nullptr);
}

ZUBAudioDeviceSelectorComponent::~ZUBAudioDeviceSelectorComponent() {
  deviceManager_.removeChangeListener(this);
}

void ZUBAudioDeviceSelectorComponent::changeListenerCallback(juce::ChangeBroadcaster*) {
  const auto currentType = deviceManager_.getCurrentAudioDeviceType();
  // The box must be set before the panel is rebuilt, because rebuildSettingsPanel takes the type
  // from the box's selection.
  if (deviceTypeBox_ != nullptr) deviceTypeBox_->setText(currentType, juce::sendNotification);
  // A panel of the same type is kept, so a change of device or MIDI input does not throw it away.
  if (settingsPanel_ == nullptr || settingsPanelType_ != currentType) {
    settingsPanelType_ = currentType;
    rebuildSettingsPanel();
  }
  if (midiInputsList_ != nullptr) {
    midiInputsList_->updateContent();
    midiInputsList_->repaint();
  }
  if (midiOutputBox_ != nullptr) fillMidiOutputs();
  layoutForWidth(getWidth());
}

void ZUBAudioDeviceSelectorComponent::rebuildSettingsPanel() {
  settingsPanel_.reset();
  const auto& types = deviceManager_.getAvailableDeviceTypes();
  const int position = deviceTypeBox_ != nullptr ? deviceTypeBox_->getSelectedId() - 1 : 0;
  // With nothing selected in the box the id is 0 and the position -1: the old panel is gone and no
  // new one is made. An empty type list ends here too.
  if (position < 0 || position >= types.size()) return;
  settingsPanel_ = std::make_unique<ZUBAudioDeviceSettingsPanel>(
      *types[position], deviceManager_, limits_, hideAdvancedBehindButton_);
  addAndMakeVisible(*settingsPanel_);
}

void ZUBAudioDeviceSelectorComponent::fillMidiOutputs() {
  midiOutputBox_->clear(juce::sendNotification);
  midiOutputBox_->addItem(TRANS("<< none >>"), -1);
  midiOutputBox_->addSeparator();
  const auto outputs = juce::MidiOutput::getAvailableDevices();
  int selected = -1;
  for (int i = 0; i < outputs.size(); ++i) midiOutputBox_->addItem(outputs[i].name, i + 1);
  if (deviceManager_.getDefaultMidiOutput() != nullptr) {
    // Three cases: -1 selects the none item when no output is open, i + 1 the open one, and 0
    // leaves the box without a selection when the open output is not in the list.
    selected = 0;
    for (int i = 0; i < outputs.size(); ++i)
      if (outputs[i].identifier == deviceManager_.getDefaultMidiOutputIdentifier()) selected = i + 1;
  }
  midiOutputBox_->setSelectedId(selected, juce::dontSendNotification);
}

void ZUBAudioDeviceSelectorComponent::comboBoxChanged(juce::ComboBox* box) {
  if (box == deviceTypeBox_.get()) {
    const auto& types = deviceManager_.getAvailableDeviceTypes();
    const int position = box->getSelectedId() - 1;
    if (position >= 0 && position < types.size() && types[position] != nullptr) {
      // Dropping the panel before the switch makes the refresh below build a new one for the
      // chosen type, even if the type's name comes out the same.
      settingsPanel_.reset();
      deviceManager_.setCurrentAudioDeviceType(types[position]->getTypeName(), true);
      changeListenerCallback(nullptr);
    }
    repaint();
  } else if (box == midiOutputBox_.get()) {
    // Id 3 stands for outputs[2]. The none item's id of -1 gives position -2, which is out of
    // range, as is a device that has gone since the box was filled; both pass an empty identifier,
    // meaning no output.
    const int position = box->getSelectedId() - 1;
    const auto outputs = juce::MidiOutput::getAvailableDevices();
    deviceManager_.setDefaultMidiOutputDevice(
        position >= 0 && position < outputs.size() ? outputs[position].identifier : juce::String());
  }
}

void ZUBAudioDeviceSelectorComponent::buttonClicked(juce::Button*) {
  auto* device = deviceManager_.getCurrentAudioDevice();
  if (device == nullptr || !device->hasControlPanel()) return;
  // A true answer means the device must be reopened for its new settings to take effect.
  if (device->showControlPanel()) deviceManager_.restartLastAudioDevice();
  // The device's own panel may have come in front of the dialog, so the dialog is raised again.
  if (auto* top = getTopLevelComponent()) top->toFront(true);
}

void ZUBAudioDeviceSelectorComponent::childBoundsChanged(juce::Component* child) {
  // A panel that changes its own height moves all that is stacked below it.
  if (child == settingsPanel_.get()) layoutForWidth(getWidth());
}

void ZUBAudioDeviceSelectorComponent::layoutForWidth(int width) {
  // The flag stops a recursion: resizing the settings panel in here triggers childBoundsChanged,
  // which calls this method again.
  if (width == 0 || inLayout_) return;
  inLayout_ = true;
  int y = 0;
  if (deviceTypeBox_ != nullptr) {
    deviceTypeBox_->setBounds(kMargin, y + kLabelBand, width - 2 * kMargin, kRowHeight);
    y += kRowStep;
  }
  if (settingsPanel_ != nullptr) {
    settingsPanel_->layoutForWidth(width);
    settingsPanel_->setTopLeftPosition(0, y);
    y += settingsPanel_->getHeight();
  }
  if (midiInputsList_ != nullptr) {
    // Room for four rows and the outline at top and bottom: rows of 20 px with an outline of 1
    // give 4 * 20 + 2 * 1 = 82. A longer list scrolls.
    const int h = kMidiListRows * midiInputsList_->getRowHeight() +
                  2 * midiInputsList_->getOutlineThickness();
    midiInputsList_->setBounds(kMargin, y + kLabelBand, width - 2 * kMargin, h);
    y += kLabelBand + h;
  }
  if (midiOutputBox_ != nullptr) {
    midiOutputBox_->setBounds(kMargin, y + kLabelBand, width - 2 * kMargin, kRowHeight);
    y += kRowStep;
  }
  // The height follows from the parts just placed. A parent that watches its children's bounds, as
  // the setup dialog does, adjusts itself from this call.
  setSize(width, y + kGap);
  repaint();
  inLayout_ = false;
}
