// The MIDI learn map: matching by controller, channel and value table, the script methods and
// their argument errors, and reuse and removal of links.
#include "plugin/midi_controller_map.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/plugin/plugin_rig.h"

namespace {

// The value a message gives through the first link of the id, or -1 when it does not match.
float through(const MidiControllerMap& map, int id, uint8_t status, uint8_t data1, uint8_t data2) {
  float value = -1.0f;
  // Several links can share an id, one for each parameter or channel, so the walk goes on until
  // one of them matches.
  for (const MidiLearnLink* link = map.first(id); link; link = link->next.load())
    if (link->match(value, MidiLearnLink::kDefaultChannel, status, data1, data2)) return value;
  return -1.0f;
}

using MapScript = HostRig;

TEST_F(MapScript, AddedLinksTurnMessagesIntoTableValues) {
  attach();
  // A table divides the value range evenly among its entries: with {0, 1}, value 63 gives the
  // first entry and 64 the second. The 128-entry ramp gives each value its own entry, so pressure
  // 100 reads entry 101. The script counts channels from 1, so channel 3 matches status 0xE2,
  // while a nil channel accepts 0xB0 and 0xB5 alike.
  run("synth.enableMIDILinks()\n"
      "local map = synth.midiMapController\n"
      "map:Add(7, nil, 3, {0, 1})\n"
      "local ramp = {} for k = 1, 128 do ramp[k] = k end\n"
      "map:Add('Channel Pressure', nil, 1, ramp)\n"
      "map:Add('Pitch Bend', 3, 2, {0.25})");
  const MidiControllerMap& map = *host->midiLinks();
  const struct {
    const char* name;
    int id;
    uint8_t status, data1, data2;
    // Here -1 stands for a message that no link matched; the tables above hold no negative value
    // that could be confused with it.
    float value;
  } cases[] = {
      {"cc 7 at 63", 7, 0xB5, 7, 63, 0.0f},       {"cc 7 at 64", 7, 0xB0, 7, 64, 1.0f},
      {"other cc", 7, 0xB0, 8, 64, -1.0f},        {"pressure 100", 128, 0xD0, 100, 0, 101.0f},
      {"bend on its channel", 129, 0xE2, 0, 64, 0.25f},
      {"bend on another channel", 129, 0xE1, 0, 64, -1.0f},
      {"a value byte above 127", 7, 0xB0, 7, 200, -1.0f},
  };
  for (const auto& c : cases)
    EXPECT_EQ(through(map, c.id, c.status, c.data1, c.data2), c.value) << c.name;
}

TEST_F(MapScript, AddingTheSameLinkReplacesItsTableAndRemovalsStopIt) {
  attach();
  run("synth.enableMIDILinks()\n"
      "local map = synth.midiMapController\n"
      "map:Add(7, nil, 3, {0, 1}) map:Add(7, nil, 3, {5})");
  MidiControllerMap& map = *host->midiLinks();
  EXPECT_EQ(through(map, 7, 0xB0, 7, 0), 5.0f);
  // The second Add reused the link for the same controller, channel and parameter; a duplicate
  // would have followed it in the list.
  EXPECT_EQ(map.first(7)->next.load(), nullptr);
  run("synth.midiMapController:Remove(7, nil, 3)");
  EXPECT_EQ(through(map, 7, 0xB0, 7, 0), -1.0f);
  // Each removal is preceded by a fresh Add, because the one before it has already silenced the
  // link.
  run("synth.midiMapController:Add(7, nil, 3, {4}) synth.midiMapController:RemoveByParameter(3)");
  EXPECT_EQ(through(map, 7, 0xB0, 7, 0), -1.0f);
  run("synth.midiMapController:Add(7, nil, 3, {4}) synth.midiMapController:RemoveAll()");
  EXPECT_EQ(through(map, 7, 0xB0, 7, 0), -1.0f);
  run("synth.midiMapController:SetEnabled(false)");
  EXPECT_FALSE(truth("return synth.midiMapController:IsEnabled()"));
}

TEST_F(MapScript, BadArgumentsRaiseTheirErrors) {
  attach();
  run("synth.enableMIDILinks()");
  // Numbers select only controllers 0 to 127; ids 128 and 129 are reached by their names, so 128
  // as a number is refused. The Compact case uses a dot instead of a colon, which makes 42 the
  // self argument and tests the type check on it.
  const struct {
    const char* call;
    const char* message;
  } cases[] = {
      {"map:Add(128, nil, 1, {0})", "Expected a CC number between 0 and 127"},
      {"map:Add('Mod Wheel', nil, 1, {0})", "invalid option 'Mod Wheel'"},
      {"map:Add(7, 0, 1, {0})", "Expected a MIDI channel between 1 and 16"},
      {"map:Add(7)", "number expected"},
      {"map:Add(7, nil, 1, {})", "Expected list of 1 to 128 values"},
      {"local t = {} for k = 1, 129 do t[k] = 0 end map:Add(7, nil, 1, t)",
       "Expected list of 1 to 128 values"},
      {"map:Add(7, nil, 1, {0, 'x'})", "Expected number at index 2 of value list"},
      {"map:CheckControlId(130)", "Expected a CC number between 0 and 127"},
      {"map.Compact(42)", "__ZUB_LUA_MIDI_MAP_TYPE__ expected"},
  };
  for (const auto& c : cases) {
    // The pcall turns the error into a false flag and a text, so the chunk itself succeeds and
    // returns exactly two values. The text is searched rather than compared because Lua may put a
    // position in front of the message.
    const LuaValueList results = run(std::string("local map = synth.midiMapController\n"
                                                 "local ok, e = pcall(function() ") +
                                     c.call + " end) return ok, e");
    ASSERT_EQ(results.values.size(), 2u) << c.call;
    EXPECT_FALSE(results.values[0].flag) << c.call;
    EXPECT_NE(results.values[1].text.find(c.message), std::string::npos)
        << c.call << ": " << results.values[1].text;
  }
  EXPECT_EQ(number("return synth.midiMapController:ControlIdFromString('Pitch Bend')"), 129);
  // A valid id comes back in the form it was given, a name as the name and a number as the number,
  // unlike ControlIdFromString, which turns the name into 129.
  EXPECT_TRUE(truth("return synth.midiMapController:CheckControlId('Channel Pressure') == "
                    "'Channel Pressure'"));
  EXPECT_EQ(number("return synth.midiMapController:CheckControlId(12)"), 12);
}

TEST_F(MapScript, AnIncompleteTableLeavesTheLinkSilentUntilCompleted) {
  attach();
  // The error comes at the second entry, after a valid first one. The link must not play that
  // half-read table, and the later Add with a good table brings it to life.
  run("synth.enableMIDILinks()\n"
      "pcall(function() synth.midiMapController:Add(7, nil, 3, {1, 'x'}) end)");
  EXPECT_EQ(through(*host->midiLinks(), 7, 0xB0, 7, 0), -1.0f);
  run("synth.midiMapController:Add(7, nil, 3, {2})");
  EXPECT_EQ(through(*host->midiLinks(), 7, 0xB0, 7, 0), 2.0f);
}

TEST(MidiMap, CompactionRetiresLinksUntilReclaimed) {
  MidiControllerMap map;
  MidiLearnLink* kept = map.add(5, 16, 1);
  // A new link goes in front of the older ones, so dropped points to kept, which the check after
  // compaction relies on.
  MidiLearnLink* dropped = map.add(5, 16, 2);
  ASSERT_TRUE(kept && dropped);
  EXPECT_EQ(map.add(130, 16, 1), nullptr);
  map.remove(5, 16, 2);
  map.compact();
  EXPECT_EQ(map.first(5), kept);
  EXPECT_EQ(map.retiredCount(), 1u);
  // A walker that stood on the retired link still reaches the rest of the list.
  EXPECT_EQ(dropped->next.load(), kept);
  // This comes after the last read through dropped; that pointer must not be used once the link is
  // reclaimed.
  map.reclaimRetired();
  EXPECT_EQ(map.retiredCount(), 0u);
}

}  // namespace
