// The script-built graph's CPU time saver and name rules: voices fall asleep once their sound
// has died and wake on the next note, a reset puts every group to sleep, parameter changes on
// sleeping modules reset one module per block newest first, and names resolve as the two
// lookups define them.
#include "script/synth/graph/simple_synth.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalogue/categories.h"
#include "modular/module_factory.h"
#include "modular/module_tree.h"
#include "modular/wires.h"
#include "script/synth/lua_synth.h"
#include "tests/script/synth/rig/script_synth_rig.h"
#include "tests/support/signal.h"

namespace simple_synth_test {
namespace {

constexpr int kRate = ScriptSynthRig::kRate;
constexpr int kCall = 256;

int awake_voices(const LuaSynth& synth) { return synth.voiceTimeSavers().counter.awake_count; }

class SleepingVoices : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(rig.bindFixture());
    ASSERT_TRUE(rig.engine.prepare(kRate));
  }
  const LuaSynth& synth() { return *rig.engine.synth(); }
  ScriptSynthRig rig;
};

TEST_F(SleepingVoices, SleepAfterTheReleaseAndWakeOnANote) {
  EXPECT_TRUE(synth().isTimeSaverEnabled());
  EXPECT_EQ(awake_voices(synth()), 0);
  rig.play({note_on(0, 60), note_off(kRate / 5, 60)}, kRate / 4);
  EXPECT_EQ(awake_voices(synth()), 1);
  EXPECT_TRUE(synth().monoTimeSaver().active);
  rig.play({}, 3 * kRate);
  EXPECT_EQ(awake_voices(synth()), 0);
  for (const TimeSaverChain& group : synth().voiceTimeSavers().groups) EXPECT_FALSE(group.active);
  EXPECT_LT(peak_level(rig.tail(kRate)), 1e-5);

  const size_t start = rig.left.size();
  rig.play({note_on(0, 67)}, kRate / 2);
  EXPECT_GE(awake_voices(synth()), 1);
  const std::vector<float> woken(rig.left.begin() + start + kRate / 20, rig.left.end());
  const auto peaks = spectral_peaks(woken, kRate, 30, -40);
  const SpectralPeak* peak = nearest_peak(peaks, fixture_frequency(67));
  ASSERT_NE(peak, nullptr);
  EXPECT_NEAR(cents_between(peak->frequency, fixture_frequency(67)), 0, 5);
}

TEST_F(SleepingVoices, AResetPutsEveryGroupToSleep) {
  rig.play({note_on(0, 60), note_on(0, 64), note_on(0, 67)}, kRate / 10);
  EXPECT_EQ(awake_voices(synth()), 3);
  rig.engine.reset(kRate);
  EXPECT_EQ(awake_voices(synth()), 0);
  rig.play({note_on(0, 72)}, kCall);
  EXPECT_EQ(awake_voices(synth()), 1);
}

// Records whose resets are logged by name, for the order of the noted-module resets.
std::vector<std::string> resetLog;

ModuleRecord* create_reset_probe(const char* text) {
  CreationHead head;
  if (!parse_creation_head(text, head)) return nullptr;
  auto* record = create_module_record<ModuleRecord>(0, 1);
  if (!record) return nullptr;
  module_set_names(record, "reset_probe", head.name);
  record->reset = [](ModuleRecord* r) { resetLog.push_back(r->name); };
  return record;
}

void set_midi(LuaSynthInterface& engine, int moduleId, float value) {
  t_message message{};
  message.kind = kMessageMidiFloat;
  message.module_id = moduleId;
  message.parameter_id = 1;
  message.value.as_float = value;
  engine.specialRequest(special_request::kSetModuleParameter, &message, nullptr);
}

TEST(NotedModules, ChangesOnSleepingModulesResetOnePerBlockNewestFirst) {
  ScriptSynthRig rig;
  register_custom_module_type(rig.repository, "reset_probe", create_reset_probe);
  ASSERT_TRUE(rig.bind("return function(g) g.beginTimeSaver() g.add('a', 'reset_probe') "
                       "g.add('b', 'reset_probe') g.endTimeSaver() g.add('awake', 'reset_probe') "
                       "end"));
  ASSERT_TRUE(rig.engine.prepare(kRate));
  LuaSynthInterface& engine = rig.engine;
  const int a = engine.synth()->findByName("a")->module_id;
  const int b = engine.synth()->findByName("b")->module_id;
  const int awake = engine.synth()->findByName("awake")->module_id;
  resetLog.clear();
  set_midi(engine, a, 10);
  set_midi(engine, b, 20);
  set_midi(engine, awake, 30);  // no group: never noted
  set_midi(engine, a, 40);      // already noted
  rig.play({}, kCall);
  EXPECT_EQ(resetLog, std::vector<std::string>({"b"}));
  rig.play({}, kCall);
  EXPECT_EQ(resetLog, std::vector<std::string>({"b", "a"}));
  rig.play({}, 4 * kCall);
  EXPECT_EQ(resetLog.size(), 2u);
}

TEST(GraphNames, TheNameMapFindsTheLaterModuleAndTheChildrenTheEarlier) {
  ScriptSynthRig rig;
  ASSERT_TRUE(rig.bind("return function(g) g.add('x', 'vca') g.add('x', 'adsr') "
                       "g.setPolyphony(130) g.beginPolyTimeSaver() g.addPoly('v', 'vca') "
                       "g.add('long name', 'vca') end"));
  ASSERT_TRUE(rig.engine.prepare(kRate));
  const LuaSynth& synth = *rig.engine.synth();
  EXPECT_STREQ(synth.findByName("x")->type_key, "adsr");
  EXPECT_STREQ(synth.findChild("x")->type_key, "vca");
  // A name the creator cuts at its blank: the name map finds it, the children do not.
  EXPECT_NE(synth.findByName("long name"), nullptr);
  EXPECT_EQ(synth.findChild("long name"), nullptr);
  // Voices past the 128 groups join none and always run.
  ModuleRecord* voices = synth.findByName("v");
  EXPECT_EQ(module_voice(voices, 127)->time_saver, &synth.voiceTimeSavers().groups[127]);
  EXPECT_EQ(module_voice(voices, 128)->time_saver, nullptr);
  EXPECT_EQ(module_voice(voices, 129)->time_saver, nullptr);
}

// The script may keep the library; once the graph runs, calls that would change it do nothing.
TEST(GraphNames, AfterTheBuildTheGraphStaysAsBuilt) {
  ScriptSynthRig rig;
  ASSERT_TRUE(rig.bind("return function(g) LIB = g g.add('a', 'passthrough', '2') "
                       "g.add('b', 'passthrough', '2') end"));
  ASSERT_TRUE(rig.engine.prepare(kRate));
  ASSERT_TRUE(rig.run("ADDED = select('#', LIB.add('c', 'vca')) "
                      "LIB.connect('a', 1, 'b', 1) LIB.enslave('a', 'b') "
                      "LIB.makePolyphonicModule({'a', 'b'})"));
  EXPECT_EQ(rig.global("ADDED"), "0");
  const LuaSynth& synth = *rig.engine.synth();
  EXPECT_EQ(synth.findByName("c"), nullptr);
  EXPECT_FALSE(module_input_connected(synth.findByName("b"), 1));
  EXPECT_EQ(module_voice_count(synth.findByName("a")), 1);
}

}  // namespace

}  // namespace simple_synth_test
