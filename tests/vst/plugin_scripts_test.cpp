// The plug-in object's dealings with its scripts, steered by the fixture scripts: conversion
// caches, clamped answers, label displays, the host description in every state, chunks made of
// one save or that cannot be read, a missing conversion, a missing support folder, and the data
// folder made on a new account.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tests/support/signal.h"
#include "tests/support/test_environment.h"
#include "tests/vst/plugin_under_test.h"

namespace {

enum Row { kCutoff, kSwitch, kReverb, kOver, kUnder, kEcho, kAlone, kRows };

VstHostSettings host_named(const char* product) {
  VstHostSettings settings;
  settings.product = product;
  return settings;
}

struct FixturePlugin : PluginUnderTest {
  explicit FixturePlugin(VstHostSettings settings = host_named("Fixture Host"))
      : PluginUnderTest(fixture_support_folder(), std::move(settings)) {}
  std::string display(int row) { return host.text(kPluginGetParameterDisplay, row); }
  std::string name(int row) { return host.text(kPluginGetParameterName, row); }
};

TEST(PluginScripts, TheFirstReadOfEveryParameterConvertsAndTheNextComesFromTheCache) {
  FixturePlugin plugin;
  ASSERT_TRUE(plugin.created());
  ASSERT_EQ(plugin.effect()->num_params, kRows);
  // Cutoff is stored as 0 and answers its conversion count: the first read ran the script.
  EXPECT_FLOAT_EQ(plugin.host.getParameter(kCutoff), 0.1f);
  EXPECT_FLOAT_EQ(plugin.host.getParameter(kCutoff), 0.1f);
  // A host value is cached with the value it gave: no conversion on the way back.
  plugin.host.setParameter(kCutoff, 0.25f);
  EXPECT_FLOAT_EQ(plugin.host.getParameter(kCutoff), 0.25f);
  EXPECT_EQ(plugin.host.getParameter(kRows), 0.0f);
}

TEST(PluginScripts, ConversionAnswersReachTheHostWithinZeroToOne) {
  FixturePlugin plugin;
  ASSERT_TRUE(plugin.created());
  EXPECT_EQ(plugin.host.getParameter(kOver), 1.0f);
  EXPECT_EQ(plugin.host.getParameter(kUnder), 0.0f);
}

TEST(PluginScripts, IndexedLabelsDisplayTheLabelOfTheStoredValue) {
  FixturePlugin plugin;
  ASSERT_TRUE(plugin.created());
  // The fixture stores ten times the normalized value.
  const struct {
    float normalized;
    const char* shown;
  } cases[] = {{0.2f, "On"}, {0.29f, "On"}, {0.1f, "Off"}, {0.0f, ""}, {0.3f, ""}, {-0.5f, ""}};
  for (const auto& c : cases) {
    plugin.host.setParameter(kSwitch, c.normalized);
    EXPECT_EQ(plugin.display(kSwitch), c.shown) << c.normalized;
  }
  // Seven bytes of the UTF-8 label are looked at and the accented letter's two are dropped.
  EXPECT_EQ(plugin.display(kReverb), "Rverb");
  plugin.host.setParameter(kReverb, 0.2f);
  EXPECT_EQ(plugin.display(kReverb), "Hall");
}

TEST(PluginScripts, SwitchFlagAndAutomationComeFromTheParameterInfo) {
  FixturePlugin plugin;
  ASSERT_TRUE(plugin.created());
  for (int row = 0; row < kRows; ++row) {
    t_vst_parameter_properties properties = {};
    ASSERT_EQ(plugin.host.dispatch(kPluginGetParameterProperties, row, 0, &properties), 1);
    // Only a switch flag with exactly two labels.
    EXPECT_EQ(properties.flags, row == kSwitch ? kVstParameterIsSwitch : 0) << row;
    EXPECT_EQ(plugin.host.dispatch(kPluginCanBeAutomated, row), row == kEcho ? 0 : 1) << row;
  }
  char buffer[16];
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(plugin.host.dispatch(kPluginVendorSpecific, 0x6010, kCutoff, buffer, 8.0f), 1);
  EXPECT_STREQ(buffer, "Filter ");
  EXPECT_EQ(buffer[8], 'x');
}

TEST(PluginScripts, EveryStateKnowsTheHostByItsOwnNameQuotesIncluded) {
  const char* const kName = "a\"b\\c'd";
  FixturePlugin plugin(host_named(kName));
  ASSERT_TRUE(plugin.created());
  EXPECT_EQ(plugin.name(kEcho), std::string(kName) + ": Echo");  // controller state
  EXPECT_EQ(plugin.display(kEcho), kName);                       // display state
  EXPECT_FLOAT_EQ(plugin.host.getParameter(kEcho), 0.07f);       // to-normal state
  EXPECT_EQ(plugin.name(kUnder), "VST2: Under");
  // A name that would end a long bracket or a quoted string starts as well as any other.
  FixturePlugin bracket(host_named("]]\"'"));
  ASSERT_TRUE(bracket.created());
  EXPECT_EQ(bracket.display(kEcho), "]]\"'");
}

// The engine's, the controller's and the three parameter states search only the support
// folders for modules: LuaSocket's socket.unix, installed only in the system's module folders,
// is not found.
TEST(PluginScripts, EveryStateSearchesTheSupportFoldersAlone) {
  // A folder of its own: the same test of another build tree may run at the same time.
  const ScriptDataFolder folder;
  const std::string log = folder.file("kestrel_paths_log.txt");
  EnvironmentSetting logging("KESTREL_PATHS_LOG", log);
  FixturePlugin plugin;
  ASSERT_TRUE(plugin.created());
  std::map<std::string, int> kinds;
  for (const StartedScriptState& state : started_script_states(log)) {
    ++kinds[state.kind];
    expect_only_support_folders_searched(state);
  }
  EXPECT_EQ(kinds["plug-in"], 4);
  EXPECT_GE(kinds["engine"], 1);
}

TEST(PluginScripts, TheControllerScriptAsksTheHostToUpdateItsDisplay) {
  FixturePlugin plugin;
  ASSERT_TRUE(plugin.created());
  EXPECT_EQ(plugin.name(kAlone), "false: Alone");  // a host that is not the stand-alone program
  const int before = plugin.host.requests(kHostUpdateDisplay);
  const std::vector<uint8_t> refresh = {'r', 'e', 'f', 'r', 'e', 's', 'h'};
  EXPECT_EQ(plugin.host.setChunk(refresh), 7);
  EXPECT_EQ(plugin.host.requests(kHostUpdateDisplay), before + 2);
}

TEST(PluginScripts, WithoutAHostNameOnlyTheFormatIsDefined) {
  FixturePlugin plugin(host_named(nullptr));
  ASSERT_TRUE(plugin.created());
  EXPECT_EQ(plugin.display(kEcho), "none");
  EXPECT_EQ(plugin.name(kEcho), "none: Echo");
  EXPECT_EQ(plugin.name(kUnder), "VST2: Under");
  EXPECT_EQ(plugin.host.getParameter(kEcho), 0.0f);
}

TEST(PluginScripts, WithoutAFromNormalFunctionHostValuesChangeNothing) {
  FixturePlugin plugin(host_named("NoFromNormal"));
  ASSERT_TRUE(plugin.created());
  const std::string before = plugin.display(kSwitch);
  ASSERT_EQ(before, "Off");
  plugin.host.setParameter(kSwitch, 0.2f);
  EXPECT_EQ(plugin.display(kSwitch), before);
  // Neither cache took the host's value: the read converts the stored value again.
  EXPECT_FLOAT_EQ(plugin.host.getParameter(kSwitch), 0.1f);
}

// The script's text is asked for once: one that changes from save to save (a value moved by
// host automation while the host saves) is handed out whole and reloads.
TEST(PluginScripts, AChunkIsTheTextOfOneSaveAndReloads) {
  FixturePlugin plugin;
  ASSERT_TRUE(plugin.created());
  EXPECT_EQ(plugin.host.setChunk({'v', 'a', 'r', 'y'}), 4);
  for (int save = 0; save < 4; ++save) {
    const std::vector<uint8_t> chunk = plugin.host.getChunk();
    ASSERT_FALSE(chunk.empty()) << save;
    EXPECT_EQ(plugin.host.setChunk(chunk), static_cast<intptr_t>(chunk.size())) << save;
  }
  EXPECT_EQ(plugin.host.setChunk({'g', 'r', 'o', 'w'}), 4);
  void* data = nullptr;
  const intptr_t size = plugin.host.dispatch(kPluginGetChunk, 0, 0, &data);
  ASSERT_GT(size, 0);
  const std::string text(static_cast<const char*>(data), static_cast<size_t>(size));
  EXPECT_EQ(text.back(), '+');
}

TEST(PluginScripts, ChunksRoundTripAndUnreadableOnesChangeNothing) {
  PluginUnderTest plugin;
  ASSERT_TRUE(plugin.created());
  VstTestHost& host = plugin.host;
  host.setParameter(0, 0.3f);
  host.setParameter(1, 0.77f);
  const std::vector<uint8_t> saved = host.getChunk();
  ASSERT_FALSE(saved.empty());
  EXPECT_EQ(std::string(saved.begin(), saved.end()).rfind("Kestrelmoor state 1\n", 0), 0u);
  host.setParameter(0, 0.9f);
  const int updates = host.requests(kHostUpdateDisplay);
  EXPECT_EQ(host.setChunk(saved), static_cast<intptr_t>(saved.size()));
  EXPECT_EQ(host.getChunk(), saved);
  EXPECT_EQ(host.requests(kHostUpdateDisplay), updates + 1);  // the host shows what was restored
  std::vector<uint8_t> headed(saved.begin(), saved.end());
  headed.resize(8 << 20, '\n');  // the header, the lines, then eight megabytes of empty lines
  const std::vector<std::vector<uint8_t>> unreadable = {
      {'x'}, {0, 0, 0}, {'K', 'e', 's'}, std::vector<uint8_t>(saved.begin(), saved.end() - 1),
      std::vector<uint8_t>(16 << 20, 'x'), headed};
  for (const auto& bytes : unreadable) {
    EXPECT_EQ(host.setChunk(bytes), 0);
    EXPECT_EQ(host.getChunk(), saved);
  }
  EXPECT_EQ(host.setChunk({}), 0);
  EXPECT_EQ(host.dispatch(kPluginSetChunk, 0, 8, nullptr), 0);
  EXPECT_EQ(host.getChunk(), saved);
}

TEST(PluginScripts, WithoutItsSupportFolderThePluginLoadsReportsAndPlaysSilence) {
  const TemporaryFolder empty;
  testing::internal::CaptureStderr();
  PluginUnderTest plugin(empty.path().string());
  const std::string reported = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(plugin.created());
  EXPECT_NE(reported.find("Kestrelmoor: the instrument's scripts built no graph"),
            std::string::npos)
      << reported;
  EXPECT_EQ(plugin.effect()->num_params, 0);
  plugin.host.start(44100, 256);
  plugin.host.noteOn(0, 60, 100);
  const Tracks out = plugin.host.render(4096, 256);
  EXPECT_EQ(peak_level(out[0]), 0.0);
  EXPECT_EQ(plugin.host.getChunk().size(), 0u);
}

// On a new account the data folder is made, for the user alone, before the first script runs:
// the support script writes there. With APPDATA set it lies there, else in ~/.config.
TEST(PluginScripts, TheDataFolderIsMadeForTheUserBeforeTheFirstScript) {
  namespace fs = std::filesystem;
  for (const bool appData : {true, false}) {
    const TemporaryFolder home, support;
    std::ofstream(support.path() / "support.lua")
        << "local f = io.open(utf8.getuserdatapath() .. '/Orvane/Kestrelmoor/data/first.txt', 'w') "
           "f:write('written') f:close()\n";
    EnvironmentSetting user("HOME", home.path().string());
    EnvironmentSetting settings("XDG_CONFIG_HOME", "");
    EnvironmentSetting roaming("APPDATA", (home.path() / "roaming").string());
    unsetenv("XDG_CONFIG_HOME");
    if (!appData) unsetenv("APPDATA");
    testing::internal::CaptureStderr();
    { PluginUnderTest plugin(support.path().string()); }
    testing::internal::GetCapturedStderr();
    const fs::path base = home.path() / (appData ? "roaming" : ".config");
    EXPECT_EQ(file_text(base / "Orvane/Kestrelmoor/data/first.txt"), "written") << base;
    for (const fs::path& made : {base, base / "Orvane", base / "Orvane/Kestrelmoor",
                                 base / "Orvane/Kestrelmoor/data"}) {
      struct stat status = {};
      EXPECT_EQ(stat(made.c_str(), &status), 0) << made;
      EXPECT_EQ(status.st_mode & 07777, 0700u) << made;
    }
  }
}

// Its first parameter tells the example instrument from the fixture scripts.
void expect_the_example_instrument(vst_plugin_entry entry) {
  VstTestHost host;
  ASSERT_TRUE(host.create(entry));
  EXPECT_EQ(host.effect()->num_params, 3);
  EXPECT_EQ(host.text(kPluginGetParameterName, 0), "Voice: Tone");
  host.close();
}

TEST(PluginScripts, FindsTheFolderKestrelmoorBesideTheLibraryFirst) {
  namespace fs = std::filesystem;
  const TemporaryFolder beside;
  const fs::path& folder = beside.path();
  fs::copy_file(plugin_library_path(), folder / "kestrelmoor_vst.so");
  fs::create_directory_symlink(example_support_folder(), folder / "Kestrelmoor");
  // The installed folder holds the fixture scripts: the example beside the library wins.
  use_support_folder(fixture_support_folder());
  {
    VstLibrary library((folder / "kestrelmoor_vst.so").string());
    ASSERT_NE(library.entry(), nullptr) << library.error();
    expect_the_example_instrument(library.entry());
  }
}

// The folder KESTREL_SUPPORT names comes before the installed one; one without a support
// script is passed over.
TEST(PluginScripts, TheFolderTheSettingNamesComesFirst) {
  use_support_folder(fixture_support_folder());
  {
    EnvironmentSetting chosen("KESTREL_SUPPORT", example_support_folder());
    expect_the_example_instrument(plugin_entry());
  }
  EnvironmentSetting empty("KESTREL_SUPPORT", fixture_support_folder() + "/missing");
  FixturePlugin plugin;
  ASSERT_TRUE(plugin.created());
  EXPECT_EQ(plugin.effect()->num_params, kRows);
}

}  // namespace
