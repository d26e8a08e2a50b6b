// The synth and host libraries as the controller script sees them: parameter indices, slots,
// injected-MIDI argument groups, state floats, special requests and the display refresh.
#include "plugin/script_libraries.h"

#include <gtest/gtest.h>

#include "platform/debug_sink.h"
#include "tests/plugin/plugin_rig.h"

namespace {

class SynthLibrary : public HostRig {
protected:
  // The error text of a call in the controller script, or "no error".
  std::string errorOf(const std::string& call) {
    const LuaValueList results = run("return pcall(function() " + call + " end)");
    if (results.values.size() < 2 || results.values[0].flag) return "no error";
    return results.values[1].text;
  }
};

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
// module id and an address) never reach the engine, and the script gets the engine's -1 for a
// request it cannot serve.
TEST_F(SynthLibrary, SpecialRequestsTakingNativeDataAnswerMinusOneAndNeverReachTheEngine) {
  attach();
  std::string printed;
  set_debug_sink([](const char* text, void* sink) { *static_cast<std::string*>(sink) += text; },
                 &printed);
  for (const int code : {2, 3, 6, 9, 10, 1000, 1001}) {
    engine.lastCode = -1;
    printed.clear();
    const std::string chunk = "return engineRequest(" + std::to_string(code) +
                              ", 'sixteen bytes of', 16)";
    EXPECT_EQ(number(chunk), -1) << code;
    EXPECT_NE(printed.find("request " + std::to_string(code) + " takes native data"),
              std::string::npos)
        << code << ": " << printed;
    EXPECT_EQ(engine.lastCode, -1) << code;
  }
  set_debug_sink(nullptr, nullptr);
}

// The engine may write up to the size into the script's copy of the text: a size below 0, NaN
// or past the bound would make a copy smaller than the engine may write, or too large to make.
TEST_F(SynthLibrary, SpecialRequestSizesOutsideTheirBoundRaise) {
  attach();
  const struct {
    const char* chunk;
    const char* error;
  } cases[] = {
      {"synth.specialRequest(5, string.rep('y', 200000), -1)", "size must be 0 to 67108864"},
      {"synth.specialRequest(1, 'x', '-2')", "size must be 0 to 67108864"},
      {"synth.specialRequest(1, 'x', 67108865)", "size must be 0 to 67108864"},
      {"synth.specialRequest(1, 'x', 1e19)", "number has no integer representation"},
      {"synth.specialRequest(1, 'x', 0/0)", "number has no integer representation"},
      {"synth.specialRequest(0/0, 'x')", "number has no integer representation"},
  };
  for (const auto& c : cases) {
    engine.lastCode = -1;
    const std::string error = errorOf(c.chunk);
    EXPECT_NE(error.find(c.error), std::string::npos) << c.chunk << ": " << error;
    EXPECT_EQ(engine.lastCode, -1) << c.chunk;
  }
  EXPECT_EQ(number("return synth.specialRequest(1002, 'x', 100000.5)"), 1003);
  EXPECT_EQ(engine.lastText, "x");
  EXPECT_EQ(engine.lastSize, 100000u);
}

// NaN and numbers beyond the interpreter's integers have no integer: converting them is
// undefined, so every integer argument refuses them.
TEST_F(SynthLibrary, NumbersWithoutAnIntegerRaiseWhereAnIntegerIsWanted) {
  attach();
  run("synth.enableMIDILinks()");
  for (const char* call :
       {"synth.getParameter(0/0)", "synth.setParameter(1e19, 1)",
        "synth.setParameterWithoutAutomation(-1e19, 1)", "synth.beginParameterChange(0/0)",
        "synth.endParameterChange(1e300)", "synth.getDSPAtomicSlot(0/0)",
        "synth.setDSPAtomicSlot(-1e300, 1)", "synth.injectMIDI(0x90, 0/0, 1, 0)",
        "synth.injectMIDISpecial(1e19, 1, 1, 0)", "synth.refreshParameters(1, 0/0)",
        "synth.getSynthStateFloat(1e19)", "synth.midiMapController:Add(1, nil, 1e19, {0, 1})",
        "synth.midiMapController:RemoveByParameter(0/0)"}) {
    const std::string error = errorOf(call);
    EXPECT_NE(error.find("number has no integer representation"), std::string::npos)
        << call << ": " << error;
  }
  // Numbers in range keep their meaning: a slot index past the table answers 0. (The 32-bit
  // build's script integers end at 2^31.)
  EXPECT_EQ(number("return synth.getDSPAtomicSlot(2^30)"), 0);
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
