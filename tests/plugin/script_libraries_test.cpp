// The synth and host libraries as the controller script sees them: parameter indices, slots,
// injected-MIDI argument groups, state floats, special requests and the display refresh.
#include "plugin/script_libraries.h"

#include <gtest/gtest.h>

#include "platform/debug_sink.h"
#include "tests/plugin/plugin_rig.h"

namespace {

using SynthLibrary = HostRig;

TEST_F(SynthLibrary, ParameterIndicesCountFromOneWithZeroAsOne) {
  attach();
  EXPECT_EQ(number("return synth.getParameter(0)"), 0.5);
  EXPECT_EQ(number("return synth.getParameter(1)"), 0.5);
  EXPECT_EQ(number("return synth.getParameter(4)"), 7.0);
  EXPECT_TRUE(truth("return synth.getParameter(5) == nil"));
  EXPECT_TRUE(truth("return synth.getParameter(-2) == nil"));
  EXPECT_EQ(number("return synth.parameterCount"), 4);
  EXPECT_TRUE(truth("return not pcall(synth.getParameter, 'x')"));
  EXPECT_TRUE(truth("return not pcall(synth.setParameter, 1, {})"));
}

TEST_F(SynthLibrary, SlotsAnswerZeroOutsideTheTable) {
  attach();
  const struct {
    const char* chunk;
    double value;
  } cases[] = {
      {"return synth.getDSPAtomicSlot(150)", 0},   {"return synth.getDSPAtomicSlot(-1)", 0},
      {"return synth.getDSPAtomicSlot(5, 6)", 0},  {"return synth.getDSPAtomicSlot(5)", -1},
      {"return synth.getDSPAtomicSlot(137)", 120},
      {"synth.setDSPAtomicSlot(135) return synth.getDSPAtomicSlot(135)", 0},
      {"synth.setDSPAtomicSlot(135, 2.5) return synth.getDSPAtomicSlot(135)", 2.5},
      {"synth.setDSPAtomicSlot(150, 2.5) return synth.getDSPAtomicSlot(150)", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(number(c.chunk), c.value) << c.chunk;
}

TEST_F(SynthLibrary, InjectionTakesFullGroupsOfFourAndChecksEachArgument) {
  attach();
  activate();
  run("synth.injectMIDI(0x90, 61, 1, 0, 0x90, 62, 1)");
  run("synth.injectMIDI(0x90, 63, 1)");
  EXPECT_TRUE(truth("return not pcall(synth.injectMIDI, 0x90, 64, 'x', 0)"));
  block(32);
  const auto received = engine.received();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].event.data1, 61);
}

TEST_F(SynthLibrary, StateFloatsAreReadAfterBlocksAndBoundedByTheirCount) {
  attach();
  activate();
  block(16);
  EXPECT_EQ(number("return synth.getSynthStateFloat(2)"), 11.0);
  const LuaValueList results = run("return pcall(synth.getSynthStateFloat, 0)");
  ASSERT_EQ(results.values.size(), 2u);
  EXPECT_NE(results.values[1].text.find("Bad synth state index: 0, should be between 1 and 2"),
            std::string::npos);
}

TEST_F(SynthLibrary, SpecialRequestsPassTextAndValueOnlyWhenGiven) {
  attach();
  const struct {
    const char* chunk;
    double answer;
    const char* text;
    bool sized;
    uint64_t size;
  } cases[] = {
      {"return synth.specialRequest(4)", 5, "(none)", false, 0},
      {"return engineRequest(5, 'by the script')", 6, "by the script", false, 0},
      {"return synth.specialRequest(5, 'voice/osc')", 6, "voice/osc", false, 0},
      {"return synth.specialRequest(5, nil, 'seven')", 6, "(none)", false, 0},
      {"return synth.specialRequest(1002, 'path\\nxy', 7)", 1003, "path\nxy", true, 7},
      {"return synth.specialRequest(0, 'state', '12')", 1, "state", true, 12},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(number(c.chunk), c.answer) << c.chunk;
    EXPECT_EQ(engine.lastText, c.text) << c.chunk;
    EXPECT_EQ(engine.lastHadSize, c.sized) << c.chunk;
    EXPECT_EQ(engine.lastSize, c.size) << c.chunk;
  }
  EXPECT_TRUE(truth("return not pcall(synth.specialRequest, 5, {})"));
}

// Their data is a native record or pointer: a script's bytes (here as long as a record of a
// module id and an address) never reach the engine.
TEST_F(SynthLibrary, SpecialRequestsTakingNativeDataRaiseAndNeverReachTheEngine) {
  attach();
  for (const int code : {2, 3, 6, 9, 10, 1000, 1001}) {
    engine.lastCode = -1;
    const std::string chunk = "return pcall(synth.specialRequest, " + std::to_string(code) +
                              ", 'sixteen bytes of')";
    const LuaValueList results = run(chunk);
    ASSERT_EQ(results.values.size(), 2u) << code;
    EXPECT_FALSE(results.values[0].flag) << code;
    EXPECT_NE(results.values[1].text.find("request " + std::to_string(code) +
                                          " takes native data"),
              std::string::npos)
        << code << ": " << results.values[1].text;
    EXPECT_EQ(engine.lastCode, -1) << code;
  }
}

TEST_F(SynthLibrary, SuppressedSetsStoreWithoutAutomationAndDebugPrintWrites) {
  attach();
  std::string printed;
  set_debug_sink([](const char* text, void* sink) { *static_cast<std::string*>(sink) += text; },
                 &printed);
  run("synth.setParameterWithoutAutomation(2, 0.125) synth.debugPrint('a', 1, nil)");
  set_debug_sink(nullptr, nullptr);
  EXPECT_EQ(storage.value(1), 0.125f);
  EXPECT_EQ(printed, "a1nil\n");
  EXPECT_EQ(controller->suppression.load(), 0);
}

TEST_F(SynthLibrary, TheHostLibraryAsksForADisplayRefresh) {
  attach();
  register_host_library(host->luaState(), &reports);
  run("host.updateProgramName() host.updateParameters()");
  EXPECT_EQ(reports.log, (std::vector<std::string>{"update display", "update display"}));
}

}  // namespace
