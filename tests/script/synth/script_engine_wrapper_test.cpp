// The engine as the plug-in composes it: the fixture graph's script synth interface inside the
// old-school wrapper, with the fixture converter bound to the parameter table kestrelmoor_params.
// Host parameters move the graph's envelope (heard in the release tail), and oldSchoolSynth
// saves and restores the graph's state.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "script/runtime/script_state.h"
#include "script/synth/old_school_synth_wrapper.h"
#include "tests/script/synth/rig/engine_player.h"
#include "tests/script/synth/rig/script_synth_rig.h"
#include "tests/support/signal.h"

namespace {

constexpr int kRate = ScriptSynthRig::kRate;
constexpr uint64_t kRelease = 3;  // the table's fourth parameter

class ScriptEngine : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(rig.bindFixture());
    ASSERT_TRUE(rig.run("multiParameterConverter = require 'multi_parameter_converter'"));
    lua_State* state = rig.state;
    ASSERT_TRUE(push_script_function(state, "createConverterForObject", "multiParameterConverter"));
    lua_pushlightuserdata(state, &rig.engine);
    ASSERT_TRUE(run_script_chunk(state, "return require 'kestrelmoor_params'", 1, true));
    ASSERT_TRUE(call_script_quietly(state, 2, 0));
    wrapper = std::make_unique<OldSchoolSynthWrapper>(&rig.engine, state, "Kestrelmoor");
  }
  void TearDown() override { wrapper.reset(); }

  // RMS of the note's tail, 200 to 300 ms after its release.
  double releaseTail() {
    const int off = kRate * 3 / 10;
    const PlayedTracks played =
        play_engine(*wrapper, {note_on(0, 60, 100), note_off(off, 60)}, off + kRate / 2);
    EXPECT_TRUE(all_finite(played.left));
    return rms(played.left, off + kRate / 5, off + kRate * 3 / 10);
  }

  ScriptSynthRig rig{1};
  std::unique_ptr<OldSchoolSynthWrapper> wrapper;
};

TEST_F(ScriptEngine, TheReleaseParameterIsHeardInTheTail) {
  EXPECT_EQ(6u, wrapper->getParameterCount());
  EXPECT_EQ(5u, wrapper->getExportedParameterCount());
  wrapper->setParameter(kRelease, 0.05f);
  EXPECT_NEAR(0.05f, wrapper->getParameter(kRelease), 1.0f / 127);
  const double shortTail = releaseTail();
  wrapper->setParameter(kRelease, 0.3f);
  EXPECT_NEAR(0.3f, wrapper->getParameter(kRelease), 1.0f / 127);
  const double longTail = releaseTail();
  EXPECT_GT(longTail, 100 * shortTail);
  EXPECT_GT(longTail, 1e-4);
}

TEST_F(ScriptEngine, OldSchoolSynthSavesAndRestoresTheGraph) {
  ASSERT_EQ(0,
            wrapper->specialRequest(special_request::kRegisterScriptLibrary, rig.state, nullptr));
  wrapper->setParameter(kRelease, 0.3f);
  ASSERT_TRUE(rig.run("savedPreset = oldSchoolSynth.savePreset()"));
  EXPECT_NE(std::string::npos, rig.global("savedPreset").find("env"));
  ASSERT_TRUE(rig.run("oldSchoolSynth.softReset()"));
  const double before = releaseTail();
  wrapper->setParameter(kRelease, 0.05f);
  ASSERT_TRUE(rig.run("oldSchoolSynth.loadPreset(savedPreset)"));
  EXPECT_NEAR(0.3f, wrapper->getParameter(kRelease), 1.0f / 127);
  EXPECT_TRUE(rig.run("assert(oldSchoolSynth.savePreset() == savedPreset)"));
  // The mallet's noise differs from note to note: the tails agree only within a few percent.
  EXPECT_NEAR(before, releaseTail(), before * 0.05);
}

TEST_F(ScriptEngine, AccessTableOnTheRealGraph) {
  ASSERT_TRUE(rig.run(R"(
    multiParameterConverter.initOldSchoolParametersForObject = function(_, access)
      found = access
    end)"));
  wrapper->prepare(48000.0f);
  struct Case {
    const char* chunk;
    const char* answer;
  };
  const Case cases[] = {
      {"return tostring(found.getModuleIdFromName('env') ~= nil)", "true"},
      {"return tostring((found.getModuleIdFromName('nothing')))", "nil"},
      {"return tostring(found.getParameterIdFromName(found.getModuleIdFromName('env'), 'x'))", "0"},
      {"return tostring(found.getParameterIdFromName(9999, 'x'))", "0"},
      {"return tostring(found.getParameter(9999, 1))", "0"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(rig.run(std::string("answer = (function() ") + c.chunk + " end)()")) << c.chunk;
    EXPECT_EQ(c.answer, rig.global("answer")) << c.chunk;
  }
}

}  // namespace
