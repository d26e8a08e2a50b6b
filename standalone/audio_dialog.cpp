// The "Audio Setup" dialog and its content.
#include "standalone/audio_dialog.h"

namespace {

// Stacks a device selector over a button and runs the pair as a modal dialog. The selector decides
// the height: when its bounds change, the content is resized and the button moved to stay below
// it. Becoming visible starts a timer that fires once to refresh the selector.
constexpr int kButtonBand = 40;
constexpr int kButtonRight = 285;
constexpr int kButtonFromBottom = 35;
constexpr int kButtonHeight = 25;
constexpr int kRefreshDelayMs = 1;

}  // namespace

AudioDialogComponent::AudioDialogComponent(juce::AudioDeviceManager& manager,
                                           juce::MidiInputCallback* midiCallback)
    : deviceManager_(manager) {
  // No input channels, exactly one stereo pair of outputs, MIDI inputs, no MIDI output.
  selector_ = std::make_unique<ZUBAudioDeviceSelectorComponent>(manager, 0, 0, 2, 2, true, false,
                                                                true, false, midiCallback);
  selector_->setTopLeftPosition(0, 0);
  selector_->layoutForWidth(kWidth);
  addAndMakeVisible(*selector_);
  closeButton_ = std::make_unique<juce::TextButton>(TRANS("Close"), juce::String());
  closeButton_->changeWidthToFitText(kButtonHeight);
  closeButton_->addListener(this);
  addAndMakeVisible(*closeButton_);
  fitToSelector();
}

AudioDialogComponent::~AudioDialogComponent() = default;

void AudioDialogComponent::fitToSelector() {
  // The content's height must be set first, as the button is placed from it: a selector 400 px
  // high gives a content of 440, with the button from 405 to 430.
  setSize(kWidth, selector_->getHeight() + kButtonBand);
  closeButton_->setTopRightPosition(kButtonRight, getHeight() - kButtonFromBottom);
}

void AudioDialogComponent::visibilityChanged() { startTimer(kRefreshDelayMs); }

// Once shown, the selector refreshes at the dialog's final width.
void AudioDialogComponent::timerCallback() {
  stopTimer();
  selector_->changeListenerCallback(nullptr);
}

void AudioDialogComponent::childBoundsChanged(juce::Component* child) {
  // The selector becomes a child before the button is made, and fitToSelector needs both.
  if (child == selector_.get() && closeButton_ != nullptr) fitToSelector();
}

void AudioDialogComponent::buttonClicked(juce::Button* button) {
  if (button != closeButton_.get()) return;
  // Hiding the window ends its modal run, which lets showAudioSetupDialog return.
  if (auto* top = getTopLevelComponent()) top->setVisible(false);
}

void showAudioSetupDialog(juce::AudioDeviceManager& manager, juce::MidiInputCallback* midiCallback,
                          juce::Component* parent) {
  // The content can live on the stack because showModalDialog returns only when the dialog is
  // dismissed, and it does not take ownership.
  AudioDialogComponent content(manager, midiCallback);
  juce::DialogWindow::showModalDialog("Audio Setup", &content, parent, juce::Colours::white, true,
                                      false, false);
}
