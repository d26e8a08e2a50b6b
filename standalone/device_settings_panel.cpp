// The audio device settings panel of the setup dialog, its channel lists and its level meter.
#include "standalone/device_settings_panel.h"

#include <cmath>


namespace {

using namespace dialog_layout;

// Shows and changes the settings of one device type while the device manager, not the panel, holds
// them. On construction and at each change message, update rereads the manager, creates, refills
// or removes controls to match the open device and lays them out. A choice in a box or channel row
// goes the other way: it edits a copy of the manager's setup and hands that to
// setAudioDeviceSetup. Refilling code selects entries without notification, or the panel would
// take its own refresh for a user's choice. The level meter stands apart and polls on a timer.
constexpr int kMaxListHeight = 100;
constexpr int kMinBufferSize = 16;
constexpr int kMeterPeriodMs = 50;
constexpr float kMeterStep = 0.005f;

int setBits(const juce::BigInteger& set) { return set.countNumberOfSetBits(); }

// The shared start of a and b, ignoring case, but always shorter than a.
int commonPrefixLength(const juce::String& a, const juce::String& b) {
  int length = 0;
  // The two length checks come before the characters are read. An empty a gives the limit -1, so
  // the loop does not start and the result is 0.
  while (length < a.length() - 1 && length < b.length() &&
         juce::CharacterFunctions::toLowerCase(a[length]) ==
             juce::CharacterFunctions::toLowerCase(b[length]))
    ++length;
  return length;
}

}  // namespace

juce::StringArray channelPairTexts(const juce::StringArray& names) {
  juce::StringArray pairs;
  for (int i = 0; i < names.size(); i += 2) {
    const auto& a = names[i];
    const auto b = i + 1 < names.size() ? names[i + 1] : juce::String();
    // For "Out 1" and "Out 2" the shared start is "Out ", 4 characters, so b gives "2" and the row
    // reads "Out 1 + 2". With an odd count the last name is paired with an empty text.
    pairs.add(a.trim() + " + " + b.substring(commonPrefixLength(a, b)).trim());
  }
  return pairs;
}

void flipChannel(juce::BigInteger& channels, int index, int min, int max) {
  const int active = setBits(channels);
  if (channels[index]) {
    // At the minimum the request is dropped without notice and the channel stays on.
    if (active > min) channels.clearBit(index);
    return;
  }
  if (active >= max) {
    // With max 2 and channels 2 and 3 on, switching on 5 drops the lowest and leaves 3 and 5;
    // switching on 0 drops the highest and leaves 0 and 2.
    const int lowest = channels.findNextSetBit(0);
    const int dropped = index > lowest ? lowest : channels.getHighestBit();
    if (dropped >= 0) channels.clearBit(dropped);
  }
  channels.setBit(index);
}

void toggleChannelRow(juce::AudioDeviceManager::AudioDeviceSetup& setup, int listType, int row,
                      const ChannelLimits& limits) {
  const bool inputs = listType == 0;
  // A reference into the caller's setup, so the flips below change it in place. The default flag
  // is turned off with it, because the manager would otherwise choose the channels itself and
  // disregard this set.
  auto& channels = inputs ? setup.inputChannels : setup.outputChannels;
  (inputs ? setup.useDefaultInputChannels : setup.useDefaultOutputChannels) = false;
  const int min = inputs ? limits.minInputChannels : limits.minOutputChannels;
  const int max = inputs ? limits.maxInputChannels : limits.maxOutputChannels;
  if (!limits.stereoPairs) {
    flipChannel(channels, row, min, max);
    return;
  }
  // In stereo mode a row is a pair, so the channels are folded into one bit per pair, flipped
  // under halved limits and unfolded again. With max 2 and channels 0 and 1 on, row 1 finds pair 0
  // at the limit of 1, drops it, sets pair 1 and ends with channels 2 and 3 on.
  juce::BigInteger pairs;
  // One active channel is enough to count its pair as on, the same test isItemTicked uses.
  // Unfolding then writes both halves, so a half-active pair that stays on becomes a full one.
  for (int k = 0; k < 128; ++k) pairs.setBit(k, channels[2 * k] || channels[2 * k + 1]);
  flipChannel(pairs, row, min / 2, max / 2);
  for (int i = 0; i < 256; ++i) channels.setBit(i, pairs[i / 2]);
}

// ---------------------------------------------------------------------------------------------
ZUBAudioDeviceSettingsPanel::ZUBAudioDeviceSettingsPanel(juce::AudioIODeviceType& type,
                                                         juce::AudioDeviceManager& manager,
                                                         const ChannelLimits& limits,
                                                         bool hideAdvancedBehindButton)
    : deviceType_(type), deviceManager_(manager), limits_(limits) {
  if (hideAdvancedBehindButton) {
    showAdvancedButton_ =
        std::make_unique<juce::TextButton>(TRANS("Show advanced settings..."), juce::String());
    addAndMakeVisible(*showAdvancedButton_);
    showAdvancedButton_->addListener(this);
  }
  // JUCE wants a scan before a device type is asked for its names, which update does below.
  deviceType_.scanForDevices();
  deviceManager_.addChangeListener(this);
  // The panel has no width yet, so layoutForWidth returns at once; the controls get their places
  // when the owner calls it with a real width.
  update();
}

ZUBAudioDeviceSettingsPanel::~ZUBAudioDeviceSettingsPanel() {
  deviceManager_.removeChangeListener(this);
}

void ZUBAudioDeviceSettingsPanel::changeListenerCallback(juce::ChangeBroadcaster*) { update(); }

std::unique_ptr<juce::ComboBox> ZUBAudioDeviceSettingsPanel::makeBox() {
  auto box = std::make_unique<juce::ComboBox>(juce::String());
  // The box becomes a visible child, but the returned pointer owns it; the caller must store it
  // for the box to stay on the panel.
  box->addListener(this);
  addAndMakeVisible(*box);
  return box;
}

juce::Label* ZUBAudioDeviceSettingsPanel::attachLabel(std::unique_ptr<juce::Label>& label,
                                                      const juce::String& text,
                                                      juce::Component& control) {
  label = std::make_unique<juce::Label>(juce::String(), text);
  // False puts the label above its control, where it follows the control's position. This is why
  // the layout leaves kLabelBand free above each labelled control.
  label->attachToComponent(&control, false);
  return label.get();
}

void ZUBAudioDeviceSettingsPanel::update() {
  auto* device = deviceManager_.getCurrentAudioDevice();
  const bool separate = deviceType_.hasSeparateInputsAndOutputs();
  // A type without separate inputs and outputs has one box for both directions, the output box. It
  // is therefore needed even when no output channels are allowed, and the input box is left out.
  if (limits_.maxOutputChannels > 0 || !separate) fillOutputDevices();
  if (limits_.maxInputChannels > 0 && separate) fillInputDevices();
  rebuildControlPanelButton();
  layoutForWidth(getWidth());
  showCurrentDevice();
  // The channel lists and the rate and buffer boxes take their contents from an open device, and
  // updateChannelList uses the device pointer without a check of its own.
  if (device != nullptr) {
    updateChannelList(outputChannelsList_, outputChannelsLabel_, 1);
    updateChannelList(inputChannelsList_, inputChannelsLabel_, 0);
    updateSampleRates(*device);
    updateBufferSizes(*device);
  } else {
    removeRateAndBufferBoxes();
  }
  layoutForWidth(getWidth());
}

void ZUBAudioDeviceSettingsPanel::fillOutputDevices() {
  // The box is made on the first update and kept; later updates replace its entries.
  if (outputDeviceBox_ == nullptr) {
    outputDeviceBox_ = makeBox();
    const bool separate = deviceType_.hasSeparateInputsAndOutputs();
    attachLabel(outputDeviceLabel_, separate ? TRANS("Audio output") : TRANS("Audio device"),
                *outputDeviceBox_);
  }
  fillDeviceBox(*outputDeviceBox_, false, TRANS("No Output"));
}

void ZUBAudioDeviceSettingsPanel::fillInputDevices() {
  if (inputDeviceBox_ == nullptr) {
    inputDeviceBox_ = makeBox();
    attachLabel(inputDeviceLabel_, TRANS("Audio Input"), *inputDeviceBox_);
    // Made together with the input box, so layoutForWidth can use the meter whenever that box
    // exists.
    inputLevelMeter_ = std::make_unique<ZUBSimpleDeviceManagerInputLevelMeter>(deviceManager_);
    addAndMakeVisible(*inputLevelMeter_);
  }
  fillDeviceBox(*inputDeviceBox_, true, TRANS("No Input"));
}

void ZUBAudioDeviceSettingsPanel::fillDeviceBox(juce::ComboBox& box, bool inputs,
                                                const juce::String& none) {
  box.clear(juce::dontSendNotification);
  const auto names = deviceType_.getDeviceNames(inputs);
  // JUCE reserves item id 0 for "nothing selected", so devices start at 1: index 2 gets id 3. The
  // "none" entry has id -1, and applyDeviceChoice recognises it by the negative id, whatever its
  // translated text.
  for (int i = 0; i < names.size(); ++i) box.addItem(names[i], i + 1);
  box.addItem(none, -1);
  box.setSelectedId(-1, juce::dontSendNotification);
}

void ZUBAudioDeviceSettingsPanel::rebuildControlPanelButton() {
  // The old button goes first, since the device now open may have no control panel or there may be
  // no device at all.
  controlPanelButton_.reset();
  auto* device = deviceManager_.getCurrentAudioDevice();
  if (device == nullptr || !device->hasControlPanel()) return;
  controlPanelButton_ = std::make_unique<juce::TextButton>(
      TRANS("Configure Audio Device"), TRANS("Opens the device's own control panel"));
  addAndMakeVisible(*controlPanelButton_);
  controlPanelButton_->addListener(this);
}

void ZUBAudioDeviceSettingsPanel::showCurrentDevice() {
  auto* device = deviceManager_.getCurrentAudioDevice();
  // Device indexes start at 0 and item ids at 1, hence the added 1. No notification is sent,
  // because this shows a state and does not choose one.
  if (inputDeviceBox_ != nullptr)
    inputDeviceBox_->setSelectedId(deviceType_.getIndexOfDevice(device, true) + 1,
                                   juce::dontSendNotification);
  if (outputDeviceBox_ != nullptr)
    outputDeviceBox_->setSelectedId(deviceType_.getIndexOfDevice(device, false) + 1,
                                    juce::dontSendNotification);
}

void ZUBAudioDeviceSettingsPanel::updateChannelList(
    std::unique_ptr<ZUBChannelSelectorListBox>& list, std::unique_ptr<juce::Label>& label,
    int listType) {
  auto* device = deviceManager_.getCurrentAudioDevice();
  const bool inputs = listType == 0;
  const int max = inputs ? limits_.maxInputChannels : limits_.maxOutputChannels;
  const int min = inputs ? limits_.minInputChannels : limits_.minOutputChannels;
  const int names = (inputs ? device->getInputChannelNames() : device->getOutputChannelNames()).size();
  // A device with no more channels than the minimum leaves nothing to switch off: with min 2 and 2
  // channel names the list is dropped, with 4 names it is shown. The label goes before the list it
  // is attached to.
  if (max <= 0 || min >= names) {
    label.reset();
    list.reset();
    return;
  }
  if (list != nullptr) {
    // The manager, limits and list type of a list stay the same for the life of the panel, so an
    // existing one needs just the new names.
    list->refreshItems();
    return;
  }
  list = std::make_unique<ZUBChannelSelectorListBox>(
      deviceManager_, limits_, listType,
      inputs ? TRANS("This device doesn't have input channels")
             : TRANS("This device doesn't have output channels."));
  addAndMakeVisible(*list);
  attachLabel(label, inputs ? TRANS("Active input channels") : TRANS("Active output channels"),
              *list);
}

void ZUBAudioDeviceSettingsPanel::updateSampleRates(juce::AudioIODevice& device) {
  if (sampleRateBox_ != nullptr) {
    sampleRateBox_->clear(juce::sendNotification);
    sampleRateBox_->removeListener(this);
  } else {
    sampleRateBox_ = makeBox();
    attachLabel(sampleRateLabel_, TRANS("Sample rate"), *sampleRateBox_);
  }
  for (double rate : device.getAvailableSampleRates()) {
    // The rounded rate serves as the item id, and comboBoxChanged reads it back as the rate:
    // 44100.0 becomes id 44100 with the text "44100 Hz".
    const int id = juce::roundToInt(rate);
    sampleRateBox_->addItem(juce::String(id) + " Hz", id);
  }
  sampleRateBox_->setSelectedId(juce::roundToInt(device.getCurrentSampleRate()),
                                juce::dontSendNotification);
  // A new box has this listener from makeBox already, a reused one lost it above. JUCE does not
  // register a listener twice, so the call suits both.
  sampleRateBox_->addListener(this);
}

void ZUBAudioDeviceSettingsPanel::updateBufferSizes(juce::AudioIODevice& device) {
  if (bufferSizeBox_ != nullptr) {
    bufferSizeBox_->clear(juce::sendNotification);
  } else {
    bufferSizeBox_ = makeBox();
    attachLabel(bufferSizeLabel_, TRANS("Audio buffer size"), *bufferSizeBox_);
  }
  // The size is its own item id, which comboBoxChanged reads back; sizes below kMinBufferSize are
  // not offered.
  for (int size : device.getAvailableBufferSizes())
    if (size >= kMinBufferSize) bufferSizeBox_->addItem(juce::String(size) + " samples", size);
  bufferSizeBox_->setSelectedId(device.getCurrentBufferSizeSamples(), juce::dontSendNotification);
}

void ZUBAudioDeviceSettingsPanel::removeRateAndBufferBoxes() {
  // Labels go before the boxes they are attached to. The device boxes stay, set to their "none"
  // entry, so that a device can be chosen again.
  sampleRateLabel_.reset();
  bufferSizeLabel_.reset();
  sampleRateBox_.reset();
  bufferSizeBox_.reset();
  if (outputDeviceBox_ != nullptr) outputDeviceBox_->setSelectedId(-1, juce::dontSendNotification);
  if (inputDeviceBox_ != nullptr) inputDeviceBox_->setSelectedId(-1, juce::dontSendNotification);
}

void ZUBAudioDeviceSettingsPanel::applyDeviceChoice(
    juce::ComboBox* box, juce::AudioDeviceManager::AudioDeviceSetup& setup, juce::String& error) {
  if (outputDeviceBox_ != nullptr) {
    const auto name =
        outputDeviceBox_->getSelectedId() < 0 ? juce::String() : outputDeviceBox_->getText();
    // A buffer size picked for the old output need not suit the new one, so 0 asks the manager for
    // the device's default. Choosing the same output again keeps the size.
    if (name != setup.outputDeviceName) {
      setup.outputDeviceName = name;
      setup.bufferSize = 0;
    }
  }
  if (inputDeviceBox_ != nullptr)
    setup.inputDeviceName =
        inputDeviceBox_->getSelectedId() < 0 ? juce::String() : inputDeviceBox_->getText();
  // Where one device serves both directions there is no input box, so the input name has to follow
  // the output name. The default flag is then set for the direction whose box was used, as the old
  // channel choice belonged to the former device.
  if (!deviceType_.hasSeparateInputsAndOutputs()) setup.inputDeviceName = setup.outputDeviceName;
  (box == inputDeviceBox_.get() ? setup.useDefaultInputChannels : setup.useDefaultOutputChannels) =
      true;
  // True marks the setup as the user's own choice, which the manager includes in its saved state.
  // The result is empty on success, otherwise the error text.
  error = deviceManager_.setAudioDeviceSetup(setup, true);
  // The boxes are set from the device that is open now, which may differ from the one asked for
  // when opening failed.
  showCurrentDevice();
  rebuildControlPanelButton();
  layoutForWidth(getWidth());
}

void ZUBAudioDeviceSettingsPanel::comboBoxChanged(juce::ComboBox* box) {
  // Boxes that do not exist are null members, so a null argument would compare equal to one of
  // them below.
  if (box == nullptr) return;
  // A copy: each branch changes the fields it is about, and the rest goes back to the manager as
  // it was.
  auto setup = deviceManager_.getAudioDeviceSetup();
  juce::String error;
  if (box == outputDeviceBox_.get() || box == inputDeviceBox_.get()) {
    applyDeviceChoice(box, setup, error);
  } else if (box == sampleRateBox_.get() && box->getSelectedId() > 0) {
    setup.sampleRate = box->getSelectedId();
    error = deviceManager_.setAudioDeviceSetup(setup, true);
  } else if (box == bufferSizeBox_.get() && box->getSelectedId() > 0) {
    setup.bufferSize = box->getSelectedId();
    error = deviceManager_.setAudioDeviceSetup(setup, true);
  }
  if (error.isNotEmpty())
    juce::AlertWindow::showMessageBox(juce::MessageBoxIconType::WarningIcon,
                                      "Error when trying to open audio device!", error);
}

void ZUBAudioDeviceSettingsPanel::buttonClicked(juce::Button* button) {
  if (button == showAdvancedButton_.get()) {
    // The hidden button is itself the record that advanced settings are on: layoutForWidth reads
    // its visibility. Nothing in the panel shows it again.
    showAdvancedButton_->setVisible(false);
    layoutForWidth(getWidth());
    return;
  }
  if (button != controlPanelButton_.get()) return;
  auto* device = deviceManager_.getCurrentAudioDevice();
  // In JUCE a true result means the device should be restarted after its panel was used. It is
  // closed and reopened so that changed settings take effect, and the dialog is then brought back
  // to the front.
  if (device == nullptr || !device->showControlPanel()) return;
  deviceManager_.closeAudioDevice();
  deviceManager_.restartLastAudioDevice();
  if (auto* top = getTopLevelComponent()) top->toFront(true);
}

void ZUBAudioDeviceSettingsPanel::layoutForWidth(int width) {
  // Setting bounds can bring a call back here through a parent that watches its children; the flag
  // ends such a nested call. Width 0 means the panel has not been sized yet.
  if (inLayout_ || width == 0) return;
  inLayout_ = true;
  const int cw = std::max(0, getWidth() - 2 * kMargin);
  int y = 0;
  if (outputDeviceBox_ != nullptr) {
    outputDeviceBox_->setBounds(kMargin, y + kLabelBand, cw, kRowHeight);
    y += kRowStep;
  }
  if (controlPanelButton_ != nullptr) {
    controlPanelButton_->setVisible(true);
    controlPanelButton_->changeWidthToFitText(kRowHeight);
    controlPanelButton_->setTopLeftPosition(kMargin, y);
    y += kRowHeight + kGap;
  }
  if (inputDeviceBox_ != nullptr) {
    inputDeviceBox_->setBounds(kMargin, y + kLabelBand, cw, kRowHeight);
    inputLevelMeter_->setBounds(proportionOfWidth(0.77f), y + kLabelBand, proportionOfWidth(0.18f),
                                kRowHeight);
    y += kRowStep;
  }
  for (auto* list : {outputChannelsList_.get(), inputChannelsList_.get()}) {
    if (list == nullptr) continue;
    // The list is as tall as its rows, but at least 2 and at most what fits kMaxListHeight. With
    // rows of 22 the limit is 100 / 22 = 4, so 10 channels show 4 rows and scroll, and 1 channel
    // still gets 2.
    const int maxRows = std::max(2, kMaxListHeight / list->getRowHeight());
    const int rows = juce::jlimit(2, maxRows, list->getNumRows());
    const int h = list->getRowHeight() * rows + 2 * list->getOutlineThickness();
    list->setBounds(kMargin, y + kLabelBand, cw, h);
    y += kLabelBand + h + kGap;
  }
  const bool advancedShown = showAdvancedButton_ == nullptr || !showAdvancedButton_->isVisible();
  if (showAdvancedButton_ != nullptr) {
    showAdvancedButton_->changeWidthToFitText(kRowHeight);
    showAdvancedButton_->setTopLeftPosition(kMargin, y);
  }
  // The boxes take their space even while hidden, and the button lies in that same space without
  // adding to y. The panel therefore keeps its height when the button is clicked.
  for (auto* box : {sampleRateBox_.get(), bufferSizeBox_.get()}) {
    if (box == nullptr) continue;
    box->setVisible(advancedShown);
    box->setBounds(kMargin, y + kLabelBand, cw, kRowHeight);
    y += kRowStep;
  }
  // The height is the sum of what was laid out. The flag is still set here, as setSize tells the
  // parent about the new bounds.
  setSize(width, y);
  repaint();
  inLayout_ = false;
}

// ---------------------------------------------------------------------------------------------
using ChannelList = ZUBAudioDeviceSettingsPanel::ZUBChannelSelectorListBox;

ChannelList::ZUBChannelSelectorListBox(juce::AudioDeviceManager& manager,
                                       const ChannelLimits& limits, int listType,
                                       const juce::String& emptyMessage)
    : TickListBox(emptyMessage), deviceManager_(manager), limits_(limits), listType_(listType) {
  // The items are read before the model is attached, so numItems and itemText can answer for the
  // current device from then on.
  refreshItems();
  attachModel();
}

void ChannelList::refreshItems() {
  items_.clear();
  // Without an open device items_ stays empty and the list has no rows.
  if (auto* device = deviceManager_.getCurrentAudioDevice()) {
    items_ = listType_ == 0 ? device->getInputChannelNames() : device->getOutputChannelNames();
    if (limits_.stereoPairs) items_ = channelPairTexts(items_);
  }
  updateContent();
  repaint();
}

bool ChannelList::isItemTicked(int row) const {
  // Ticks are read from the manager's setup at each call and not stored, so they follow a change
  // made elsewhere after a repaint.
  const auto setup = deviceManager_.getAudioDeviceSetup();
  const auto& channels = listType_ == 0 ? setup.inputChannels : setup.outputChannels;
  if (!limits_.stereoPairs) return channels[row];
  return channels[2 * row] || channels[2 * row + 1];
}

void ChannelList::toggleItem(int row) {
  // The copy is changed first and then applied as a whole, marked as the user's choice; the limits
  // are kept inside toggleChannelRow.
  auto setup = deviceManager_.getAudioDeviceSetup();
  toggleChannelRow(setup, listType_, row, limits_);
  deviceManager_.setAudioDeviceSetup(setup, true);
}

// ---------------------------------------------------------------------------------------------
using LevelMeter = ZUBAudioDeviceSettingsPanel::ZUBSimpleDeviceManagerInputLevelMeter;

// The device manager measures its input level all the time; the meter only reads it.
LevelMeter::ZUBSimpleDeviceManagerInputLevelMeter(juce::AudioDeviceManager& manager)
    : inputLevel_(manager.getInputLevelGetter()) {
  startTimer(kMeterPeriodMs);
}

void LevelMeter::timerCallback() {
  const auto level = float(inputLevel_->getCurrentLevel());
  // The comparison is with the level last drawn, not last read, so a slow drift adds up until it
  // passes kMeterStep and is painted.
  if (std::abs(level - shownLevel_) <= kMeterStep) return;
  shownLevel_ = level;
  repaint();
}

void LevelMeter::paint(juce::Graphics& g) {
  // The cube root lifts quiet levels into view: 0.001 is drawn as 0.1 and 0.125 as 0.5. Zero is
  // handled apart because its logarithm is not finite.
  const float shown = shownLevel_ > 0 ? std::exp(std::log(shownLevel_) / 3) : 0.0f;
  getLookAndFeel().drawLevelMeter(g, getWidth(), getHeight(), shown);
}
