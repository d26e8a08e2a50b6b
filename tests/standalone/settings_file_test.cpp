// The device settings file: a file that is missing, empty, cut short, not XML or of another
// element counts as a first run; the state written at quit is the manager's own element, or its
// present setup when it has none, in the manager's form.
#include "standalone/settings_file.h"

#include <gtest/gtest.h>

namespace {

class SettingsFile : public testing::Test {
protected:
  juce::ScopedJuceInitialiser_GUI juce_;
  juce::TemporaryFile file_{".xml"};
};

struct Content {
  const char* what;
  const char* text;
};

TEST_F(SettingsFile, UnreadableFilesCountAsAFirstRun) {
  const Content cases[] = {
      {"empty", ""},
      {"cut short", "<?xml version=\"1.0\"?>\n<DEVICESETUP deviceType=\"ALSA\" audioOutput"},
      {"not XML", "deviceType=ALSA\n"},
      {"binary", "\x01\x02\xff\xfe<"},
      {"another element", "<SETTINGS deviceType=\"ALSA\"/>"},
  };
  EXPECT_EQ(readDeviceSettings(file_.getFile()), nullptr) << "missing";
  for (const auto& c : cases) {
    ASSERT_TRUE(file_.getFile().replaceWithText(c.text));
    EXPECT_EQ(readDeviceSettings(file_.getFile()), nullptr) << c.what;
  }
}

TEST_F(SettingsFile, ASavedSetupIsReadBack) {
  ASSERT_TRUE(file_.getFile().replaceWithText(
      "<DEVICESETUP deviceType=\"JACK\" audioOutputDeviceName=\"system\" audioDeviceRate=\"48000\">"
      "<MIDIINPUT name=\"Keys\" identifier=\"20-0\"/></DEVICESETUP>"));
  const auto settings = readDeviceSettings(file_.getFile());
  ASSERT_NE(settings, nullptr);
  EXPECT_EQ(settings->getStringAttribute("deviceType"), "JACK");
  EXPECT_EQ(settings->getIntAttribute("audioDeviceRate"), 48000);
  EXPECT_EQ(settings->getChildByName("MIDIINPUT")->getStringAttribute("name"), "Keys");
}

// A manager never given a setup has no element of its own: the file is still rewritten, with
// the manager's attribute names, and reads back.
TEST_F(SettingsFile, QuitWritesTheSetupEvenWithoutASavedElement) {
  ASSERT_TRUE(file_.getFile().replaceWithText("garbage"));
  juce::AudioDeviceManager manager;
  ASSERT_EQ(manager.createStateXml(), nullptr);
  writeDeviceSettings(manager, file_.getFile());
  const auto written = readDeviceSettings(file_.getFile());
  ASSERT_NE(written, nullptr);
  EXPECT_TRUE(written->hasAttribute("deviceType"));
  EXPECT_TRUE(written->hasAttribute("audioOutputDeviceName"));
  EXPECT_TRUE(file_.getFile().loadFileAsString().startsWith(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
}

TEST_F(SettingsFile, LivesInAFolderNamedAfterTheExecutable) {
  const juce::TemporaryFile home;
  const auto realHome = juce::SystemStats::getEnvironmentVariable("HOME", {});
  setenv("HOME", home.getFile().getFullPathName().toRawUTF8(), 1);
  const auto file = settingsFileFor("renamed_copy");
  EXPECT_EQ(file.getFileName(), "AudioSettings.xml");
  EXPECT_EQ(file.getParentDirectory().getFileName(), "renamed_copy");
  EXPECT_EQ(file.getParentDirectory().getParentDirectory().getFileName(), "Orvane");
  EXPECT_EQ(file.getParentDirectory().getParentDirectory().getParentDirectory(),
            juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory));
  EXPECT_TRUE(file.getParentDirectory().isDirectory());
  EXPECT_TRUE(file.isAChildOf(home.getFile()));
  home.getFile().deleteRecursively();
  setenv("HOME", realHome.toRawUTF8(), 1);
}

}  // namespace
