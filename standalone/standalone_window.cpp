// The stand-alone's main window, its bar and its CPU meter.
#include "standalone/standalone_window.h"

#include "standalone/hosted_plugin.h"

namespace {

// Lays out a fixed window, the plug-in's editor on top and a bar below, and refreshes the bar from
// a timer on the message thread. The constructor places the button at the left and the CPU figure
// and caption at the right, gives the device status the space between, then opens the editor in
// the window's native handle. On a first run the first tick also clicks the setup button. The
// plug-in is only borrowed and must outlive the window, whose destructor still closes the editor
// through it.
constexpr int kBarMargin = 5;
constexpr int kStandaloneWindowButtonHeight = 25;
constexpr int kCpuLabelWidth = 40;
constexpr int kTimerMs = 200;
constexpr int kRedAbove = 89;
constexpr int kOrangeAbove = 74;
const juce::Colour kBarTextColour(220, 220, 220);
const char* const kCpuCaption = "CPU load";
const char* const kNoDeviceText = "No audio device is open: see Audio Setup";
const char* const kDeviceStoppedText = "Audio device stopped: waiting to reopen it";
const char* const kNoEditorText = "has no editor of its own";
// Shown on the taskbar, title bar, minimise and close buttons, drop shadow: no resizing.
constexpr int kWindowStyle = juce::ComponentPeer::windowAppearsOnTaskbar |
                             juce::ComponentPeer::windowHasTitleBar |
                             juce::ComponentPeer::windowHasMinimiseButton |
                             juce::ComponentPeer::windowHasCloseButton |
                             juce::ComponentPeer::windowHasDropShadow;
// Stops the build if the set of flags or their values change: 1 + 8 + 32 + 128 + 256.
static_assert(kWindowStyle == 425);

}  // namespace

// The load is cut, not rounded, to a whole percent and the limits are exclusive: 0.899 gives 89%
// and stays orange, 0.905 gives 90% and is red. Orange starts at 75%.
CpuMeterReading cpuMeterReading(double load) {
  const int percent = int(load * 100);
  const auto colour = percent > kRedAbove      ? juce::Colour(255, 0, 0)
                      : percent > kOrangeAbove ? juce::Colour(255, 165, 0)
                                               : juce::Colour(230, 230, 230);
  return {juce::String(percent) + "%", colour};
}

StandaloneWindow::StandaloneWindow(const juce::String& title, int editorWidth, int editorHeight,
                                   HostedPlugin* plugin, juce::AudioDeviceManager& manager,
                                   bool firstRun, const juce::String& failure)
    : juce::DocumentWindow(title, juce::Colour(64, 64, 64),
                           juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton,
                           true),
      plugin_(plugin),
      editorWidth_(editorWidth),
      editorHeight_(editorHeight),
      deviceManager_(manager),
      openSetupOnFirstTick_(firstRun),
      restarter_(manager) {
  // Changing the title bar can make the native window anew, so this comes before openEditor takes
  // its handle. With a native title the component's own area starts below it, so the editor sits
  // at 0, 0 and a 600 x 400 editor makes an area of 600 x 435.
  setUsingNativeTitleBar(true);
  centreWithSize(editorWidth_, editorHeight_ + kBarHeight);

  audioSetupButton_ = std::make_unique<juce::TextButton>("Audio Setup", juce::String());
  audioSetupButton_->changeWidthToFitText(kStandaloneWindowButtonHeight);
  audioSetupButton_->setTopLeftPosition(kBarMargin, editorHeight_ + kBarMargin);
  // Component's version is named because ResizableWindow's own, in debug builds, asserts against
  // children placed directly on the window.
  Component::addAndMakeVisible(*audioSetupButton_);

  cpuLabel_ = std::make_unique<juce::Label>("CPU Meter", "0%");
  cpuLabel_->setColour(juce::Label::textColourId, kBarTextColour);
  cpuLabel_->setJustificationType(juce::Justification::centredRight);
  cpuLabel_->setSize(kCpuLabelWidth, audioSetupButton_->getHeight());
  // The position is that of the right edge: in a window 600 wide the figure spans 555 to 595, and
  // the caption below then ends at 555.
  cpuLabel_->setTopRightPosition(editorWidth_ - kBarMargin, editorHeight_ + kBarMargin);
  Component::addAndMakeVisible(*cpuLabel_);

  // The figure alone does not say what it measures.
  cpuCaption_ = std::make_unique<juce::Label>("CPU Caption", kCpuCaption);
  cpuCaption_->setColour(juce::Label::textColourId, kBarTextColour);
  cpuCaption_->setJustificationType(juce::Justification::centredRight);
  // The width is measured from the text and the label's borders, with one spare pixel, so the
  // caption is not squeezed or shortened.
  cpuCaption_->setSize(cpuCaption_->getFont().getStringWidth(kCpuCaption) +
                           cpuCaption_->getBorderSize().getLeftAndRight() + 1,
                       cpuLabel_->getHeight());
  cpuCaption_->setTopRightPosition(cpuLabel_->getX(), cpuLabel_->getY());
  Component::addAndMakeVisible(*cpuCaption_);

  deviceStatusLabel_ = std::make_unique<juce::Label>("Device Status", juce::String());
  deviceStatusLabel_->setColour(juce::Label::textColourId, kBarTextColour);
  // Takes what is left between button and caption, less a margin on each side, so both must have
  // their final place before this.
  deviceStatusLabel_->setBounds(audioSetupButton_->getBounds()
                                    .withLeft(audioSetupButton_->getRight() + kBarMargin)
                                    .withRight(cpuCaption_->getX() - kBarMargin));
  Component::addAndMakeVisible(*deviceStatusLabel_);
  showDeviceStatus();

  if (!showsEditor()) {
    const auto message = plugin_ == nullptr ? failure : plugin_->name() + "\n" + kNoEditorText;
    messageLabel_ = std::make_unique<juce::Label>("Message", message);
    messageLabel_->setColour(juce::Label::textColourId, kBarTextColour);
    messageLabel_->setJustificationType(juce::Justification::centred);
    messageLabel_->setBounds(0, 0, editorWidth_, editorHeight_);
    Component::addAndMakeVisible(*messageLabel_);
  }
  openEditor();
  startTimer(kTimerMs);
}

// The editor is closed while the native window that holds it still exists; Component's destructor
// removes that window only after this body.
StandaloneWindow::~StandaloneWindow() {
  stopTimer();
  closeEditor();
  editorHandle_ = nullptr;
  audioSetupButton_.reset();
  cpuLabel_.reset();
  cpuCaption_.reset();
  messageLabel_.reset();
  deviceStatusLabel_.reset();
}

// Waiting for a stopped device is tested first, since the manager may have no current device then
// either and the general text would hide the reason. An open device clears the text.
void StandaloneWindow::showDeviceStatus() {
  const char* text = restarter_.waitingForDevice()                     ? kDeviceStoppedText
                     : deviceManager_.getCurrentAudioDevice() == nullptr ? kNoDeviceText
                                                                         : "";
  deviceStatusLabel_->setText(text, juce::dontSendNotification);
}

// A plug-in without an editor of its own is never asked to open one.
bool StandaloneWindow::showsEditor() const { return plugin_ != nullptr && plugin_->hasEditor(); }

// The handle is asked for at each opening, because a window made anew has another one; it is null
// while the window has no peer.
void StandaloneWindow::openEditor() {
  auto* peer = getPeer();
  editorHandle_ = peer != nullptr ? peer->getNativeHandle() : nullptr;
  if (showsEditor()) plugin_->openEditor(editorHandle_);
}

void StandaloneWindow::closeEditor() {
  if (showsEditor()) plugin_->closeEditor();
}

// A double click that reaches the window itself opens the editor afresh; closing first keeps the
// plug-in's open and close calls in pairs.
void StandaloneWindow::mouseDoubleClick(const juce::MouseEvent&) {
  closeEditor();
  openEditor();
}

// The drop interface demands this method, but JUCE delivers no drop while isInterestedInFileDrag
// answers false.
void StandaloneWindow::filesDropped(const juce::StringArray&, int, int) {}

bool StandaloneWindow::isInterestedInFileDrag(const juce::StringArray&) { return false; }

int StandaloneWindow::getDesktopWindowStyleFlags() const { return kWindowStyle; }

// Quitting only posts a message, and the window lives on until the application's shutdown deletes
// it; the stopped timer keeps ticks from running in between.
void StandaloneWindow::closeButtonPressed() {
  stopTimer();
  juce::JUCEApplication::quit();
}

void StandaloneWindow::timerCallback() {
  // Waiting for a tick lets the application finish its start: its buttonClicked needs the stored
  // window and ignores the click without it. The flag is cleared first, so later ticks do not open
  // the dialog again.
  if (openSetupOnFirstTick_) {
    openSetupOnFirstTick_ = false;
    audioSetupButton_->triggerClick();
  }
  const auto reading = cpuMeterReading(deviceManager_.getCpuUsage());
  cpuLabel_->setColour(juce::Label::textColourId, reading.colour);
  cpuLabel_->setText(reading.text, juce::sendNotification);
  showDeviceStatus();
}
