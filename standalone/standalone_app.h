// The stand-alone application: hosts its own plug-in in-process, opens the saved or default
// audio device and every enabled MIDI input (and those plugged in later), shows the main window
// and keeps the device settings.
#pragma once

#include <memory>

#include <juce_gui_basics/juce_gui_basics.h>

#include "standalone/audio_path.h"
#include "standalone/awaited_midi_inputs.h"
#include "standalone/hosted_plugin.h"
#include "standalone/standalone_window.h"

// Turns the end of the process by SIGTERM (a desktop's logout) into a quit.
class TerminateAsQuit;

// A plug-in library given with `--plugin PATH` (or KESTREL_STANDALONE_PLUGIN) is hosted in place
// of the program's own plug-in.
class StandaloneApp : public juce::JUCEApplication, public juce::Button::Listener {
public:
  // `ownEntry` makes the program's own plug-in.
  explicit StandaloneApp(vst_plugin_entry ownEntry);
  ~StandaloneApp() override;

  void initialise(const juce::String& commandLine) override;
  void shutdown() override;
  const juce::String getApplicationName() override;
  const juce::String getApplicationVersion() override;
  void buttonClicked(juce::Button* button) override;

private:
  vst_plugin_entry ownEntry_;
  std::unique_ptr<TerminateAsQuit> terminateAsQuit_;
  std::unique_ptr<juce::LookAndFeel_V1> lookAndFeel_;
  std::unique_ptr<HostedPlugin> plugin_;
  std::unique_ptr<juce::AudioDeviceManager> deviceManager_;
  std::unique_ptr<PluginAudioPath> audioPath_;
  std::unique_ptr<AwaitedMidiInputs> awaitedInputs_;
  std::unique_ptr<StandaloneWindow> window_;
  juce::String applicationName_;
  juce::File settingsFile_;
};

// The process entry: runs the application, hosting the plug-in `ownEntry` makes, until it quits;
// the result is the exit code.
int standalone_main(int argc, char* argv[], vst_plugin_entry ownEntry);
