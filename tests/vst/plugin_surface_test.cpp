// What a host reads of the plug-in: counts, flags and identity, the names and answers of the
// dispatcher, parameter names and display texts, pins and the vendor requests.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>
#include <string>

#include "tests/support/signal.h"
#include "tests/vst/plugin_under_test.h"

namespace {

// The bytes from the highest down are K, s, t and 1. Written as a hex number the value is fixed,
// while the value of a multi-character literal is left to the compiler.
constexpr int32_t kUniqueId = 0x4B737431;  // 'Kst1'

TEST(PluginSurface, DeclaresAStereoSynthWithChunksAndItsIdentity) {
  PluginUnderTest plugin;
  ASSERT_TRUE(plugin.created());
  const t_vst_effect* effect = plugin.effect();
  EXPECT_EQ(effect->magic, kVstMagic);
  EXPECT_EQ(effect->num_inputs, 0);
  EXPECT_EQ(effect->num_outputs, 2);
  EXPECT_EQ(effect->num_programs, 1);
  EXPECT_EQ(effect->num_params, 3);  // tone, decay, volume
  EXPECT_EQ(effect->unique_id, kUniqueId);
  // Each flag is masked on its own, so further bits in the word do not fail the test.
  EXPECT_TRUE(effect->flags & kVstFlagCanReplace);
  EXPECT_TRUE(effect->flags & kVstFlagIsSynth);
  EXPECT_TRUE(effect->flags & kVstFlagProgramChunks);
  EXPECT_TRUE(effect->flags & kVstFlagHasEditor);
  VstTestHost& host = plugin.host;
  EXPECT_EQ(host.dispatch(kPluginGetPlugCategory), kVstCategorySynth);
  EXPECT_EQ(host.dispatch(kPluginGetVstVersion), kVstVersion);
  EXPECT_EQ(host.dispatch(kPluginGetVendorVersion), 0x10008);
  EXPECT_EQ(host.dispatch(kPluginGetNumMidiInputChannels), 1);
  EXPECT_EQ(host.text(kPluginGetEffectName), "Kestrelmoor");
  EXPECT_EQ(host.text(kPluginGetVendorString), "Orvane");
  EXPECT_EQ(host.text(kPluginGetProductString), "Kestrelmoor");
  EXPECT_EQ(host.text(kPluginGetProgramName), "Default");
  // Switched on, a synth asks the host for MIDI.
  host.start(44100, 512);
  // The count must be exactly 1, so a plug-in that asked twice would fail like one that never
  // asked.
  EXPECT_EQ(host.requests(kHostWantMidi), 1);
}

// The match is exact: a trailing space, other letter case or an empty text gets 0, the same answer
// as a known ability the plug-in lacks.
TEST(PluginSurface, AnswersCanDoAsItsTableSays) {
  PluginUnderTest plugin;
  ASSERT_TRUE(plugin.created());
  const struct {
    const char* text;
    // Pointer-sized because 0xbeef0000 exceeds a signed 32-bit integer; where intptr_t has 32
    // bits, the cast keeps the bit pattern.
    intptr_t answer;
  } cases[] = {{"receiveVstEvent", 1},       {"receiveVstEvents", 1},
               {"receiveVstMidiEvent", 1},   {"receiveVstMidiEvents", 1},
               {"receiveVstTimeInfo", 1},    {"useCocoa", 1},
               {"hasCockosViewAsConfig", static_cast<intptr_t>(0xbeef0000)},
               {"sendVstEvents", 0},         {"receiveVstEvents ", 0},
               {"receivevstevents", 0},      {"", 0}};
  for (const auto& c : cases) EXPECT_EQ(plugin.host.canDo(c.text), c.answer) << c.text;
}

// The host's time is asked for only after the host was asked whether it offers it, and never of a
// host that says it cannot; the instrument plays either way.
TEST(PluginSurface, AsksForTheHostsTimeOnlyWhereItIsOffered) {
  for (const bool offered : {true, false}) {
    SCOPED_TRACE(offered ? "a host that offers its time" : "a host that cannot");
    VstHostSettings settings;
    if (!offered) settings.cannotDo = {"sendVstTimeInfo"};
    PluginUnderTest plugin(example_support_folder(), settings);
    ASSERT_TRUE(plugin.created());
    VstTestHost& host = plugin.host;
    host.start(44100, 512);
    EXPECT_GE(host.requests(kHostCanDo), 1);
    // Checked before the first block is rendered: starting alone must not ask for the time.
    EXPECT_EQ(host.requests(kHostGetTime), 0);
    host.noteOn(0, 60, 100);
    const std::vector<std::vector<float>> out = host.render(8192, 512);
    // One comparison covers both rounds: at least one request where the time is offered, none
    // where it is not.
    EXPECT_EQ(host.requests(kHostGetTime) > 0, offered);
    EXPECT_GT(peak_level(out[0]), 0.01);
  }
}

TEST(PluginSurface, NamesAndShowsItsParameters) {
  PluginUnderTest plugin;
  ASSERT_TRUE(plugin.created());
  VstTestHost& host = plugin.host;
  const struct {
    const char* name;
    const char* display;
  } rows[] = {{"Voice: Tone", "55 %"}, {"Voice: Decay at middle C", "1.20 s"}, {"Output: Volume", "-14.0 dB"}};
  // Rows stand in parameter order, and the displays are read before any value is set, so they show
  // the defaults.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(host.text(kPluginGetParameterName, i), rows[i].name);
    EXPECT_EQ(host.text(kPluginGetParameterDisplay, i), rows[i].display);
    // The unit is already part of the display text, so a label would make a host show it twice.
    EXPECT_EQ(host.text(kPluginGetParameterLabel, i), "");
    EXPECT_EQ(host.dispatch(kPluginCanBeAutomated, i), 1);
    // Zeroed for each row, so a label left from the row before cannot pass for this one's.
    t_vst_parameter_properties properties = {};
    EXPECT_EQ(host.dispatch(kPluginGetParameterProperties, i, 0, &properties), 1);
    // The properties carry the name without its group: "Voice: " is 7 characters and "Output: " is
    // 8, which leaves "Tone", "Decay at middle C" and "Volume".
    EXPECT_EQ(std::string(properties.label), std::string(rows[i].name).substr(rows[i].name[0] == 'V' ? 7 : 8));
    EXPECT_EQ(properties.flags, 0);
  }
  // The host's 0..1 reaches the script value through fromNormal and comes back through toNormal.
  host.setParameter(2, 0.0f);
  EXPECT_EQ(host.text(kPluginGetParameterDisplay, 2), "-40.0 dB");
  EXPECT_FLOAT_EQ(host.getParameter(2), 0.0f);
  host.setParameter(1, 1.0f);
  EXPECT_EQ(host.text(kPluginGetParameterDisplay, 1), "10.00 s");
  EXPECT_FLOAT_EQ(host.getParameter(1), 1.0f);
  // Beyond the count nothing changes and 0 is read.
  host.setParameter(3, 0.5f);
  // Index 3 is the first past the three parameters; reading 0 rather than 0.5 shows that the value
  // was not kept.
  EXPECT_EQ(host.getParameter(3), 0.0f);
}

TEST(PluginSurface, DescribesItsOutputPinsAndNoInputs) {
  PluginUnderTest plugin;
  ASSERT_TRUE(plugin.created());
  for (int i = 0; i < 2; ++i) {
    t_vst_pin_properties pin = {};
    ASSERT_EQ(plugin.host.dispatch(kPluginGetOutputProperties, i, 0, &pin), 1);
    // Pins are indexed from 0 but labelled from 1, so pin 0 is "Kestrelmoor 1".
    EXPECT_EQ(std::string(pin.label), "Kestrelmoor " + std::to_string(i + 1));
    // Compared whole, unlike the effect's flags: an additional bit fails.
    EXPECT_EQ(pin.flags, kVstPinActive | kVstPinStereo);
  }
  t_vst_pin_properties pin = {};
  EXPECT_EQ(plugin.host.dispatch(kPluginGetOutputProperties, 2, 0, &pin), 0);
  EXPECT_EQ(plugin.host.dispatch(kPluginGetInputProperties, 0, 0, &pin), 0);
}

TEST(PluginSurface, VendorRequestsWriteWithinTheirBuffers) {
  PluginUnderTest plugin;
  ASSERT_TRUE(plugin.created());
  VstTestHost& host = plugin.host;
  char shortName[32];
  // The filler tells bytes the plug-in wrote, zeros included, from bytes it left alone.
  std::memset(shortName, 'x', sizeof shortName);
  EXPECT_EQ(host.dispatch(kPluginVendorSpecific, 0x6000, 0, shortName), 1);
  EXPECT_STREQ(shortName, "Kestrelmoor");
  // The name's 11 letters fill 0 to 10, and the rest of the 16-byte field must be zeros, not just
  // one terminator.
  for (int i = 11; i < 16; ++i) EXPECT_EQ(shortName[i], 0) << i;
  EXPECT_EQ(shortName[16], 'x');  // 16 bytes at most
  EXPECT_EQ(host.dispatch(kPluginVendorSpecific, 0x6000, 0, nullptr), 0);

  const struct {
    intptr_t parameter;
    // The capacity travels in the dispatcher's float argument and counts the terminator: 8 leaves
    // room for the 7 characters of "Voice -", and 1 for an empty string. Below 1, fractions and
    // negatives included, the request is refused.
    float capacity;
    intptr_t answer;
    const char* text;  // null: nothing written
  } cases[] = {{0, 64, 1, "Voice - Tone"}, {2, 64, 1, "Output - Volume"}, {0, 8, 1, "Voice -"},
               {0, 1, 1, ""},              {0, 0.5f, 0, nullptr},         {0, 0, 0, nullptr},
               {0, -3, 0, nullptr},        {3, 64, 0, nullptr},           {-1, 64, 0, nullptr}};
  for (const auto& c : cases) {
    char buffer[80];
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(host.dispatch(kPluginVendorSpecific, 0x6010, c.parameter, buffer, c.capacity),
              c.answer)
        << c.parameter << " " << c.capacity;
    if (c.text) {
      EXPECT_STREQ(buffer, c.text);
      // The byte after the terminator is untouched, so this request does not pad as 0x6000 does.
      // With capacity 8 that byte is buffer[8], the first one past the limit.
      EXPECT_EQ(buffer[std::strlen(c.text) + 1], 'x');
    } else {
      EXPECT_EQ(buffer[0], 'x');
    }
  }
  // Buffer, parameter and capacity would all do for 0x6010, so only the request number can cause
  // the 0.
  EXPECT_EQ(host.dispatch(kPluginVendorSpecific, 0x6011, 0, shortName, 64), 0);
}

TEST(PluginSurface, KeepsAProgramNameOfAtMost24Characters) {
  PluginUnderTest plugin;
  ASSERT_TRUE(plugin.created());
  char name[] = "A name far longer than twenty-four characters";
  plugin.host.dispatch(kPluginSetProgramName, 0, 0, name);
  // The first 24 characters are "A name far longer than t": the name is cut, not refused.
  EXPECT_EQ(plugin.host.text(kPluginGetProgramName), std::string(name).substr(0, 24));
}

// The fixture's constructor expects a non-null entry point, so a library that failed to load fails
// the test instead of passing as a refusal. With no effect made, its destructor has nothing to
// close.
TEST(PluginEntry, GivesNothingToAHostTooOldToAnswerItsVersion) {
  VstHostSettings old;
  old.version = 0;
  PluginUnderTest plugin(example_support_folder(), old);
  EXPECT_FALSE(plugin.created());
}

}  // namespace
