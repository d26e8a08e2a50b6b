// The main window and the "Audio Setup" dialog under a display of their own (Xvfb): sizes and
// positions of the bar, the meter and the dialog's column, read from the components and from
// their screenshots (saved under the build tree), the CPU meter's colours and caption, and the
// window of a plug-in without an editor.
#include <gtest/gtest.h>

#include <functional>
#include <typeinfo>
#include <map>

#include "standalone/audio_dialog.h"
#include "standalone/device_settings_panel.h"
#include "standalone/hosted_plugin.h"
#include "standalone/standalone_window.h"
#include "tests/standalone/fake_device.h"
#include "tests/standalone/fake_plugin_log.h"
#include "tests/standalone/test_servers.h"
#include "tests/support/tree_paths.h"

namespace {

const juce::Colour kBarColour(64, 64, 64);

// The framework's splash (it fades out after four seconds) is left out of the picture.
juce::Image screenshot(juce::Component& component, const juce::String& name) {
  for (auto* child : component.getChildren())
    if (juce::String(typeid(*child).name()).contains("SplashScreen")) child->setVisible(false);
  auto image = component.createComponentSnapshot(component.getLocalBounds(), false, 1.0f);
  const auto folder = juce::File(KESTREL_TEST_OUTPUT).getChildFile("standalone");
  folder.createDirectory();
  const auto file = folder.getChildFile(name + ".png");
  file.deleteFile();
  juce::FileOutputStream stream(file);
  juce::PNGImageFormat().writeImageToStream(image, stream);
  return image;
}

// The brightest pixel of an area: the full colour of the text drawn there.
juce::Colour brightestIn(const juce::Image& image, juce::Rectangle<int> area) {
  juce::Colour brightest = juce::Colours::black;
  for (int y = area.getY(); y < area.getBottom(); ++y)
    for (int x = area.getX(); x < area.getRight(); ++x) {
      const auto c = image.getPixelAt(x, y);
      if (c.getPerceivedBrightness() > brightest.getPerceivedBrightness()) brightest = c;
    }
  return brightest;
}

// The window's label whose text contains `text`, or null.
juce::Label* labelContaining(juce::Component& window, const juce::String& text) {
  for (auto* child : window.getChildren())
    if (auto* label = dynamic_cast<juce::Label*>(child))
      if (label->getText().contains(text)) return label;
  return nullptr;
}

int pixelsOf(const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour) {
  int count = 0;
  for (int y = area.getY(); y < area.getBottom(); ++y)
    for (int x = area.getX(); x < area.getRight(); ++x)
      count += image.getPixelAt(x, y).withAlpha(1.0f) == colour;
  return count;
}

class WindowLayout : public testing::Test {
protected:
  static void SetUpTestSuite() { display_ = new XvfbDisplay(); }
  static void TearDownTestSuite() {
    delete display_;
    display_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(display_->running()) << "no Xvfb";
    juce_ = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    lookAndFeel_ = std::make_unique<juce::LookAndFeel_V1>();
    juce::LookAndFeel::setDefaultLookAndFeel(lookAndFeel_.get());
  }
  void TearDown() override {
    juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
    lookAndFeel_.reset();
    juce_.reset();
  }

  static XvfbDisplay* display_;
  std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juce_;
  std::unique_ptr<juce::LookAndFeel_V1> lookAndFeel_;
};
XvfbDisplay* WindowLayout::display_ = nullptr;

TEST_F(WindowLayout, BarBelowAnEditorOf800By600) {
  juce::AudioDeviceManager manager;
  StandaloneWindow window("kestrelmoor_standalone", 800, 600, nullptr, manager, false,
                          "No plug-in could be made: none given");
  window.setVisible(true);
  EXPECT_EQ(window.getWidth(), 800);
  EXPECT_EQ(window.getHeight(), 635);
  EXPECT_EQ(window.getDesktopWindowStyleFlags(), 425);
  EXPECT_FALSE(window.isResizable());
  EXPECT_FALSE(window.isInterestedInFileDrag({"/tmp/a.wav"}));

  const auto button = window.audioSetupButton().getBounds();
  EXPECT_EQ(window.audioSetupButton().getButtonText(), "Audio Setup");
  EXPECT_EQ(button.getTopLeft(), juce::Point<int>(5, 605));
  EXPECT_EQ(button.getHeight(), 25);
  const auto meter = window.cpuLabel().getBounds();
  EXPECT_EQ(meter, juce::Rectangle<int>(755, 605, 40, 25));
  EXPECT_EQ(window.cpuLabel().getName(), "CPU Meter");
  EXPECT_EQ(window.cpuLabel().getText(), "0%");
  EXPECT_EQ(window.deviceStatusLabel().getText(), "No audio device is open: see Audio Setup");
  // The figure alone says nothing to a player: a caption beside it says what it measures.
  auto* caption = labelContaining(window, "CPU load");
  ASSERT_NE(caption, nullptr) << "no caption beside the CPU meter";
  EXPECT_EQ(caption->getRight(), meter.getX());
  EXPECT_EQ(caption->getY(), meter.getY());
  EXPECT_LE(window.deviceStatusLabel().getRight(), caption->getX());

  const auto before = screenshot(window, "window_before_tick");
  EXPECT_EQ(before.getWidth(), 800);
  EXPECT_EQ(before.getHeight(), 635);
  EXPECT_EQ(before.getPixelAt(400, 620), kBarColour) << "the bar between button and meter";
  EXPECT_EQ(brightestIn(before, meter), juce::Colour(220, 220, 220));
  // Right-justified: the text sits in the right half of the meter.
  EXPECT_EQ(pixelsOf(before, meter.withWidth(15), juce::Colour(220, 220, 220)), 0);
  EXPECT_GT(pixelsOf(before, caption->getBounds(), juce::Colour(220, 220, 220)), 20);

  window.timerCallback();
  EXPECT_EQ(window.cpuLabel().getText(), "0%");
  const auto after = screenshot(window, "window_after_tick");
  EXPECT_EQ(brightestIn(after, meter), juce::Colour(230, 230, 230));
}

TEST_F(WindowLayout, FirstRunOpensTheSetupOnceOnTheFirstTick) {
  juce::AudioDeviceManager manager;
  StandaloneWindow window("first", 400, 300, nullptr, manager, true, "none");
  int clicks = 0;
  window.audioSetupButton().onClick = [&] { ++clicks; };
  window.timerCallback();
  window.timerCallback();
  juce::MessageManager::getInstance()->runDispatchLoopUntil(100);
  EXPECT_EQ(clicks, 1);
}

// The editor opens in the window's own native window, is rebuilt in place by a double click on
// the bar, and closes with the window.
TEST_F(WindowLayout, HostsThePlugInsEditorInItsNativeWindow) {
  juce::String failure;
  auto plugin = HostedPlugin::create(KESTREL_FAKE_PLUGIN, failure);
  ASSERT_NE(plugin, nullptr) << failure;
  FakePluginLog log;
  log.fresh();
  juce::AudioDeviceManager manager;
  {
    StandaloneWindow window("editor", 400, 300, plugin.get(), manager, false, {});
    EXPECT_EQ(log.fresh(), juce::StringArray("editor open window"));
    const juce::MouseEvent click(juce::Desktop::getInstance().getMainMouseSource(), {200, 320},
                                 {}, 1.0f, 0, 0, 0, 0, &window, &window, juce::Time::getCurrentTime(),
                                 {200, 320}, juce::Time::getCurrentTime(), 2, false);
    window.mouseDoubleClick(click);
    EXPECT_EQ(log.fresh(), juce::StringArray("opcode 15 0 0", "editor open window"));
  }
  EXPECT_EQ(log.fresh(), juce::StringArray("opcode 15 0 0"));
}

// A plug-in without an editor of its own is never asked for one: its window shows the plug-in's
// name and says it has no editor.
TEST_F(WindowLayout, APlugInWithoutAnEditorIsNamedInItsWindow) {
  setenv("KESTREL_FAKE_PLUGIN_NO_EDITOR", "1", 1);
  juce::String failure;
  auto plugin = HostedPlugin::create(KESTREL_FAKE_PLUGIN, failure);
  unsetenv("KESTREL_FAKE_PLUGIN_NO_EDITOR");
  ASSERT_NE(plugin, nullptr) << failure;
  FakePluginLog log;
  log.fresh();
  juce::AudioDeviceManager manager;
  StandaloneWindow window("kestrelmoor_standalone", 400, 200, plugin.get(), manager, false, {});
  window.setVisible(true);
  auto* message = labelContaining(window, "Kestrel Fake Plugin");
  ASSERT_NE(message, nullptr) << "the plug-in's name is not shown";
  EXPECT_TRUE(message->getText().contains("no editor")) << message->getText();
  const auto image = screenshot(window, "window_without_editor");
  int textPixels = 0;
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 400; ++x) textPixels += image.getPixelAt(x, y).getBrightness() > 0.5f;
  EXPECT_GT(textPixels, 100) << "no text in the editor's place";
  EXPECT_FALSE(log.fresh().joinIntoString("|").contains("editor open"));
}

class DialogLayout : public WindowLayout {};

// A JACK server gives the dialog an open device with one rate and one buffer size.
TEST_F(DialogLayout, ColumnOf300PxFollowsTheSelector) {
  JackServer jack;
  ASSERT_TRUE(jack.running());
  juce::AudioDeviceManager manager;
  manager.initialise(0, 2, nullptr, true);
  manager.setCurrentAudioDeviceType("JACK", true);
  ASSERT_NE(manager.getCurrentAudioDevice(), nullptr);

  AudioDialogComponent dialog(manager, nullptr);
  dialog.selector().changeListenerCallback(nullptr);  // the refresh once shown
  auto& selector = dialog.selector();
  auto* panel = selector.settingsPanel();
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(dialog.getWidth(), AudioDialogComponent::kWidth);
  EXPECT_EQ(dialog.getHeight(), selector.getHeight() + 40);
  EXPECT_EQ(selector.getBounds().getTopLeft(), juce::Point<int>(0, 0));
  EXPECT_EQ(panel->getBounds(), juce::Rectangle<int>(0, 54, 300, 3 * 54));

  std::map<juce::String, juce::Rectangle<int>> controls;  // each label's text -> its control
  std::function<void(juce::Component&)> collect = [&](juce::Component& parent) {
    for (auto* child : parent.getChildren()) {
      if (auto* label = dynamic_cast<juce::Label*>(child))
        if (auto* control = label->getAttachedComponent())
          controls[label->getText()] =
              selector.getLocalArea(control->getParentComponent(), control->getBounds());
      collect(*child);
    }
  };
  collect(selector);
  EXPECT_EQ(controls["Audio device type"], juce::Rectangle<int>(15, 24, 270, 24));
  EXPECT_EQ(controls["Audio output"], juce::Rectangle<int>(15, 54 + 24, 270, 24));
  EXPECT_EQ(controls["Sample rate"], juce::Rectangle<int>(15, 108 + 24, 270, 24));
  EXPECT_EQ(controls["Audio buffer size"], juce::Rectangle<int>(15, 162 + 24, 270, 24));
  const auto midi = controls["MIDI inputs"];
  EXPECT_EQ(midi.getPosition(), juce::Point<int>(15, 216 + 24));
  EXPECT_EQ(midi.getWidth(), 270);
  EXPECT_EQ(selector.getHeight(), midi.getBottom() + 6);
  EXPECT_EQ(controls.count("Audio Input"), 0u) << "no input box with no input channels";

  const auto& close = dialog.closeButton();
  EXPECT_EQ(close.getButtonText(), "Close");
  EXPECT_EQ(close.getRight(), 285);
  EXPECT_EQ(close.getY(), dialog.getHeight() - 35);

  dialog.setVisible(true);
  const auto image = screenshot(dialog, "audio_setup_dialog");
  EXPECT_EQ(image.getWidth(), 300);
  // No MIDI input on this machine: the grey message in the upper half of the list.
  EXPECT_GT(pixelsOf(image, midi.withHeight(midi.getHeight() / 2), juce::Colour(128, 128, 128)),
            5);
  EXPECT_EQ(pixelsOf(image, midi.withTrimmedTop(midi.getHeight() / 2 + 2),
                     juce::Colour(128, 128, 128)),
            0);
}

// Ends a modal dialog still open after five seconds, so a dialog that does not close fails its
// test instead of hanging it.
struct ModalDeadline : juce::Timer {
  ModalDeadline() { startTimer(5000); }
  ~ModalDeadline() override { stopTimer(); }
  void timerCallback() override {
    stopTimer();
    if (auto* modal = juce::Component::getCurrentlyModalComponent()) {
      expired = true;
      modal->exitModalState(0);
    }
  }
  bool expired = false;
};

// The dialog runs modally until its Close button or the Escape key ends it; a device chosen in it
// is what the device manager keeps for the settings file at quit.
TEST_F(DialogLayout, CloseOrEscapeEndsTheModalDialogAndTheChoiceIsKept) {
  FakeManager manager;
  manager.initialise(0, 2, nullptr, true);
  struct Case {
    const char* what;
    int outputId;
    const char* kept;
  };
  for (const Case c : {Case{"Close", 2, "Two"}, Case{"Escape", 1, "Eight"}}) {
    juce::Timer::callAfterDelay(200, [&] {
      auto* window =
          dynamic_cast<juce::DialogWindow*>(juce::Component::getCurrentlyModalComponent());
      auto* content = window != nullptr
                          ? dynamic_cast<AudioDialogComponent*>(window->getContentComponent())
                          : nullptr;
      if (content == nullptr) return;
      EXPECT_EQ(window->getName(), "Audio Setup");
      auto* panel = content->selector().settingsPanel();
      for (auto* child : panel->getChildren())
        if (auto* label = dynamic_cast<juce::Label*>(child))
          if (label->getText() == "Audio output")
            dynamic_cast<juce::ComboBox*>(label->getAttachedComponent())
                ->setSelectedId(c.outputId, juce::sendNotificationSync);
      juce::Component& dialog = *window;
      if (juce::String(c.what) == "Close")
        content->closeButton().triggerClick();
      else
        dialog.keyPressed(juce::KeyPress(juce::KeyPress::escapeKey));
    });
    ModalDeadline deadline;
    showAudioSetupDialog(manager, nullptr, nullptr);
    EXPECT_FALSE(deadline.expired) << c.what << " did not close the dialog";
    const auto kept = manager.createStateXml();
    ASSERT_NE(kept, nullptr) << c.what;
    EXPECT_EQ(kept->getStringAttribute("audioOutputDeviceName"), c.kept) << c.what;
  }
}

// A device that cannot be opened: the panel shows the device manager's error under its title,
// and once the manager has told it, that no device is open (no rate or buffer box).
TEST_F(DialogLayout, ADeviceThatCannotOpenShowsItsErrorThenNoDevice) {
  FakeManager manager;
  manager.initialise(0, 2, nullptr, true);
  ZUBAudioDeviceSettingsPanel panel(*manager.getAvailableDeviceTypes()[0], manager,
                                    ChannelLimits{0, 0, 2, 2, true}, false);
  panel.setSize(300, 1);
  panel.layoutForWidth(300);
  juce::ComboBox* output = nullptr;
  for (auto* child : panel.getChildren())
    if (auto* label = dynamic_cast<juce::Label*>(child))
      if (label->getText() == "Audio output")
        output = dynamic_cast<juce::ComboBox*>(label->getAttachedComponent());
  ASSERT_NE(output, nullptr);
  juce::String alertTitle;
  juce::Timer::callAfterDelay(200, [&] {
    auto* alert = dynamic_cast<juce::AlertWindow*>(juce::Component::getCurrentlyModalComponent());
    if (alert == nullptr) return;
    alertTitle = alert->getName();
    alert->exitModalState(0);
  });
  ModalDeadline deadline;
  output->setSelectedId(3, juce::sendNotificationSync);  // "Busy"; returns once the alert is gone
  EXPECT_FALSE(deadline.expired);
  EXPECT_EQ(alertTitle, "Error when trying to open audio device!");
  EXPECT_EQ(manager.getCurrentAudioDevice(), nullptr);
  panel.changeListenerCallback(nullptr);
  EXPECT_EQ(output->getText(), "No Output");
  for (auto* child : panel.getChildren()) {
    if (auto* label = dynamic_cast<juce::Label*>(child)) {
      EXPECT_NE(label->getText(), "Sample rate");
    }
  }
}

}  // namespace
