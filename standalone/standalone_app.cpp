// The stand-alone application object: start-up and quit in their fixed order.
#include "standalone/standalone_app.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>

#include "standalone/audio_dialog.h"
#include "standalone/settings_file.h"

namespace {

// Where a plug-in library is taken from instead of the program's own entry (tests, other
// plug-ins), when the command line has no `--plugin PATH`.
const char* const kPluginLibraryVariable = "KESTREL_STANDALONE_PLUGIN";

// JUCE makes the application through a plain function pointer, so the entry waits here.
vst_plugin_entry ownPluginEntry = nullptr;

// The editor area when the plug-in has no editor, gives no rectangle, or none could be made.
constexpr int kFallbackEditorWidth = 600;
constexpr int kFallbackEditorHeight = 400;

juce::String pluginLibraryPath(const juce::String& commandLine) {
  const auto arguments = juce::StringArray::fromTokens(commandLine, true);
  const int option = arguments.indexOf("--plugin");
  if (option >= 0 && option + 1 < arguments.size()) return arguments[option + 1].unquoted();
  return juce::SystemStats::getEnvironmentVariable(kPluginLibraryVariable, {});
}

// A running JACK server is what a Linux musician plays through, even beside a sound card.
void preferJackWhenItRuns(juce::AudioDeviceManager& manager) {
  for (auto* type : manager.getAvailableDeviceTypes())
    if (type->getTypeName() == "JACK" && manager.getCurrentAudioDeviceType() != "JACK" &&
        !type->getDeviceNames(false).isEmpty())
      manager.setCurrentAudioDeviceType("JACK", false);
}

void listenToEveryMidiInput(juce::AudioDeviceManager& manager, juce::MidiInputCallback* callback,
                            bool enable) {
  for (const auto& input : juce::MidiInput::getAvailableDevices()) {
    if (enable) manager.setMidiInputDeviceEnabled(input.identifier, true);
    manager.addMidiInputDeviceCallback(input.identifier, callback);
  }
}

// The manager's destructor frees its MIDI callback lock before it closes its inputs, while an
// input's thread may still be handing a message over under that lock: the inputs close first.
void closeEveryMidiInput(juce::AudioDeviceManager& manager) {
  for (const auto& input : juce::MidiInput::getAvailableDevices())
    manager.setMidiInputDeviceEnabled(input.identifier, false);
}

// The write end of the pipe that wakes the message loop on SIGTERM.
volatile sig_atomic_t terminateWriteEnd = -1;

void onTerminate(int) {
  const char byte = 1;
  if (terminateWriteEnd >= 0) (void)!write(terminateWriteEnd, &byte, 1);
}

}  // namespace

// Ctrl-C quits through the framework, which writes the settings; SIGTERM would end the process
// with nothing saved. Its handler only writes to a pipe, which the message loop reads and quits.
class TerminateAsQuit {
public:
  TerminateAsQuit() {
    if (pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) return;
    terminateWriteEnd = pipe_[1];
    juce::LinuxEventLoop::registerFdCallback(pipe_[0], [](int fd) {
      char byte;
      while (read(fd, &byte, 1) > 0) {
      }
      juce::JUCEApplicationBase::quit();
    });
    struct sigaction action {};
    action.sa_handler = onTerminate;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
  }
  ~TerminateAsQuit() {
    if (pipe_[0] < 0) return;
    signal(SIGTERM, SIG_DFL);
    terminateWriteEnd = -1;
    juce::LinuxEventLoop::unregisterFdCallback(pipe_[0]);
    close(pipe_[0]);
    close(pipe_[1]);
  }
  TerminateAsQuit(const TerminateAsQuit&) = delete;
  TerminateAsQuit& operator=(const TerminateAsQuit&) = delete;

private:
  int pipe_[2] = {-1, -1};
};

StandaloneApp::StandaloneApp(vst_plugin_entry ownEntry) : ownEntry_(ownEntry) {}

StandaloneApp::~StandaloneApp() = default;

const juce::String StandaloneApp::getApplicationName() { return executableBaseName(); }

const juce::String StandaloneApp::getApplicationVersion() { return "1.0"; }

void StandaloneApp::initialise(const juce::String& commandLine) {
  if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr) {
    std::fputs("kestrelmoor_standalone: there is no display to open the window on\n", stderr);
    setApplicationReturnValue(1);
    quit();
    return;
  }
  terminateAsQuit_ = std::make_unique<TerminateAsQuit>();
  applicationName_ = executableBaseName();
  settingsFile_ = settingsFileFor(applicationName_);
  const auto savedSettings = readDeviceSettings(settingsFile_);
  const bool firstRun = savedSettings == nullptr;

  juce::String failure;
  const juce::String libraryPath = pluginLibraryPath(commandLine);
  plugin_ = libraryPath.isEmpty() ? HostedPlugin::fromEntry(ownEntry_, failure)
                                  : HostedPlugin::create(libraryPath, failure);
  int editorWidth = kFallbackEditorWidth;
  int editorHeight = kFallbackEditorHeight;
  if (plugin_ != nullptr) {
    plugin_->open();
    plugin_->editorSize(editorWidth, editorHeight);
  }

  deviceManager_ = std::make_unique<juce::AudioDeviceManager>();
  deviceManager_->initialise(0, 2, savedSettings.get(), true);
  deviceManager_->getAvailableDeviceTypes();
  if (firstRun) preferJackWhenItRuns(*deviceManager_);

  lookAndFeel_ = std::make_unique<juce::LookAndFeel_V1>();
  juce::LookAndFeel::setDefaultLookAndFeel(lookAndFeel_.get());

  audioPath_ = std::make_unique<PluginAudioPath>(plugin_.get());
  window_ = std::make_unique<StandaloneWindow>(applicationName_, editorWidth, editorHeight,
                                               plugin_.get(), *deviceManager_, firstRun,
                                               "No plug-in could be made: " + failure);
  window_->audioSetupButton().addListener(this);
  window_->setVisible(true);

  deviceManager_->addAudioCallback(audioPath_.get());
  listenToEveryMidiInput(*deviceManager_, audioPath_.get(), firstRun);
  awaitedInputs_ = std::make_unique<AwaitedMidiInputs>(*deviceManager_, audioPath_.get(),
                                                       savedSettings.get());
}

void StandaloneApp::shutdown() {
  if (deviceManager_ == nullptr) return;  // it never started
  writeDeviceSettings(*deviceManager_, settingsFile_, awaitedInputs_->awaited());
  awaitedInputs_.reset();
  deviceManager_->removeAudioCallback(audioPath_.get());
  closeEveryMidiInput(*deviceManager_);
  deviceManager_.reset();
  window_.reset();
  plugin_.reset();
  audioPath_.reset();
  juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
  lookAndFeel_.reset();
}

// The device manager records each choice of the dialog itself, so quit writes them.
void StandaloneApp::buttonClicked(juce::Button* button) {
  if (window_ == nullptr || button != &window_->audioSetupButton()) return;
  showAudioSetupDialog(*deviceManager_, audioPath_.get(), window_.get());
}

int standalone_main(int argc, char* argv[], vst_plugin_entry ownEntry) {
  ownPluginEntry = ownEntry;
  juce::JUCEApplicationBase::createInstance = []() -> juce::JUCEApplicationBase* {
    return new StandaloneApp(ownPluginEntry);
  };
  return juce::JUCEApplicationBase::main(argc, const_cast<const char**>(argv));
}
