// The setup dialog's MIDI input list on a real input of the framework: this test program runs
// itself again with the sequencer stand-in preloaded (its one input fed from a JACK MIDI port),
// registers the audio path on every input as the application does at start, and switches the
// input from the list: before, nothing arrives; switched on, each note reaches the next block
// once; switched off again, nothing.
#include <jack/jack.h>
#include <jack/midiport.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "standalone/audio_path.h"
#include "standalone/device_selector.h"
#include "standalone/hosted_plugin.h"
#include "tests/standalone/fake_device.h"
#include "tests/standalone/fake_plugin_log.h"
#include "tests/standalone/test_servers.h"
#include "tests/support/tree_paths.h"

namespace {

const char* const kChildVariable = "KESTREL_MIDI_INPUT_LIST_CHILD";
const char* const kTestFilter = "--gtest_filter=MidiInputList.*";

// A JACK client that plays a note-on into the stand-in's port each time it is asked to.
class NoteSender {
public:
  NoteSender() {
    client_ = jack_client_open("kestrel_test_sender", JackNoStartServer, nullptr);
    if (client_ == nullptr) return;
    port_ = jack_port_register(client_, "notes", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    jack_set_process_callback(client_, process, this);
    jack_activate(client_);
  }
  ~NoteSender() {
    if (client_ != nullptr) jack_client_close(client_);
  }
  bool connected() {
    return client_ != nullptr &&
           jack_connect(client_, "kestrel_test_sender:notes", "kestrel_test_keys:keys_in") == 0;
  }
  void send() { ++pending_; }

private:
  static int process(jack_nframes_t frames, void* argument) {
    auto& sender = *static_cast<NoteSender*>(argument);
    void* midi = jack_port_get_buffer(sender.port_, frames);
    jack_midi_clear_buffer(midi);
    if (sender.pending_ > 0) {
      const jack_midi_data_t noteOn[] = {0x90, 60, 100};
      jack_midi_event_write(midi, 0, noteOn, 3);
      --sender.pending_;
    }
    return 0;
  }

  jack_client_t* client_ = nullptr;
  jack_port_t* port_ = nullptr;
  std::atomic<int> pending_{0};
};

// The note events the plug-in got in the blocks of the next half second, one line each.
juce::String eventsOfTheNextBlocks(PluginAudioPath& path, FakePluginLog& log) {
  juce::AudioBuffer<float> buffer(2, FakeDevice::kBuffer);
  juce::StringArray events;
  for (int block = 0; block < 50; ++block) {
    path.audioDeviceIOCallbackWithContext(nullptr, 0, buffer.getArrayOfWritePointers(), 2,
                                          FakeDevice::kBuffer, {});
    for (const auto& line : log.fresh())
      if (line.startsWith("events") && line != "events 0") events.add(line);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return events.joinIntoString("\n");
}

void runInTheChild() {
  juce::ScopedJuceInitialiser_GUI juce;
  const auto inputs = juce::MidiInput::getAvailableDevices();
  ASSERT_EQ(inputs.size(), 1) << "the stand-in's input";
  juce::String failure;
  auto plugin = HostedPlugin::create(KESTREL_FAKE_PLUGIN, failure);
  ASSERT_NE(plugin, nullptr) << failure;
  FakePluginLog log;
  PluginAudioPath path(plugin.get());
  FakeDevice device;
  path.audioDeviceAboutToStart(&device);
  juce::AudioDeviceManager manager;
  for (const auto& input : inputs) manager.addMidiInputDeviceCallback(input.identifier, &path);
  ZUBMidiInputSelectorComponentListBox list(manager, "No MIDI inputs available", &path);
  ASSERT_EQ(list.getModel()->getNumRows(), 1);

  NoteSender sender;
  bool connected = false;
  for (int tries = 0; tries < 100 && !connected; ++tries) {
    connected = sender.connected();
    if (!connected) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(connected) << "no port of the stand-in";
  const juce::String once = "events 1 [1 32 0 1 90 3c 64 00]";

  sender.send();
  EXPECT_EQ(eventsOfTheNextBlocks(path, log), "") << "not yet switched on";
  list.getModel()->returnKeyPressed(0);
  ASSERT_TRUE(manager.isMidiInputDeviceEnabled(inputs[0].identifier));
  sender.send();
  EXPECT_EQ(eventsOfTheNextBlocks(path, log), once) << "switched on";
  list.getModel()->returnKeyPressed(0);
  EXPECT_FALSE(manager.isMidiInputDeviceEnabled(inputs[0].identifier));
  sender.send();
  EXPECT_EQ(eventsOfTheNextBlocks(path, log), "") << "switched off";
}

std::string thisProgram() {
  char path[4096] = {};
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  return length > 0 ? std::string(path, size_t(length)) : std::string();
}

TEST(MidiInputList, SwitchesAnInputsMessagesOnOnceAndOff) {
  if (std::getenv(kChildVariable) != nullptr) return runInTheChild();
  JackServer jack;
  ASSERT_TRUE(jack.running());
  ChildProcess child;
  ASSERT_TRUE(child.start({thisProgram(), kTestFilter},
                          {std::string("LD_PRELOAD=") + KESTREL_ALSA_SEQ_FROM_JACK,
                           std::string(kChildVariable) + "=1"}));
  for (int waited = 0; waited < 20000 && child.running(); waited += 20)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(child.interruptAndWait(1000), 0) << "the child run failed (its output above)";
}

}  // namespace
