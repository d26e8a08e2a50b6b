// The old-school wrapper over a small engine: indexed parameters through the fixture converter,
// the access table's answers, state floats from the block's reports, neutral answers without a
// converter, the stack left as found, the rate rules of prepare and reset, and oldSchoolSynth.
#include "script/synth/old_school_synth_wrapper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "modular/midi_events.h"
#include "tests/script/synth/converter_state.h"
#include "tests/script/synth/fake_engine.h"
#include "tests/support/script_capability_walk.h"

namespace {

// Cutoff drives the filter on the MIDI scale; Level drives two gains as physical values; Spare
// is hidden and drives nothing.
const char kDescription[] = R"(return {
  parameters = {
    { name = 'Cutoff', targets = { { module = 'filter', parameter = 'cutoff', scale = 127 } } },
    { name = 'Level', targets = { { module = 'vca', parameter = 'gain', direct = true },
                                  { module = 602, parameter = 1, scale = 2, direct = true } } },
    { name = 'Spare', default = 0.25, hidden = true },
  },
  stateFloats = {
    { 'vca', 'level', 0.5 },
    { 602, 1, 2 },
    { 'nowhere', 'level', 9 },
    { 'vca', 'missing', 1 },
    'not a table',
    { nil, 3, 4 },
  },
})";

// Fixture in which each test builds its own wrapper through make(), after SetUp has bound the
// converter, so a test can first replace converter functions or change the fake engine's answers.
// The wrapper holds pointers to the engine and the Lua state; being declared last, it is destroyed
// first, while both still exist.
class Wrapper : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(script.bindConverter(&engine, kDescription)) << script.lastError;
  }
  OldSchoolSynthWrapper& make() {
    wrapper = std::make_unique<OldSchoolSynthWrapper>(&engine, script.state(), "Kestrelmoor");
    return *wrapper;
  }
  // Runs one block of 64 frames without events, which is how reports set in the fake engine reach
  // the wrapper. make() must have run before.
  void block() {
    MidiEventBuffer events;
    std::vector<float> left(64), right(64);
    float* outputs[] = {left.data(), right.data()};
    wrapper->process(&events, nullptr, nullptr, outputs, 64, 0, 2, nullptr);
  }

  FakeEngine engine;
  ConverterState script;
  std::unique_ptr<OldSchoolSynthWrapper> wrapper;
};

TEST_F(Wrapper, IndexedParametersReachTheirModulesThroughTheConverter) {
  OldSchoolSynthWrapper& w = make();
  // Construction alone prepares the engine, once, at 44100 Hz. The rate tests below start from
  // that.
  EXPECT_EQ(std::vector<float>{44100.0f}, engine.prepares);
  EXPECT_EQ(3u, w.getParameterCount());
  // Spare is hidden, so it counts among the three parameters but not among the exported ones.
  EXPECT_EQ(2u, w.getExportedParameterCount());

  // Drops whatever was sent during construction, so that the comparison sees the two calls below
  // alone.
  engine.sets.clear();
  w.setParameter(0, 0.5f);
  w.setParameter(1, 0.25f);
  // Cutoff: 0.5 * 127 = 63.5, sent as a MIDI float. Level is direct, so both its targets get
  // physical messages: 0.25 unscaled for the vca (601) and 0.25 * 2 = 0.5 for module 602.
  const std::vector<FakeEngine::Set> expected = {
      {kMessageMidiFloat, 600, 1, 63.5f}, {kMessagePhysical, 601, 1, 0.25f},
      {kMessagePhysical, 602, 1, 0.5f}};
  EXPECT_EQ(expected, engine.sets);
  // Index 0 natively is parameter 1 of the script, read back from its module.
  EXPECT_FLOAT_EQ(0.5f, w.getParameter(0));
  EXPECT_FLOAT_EQ(0.25f, w.getParameter(1));
  // Spare has no target to read back from and answers its default. Index 3 is past the end and
  // answers 0.
  EXPECT_FLOAT_EQ(0.25f, w.getParameter(2));
  EXPECT_FLOAT_EQ(0.0f, w.getParameter(3));
  // An index out of range sends nothing: the count stays at the three messages from above.
  w.setParameter(7, 1.0f);
  EXPECT_EQ(3u, engine.sets.size());
}

TEST_F(Wrapper, StateFloatsTakeTheLastReportOfTheirModuleParameter) {
  OldSchoolSynthWrapper& w = make();
  // Malformed entries count too, so the indices of the list stay those of the script's table.
  ASSERT_EQ(6u, w.getStateFloatCount());
  // An entry starts at its third value once its module is found, even when its parameter is not,
  // hence 1 for vca's 'missing'. The 9 of 'nowhere' and the 4 behind the nil module are dropped
  // for 0.
  const std::vector<float> initial = {0.5f, 2.0f, 0.0f, 1.0f, 0.0f, 0.0f};
  for (uint64_t i = 0; i < initial.size(); ++i) EXPECT_EQ(initial[i], w.getStateFloat(i)) << i;
  EXPECT_EQ(0.0f, w.getStateFloat(6));

  // vca's missing parameter resolves to id 0 (request 6 answers 0); the unresolved entries keep
  // module 0 and parameter 0 and so take a report of (0, 0).
  engine.reports = {{601, 3, 0.7f}, {602, 1, 1.0f}, {602, 1, 2.5f}, {601, 0, 8.0f},
                    {0, 0, 3.0f}, {600, 1, 9.0f}};
  block();
  // Of the two reports for (602, 1) the later one, 2.5, stays. The (0, 0) report lands at index 2
  // alone, although 4 and 5 are unresolved as well, and (600, 1) matches no entry.
  const std::vector<float> reported = {0.7f, 2.5f, 3.0f, 8.0f, 0.0f, 0.0f};
  for (uint64_t i = 0; i < reported.size(); ++i) EXPECT_EQ(reported[i], w.getStateFloat(i)) << i;
  engine.reports.clear();
  // A block without reports keeps the earlier values rather than returning to the initial ones.
  block();
  EXPECT_EQ(0.7f, w.getStateFloat(0));
}

TEST_F(Wrapper, AccessTableAnswersAsTheRequestsDo) {
  // The replacement must be in place before make(), because construction calls this function and
  // hands it the access table. It keeps the table in a global for the chunks below and still calls
  // the original.
  ASSERT_TRUE(script.run(R"(
    local plain = multiParameterConverter.initOldSchoolParametersForObject
    multiParameterConverter.initOldSchoolParametersForObject = function(engine, access)
      capturedAccess = access
      return plain(engine, access)
    end)"));
  make();
  engine.values[{600, 2}] = 12.5f;
  struct Case {
    const char* chunk;
    double answer;
  };
  // Each chunk must return a number, so nil and pcall results are turned into 1 or 0. Negative ids
  // and unknown modules answer 0, whereas an unknown module name answers nil; select('#') shows
  // that setParameter returns no value at all.
  const Case cases[] = {
      {"return capturedAccess.getParameter(600, 2)", 12.5},
      {"return capturedAccess.getDirectParameter(600, 2)", 12.5},
      {"return capturedAccess.getParameter(-1, 2)", 0},
      {"return capturedAccess.getDirectParameter(600, -2)", 0},
      {"return capturedAccess.getParameter(999, 1)", 0},
      {"return capturedAccess.getModuleIdFromName('vca')", 601},
      {"return capturedAccess.getModuleIdFromName('nowhere') == nil and 1 or 0", 1},
      {"return capturedAccess.getParameterIdFromName(601, 'level')", 3},
      {"return capturedAccess.getParameterIdFromName(601, 'missing')", 0},
      {"return capturedAccess.getParameterIdFromName(999, 'level')", 0},
      {"return select('#', capturedAccess.setParameter(600, 2, 1))", 0},
      {"return pcall(capturedAccess.getParameter, 'x', 1) and 1 or 0", 0},
      {"return pcall(capturedAccess.setDirectParameter, 600, 1) and 1 or 0", 0},
      // A number without an integer (NaN, beyond the interpreter's integers) is refused.
      {"return pcall(capturedAccess.getParameter, 0/0, 1) and 1 or 0", 0},
      {"return pcall(capturedAccess.setParameter, 600, 1e19, 1) and 1 or 0", 0},
      {"return pcall(capturedAccess.getParameterIdFromName, -1e19, 'level') and 1 or 0", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.answer, script.number(c.chunk)) << c.chunk;
  engine.sets.clear();
  // The set with module -1 is dropped, so only the direct one arrives, as a physical message.
  ASSERT_TRUE(script.run("capturedAccess.setParameter(-1, 2, 5) "
                         "capturedAccess.setDirectParameter(600, 2, 3)"));
  const std::vector<FakeEngine::Set> expected = {{kMessagePhysical, 600, 2, 3.0f}};
  EXPECT_EQ(expected, engine.sets);
}

TEST_F(Wrapper, RateRulesOfPrepareResetAndRelease) {
  // Counts how often the wrapper has the converter initialise its parameters, starting with the
  // call made during construction.
  ASSERT_TRUE(script.run(R"(
    local plain = multiParameterConverter.initOldSchoolParametersForObject
    initCalls = 0
    multiParameterConverter.initOldSchoolParametersForObject = function(...)
      initCalls = initCalls + 1
      return plain(...)
    end)"));
  OldSchoolSynthWrapper& w = make();
  // The rate is the one construction used, so the engine is not prepared again and the converter
  // is not called.
  EXPECT_TRUE(w.prepare(44100.0f));
  EXPECT_EQ(1u, engine.prepares.size());
  EXPECT_EQ(1, script.number("return initCalls"));

  // At the rate in use a reset becomes a soft reset request. Only a new rate reaches the engine's
  // own reset, after which that rate is the one in use, so the second call with 48000 is soft
  // again.
  w.reset(44100.0f);
  EXPECT_EQ(special_request::kSoftReset, engine.requests.back());
  EXPECT_TRUE(engine.resets.empty());
  w.reset(48000.0f);
  EXPECT_EQ(std::vector<float>{48000.0f}, engine.resets);
  w.reset(48000.0f);
  EXPECT_EQ(1u, engine.resets.size());
  EXPECT_EQ(special_request::kSoftReset, engine.requests.back());
  EXPECT_EQ(1, script.number("return initCalls"));

  // Unlike a reset, a prepare at a new rate also initialises the converter's parameters again.
  EXPECT_TRUE(w.prepare(96000.0f));
  EXPECT_EQ((std::vector<float>{44100.0f, 96000.0f}), engine.prepares);
  EXPECT_EQ(2, script.number("return initCalls"));

  // Only the first release reaches the engine. It also ends the validity of the rate: 96000 is
  // prepared anew although it was the last rate used.
  w.release();
  w.release();
  EXPECT_EQ(1, engine.releases);
  EXPECT_TRUE(w.prepare(96000.0f));
  EXPECT_EQ(3u, engine.prepares.size());
  // Destroying the wrapper releases the engine once more, since it was prepared after the last
  // release.
  wrapper.reset();
  EXPECT_EQ(2, engine.releases);
}

// The plug-in must learn of an engine whose graph did not build, also at the rate in use.
TEST_F(Wrapper, PrepareAnswersWhatTheInnerEngineLastAnswered) {
  // Set before make(), so that the prepare made during construction is the one that fails.
  engine.prepareAnswer = false;
  OldSchoolSynthWrapper& w = make();
  // Opening at the same rate does not ask the engine again; the false comes from the answer kept
  // since construction.
  EXPECT_FALSE(w.open(44100.0f));
  EXPECT_EQ(1u, engine.prepares.size());
  engine.prepareAnswer = true;
  EXPECT_TRUE(w.prepare(48000.0f));
  EXPECT_TRUE(w.prepare(48000.0f));
  engine.prepareAnswer = false;
  // 44100 is no longer the rate in use, so the engine is asked again and its new answer replaces
  // the kept true.
  EXPECT_FALSE(w.prepare(44100.0f));
}

// Each converter that cannot answer: none at all, a table without the functions, functions that
// raise, and a global table whose lookups raise (strict globals).
TEST_F(Wrapper, NeutralAnswersWhenTheConverterCannotAnswerAndTheStackIsKept) {
  const char* converters[] = {
      "multiParameterConverter = nil",
      "multiParameterConverter = 'not a table'",
      "multiParameterConverter = {}",
      R"(multiParameterConverter = setmetatable({}, { __index = function(_, name)
           return function() error('no ' .. name) end end }))",
      R"(multiParameterConverter = nil
         setmetatable(_G, { __index = function(_, name) error('undeclared ' .. name) end }))",
  };
  for (const char* converter : converters) {
    // A fresh state for each case, as a replaced converter or a metatable on _G would carry over
    // into the next one. It is declared before the wrapper and so outlives it.
    ConverterState fresh;
    ASSERT_TRUE(fresh.run(converter)) << fresh.lastError;
    lua_State* state = fresh.state();
    lua_pushinteger(state, 17);  // something the caller left on the stack
    OldSchoolSynthWrapper w(&engine, state, "LuaSynthModule");
    engine.sets.clear();
    EXPECT_EQ(0u, w.getParameterCount()) << converter;
    EXPECT_EQ(0u, w.getExportedParameterCount()) << converter;
    EXPECT_EQ(0.0f, w.getParameter(0)) << converter;
    w.setParameter(0, 1.0f);
    EXPECT_TRUE(engine.sets.empty()) << converter;
    EXPECT_EQ(0u, w.getStateFloatCount()) << converter;
    // A new rate, so that the path which initialises the converter runs against the broken one
    // too.
    w.prepare(48000.0f);
    EXPECT_EQ(1, lua_gettop(state)) << converter;
    EXPECT_EQ(17, lua_tointeger(state, 1)) << converter;
  }
}

TEST_F(Wrapper, ConverterCallsLeaveTheStackAtItsHeight) {
  OldSchoolSynthWrapper& w = make();
  lua_State* state = script.state();
  lua_pushstring(state, "caller's");
  // Taken after make(), so it covers the calls below and not construction. They include an index
  // out of range and a prepare at a new rate, which calls the converter again.
  const int height = lua_gettop(state);
  w.getParameterCount();
  w.getExportedParameterCount();
  w.getParameter(0);
  w.getParameter(99);
  w.setParameter(1, 0.5f);
  w.prepare(22050.0f);
  block();
  EXPECT_EQ(height, lua_gettop(state));
}

TEST_F(Wrapper, OldSchoolSynthLibraryWorksOnTheInnerEngine) {
  OldSchoolSynthWrapper& w = make();
  // The library goes into a state other than the one the wrapper was built on, yet its functions
  // act on the wrapper's inner engine.
  ConverterState controller;
  EXPECT_EQ(0, w.specialRequest(special_request::kRegisterScriptLibrary, controller.state(),
                                nullptr));
  EXPECT_EQ(engine.requests.end(), std::find(engine.requests.begin(), engine.requests.end(),
                                             special_request::kRegisterScriptLibrary));

  // The doubled backslashes leave \n for Lua to interpret, so the engine receives real line
  // breaks.
  ASSERT_TRUE(controller.run("oldSchoolSynth.loadPreset('main_synth ls\\n{\\n}\\n')"));
  EXPECT_EQ("main_synth ls\n{\n}\n", engine.loadedText);
  engine.stateText = "saved text";
  EXPECT_EQ("saved text", controller.text("return oldSchoolSynth.savePreset()"));
  // At 4194304 characters (4 * 1024 * 1024) savePreset returns no value at all, not a cut text or
  // nil.
  engine.stateText.assign(4194304, 'x');
  EXPECT_EQ(0, controller.number("return select('#', oldSchoolSynth.savePreset())"));
  engine.requests.clear();
  ASSERT_TRUE(controller.run("oldSchoolSynth.softReset()"));
  EXPECT_EQ(std::vector<int>{special_request::kSoftReset}, engine.requests);

  // Every other request, and request 10 without a state, goes to the inner engine.
  engine.requests.clear();
  EXPECT_EQ(601, w.specialRequest(special_request::kFindModule, const_cast<char*>("vca"), nullptr));
  EXPECT_EQ(0, w.specialRequest(special_request::kRegisterScriptLibrary, nullptr, nullptr));
  EXPECT_EQ((std::vector<int>{special_request::kFindModule,
                              special_request::kRegisterScriptLibrary}),
            engine.requests);
}

// The engine's converter state, with the access table its converter keeps, and a controller state
// with oldSchoolSynth: no script reaches a C function outside the capability table.
TEST_F(Wrapper, NoScriptReachesAFunctionOutsideTheTable) {
  OldSchoolSynthWrapper& w = make();
  // The table is walked after a block has played, so functions that become reachable while playing
  // are included.
  block();
  ConverterState controller;
  ASSERT_EQ(0, w.specialRequest(special_request::kRegisterScriptLibrary, controller.state(),
                                nullptr));
  for (lua_State* state : {script.state(), controller.state()}) {
    // Collected into one string so that a failure lists every offending path at once.
    std::string unadmitted;
    for (const std::string& path : ScriptCapabilityWalk(state).unadmitted())
      unadmitted += "\n  " + path;
    EXPECT_EQ(unadmitted, "");
  }
}

}  // namespace
