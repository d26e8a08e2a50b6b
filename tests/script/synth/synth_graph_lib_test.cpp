// synthGraphLib as a graph script sees it: every error text, module ids and voice-copy names,
// the forms of connect and the poly/mono connections, time-saver settings, capabilities,
// module presets, the catalogue listing, the sub-synth hook, and functions without a synth.
#include "script/synth/synth_graph_lib.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdarg>
#include <memory>
#include <string>
#include <vector>

#include "modular/module_factory.h"
#include "modular/module_tree.h"
#include "modular/parameter.h"
#include "modular/wires.h"
#include "script/runtime/script_state.h"
#include "script/synth/lua_synth.h"
#include "tests/script/synth/rig/script_synth_rig.h"
#include "tests/support/allocation_counter.h"

namespace synth_graph_lib_test {
namespace {

constexpr int kRate = ScriptSynthRig::kRate;

// A graph script: `body` runs with g as the library; a vca keeps the graph from being empty.
std::string graph_of(const std::string& body) {
  return "return function(g) " + body + "\n g.add('keep', 'vca') end";
}

// A script error's text without the position of the script line that raised it.
std::string without_position(const std::string& message) {
  const size_t line = message.find("]:");
  if (message.rfind("[string", 0) != 0 || line == std::string::npos) return message;
  return message.substr(message.find(": ", line) + 2);
}

class GraphLib : public ::testing::Test {
protected:
  // Builds the graph; false when prepare failed.
  bool build(const std::string& body) { return buildScript(graph_of(body)); }
  bool buildScript(const std::string& chunk) {
    EXPECT_TRUE(rig().bind(chunk));
    return rig().engine.prepare(kRate);
  }
  // The error text (or "no error") of `call` after `setup`, both inside the graph script.
  std::string errorOf(const std::string& setup, const std::string& call) {
    build(setup + "\n local ok, m = pcall(function() " + call +
          " end) RESULT = ok and 'no error' or m");
    return rig().global("RESULT");
  }
  ModuleRecord* named(const char* name) { return rig().engine.synth()->findByName(name); }
  ScriptSynthRig& rig() { return *rig_; }
  // A new engine and script state for the next case.
  void renew() { rig_ = std::make_unique<ScriptSynthRig>(); }

private:
  std::unique_ptr<ScriptSynthRig> rig_ = std::make_unique<ScriptSynthRig>();
};

// Types a default text cannot make: counts the catalogue declares no constant for come in the
// script's init text, and the inner modes come from their geometry types.
bool made_only_with_init_text(const std::string& key) {
  for (const char* counted : {"passthrough", "honest_polyvkey", "test_mix", "level_rms",
                              "DirectModulationMatrixModule", "multi_mode", "bowed_multi_mode"})
    if (key == counted) return true;
  return false;
}

// Each type's creation text opens as its creator reads it (a sample-and-hold reads no rate, so a
// text laid out for a rate would give it the block size for a name): every record made by key
// carries the name it was given.
TEST_F(GraphLib, EveryTypeAddedByKeyCarriesItsName) {
  const CTypeRepository& repository = rig().repository;
  std::string body;
  for (uint32_t i = 0; i < repository.moduleTypeCount(); ++i) {
    const ZUBModuleTypeUse* type = repository.moduleTypeAt(i);
    if (type->creator() && !made_only_with_init_text(type->key()))
      body += "g.add('m" + std::to_string(i) + "', '" + type->key() + "')\n";
  }
  ASSERT_TRUE(build(body));
  int made = 0;
  for (uint32_t i = 0; i < repository.moduleTypeCount(); ++i) {
    const ZUBModuleTypeUse* type = repository.moduleTypeAt(i);
    if (!type->creator() || made_only_with_init_text(type->key())) continue;
    const std::string name = "m" + std::to_string(i);
    const ModuleRecord* record = named(name.c_str());
    ASSERT_NE(record, nullptr) << type->key();
    EXPECT_STREQ(record->name, name.c_str()) << type->key();
    ++made;
  }
  EXPECT_GT(made, 200);
}

// What the builder handed one type's creator, in call order.
std::vector<std::string> creationTexts;
ModuleCreator recordedCreator = nullptr;

ModuleRecord* record_creation_text(const char* text) {
  creationTexts.emplace_back(text);
  return recordedCreator(text);
}

// The rate, " 1024 ", the init text (the type's defaults when the script gives none) and a
// blank, then the name: a default text ends with a blank, so two stand before the name.
TEST_F(GraphLib, CreatorsGetTheTextsTheBuilderWrites) {
  const struct {
    const char* key;
    const char* call;
    std::vector<std::string> texts;
  } rows[] = {
      {"zub_mallet", "g.add('m1', 'zub_mallet')", {"44100 1024  m1"}},
      {"plectre", "g.add('pluck', 'plectre')", {"44100 1024 500 1  pluck"}},
      {"plectre", "g.add('pluck', 'plectre', '300 0.5')", {"44100 1024 300 0.5 pluck"}},
      {"adsr", "g.add('env1', 'adsr')", {"44100 1024 0.1 0.1 1 0.1  env1"}},
      {"lowpass2", "g.add('f', 'lowpass2')", {"44100 1024 500 1  f"}},
      {"hold", "g.add('h', 'hold')", {"1024  h"}},
      {"zub_mallet", "g.setPolyphony(2) g.addPoly('m', 'zub_mallet')",
       {"44100 1024  m", "44100 1024  m_2"}},
  };
  for (const auto& row : rows) {
    renew();
    ZUBModuleTypeUse* type = rig().repository.findModuleType(row.key);
    ASSERT_NE(type, nullptr) << row.key;
    recordedCreator = type->creator();
    type->setCreator(record_creation_text);
    creationTexts.clear();
    EXPECT_TRUE(build(row.call)) << row.call;
    EXPECT_EQ(creationTexts, row.texts) << row.call;
  }
}

TEST_F(GraphLib, ErrorsCarryTheirExactTexts) {
  const std::string keys = "g.add('keys', 'polyvkey', '2 0 4')";
  struct Row {
    std::string setup, call, message;
  };
  const Row rows[] = {
      {"", "g.add('x', 'no_such_type')", "Unknown module type: no_such_type"},
      {"", "g.addPoly('x', 'no_such_type')", "Unknown module type: no_such_type"},
      {"", "g.addSubSynth('s', 'NoSuchSynth', '')", "Unknown sub-synth type: NoSuchSynth"},
      {keys, "g.setOldSchoolValue('ghost', 'stretch', 1)",
       "No module on which to set a parameter value."},
      {"", "g.setInternalValue('stretch', 1)", "No module on which to set a parameter value."},
      {keys, "g.setOldSchoolValue('keys', 'no_knob', 1)",
       "Could not find parameter no_knob in module keys."},
      {keys, "g.setInternalValue('no_knob', 1)",
       "Could not find parameter no_knob in module keys."},
      {keys, "g.setCapability('ghost', 'pointer', 'keys')", "Module ghost does not exist."},
      {keys, "g.setCapability('keys', 'wake_up')", "Unknown capability: wake_up"},
      {keys, "g.setCapability('keys', 'midi_in')", "Unknown capability: midi_in"},
      {keys, "g.setCapability('keys', 'flying')", "bad argument #2 to 'setCapability' (invalid option 'flying')"},
      {keys, "g.setCapability('keys', 'module_proxy_declaration', 'ghost', 1)",
       "Could not find module ghost"},
      {keys, "g.setCapability('keys', 'module_proxy_declaration', 'keys', 'no_knob')",
       "Could not find parameter no_knob in module keys."},
      {keys, "g.loadModulePreset('ghost', 'x')",
       "LuaSynth - LoadModulePreset: module ghost does not exist."},
      {keys, "g.loadModulePreset()",
       "Expected one or two arguments (preset or module name and preset). Got 0."},
      {keys, "g.loadModulePreset('a', 'b', 'c')",
       "Expected one or two arguments (preset or module name and preset). Got 3."},
      {"", "g.loadModulePreset('x')", "No module has been added to the graph yet."},
      {keys, "g.saveModulePreset('ghost')",
       "LuaSynth - SaveModulePreset: module ghost does not exist."},
      {keys, "g.getModuleType('ghost')", "Module ghost doesn't exist."},
      {"", "g.getModuleType(nil)", "No module has been added to the graph yet."},
      {keys, "g.getModuleType()", "bad argument #1 to 'getModuleType' (value expected)"},
      {"", "g.getLastModuleName()", "No module has been added to the graph yet."},
      {keys, "g.makePolyphonicModule({'keys'})", "Expected table with more than one array elements"},
      {keys, "g.makePolyphonicModule('keys')", "Expected table with more than one array elements"},
      {keys, "g.makePolyphonicModule({'keys', 3})", "Expected string at index 2"},
      {keys, "g.makePolyphonicModule({'keys', 'ghost'})", "Module ghost does not exist"},
      {"", "g.addLua('l', 1, 1, 5)", "Expected 'process', function for module l"},
      {"", "g.connectMonoToPoly('a', 1, 1, 1)", "No module has been added to the graph yet."},
      {"", "g.connectPolyToMono('a', 1)", "No module has been added to the graph yet."},
      {"", "g.add(1)", "bad argument #2 to 'add' (string expected, got no value)"},
      {"", "g.setPolyphony('many')", "bad argument #1 to 'setPolyphony' (number expected, got string)"},
      {"", "g.setPolyphony(2^31 - 1)", "setPolyphony: a graph has at most 256 voices, not 2147483647."},
      {keys, "g.setCapability('keys', 'data_buffer', string.rep('x', 2^20 + 1))",
       "setCapability: a data buffer holds at most 1048576 bytes, not 1048577."},
  };
  for (const Row& row : rows) {
    renew();
    EXPECT_EQ(without_position(errorOf(row.setup, row.call)), row.message) << row.call;
  }
}

// NaN and numbers beyond the interpreter's integers have no integer: converting them is
// undefined, so each integer argument refuses them.
TEST_F(GraphLib, NumbersWithoutAnIntegerRaiseWhereAnIntegerIsWanted) {
  const std::string keys = "g.add('keys', 'polyvkey', '2 0 4')";
  const struct {
    const char* call;
    const char* function;
    int argument;
  } rows[] = {
      {"g.connect('keys', 1e19, 1)", "connect", 2},
      {"g.connect('keys', 1, 'keep', 0/0)", "connect", 4},
      {"g.connectPolyToMono('keys', 1, 'keep', -1e300)", "connectPolyToMono", 4},
      {"g.connectMonoToPoly('keys', 1, 0/0, 1)", "connectMonoToPoly", 3},
      {"g.setOldSchoolValue('keys', 0/0, 1)", "setOldSchoolValue", 2},
      {"g.setCapability('keys', 'module_proxy_declaration', 'keys', 1e19)", "setCapability", 4},
      {"g.timeSaverCheck('keys', 2^63)", "timeSaverCheck", 2},
      {"g.saveModulePreset(0/0)", "saveModulePreset", 1},
      {"g.setPolyphony(1e19)", "setPolyphony", 1},
      {"g.addLua('l', 0/0, 1, function() end)", "addLua", 2},
  };
  for (const auto& row : rows) {
    renew();
    EXPECT_EQ(without_position(errorOf(keys, row.call)),
              "bad argument #" + std::to_string(row.argument) + " to '" + row.function +
                  "' (number has no integer representation)")
        << row.call;
  }
}

TEST_F(GraphLib, ModulesGetIdsFrom600AndVoiceCopiesTheirNames) {
  ASSERT_TRUE(build("g.setPolyphony(3) g.add('first', 'vca') g.addPoly('env', 'vca') "
                    "NAMES = g.getLastModuleName() .. ' ' .. g.getModuleType(nil) .. ' ' .. "
                    "g.getPolyphony() .. ' ' .. g.getSamplingRate()"));
  EXPECT_EQ(rig().global("NAMES"), "env vca 3 44100");
  const char* names[] = {"first", "env", "env_2", "env_3", "keep"};
  for (int i = 0; i < 5; ++i) {
    ModuleRecord* record = named(names[i]);
    ASSERT_NE(record, nullptr) << names[i];
    EXPECT_EQ(record->module_id, 600 + i) << names[i];
  }
  EXPECT_EQ(rig().engine.synth()->moduleAt(1)->type_key, std::string("main_synth"));
  EXPECT_EQ(module_voice_count(named("env")), 3);
  EXPECT_EQ(module_voice(named("env"), 2), named("env_3"));
  const std::string text = rig().engine.synth()->saveModulePreset(1);
  EXPECT_NE(text.find("vca env version"), std::string::npos);
  EXPECT_EQ(text.find("env_2"), std::string::npos);
}

TEST_F(GraphLib, APolyphonyBelowOneMakesOneVoice) {
  for (const char* setting : {"", "g.setPolyphony(0)", "g.setPolyphony(-3)"}) {
    renew();
    ASSERT_TRUE(build(std::string(setting) + " g.addPoly('env', 'vca') VOICES = g.getPolyphony()"));
    EXPECT_EQ(rig().global("VOICES"), "1") << setting;
    EXPECT_EQ(module_voice_count(named("env")), 1) << setting;
  }
}

int g_looks = 0;
void counting_look(lua_State*, lua_Debug*) { ++g_looks; }

// The most voices a graph takes are made, and each module a call makes counts as work for the
// time budget, so a loop of additions is stopped at the budget inside its call (a polyphony of
// 2^31 - 1 would make an addPoly that never returns).
TEST_F(GraphLib, EveryVoiceMadeCountsAgainstTheBudget) {
  g_looks = 0;
  lua_sethook(rig().state, counting_look, LUA_MASKCOUNT, 1000);
  ASSERT_TRUE(build("g.setPolyphony(256) g.addPoly('env', 'vca')"));
  lua_sethook(rig().state, nullptr, 0, 0);
  EXPECT_EQ(module_voice_count(named("env")), 256);
  // The build's own budget looks every 10 000 instructions, calling the hook it found: 256
  // creations of 1000 instructions are 25 looks (the call alone, one at most).
  EXPECT_GE(g_looks, 20);
}

// Which inputs of `record` are connected, as a string of 0 and 1 per input.
std::string connected_inputs(const ModuleRecord* record) {
  std::string marks;
  for (int input = 1; input <= record->input_count; ++input)
    marks += module_input_connected(record, input) ? '1' : '0';
  return marks;
}

TEST_F(GraphLib, ConnectTakesItsFormFromTheArgumentCount) {
  struct Row {
    std::string call, sourceOutputs, targetInputs;
  };
  const Row rows[] = {
      {"g.connect('a')", "1000", "1000"},
      {"g.connect('a', 'b')", "1000", "1000"},
      {"g.connect('a', 2, 3)", "0100", "0010"},
      {"g.connect('a', 4, 'b', 2)", "0001", "0100"},
      {"g.connect('ghost', 1, 'b', 2)", "0000", "0000"},
  };
  for (const Row& row : rows) {
    renew();
    ASSERT_TRUE(buildScript("return function(g) g.add('a', 'passthrough', '4') "
                            "g.add('b', 'passthrough', '4') " + row.call + " end"));
    ModuleRecord* a = named("a");
    ModuleRecord* b = named("b");
    std::string outputs;
    for (int output = 1; output <= 4; ++output)
      outputs += module_output_connected(a, output) ? '1' : '0';
    EXPECT_EQ(outputs, row.sourceOutputs) << row.call;
    EXPECT_EQ(connected_inputs(b), row.targetInputs) << row.call;
  }
}

// Of two modules with one name, a connection reaches the earlier: its warning is about that one,
// told when the wire is refused and only then.
TEST_F(GraphLib, AConnectionWarnsAboutTheModuleItReaches) {
  struct Row {
    const char *earlierPorts, *laterPorts;
    const char* inputs;  // of the earlier
    bool told;
  };
  const Row rows[] = {{"4", "1", "0010", false}, {"1", "4", "0", true}};
  for (const Row& row : rows) {
    renew();
    ASSERT_TRUE(buildScript(std::string("return function(g) g.add('src', 'passthrough', '1') ") +
                            "g.add('a', 'passthrough', '" + row.earlierPorts + "') " +
                            "g.add('a', 'passthrough', '" + row.laterPorts + "') " +
                            "g.connect('src', 1, 'a', 3) end"));
    EXPECT_EQ(connected_inputs(rig().engine.synth()->findChild("a")), row.inputs);
    bool told = false;
    for (const std::string& warning : rig().engine.synth()->buildWarnings())
      told = told || warning.find("connect: module a (passthrough) has no input 3") !=
                         std::string::npos;
    EXPECT_EQ(told, row.told) << row.earlierPorts << " then " << row.laterPorts;
  }
}

// A module of a type made by a family's creator (a marimba by the modal one, a bowed string by
// the bowed one) is told by the key the script added it under, in getModuleType and in the
// connection warnings, on each of its voices.
TEST_F(GraphLib, AModuleIsToldByTheTypeItsScriptGave) {
  for (const char* key : {"marimba", "bowed_string", "vca"}) {
    renew();
    const std::string k = key;
    ASSERT_TRUE(buildScript("return function(g) g.setPolyphony(2) g.add('src', 'passthrough', '1') "
                            "g.addPoly('body', '" + k + "') TYPES = g.getModuleType('body') .. ' ' "
                            ".. g.getModuleType('body_2') .. ' ' .. g.getModuleType(nil) "
                            "g.connect('src', 1, 'body_2', 9) end"));
    EXPECT_EQ(rig().global("TYPES"), k + " " + k + " " + k);
    bool told = false;
    for (const std::string& warning : rig().engine.synth()->buildWarnings())
      told = told ||
             warning.find("connect: module body_2 (" + k + ") has no input 9") != std::string::npos;
    EXPECT_TRUE(told) << key;
  }
}

// A creation text its type refuses, or reads otherwise than the script meant (a field taken for
// the module's name), leaves the module out, told once as a warning with the script's line: the
// later calls that name it only follow from it. The build goes on with the modules after it.
TEST_F(GraphLib, ARefusedCreationTextLeavesTheModuleOutAndIsTold) {
  struct Row {
    const char *call, *told;
  };
  const Row rows[] = {
      {"g.add('x', 'passthrough', '-1')",
       ":1: add: module x (passthrough), creation text \"-1\": its type refuses it; the module "
       "is not added"},
      {"g.add('x', 'scaler_module', 'minus')",
       ":1: add: module x (scaler_module), creation text \"minus\": its type refuses it; the "
       "module is not added"},
      {"g.add('x', 'res_2_input_mod', '1 2')",
       ":1: add: module x (res_2_input_mod), creation text \"1 2\": its type refuses it; the "
       "module is not added"},
      {"g.addPoly('x', 'guitar_cabinet_2', '3')",
       ":1: add: module x (guitar_cabinet_2), creation text \"3\": its type refuses it; the "
       "module is not added"},
      {"g.add('x', 'gain', '1 2')",
       ":1: add: module x (gain), creation text \"1 2\": its type takes 1 creation field "
       "(Smooth), the text gives 2; the module is not added"},
      {"g.add('x', 'constant', 'loud')",
       ":1: add: module x (constant), creation text \"loud\": creation field 1 (Ouput Value) is "
       "\"loud\", not a number; the module is not added"},
  };
  const char* const naming = " g.connect('x', 1, 'after', 1) g.connect('after', 1, 'x', 1) "
                             "g.connectPolyToMono('x', 1, 'after', 1) "
                             "g.connectMonoToPoly('after', 1, 1, 'x', 1) g.enslave('x', 'after') "
                             "g.freeSlaves('x') g.attachPolyTimeSaver('x')";
  for (const Row& row : rows) {
    renew();
    ASSERT_TRUE(buildScript(std::string("return function(g) g.setPolyphony(2) ") + row.call +
                            " g.add('after', 'passthrough', '1')" + naming + " end"))
        << row.call;
    EXPECT_EQ(named("x"), nullptr) << row.call;
    EXPECT_NE(named("after"), nullptr) << row.call;
    const std::vector<std::string>& warnings = rig().engine.synth()->buildWarnings();
    ASSERT_EQ(warnings.size(), 1u) << row.call;
    EXPECT_NE(warnings[0].find(row.told), std::string::npos) << warnings[0];
  }
}

// A value set on a scale its parameter does not take (or on one it keeps without hearing) is set
// all the same and told, once a call, with the script's line; one it takes is not told.
TEST_F(GraphLib, AValueOnAScaleItsParameterDoesNotTakeIsTold) {
  struct Row {
    const char *call, *told;  // told empty: no warning
  };
  const Row rows[] = {
      {"g.add('s', 'guitar_string', '0') g.setInternalValue('s', 'body_Q', 20)",
       ":1: setInternalValue: module s (guitar_string): body_Q is kept and saved but not heard"},
      {"g.add('s', 'guitar_string', '0') g.setOldSchoolValue('s', '__body_filter_Q_1', 20)",
       ":1: setOldSchoolValue: module s (guitar_string): __body_filter_Q_1 takes its physical "
       "value only; use scale = 'physical'"},
      {"g.add('o', 'stereo_audio_out') g.setInternalValue('o', 'on', 0)",
       ":1: setInternalValue: module o (stereo_audio_out): on takes MIDI steps only; use scale = "
       "'midi'"},
      {"g.add('o', 'stereo_audio_out') g.setOldSchoolValue('o', 'on', 0)", ""},
      {"g.add('b', 'guitar_soundboard') g.setInternalValue('b', 'body_decay', 20)", ""},
      {"g.add('t', 'tremolo') g.setInternalValue('t', 'wave_mix', 1)",
       ":1: setInternalValue: module t (tremolo): wave_mix is a read-out: the module does not "
       "take a value"},
      {"g.add('t', 'tremolo_with_wave_mix') g.setInternalValue('t', 'wave_mix', 1)", ""},
  };
  for (const Row& row : rows) {
    renew();
    ASSERT_TRUE(buildScript(std::string("return function(g) ") + row.call + " end")) << row.call;
    const std::vector<std::string>& warnings = rig().engine.synth()->buildWarnings();
    if (!*row.told) {
      EXPECT_TRUE(warnings.empty()) << row.call;
      continue;
    }
    ASSERT_EQ(warnings.size(), 1u) << row.call;
    EXPECT_NE(warnings[0].find(row.told), std::string::npos) << warnings[0];
  }
}

// A value outside its range, on either scale, or a creation field outside its constant's, is
// held to the range and told once with the script's line; the module gets the held value, as
// its creator gets the held text. A value inside, and a parameter that keeps no range, is not
// told.
TEST_F(GraphLib, AValueOutsideItsRangeIsHeldToItAndToldOnce) {
  struct Row {
    const char *call, *told;  // told empty: no warning
    const char* parameter;    // with its physical value afterwards
    float value;
  };
  const Row rows[] = {
      {"g.add('s', 'guitar_string', '0') g.setInternalValue('s', 'mode_coupling', 50) "
       "g.setInternalValue('s', 'mode_coupling', 50)",
       ":1: setInternalValue: module s (guitar_string): mode_coupling 50 lies outside 0.01 to 7: "
       "held to 7",
       "mode_coupling", 7.0f},
      {"g.add('s', 'guitar_string', '0') g.setOldSchoolValue('s', 'muting_time', 300)",
       ":1: setOldSchoolValue: module s (guitar_string): muting_time 300 lies outside 0 to 127: "
       "held to 127",
       "muting_time", 0.6f},
      {"g.add('s', 'guitar_string', '0') g.setInternalValue('s', 'Gamma_s1', -1)",
       ":1: setInternalValue: module s (guitar_string): Gamma_s1 -1 lies outside 0.0001 to 0.05: "
       "held to 0.0001",
       "Gamma_s1", 0.0001f},
      {"g.add('s', 'guitar_string', '0') g.setInternalValue('s', 'mode_coupling', 7)", "",
       "mode_coupling", 7.0f},
      {"g.add('s', 'guitar_string', '-30')",
       ":1: add: module s (guitar_string), creation text \"-30\": creation field 1 (Semiton "
       "offset/C3) -30 lies outside -20 to 4: held to -20",
       nullptr, 0.0f},
      {"g.add('s', 'guitar_string', '4')", "", nullptr, 0.0f},
      // A value that is its own MIDI step holds the range the reference lists, on both scales.
      {"g.add('s', 'guitar_string', '0') g.setInternalValue('s', '__body_filter_Q_1', 1000)", "",
       "__body_filter_Q_1", 1000.0f},
      {"g.add('s', 'guitar_string', '0') g.setInternalValue('s', '__body_filter_Q_1', 5000)",
       ":1: setInternalValue: module s (guitar_string): __body_filter_Q_1 5000 lies outside 0.1 "
       "to 1000: held to 1000",
       "__body_filter_Q_1", 1000.0f},
      {"g.add('s', 'guitar_string', '0') g.setInternalValue('s', '__body_filter_amp_2', 1.5)",
       ":1: setInternalValue: module s (guitar_string): __body_filter_amp_2 1.5 lies outside "
       "0.001 to 1: held to 1",
       "__body_filter_amp_2", 1.0f},
      {"g.add('s', 'electric_piano') g.setInternalValue('s', 'mallet_stiffness_param', 128.27)", "",
       "mallet_stiffness_param", 128.27f},
      {"g.add('s', 'string_machine') g.setInternalValue('s', 'fx_kbd', 0.01)",
       ":1: setInternalValue: module s (string_machine): fx_kbd 0.01 lies outside 0.1 to 16: "
       "held to 0.1",
       "fx_kbd", 0.1f},
      {"g.add('s', 'string_machine') g.setInternalValue('s', 'fx_kbd', 0)", "", "fx_kbd", 0.0f},
      // Refused as it stood: the held text makes the module.
      {"g.setPolyphony(2) g.addPoly('s', 'selector2', '0')",
       ":1: add: module s (selector2), creation text \"0\": creation field 1 (Num Positon) 0 lies "
       "outside 2 to 4: held to 2",
       nullptr, 0.0f},
  };
  for (const Row& row : rows) {
    renew();
    ASSERT_TRUE(build(row.call)) << row.call;
    const std::vector<std::string>& warnings = rig().engine.synth()->buildWarnings();
    if (!*row.told) {
      EXPECT_TRUE(warnings.empty()) << row.call;
    } else {
      ASSERT_EQ(warnings.size(), 1u) << row.call;
      EXPECT_NE(warnings[0].find(row.told), std::string::npos) << warnings[0];
    }
    ASSERT_NE(named("s"), nullptr) << row.call;
    if (!row.parameter) continue;
    const Parameter* parameter = module_find_parameter_by_name(named("s"), row.parameter);
    ASSERT_NE(parameter, nullptr) << row.parameter;
    EXPECT_NEAR(parameter->getValue(), row.value, 1e-6) << row.call;
  }
  renew();
  ZUBModuleTypeUse* type = rig().repository.findModuleType("guitar_string");
  ASSERT_NE(type, nullptr);
  recordedCreator = type->creator();
  type->setCreator(record_creation_text);
  creationTexts.clear();
  EXPECT_TRUE(build("g.add('s', 'guitar_string', ' -30.0 ')"));
  EXPECT_EQ(creationTexts, std::vector<std::string>{"44100 1024 -20 s"});
}

TEST_F(GraphLib, PolyAndMonoConnectionsStepPerVoice) {
  struct Row {
    std::string calls, monoInputs, voiceInputs;  // voiceInputs: voice 2's inputs
  };
  const Row rows[] = {
      // Voice k's output 1 to the last module's input 1 + 2k.
      {"g.add('m', 'passthrough', '6') g.connectPolyToMono('p', 1, 1, 2)", "101000", "0000"},
      {"g.add('m', 'passthrough', '6') g.connectPolyToMono('p', 2, 'm', 2, 3)", "010010", "0000"},
      {"g.add('m', 'passthrough', '6') g.connectMonoToPoly('m', 1, 2, 'p', 4)", "000000", "0001"},
      {"g.add('m', 'passthrough', '6') g.connect('m', 1, 'p', 1)", "000000", "1000"},
  };
  for (const Row& row : rows) {
    renew();
    ASSERT_TRUE(buildScript("return function(g) g.setPolyphony(2) "
                            "g.addPoly('p', 'passthrough', '4') " + row.calls + " end"));
    EXPECT_EQ(connected_inputs(named("m")), row.monoInputs) << row.calls;
    EXPECT_EQ(connected_inputs(named("p_2")), row.voiceInputs) << row.calls;
  }
}

TEST_F(GraphLib, MakePolyphonicModuleAndEnslaveJoinVoices) {
  ASSERT_TRUE(build("g.add('a', 'vca') g.add('b', 'vca') g.add('c', 'vca') g.add('d', 'vca') "
                    "g.makePolyphonicModule({'a', 'b', 'c'}) g.enslave('d', 'keep')"
                    "pcall(g.makePolyphonicModule, {'d', 'c', 'ghost'})"));
  EXPECT_EQ(module_voice_count(named("a")), 3);
  // The elements before the failing one stay joined.
  EXPECT_EQ(module_voice_count(named("d")), 2);
}

TEST_F(GraphLib, TimeSaverDelaysAndThresholds) {
  ASSERT_TRUE(build("g.setTimeSaverDelay(0.5) g.setPolyTimeSaverDelay(0.05) "
                    "g.setPolyTimeSaverThreshold(0.001) g.setTimeSaverThreshold(0.01)"));
  const LuaSynth& synth = *rig().engine.synth();
  EXPECT_EQ(synth.monoTimeSaver().hold_reload, 22050);
  EXPECT_FLOAT_EQ(synth.monoTimeSaver().threshold, 0.01f);
  EXPECT_EQ(synth.voiceTimeSavers().default_hold, 2205);
  EXPECT_EQ(synth.voiceTimeSavers().groups[127].hold_reload, 2205);
  EXPECT_FLOAT_EQ(synth.voiceTimeSavers().groups[5].threshold, 0.001f);
  // No check and no section: the time saver stays off.
  EXPECT_FALSE(synth.isTimeSaverEnabled());
  // Not positive (NaN too) is 4000; past int the longest hold.
  const struct {
    const char* seconds;
    int hold;
  } holds[] = {{"0", 4000}, {"-1", 4000}, {"0/0", 4000}, {"-1e19", 4000},
               {"1e19", INT_MAX}, {"1/0", INT_MAX}};
  for (const auto& h : holds) {
    renew();
    ASSERT_TRUE(build(std::string("g.setTimeSaverDelay(") + h.seconds +
                      ") g.setPolyTimeSaverDelay(" + h.seconds + ")"));
    EXPECT_EQ(rig().engine.synth()->monoTimeSaver().hold_reload, h.hold) << h.seconds;
    EXPECT_EQ(rig().engine.synth()->voiceTimeSavers().default_hold, h.hold) << h.seconds;
  }
}

TEST_F(GraphLib, TimeSaverChecksListenToTheSecondArgumentsOutput) {
  ASSERT_TRUE(build("g.add('a', 'passthrough', '3') g.timeSaverCheck(2) "
                    "g.add('b', 'passthrough', '3') g.timeSaverCheck(nil, 2) "
                    "g.timeSaverCheck('a', 3) g.timeSaverCheck('ghost', 1)"));
  ModuleRecord* analyzer = named("MonoTimeSaverAnalyzer");
  ASSERT_NE(analyzer, nullptr);
  EXPECT_EQ(analyzer->input_count, 3);
  EXPECT_EQ(connected_inputs(analyzer), "111");
  EXPECT_TRUE(module_output_connected(named("a"), 1));
  EXPECT_FALSE(module_output_connected(named("a"), 2));
  EXPECT_TRUE(module_output_connected(named("a"), 3));
  EXPECT_TRUE(module_output_connected(named("b"), 2));
  EXPECT_TRUE(rig().engine.synth()->isTimeSaverEnabled());
}

TEST_F(GraphLib, CapabilitiesAnswerWhatTheModulesSay) {
  ASSERT_TRUE(build("g.add('a', 'vca') g.add('b', 'vca') "
                    "R = table.concat({tostring(g.setCapability('a', 'pointer', 'ghost')), "
                    "tostring(g.setCapability('a', 'master_filter', 'ghost')), "
                    "tostring(g.setCapability('a', 'master_filter', 'b')), "
                    "tostring(g.setCapability('a', 'module_mode', 'silent_bypass')), "
                    "tostring(g.setCapability('a', 'data_buffer', 'bytes')), "
                    "tostring(g.setCapability('a', 'pointer', 'b'))}, ' ')"));
  EXPECT_EQ(rig().global("R"), "false false true false false false");
}

TEST_F(GraphLib, ModulePresetsSaveAndLoadByNameAndId) {
  ASSERT_TRUE(build("g.add('env', 'adsr', '0.01 0.1 0.5 0.2') "
                    "g.loadModulePreset('adsr env version 1 { release 0.75 }') "
                    "ENV = g.saveModulePreset('env') "
                    "ALL = g.saveModulePreset() NONE = g.saveModulePreset(12345)"));
  EXPECT_NE(rig().global("ENV").find("release    0.75"), std::string::npos);
  EXPECT_EQ(rig().global("ALL").rfind("main_synth ls version 1\n{\n  adsr env version 1", 0), 0u);
  EXPECT_EQ(rig().global("NONE"), "");
}

TEST_F(GraphLib, GetTypesListsTheCatalogue) {
  ASSERT_TRUE(build("TYPES = g.getTypes()"));
  ASSERT_TRUE(rig().run(
      "local ok, m = pcall(function() local found COUNT = #TYPES for _, category in ipairs(TYPES) do "
      "for _, t in ipairs(category) do if t.type == 'adsr' then found = t end end end "
      "POLY = found.name .. '|' .. found.outputs[1] .. '|' .. found.init[3] .. '|' .. "
      "found.parameters[1] .. '|' .. TYPES[#TYPES].name end) ERR = m"));
  EXPECT_EQ(rig().global("ERR"), "nil");
  EXPECT_EQ(rig().global("COUNT"), std::to_string(rig().repository.categoryCount()));
  EXPECT_EQ(rig().global("POLY"),
            "Adsr|Ouput Envelope Signal|Attack (s) (0 to 10)|1 - Attack|"
            "Lua Synth Custom Modules");
}

// The sub-synth type's stand-in: it keeps the creation text its module hands it.
std::string subSynthText;

ZubDSPInterface* no_engine(const char* text, lua_State*, CTypeRepository*) {
  subSynthText = text ? text : "";
  return nullptr;
}
void no_destroy(ZubDSPInterface*) {}

TEST_F(GraphLib, AddSubSynthHandsTheModuleItsDescription) {
  SubSynthType type{"Nested", no_engine, no_destroy};
  ASSERT_EQ(rig().engine.specialRequest(special_request::kRegisterSubSynthType, &type, nullptr), 0);
  subSynthText.clear();
  EXPECT_EQ(errorOf("", "g.addSubSynth('sub', 'Nested', 'inner text')"), "no error");
  ModuleRecord* sub = named("sub");
  ASSERT_NE(sub, nullptr);
  EXPECT_STREQ(sub->type_key, "zub_dsp_interface_module");
  EXPECT_EQ(sub->input_count, 16);
  EXPECT_EQ(sub->output_count, 3);
  EXPECT_EQ(subSynthText, "inner text");
}

// Without an engine the module takes no later pointer for a description: a record named by a
// script, or a userdata, whose bytes are the script's.
TEST_F(GraphLib, PointerCapabilityHandsOnlyRecordsAndNoSecondDescription) {
  SubSynthType type{"Nested", no_engine, no_destroy};
  ASSERT_EQ(rig().engine.specialRequest(special_request::kRegisterSubSynthType, &type, nullptr), 0);
  ASSERT_TRUE(build("g.addSubSynth('sub', 'Nested', 'inner text') g.add('a', 'vca') "
                    "R = table.concat({tostring(g.setCapability('sub', 'pointer', newproxy())), "
                    "tostring(g.setCapability('sub', 'pointer', 'a'))}, ' ')"));
  EXPECT_EQ(rig().global("R"), "false true");
  EXPECT_EQ(subSynthText, "inner text");
}

TEST_F(GraphLib, FunctionsWithoutASynthReturnNothing) {
  ASSERT_EQ(rig().engine.specialRequest(special_request::kRegisterScriptLibrary, rig().state, nullptr),
            0);
  ASSERT_TRUE(rig().run("COUNT = select('#', synthGraph.add('x', 'vca')) + "
                      "select('#', synthGraph.getPolyphony()) + select('#', synthGraph.getTypes()) "
                      "N = 0 for _ in pairs(synthGraph) do N = N + 1 end"));
  EXPECT_EQ(rig().global("COUNT"), "0");
  EXPECT_EQ(rig().global("N"), "33");
  // The library bound to the engine finds no synth before prepare.
  ASSERT_TRUE(rig().bind("return function(g) end"));
  lua_pushlightuserdata(rig().state, &rig().engine);
  lua_rawget(rig().state, LUA_REGISTRYINDEX);
  lua_getfield(rig().state, -1, "synthGraphLib");
  lua_setglobal(rig().state, "LIB");
  lua_pop(rig().state, 1);
  ASSERT_TRUE(rig().run("COUNT = select('#', LIB.getPolyphony()) + select('#', LIB.getTypes())"));
  EXPECT_EQ(rig().global("COUNT"), "0");
}

// The library answers only while the graph script's creation function runs: one the script kept
// and calls once the graph is built (as a converter's value function would, on the audio thread)
// sets nothing, answers nothing, tells nothing and allocates nothing.
TEST_F(GraphLib, TheLibraryKeptAfterTheBuildReachesNothing) {
  ASSERT_TRUE(build("G = g g.add('s', 'guitar_string', '0')"));
  const Parameter* coupling = module_find_parameter_by_name(named("s"), "mode_coupling");
  ASSERT_NE(coupling, nullptr);
  const float before = coupling->getValue();
  ASSERT_TRUE(rig().run("function CONVERT() for i = 1, 2000 do "
                        "G.setInternalValue('s', 'mode_coupling', 50 + i) end end"));
  lua_getglobal(rig().state, "CONVERT");
  {
    const AllocationCounter counter;
    ASSERT_EQ(lua_pcall(rig().state, 0, 0, 0), 0);
    EXPECT_EQ(counter.count(), 0u);
  }
  ASSERT_TRUE(rig().run("G.setInternalValue('s', 'mode_coupling', 0.5) G.add('late', 'vca') "
                        "COUNT = select('#', G.getPolyphony()) + select('#', G.getTypes()) + "
                        "select('#', G.getLastModuleName())"));
  EXPECT_EQ(rig().global("COUNT"), "0");
  EXPECT_EQ(coupling->getValue(), before);
  EXPECT_EQ(named("late"), nullptr);
  EXPECT_TRUE(rig().engine.synth()->buildWarnings().empty());
}

// A row is told once whatever values a script gives it, and a script that makes thousands of
// warnings has the first LuaSynth::kMostBuildWarnings told and the rest counted in one line.
TEST_F(GraphLib, WarningsAreToldOncePerRowAndBounded) {
  const size_t most = LuaSynth::kMostBuildWarnings;
  const struct {
    const char* calls;
    size_t told;
    const char* last;  // in the last warning
  } rows[] = {
      {"g.add('s', 'guitar_string', '0') "
       "for i = 1, 1000 do g.setInternalValue('s', 'mode_coupling', 50 + i) end",
       1, "mode_coupling 51 lies outside"},
      {"g.add('s', 'guitar_string', '0') g.add('o', 'stereo_audio_out') "
       "for i = 1, 1000 do g.connect('s', 1, 'o', 2 + i) end",
       most + 1, "900 more warnings of the graph script are not told"},
  };
  for (const auto& row : rows) {
    renew();
    ASSERT_TRUE(build(row.calls)) << row.calls;
    const std::vector<std::string>& warnings = rig().engine.synth()->buildWarnings();
    ASSERT_EQ(warnings.size(), row.told) << row.calls;
    EXPECT_NE(warnings.back().find(row.last), std::string::npos) << warnings.back();
  }
}


TEST_F(GraphLib, AnEmptyInitTextTakesTheTypesDefaults) {
  ASSERT_TRUE(build("g.add('env', 'adsr') g.add('set', 'adsr', '0.5 0.5 0.5 0.5') "
                    "DEFAULTS = g.saveModulePreset('env') GIVEN = g.saveModulePreset('set')"));
  EXPECT_NE(rig().global("DEFAULTS").find("attack     0.1\n   decay      0.1\n   sustain    1\n"),
            std::string::npos);
  EXPECT_NE(rig().global("GIVEN").find("attack     0.5\n   decay      0.5\n   sustain    0.5\n"),
            std::string::npos);
}


TEST_F(GraphLib, RegistrationsLeaveTheCallersStackAsFound) {
  lua_State* state = rig().state;
  ASSERT_TRUE(run_script_chunk(state, "return function(g) g.add('keep', 'vca') end", 1, true));
  const int top = lua_gettop(state);
  EXPECT_EQ(rig().engine.specialRequest(special_request::kBindGraphLibrary, state, nullptr), 0);
  EXPECT_EQ(lua_gettop(state), top);
  EXPECT_TRUE(lua_isfunction(state, -1));
  EXPECT_EQ(rig().engine.specialRequest(special_request::kRegisterScriptLibrary, state, nullptr),
            0);
  EXPECT_EQ(lua_gettop(state), top);
  lua_pop(state, 1);
  // The function bound before the request stays the graph script.
  EXPECT_TRUE(rig().engine.prepare(kRate));
  EXPECT_NE(named("keep"), nullptr);
}


}  // namespace

}  // namespace synth_graph_lib_test
