// The whole program on a real JACK server (dummy driver) under its own X display: notes sent
// through a JACK MIDI port reach the program's MIDI input (through the sequencer stand-in) and
// come back as audio at their pitch; quitting writes the settings and the plug-in sees the calls
// of start-up, every block and quit in order; its own plug-in plays the example instrument; the
// next start plays through the saved input, and an input unplugged for a run is kept and plays
// when it is back; a settings file cut short starts a first run; without
// a plug-in, or without any audio device, it still runs; a renamed copy keeps settings of its
// own and quits when its window is closed.
#include <jack/jack.h>
#include <jack/midiport.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>

#include <unistd.h>

#include <juce_core/juce_core.h>

#include "tests/standalone/test_servers.h"
#include "tests/support/signal.h"
#include "tests/support/tree_paths.h"

namespace {

constexpr int kJackRate = 48000;
// Long cycles leave a loaded machine room to finish each one (a dropped cycle smears the note).
constexpr int kPeriod = 1024;
constexpr int kNote = 64;  // E4
constexpr int kRecordFrames = kJackRate;
constexpr int kWaitMs = 10000;
constexpr int kTakes = 4;

// A JACK client that plays one note into the program, records a second of what the program
// plays, then lets the note go.
class Player {
public:
  explicit Player(const std::string& server) : recorded_(kRecordFrames) {
    jack_status_t status;
    client_ = jack_client_open("kestrel_test_player",
                               JackOptions(JackNoStartServer | JackServerName), &status,
                               server.c_str());
    if (client_ == nullptr) return;
    notes_ = jack_port_register(client_, "notes", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    input_ = jack_port_register(client_, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    jack_set_process_callback(client_, process, this);
    jack_set_xrun_callback(
        client_, [](void* argument) { return ++static_cast<Player*>(argument)->xruns_, 0; }, this);
    jack_activate(client_);
  }
  ~Player() {
    if (client_ != nullptr) jack_client_close(client_);
  }

  bool connect(const char* from, const char* to) { return jack_connect(client_, from, to) == 0; }
  void playNote() {
    state_ = kQuiet;
    recordedFrames_ = 0;
    xruns_ = 0;
  }
  bool recordingFull() const { return recordedFrames_ >= kRecordFrames; }
  // No cycle was dropped while the note was played and recorded.
  bool recordedCleanly() const { return xruns_ == 0; }
  const std::vector<float>& recorded() const { return recorded_; }

private:
  enum State { kIdle, kQuiet, kSend, kRecord };

  // A loaded machine can drop a cycle (an xrun) and the note with it: the note goes again every
  // tenth of a second until the program answers, and the recording starts at its first sound.
  // A note played again waits until the last one has died away.
  static int process(jack_nframes_t frames, void* argument) {
    auto& player = *static_cast<Player*>(argument);
    void* midi = jack_port_get_buffer(player.notes_, frames);
    jack_midi_clear_buffer(midi);
    const auto* in = static_cast<const float*>(jack_port_get_buffer(player.input_, frames));
    int first = int(std::find_if(in, in + frames, [](float x) { return std::abs(x) > 1e-4f; }) - in);
    const bool silent = first == int(frames);
    if (player.state_ == kQuiet && silent) {
      player.state_ = kSend;
      player.framesSinceNote_ = 0;
    }
    if (player.state_ == kSend) {
      if (!silent && player.framesSinceNote_ > 0) {
        player.state_ = kRecord;
      } else if (player.framesSinceNote_ >= kJackRate / 10 || player.framesSinceNote_ == 0) {
        const jack_midi_data_t noteOn[] = {0x90, kNote, 100};
        jack_midi_event_write(midi, 0, noteOn, 3);
        player.framesSinceNote_ = 0;
      }
      player.framesSinceNote_ += int(frames);
    } else {
      first = 0;
    }
    if (player.state_ == kRecord) {
      const int done = player.recordedFrames_;
      const int n = std::min(int(frames) - first, kRecordFrames - done);
      std::copy(in + first, in + first + n, player.recorded_.begin() + done);
      player.recordedFrames_ = done + n;
      if (done + n == kRecordFrames) {
        const jack_midi_data_t noteOff[] = {0x80, kNote, 0};
        jack_midi_event_write(midi, 0, noteOff, 3);
        player.state_ = kIdle;
      }
    }
    return 0;
  }

  jack_client_t* client_ = nullptr;
  jack_port_t* notes_ = nullptr;
  jack_port_t* input_ = nullptr;
  std::atomic<int> state_{kIdle};
  int framesSinceNote_ = 0;
  std::vector<float> recorded_;
  std::atomic<int> recordedFrames_{0};
  std::atomic<int> xruns_{0};
};

template <class Condition>
bool waitUntil(Condition&& condition) {
  for (int waited = 0; waited < kWaitMs; waited += 20) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// The first line from switch-on to switch-off that is out of a block's order (its events, then
// processReplacing of one period, with no other call between blocks); empty when none is.
juce::String firstLineOutOfABlock(const juce::File& log) {
  const auto lines = juce::StringArray::fromLines(log.loadFileAsString());
  const int on = lines.indexOf("mains 1");
  int off = lines.size() - 1;
  while (off > on && lines[off] != "mains 0") --off;
  if (on < 0 || off <= on + 1) return "no block between mains 1 and mains 0";
  for (int i = on + 1; i < off; i += 2) {
    if (!lines[i].startsWith("events ")) return juce::String(i) + ": " + lines[i];
    if (lines[i + 1] != "process " + juce::String(kPeriod))
      return juce::String(i + 1) + ": " + lines[i + 1];
  }
  return {};
}

juce::StringArray callsBesideBlocks(const juce::File& log) {
  juce::StringArray calls;
  for (const auto& line : juce::StringArray::fromLines(log.loadFileAsString()))
    if (line.isNotEmpty() && !line.startsWith("events 0") && !line.startsWith("process"))
      calls.add(line);
  return calls;
}

// The program started by a test under a display of the test's own, in a home of its own.
class ProgramRun : public testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(display_.running());
    home_.createDirectory();
  }
  // A failure shows what the program left behind and what its plug-in was asked.
  void TearDown() override {
    if (HasFailure()) {
      for (const auto& f : home_.findChildFiles(juce::File::findFiles, true))
        std::printf("%s\n", f.getFullPathName().toRawUTF8());
      std::printf("%s\n", log_.loadFileAsString().substring(0, 3000).toRawUTF8());
    }
    home_.deleteRecursively();
  }

  // On the fake plug-in, its calls logged, MIDI from the sequencer stand-in.
  bool startProgram(ChildProcess& program, const juce::File& executable,
                    std::vector<std::string> environment = {
                        std::string("LD_PRELOAD=") + KESTREL_ALSA_SEQ_FROM_JACK}) {
    environment.push_back("HOME=" + home_.getFullPathName().toStdString());
    environment.push_back(std::string("KESTREL_STANDALONE_PLUGIN=") + KESTREL_FAKE_PLUGIN);
    environment.push_back("KESTREL_FAKE_PLUGIN_LOG=" + log_.getFullPathName().toStdString());
    return program.start({executable.getFullPathName().toStdString()}, environment);
  }
  // The program as built, on its own plug-in and the example instrument beside it.
  bool startOnItsOwnPlugin(ChildProcess& program) {
    return program.start({KESTREL_STANDALONE_PROGRAM},
                         {"HOME=" + home_.getFullPathName().toStdString(),
                          std::string("LD_PRELOAD=") + KESTREL_ALSA_SEQ_FROM_JACK,
                          "KESTREL_SUPPORT="});
  }
  // Up once the device has switched the plug-in on, after the window and its editor.
  bool waitUntilRunning() {
    return waitUntil([&] { return log_.loadFileAsString().contains("mains 1"); });
  }
  // Settings as an earlier run of the program left them, so this start is no first run.
  void writeSettings(const char* xml) {
    const auto settings = settingsOf("kestrelmoor_standalone");
    settings.getParentDirectory().createDirectory();
    ASSERT_TRUE(settings.replaceWithText(xml));
  }
  juce::File settingsOf(const char* name) const {
    return home_.getChildFile(".config/Orvane").getChildFile(name).getChildFile("AudioSettings.xml");
  }

  XvfbDisplay display_;
  juce::File home_ = juce::File::createTempFile("kestrel_home");
  juce::File log_ = home_.getChildFile("calls.log");
};

class ProgramOnJack : public ProgramRun {
protected:
  void SetUp() override {
    ProgramRun::SetUp();
    ASSERT_TRUE(jack_.running());
  }
  void expectTheNoteBack();

  JackServer jack_{kJackRate, kPeriod};
};

// Plays the note into the program's MIDI port and hears it at its pitch on its first output.
void ProgramOnJack::expectTheNoteBack() {
  Player player(jack_.name());
  ASSERT_TRUE(waitUntil([&] {
    return player.connect("kestrel_test_player:notes", "kestrel_test_keys:keys_in");
  })) << "no MIDI port of the program";
  ASSERT_TRUE(waitUntil(
      [&] { return player.connect("Kestrelmoor:out_1", "kestrel_test_player:in"); }));
  // Dropped cycles leave gaps that smear the spectrum: such a take is played again.
  for (int take = 0; take < kTakes; ++take) {
    player.playNote();
    ASSERT_TRUE(waitUntil([&] { return player.recordingFull(); }));
    if (player.recordedCleanly()) break;
  }
  const auto& sound = player.recorded();
  EXPECT_GT(peak_level(sound), 0.05);
  // The struck instrument's strongest partial need not be its fundamental, nor ring for long.
  const std::vector<float> sounding(sound.begin() + kJackRate / 20, sound.begin() + kJackRate / 2);
  const auto peaks = spectral_peaks(sounding, kJackRate, 30, -50);
  const double pitch = 440.0 * std::pow(2.0, (kNote - 69) / 12.0);
  const SpectralPeak* fundamental = nearest_peak(peaks, pitch);
  ASSERT_NE(fundamental, nullptr);
  EXPECT_NEAR(cents_between(fundamental->frequency, pitch), 0.0, 10.0);
  EXPECT_GT(fundamental->level, -40);
}

TEST_F(ProgramOnJack, PlaysANoteFromAJackMidiPortAndSavesItsSetup) {
  ChildProcess standalone;
  ASSERT_TRUE(startProgram(standalone, juce::File(KESTREL_STANDALONE_PROGRAM)));
  ASSERT_TRUE(waitUntilRunning()) << "the program never started its device";
  EXPECT_TRUE(waitUntil([&] { return windowTitledIsShown(display_.name(), "Audio Setup"); }))
      << "a first run opens the setup dialog by itself";
  expectTheNoteBack();

  EXPECT_EQ(standalone.interruptAndWait(10000), 0);
  const auto settings = juce::parseXML(settingsOf("kestrelmoor_standalone"));
  ASSERT_NE(settings, nullptr) << "no settings written at quit";
  EXPECT_EQ(settings->getTagName(), "DEVICESETUP");
  EXPECT_EQ(settings->getStringAttribute("deviceType"), "JACK");
  ASSERT_NE(settings->getChildByName("MIDIINPUT"), nullptr);
  EXPECT_EQ(settings->getChildByName("MIDIINPUT")->getStringAttribute("name"), "Kestrel test keys");

  const auto calls = callsBesideBlocks(log_);
  ASSERT_GE(calls.size(), 10);
  EXPECT_EQ(juce::StringArray(calls.begin(), 8),
            juce::StringArray({"host product ZUB Lanthorn", "host answers 0 0 0 0 0 0 0 0 abc",
                               "opcode 0 0 0", "can do useCocoa", "editor rect",
                               "editor open window", "sample rate 48000", "mains 1"}));
  EXPECT_TRUE(calls.contains("events 1 [1 32 0 1 90 40 64 00]"));
  EXPECT_EQ(juce::StringArray(calls.end() - 3, 3),
            juce::StringArray({"mains 0", "opcode 15 0 0", "close"}));
  EXPECT_EQ(firstLineOutOfABlock(log_), "") << "each block: its events, then one period";
}

// A settings file cut short (a write that never finished) starts as a first run: the default
// device (JACK, whose server runs), every MIDI input and the setup dialog, and quitting writes a
// whole file again.
TEST_F(ProgramOnJack, ASettingsFileCutShortStartsAsAFirstRunAndIsRewritten) {
  writeSettings("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<DEVICESETUP deviceType=\"ALSA\" au");
  ChildProcess standalone;
  ASSERT_TRUE(startProgram(standalone, juce::File(KESTREL_STANDALONE_PROGRAM)));
  ASSERT_TRUE(waitUntilRunning());
  // The dialog opens on the window's first tick, once the start-up has enabled the inputs.
  EXPECT_TRUE(waitUntil([&] { return windowTitledIsShown(display_.name(), "Audio Setup"); }));
  EXPECT_EQ(standalone.interruptAndWait(10000), 0);
  const auto settings = juce::parseXML(settingsOf("kestrelmoor_standalone"));
  ASSERT_NE(settings, nullptr) << "not rewritten at quit";
  EXPECT_EQ(settings->getTagName(), "DEVICESETUP");
  EXPECT_EQ(settings->getStringAttribute("deviceType"), "JACK");
  ASSERT_NE(settings->getChildByName("MIDIINPUT"), nullptr) << "the inputs a first run enables";
  EXPECT_EQ(settings->getChildByName("MIDIINPUT")->getStringAttribute("name"), "Kestrel test keys");
}

// With no plug-in library given, the program plays the example instrument through its own
// plug-in, found beside it.
TEST_F(ProgramOnJack, PlaysANoteOnItsOwnPlugin) {
  ChildProcess standalone;
  ASSERT_TRUE(startOnItsOwnPlugin(standalone));
  expectTheNoteBack();
  EXPECT_EQ(standalone.interruptAndWait(10000), 0);
}

// A later start opens the saved device and the saved MIDI input (no first run enables it), and
// no setup dialog.
TEST_F(ProgramOnJack, TheNextStartPlaysThroughTheSavedInput) {
  writeSettings(
      "<DEVICESETUP deviceType=\"JACK\" audioOutputDeviceName=\"system\" audioInputDeviceName=\"\">"
      "<MIDIINPUT name=\"Kestrel test keys\" identifier=\"20-0\"/></DEVICESETUP>");
  ChildProcess standalone;
  ASSERT_TRUE(startProgram(standalone, juce::File(KESTREL_STANDALONE_PROGRAM)));
  ASSERT_TRUE(waitUntilRunning());
  expectTheNoteBack();
  EXPECT_TRUE(windowTitledIsShown(display_.name(), "kestrelmoor_standalone"));
  EXPECT_FALSE(windowTitledIsShown(display_.name(), "Audio Setup")) << "no dialog unasked";
  EXPECT_EQ(standalone.interruptAndWait(10000), 0);
}

// An enabled input unplugged for a whole run stays in the settings; on the next start it plays
// once it is plugged in again, unticked by no one.
TEST_F(ProgramOnJack, AnInputUnpluggedForARunIsKeptAndPlaysWhenItComesBack) {
  writeSettings(
      "<DEVICESETUP deviceType=\"JACK\" audioOutputDeviceName=\"system\" audioInputDeviceName=\"\">"
      "<MIDIINPUT name=\"Kestrel test keys\" identifier=\"20-0\"/></DEVICESETUP>");
  const auto unplugged = home_.getChildFile("keys_unplugged");
  ASSERT_TRUE(unplugged.create());
  for (const bool plugInAgain : {false, true}) {
    log_.deleteFile();
    ChildProcess standalone;
    ASSERT_TRUE(startProgram(standalone, juce::File(KESTREL_STANDALONE_PROGRAM),
                             {std::string("LD_PRELOAD=") + KESTREL_ALSA_SEQ_FROM_JACK,
                              "KESTREL_TEST_KEYS_UNPLUGGED=" +
                                  unplugged.getFullPathName().toStdString()}));
    ASSERT_TRUE(waitUntilRunning());
    if (plugInAgain) {
      ASSERT_TRUE(unplugged.deleteFile());
      expectTheNoteBack();
    }
    EXPECT_EQ(standalone.interruptAndWait(10000), 0);
    const auto settings = juce::parseXML(settingsOf("kestrelmoor_standalone"));
    ASSERT_NE(settings, nullptr);
    ASSERT_NE(settings->getChildByName("MIDIINPUT"), nullptr) << "plugged in again: " << plugInAgain;
    EXPECT_EQ(settings->getChildByName("MIDIINPUT")->getStringAttribute("name"), "Kestrel test keys");
  }
}

// Without a plug-in the program still starts, opens its device and quits cleanly.
TEST_F(ProgramOnJack, StartsWithoutAPlugIn) {
  ChildProcess standalone;
  ASSERT_TRUE(standalone.start({KESTREL_STANDALONE_PROGRAM},
                               {"HOME=" + home_.getFullPathName().toStdString(),
                                "KESTREL_STANDALONE_PLUGIN=" + home_.getFullPathName().toStdString() +
                                    "/missing.so"}));
  Player player(jack_.name());
  ASSERT_TRUE(waitUntil([&] {
    return player.connect("Kestrelmoor:out_1", "kestrel_test_player:in");
  })) << "no device opened";
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_TRUE(standalone.running());
  EXPECT_EQ(standalone.interruptAndWait(10000), 0);
  EXPECT_TRUE(settingsOf("kestrelmoor_standalone").existsAsFile());
}

// The main window holds the plug-in's real editor: the example's editor paints its 480 x 240
// into the child window at the window's top left (its gradient's first row, knobs below).
TEST_F(ProgramOnJack, ItsWindowShowsThePlugInsEditor) {
  // Not a first run, so no setup dialog covers the editor.
  writeSettings("<DEVICESETUP deviceType=\"JACK\" audioOutputDeviceName=\"system\" "
                "audioInputDeviceName=\"\"/>");
  ChildProcess standalone;
  ASSERT_TRUE(startOnItsOwnPlugin(standalone));
  constexpr int kWidth = 480, kHeight = 240;
  constexpr uint32_t kTopRow = 0x2e323c;  // (46, 50, 60)
  std::vector<uint32_t> editor;
  EXPECT_TRUE(waitUntil([&] {
    editor = pixelsOfChildWindow(display_.name(), kWidth, kHeight);
    return !editor.empty() && editor[2] == kTopRow && editor[kWidth / 2] == kTopRow;
  })) << "no editor painted in the program's window";
  ASSERT_EQ(editor.size(), size_t(kWidth * kHeight));
  // The knobs' row differs from the plain background around them.
  int knobPixels = 0;
  for (int x = 0; x < kWidth; ++x) knobPixels += editor[110 * kWidth + x] != editor[110 * kWidth];
  EXPECT_GT(knobPixels, 100);
  EXPECT_EQ(standalone.interruptAndWait(10000), 0);
}

TEST(Program, WithoutADisplayItSaysSoAndEnds) {
  ChildProcess standalone;
  ASSERT_TRUE(standalone.start({KESTREL_STANDALONE_PROGRAM},
                               {std::string("DISPLAY=") + kNoDisplayName, "HOME=/nonexistent"}));
  EXPECT_TRUE(waitUntil([&] { return !standalone.running(); }));
  EXPECT_EQ(standalone.interruptAndWait(1000), 1);
}

// A renamed copy is titled and keeps its settings by its new name; closing its window quits it,
// the plug-in switched off, its editor closed, then the plug-in closed.
TEST_F(ProgramOnJack, ARenamedCopyKeepsSettingsOfItsOwnAndQuitsWithItsWindow) {
  const auto copy = home_.getChildFile("my_kestrel");
  ASSERT_TRUE(juce::File(KESTREL_STANDALONE_PROGRAM).copyFileTo(copy));
  copy.setExecutePermission(true);
  ChildProcess standalone;
  ASSERT_TRUE(startProgram(standalone, copy));
  ASSERT_TRUE(waitUntilRunning());
  ASSERT_TRUE(waitUntil([&] { return closeWindowTitled(display_.name(), "my_kestrel"); }))
      << "no window titled my_kestrel";
  EXPECT_TRUE(waitUntil([&] { return !standalone.running(); })) << "closing did not quit";
  EXPECT_EQ(standalone.interruptAndWait(10000), 0);
  EXPECT_TRUE(settingsOf("my_kestrel").existsAsFile());
  EXPECT_FALSE(settingsOf("kestrelmoor_standalone").exists());
  const auto calls = callsBesideBlocks(log_);
  ASSERT_GE(calls.size(), 3);
  EXPECT_EQ(juce::StringArray(calls.end() - 3, 3),
            juce::StringArray({"mains 0", "opcode 15 0 0", "close"}));
}

// With no JACK server and no sound card there is no device to open: the program still shows its
// window with the plug-in's editor, never switches the plug-in on, and quits cleanly, leaving
// settings with no device behind; ended by SIGTERM (a desktop's logout) as by Ctrl-C.
TEST_F(ProgramRun, WithNoAudioDeviceItStillRunsAndQuitsCleanly) {
  for (const int signal : {SIGINT, SIGTERM}) {
    home_.deleteRecursively();
    home_.createDirectory();
    ChildProcess standalone;
    ASSERT_TRUE(startProgram(standalone, juce::File(KESTREL_STANDALONE_PROGRAM),
                             {"JACK_DEFAULT_SERVER=kestrel_no_server_" +
                              std::to_string(getpid())}));
    ASSERT_TRUE(
        waitUntil([&] { return log_.loadFileAsString().contains("editor open window"); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(standalone.running());
    EXPECT_EQ(standalone.signalAndWait(signal, 10000), 0) << strsignal(signal);
    const auto calls = callsBesideBlocks(log_);
    EXPECT_FALSE(calls.contains("mains 1"));
    ASSERT_GE(calls.size(), 2);
    EXPECT_EQ(juce::StringArray(calls.end() - 2, 2),
              juce::StringArray({"opcode 15 0 0", "close"}));
    const auto settings = juce::parseXML(settingsOf("kestrelmoor_standalone"));
    ASSERT_NE(settings, nullptr) << strsignal(signal);
    EXPECT_EQ(settings->getStringAttribute("audioOutputDeviceName"), "");
  }
}

}  // namespace
