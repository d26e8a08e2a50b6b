// The audio device stopping under the program, its JACK server quitting: the main window's bar
// says so, and once a server of the same name is back the window's device opens again by itself
// and the plug-in plays through its output port.
#include <jack/jack.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>

#include "standalone/audio_path.h"
#include "standalone/hosted_plugin.h"
#include "standalone/standalone_window.h"
#include "tests/standalone/fake_plugin_log.h"
#include "tests/standalone/test_servers.h"
#include "tests/standalone/unwatched_port_reads.h"
#include "tests/support/tree_paths.h"

namespace {

// Bounds each runUntil call separately, in milliseconds of message loop time, so a test with
// several waits can take a multiple of it.
constexpr int kReopenWaitMs = 10000;

// A JACK client that listens to one port: the loudest sample it heard since last asked.
class PortListener {
public:
  explicit PortListener(const std::string& server) {
    // JackServerName makes the last argument the server to join, and JackNoStartServer makes the
    // open fail when that server is not running instead of launching one.
    client_ = jack_client_open("kestrel_test_ear", JackOptions(JackNoStartServer | JackServerName),
                               nullptr, server.c_str());
    if (client_ == nullptr) return;
    input_ = jack_port_register(client_, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    // The port and the callback are in place before activation, since process() reads input_ from
    // its first cycle.
    jack_set_process_callback(client_, process, this);
    jack_activate(client_);
  }
  ~PortListener() {
    if (client_ != nullptr) jack_client_close(client_);
  }
  // False also while `port` does not exist yet, so a caller can poll it until the device has
  // registered its ports.
  bool connect(const char* port) {
    return client_ != nullptr && jack_connect(client_, port, "kestrel_test_ear:in") == 0;
  }
  float takePeak() { return peak_.exchange(0); }

private:
  static int process(jack_nframes_t frames, void* argument) {
    auto& listener = *static_cast<PortListener*>(argument);
    const auto* in = static_cast<const float*>(jack_port_get_buffer(listener.input_, frames));
    // Starts from the peak still held, so a loud block counts until takePeak() resets it, however
    // many quiet ones follow.
    float peak = listener.peak_.load();
    {
      const UnwatchedPortReads unwatched;
      for (jack_nframes_t i = 0; i < frames; ++i) peak = std::max(peak, std::abs(in[i]));
    }
    listener.peak_.store(peak);
    return 0;
  }

  jack_client_t* client_ = nullptr;
  jack_port_t* input_ = nullptr;
  // Written on JACK's process thread and read on the test's.
  std::atomic<float> peak_{0};
};

// Runs the message loop (timers, the device manager's messages) until `condition` holds.
template <class Condition>
bool runUntil(Condition&& condition) {
  // At most 500 turns of 20 ms, with the condition tried before each; the return below tries it
  // once more after the last turn.
  for (int waited = 0; waited < kReopenWaitMs; waited += 20) {
    if (condition()) return true;
    juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
  }
  return condition();
}

// The fake plug-in's sine has an amplitude of 0.25, so a peak above 0.2 means the note is heard
// nearly at full level. The listener closes on return, which frees its client name for the next
// call.
bool playsThroughItsPort(const JackServer& jack) {
  PortListener ear(jack.name());
  return runUntil([&] { return ear.connect("Kestrelmoor:out_1"); }) &&
         runUntil([&] { return ear.takePeak() > 0.2f; });
}

TEST(DeviceStop, TheBarSaysTheDeviceStoppedAndItReopensWhenItIsBack) {
  XvfbDisplay display;
  ASSERT_TRUE(display.running());
  JackServer jack;
  ASSERT_TRUE(jack.running());
  juce::ScopedJuceInitialiser_GUI juce;
  juce::String failure;
  auto plugin = HostedPlugin::create(KESTREL_FAKE_PLUGIN, failure);
  ASSERT_NE(plugin, nullptr) << failure;
  FakePluginLog log;
  PluginAudioPath path(plugin.get());
  juce::AudioDeviceManager manager;
  manager.initialise(0, 2, nullptr, true);
  manager.setCurrentAudioDeviceType("JACK", true);
  ASSERT_NE(manager.getCurrentAudioDevice(), nullptr);
  manager.addAudioCallback(&path);
  StandaloneWindow window("kestrelmoor_standalone", 400, 300, plugin.get(), manager, false, {});
  window.setVisible(true);
  // This note is never released: the fake plug-in holds it across the stop, so sound after the
  // reopening needs no second note-on.
  path.handleIncomingMidiMessage(nullptr, juce::MidiMessage::noteOn(1, 69, juce::uint8(100)));
  ASSERT_TRUE(playsThroughItsPort(jack)) << "no sound before the server stopped";
  const auto& status = window.deviceStatusLabel();
  EXPECT_EQ(status.getText(), "");

  jack.stop();
  EXPECT_TRUE(runUntil([&] { return status.getText().contains("stopped"); }))
      << "the bar reads \"" << status.getText() << "\"";
  // Discards the calls logged so far, so that the check below sees only those of the reopening.
  log.fresh();

  ASSERT_TRUE(jack.start());
  EXPECT_TRUE(runUntil([&] { return status.getText().isEmpty(); }))
      << "the bar reads \"" << status.getText() << "\"";
  // Joined with bars, the two entries match only as neighbours in this order: the rate is set,
  // then the mains go on.
  EXPECT_TRUE(log.fresh().joinIntoString("|").contains("sample rate 48000|mains 1"));
  EXPECT_TRUE(playsThroughItsPort(jack)) << "no sound once the server is back";
  manager.removeAudioCallback(&path);
}

}  // namespace
