// The sub-synth type "LuaSynthModule": an engine made from a creation text, with a state of its
// own or the caller's, and the fixture graph nested in an outer script graph as one module,
// played through MIDI and measured: it sounds at its pitch, its volume fades it out, and each
// bypass mode then gives what the module's mode promises.
#include "script/synth/lua_synth_module.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "catalogue/categories.h"
#include "modular/midi_events.h"
#include "modular/midi_state.h"
#include "modular/module_factory.h"
#include "modular/record_ports.h"
#include "modular/wires.h"
#include "platform/threads.h"
#include "script/runtime/bootstrap.h"
#include "script/runtime/script_failures.h"
#include "script/synth/buffered_gui_queue_writer.h"
#include "script/synth/old_school_synth_wrapper.h"
#include "tests/script/synth/rig/engine_player.h"
#include "tests/script/synth/rig/script_synth_rig.h"
#include "tests/support/allocation_counter.h"
#include "tests/support/cpu_clock.h"
#include "tests/support/signal.h"
#include "tests/support/test_environment.h"

namespace {

constexpr int kRate = ScriptSynthRig::kRate;
constexpr const char* kFixtureText =
    "return require('kestrelmoor_params'), require('kestrelmoor_graph').createLuaSynth";

// The outer synth's MIDI events of the block on output 1, as a MIDI input module gives them.
struct t_test_midi_in : ModuleRecord {
  t_midi_state* state;
};

int test_midi_in_supports(ModuleRecord*, int code) { return code == kCapabilityMidiIn ? 1 : 0; }

int test_midi_in_request(ModuleRecord* record, int code, ...) {
  if (code != kCapabilityMidiIn) return 0;
  va_list args;
  va_start(args, code);
  static_cast<t_test_midi_in*>(record)->state = va_arg(args, t_midi_state*);
  va_end(args);
  return 1;
}

void test_midi_in_process(ModuleRecord* record, int frames) {
  const t_midi_state* state = static_cast<t_test_midi_in*>(record)->state;
  MidiEventBuffer* out = module_output_events(record, 1);
  if (!state || !out) return;
  for (uint64_t i = 0; i < state->block_events.size(); ++i) {
    const MidiEvent& e = state->block_events.at(i);
    if (e.time < static_cast<uint32_t>(frames)) out->insert(e.time, e.status, e.data1, e.data2);
  }
}

ModuleRecord* create_test_midi_in(const char* text) {
  CreationHead head;
  if (!parse_creation_head(text, head)) return nullptr;
  auto* record = create_module_record<t_test_midi_in>(0, 1);
  if (!record) return nullptr;
  module_set_names(record, "test_midi_in", head.name);
  module_set_output_events(record, 1);
  record->supports_request = test_midi_in_supports;
  record->special_request = test_midi_in_request;
  record->process = test_midi_in_process;
  return record;
}

// The peak nearest the note's fundamental lies on it and stands out of the spectrum.
void expect_sounds_at(const std::vector<float>& signal, int note, int rate = kRate) {
  ASSERT_TRUE(all_finite(signal));
  const auto peaks = spectral_peaks(signal, rate, 30, -40);
  const SpectralPeak* peak = nearest_peak(peaks, fixture_frequency(note));
  ASSERT_NE(peak, nullptr) << note;
  EXPECT_NEAR(cents_between(peak->frequency, fixture_frequency(note)), 0, 5) << note;
  EXPECT_GT(peak->level, -30) << note;
}

std::vector<float> slice(const std::vector<float>& track, int begin, int end) {
  return {track.begin() + begin, track.begin() + end};
}

// A sub-synth engine made directly by the type's creator, on the rig's catalogue.
class SubSynthEngine : public ::testing::Test {
protected:
  using Engine = std::unique_ptr<ZubDSPInterface, void (*)(ZubDSPInterface*)>;
  Engine make(const char* text, lua_State* state = nullptr) {
    EnvironmentSetting programFiles(kProgramFilesVariable, fixture_folder("support").string());
    return Engine(create_lua_synth_module(text, state, &rig.repository), destroy_lua_synth_module);
  }
  // An engine of a creation text that never returns comes back after `seconds` of the loop, with
  // no graph. Load only lengthens the wall-clock time of the stopped loop; its processor time is
  // at most the budget.
  void expectNeverReturningTextStoppedAfter(double seconds) {
    Engine engine(nullptr, nullptr);
    const Spent spent = spent_on([&] { engine = make("while true do end"); });
    EXPECT_GE(spent.wall.count() / run_slowdown(), seconds - 0.1);
    EXPECT_LT(spent.cpu.count() / run_slowdown(), seconds + 2.0);
    EXPECT_EQ(0u, engine->getParameterCount());
  }
  // Plays one note for half a second and answers the left output.
  static std::vector<float> playNote(ZubDSPInterface& engine, int note) {
    return play_engine(engine, {note_on(0, note, 100)}, kRate / 2).left;
  }

  ScriptSynthRig rig;
};

TEST_F(SubSynthEngine, WithAStateOfItsOwnTheFixtureGraphPlaysThroughTheConverter) {
  Engine engine = make(kFixtureText);
  auto* wrapper = static_cast<OldSchoolSynthWrapper*>(engine.get());
  EXPECT_EQ("LuaSynthModule", wrapper->name());
  EXPECT_TRUE(engine->open(static_cast<float>(kRate)));
  EXPECT_NE(rig.state, wrapper->scriptState());
  EXPECT_EQ(6u, engine->getParameterCount());
  EXPECT_EQ(5u, engine->getExportedParameterCount());
  ASSERT_EQ(1u, engine->getStateFloatCount());
  EXPECT_EQ(0.25f, engine->getStateFloat(0));
  // The state was started like the plug-in's: the support script put the fixtures in reach.
  lua_State* state = wrapper->scriptState();
  lua_getglobal(state, "SUPPORT_FORM");
  EXPECT_STREQ("text", lua_tostring(state, -1));
  lua_pop(state, 1);
  expect_sounds_at(playNote(*engine, 64), 64);
}

// A creation text that never returns, in a state of the sub-synth's own (outside any budget of
// the graph that makes it), is stopped after the start-up budget: the engine is made, with no
// graph. Under valgrind the budget and the bounds stretch alike.
TEST_F(SubSynthEngine, ACreationTextThatNeverReturnsIsStopped) {
  expectNeverReturningTextStoppedAfter(kScriptStartBudgetSeconds);
}

// Inside a host's call (the plug-in builds its graph under one), the same state of its own ends
// at the call's deadline, well before its start-up budget: a new state restarts no host's time.
// The leak check runs this stop rather than the one above, which waits out twenty start-up
// budgets under valgrind.
TEST_F(SubSynthEngine, ACreationTextThatNeverReturnsEndsWithTheHostsCall) {
  constexpr double kCallSeconds = 0.25;
  const ScriptCallDeadline call(kCallSeconds);
  expectNeverReturningTextStoppedAfter(kCallSeconds);
}

TEST_F(SubSynthEngine, InTheCallersStateTheStateStaysOpenAfterTheEngine) {
  {
    Engine engine = make(kFixtureText, rig.state);
    auto* wrapper = static_cast<OldSchoolSynthWrapper*>(engine.get());
    EXPECT_EQ(rig.state, wrapper->scriptState());
    expect_sounds_at(playNote(*engine, 67), 67);
  }
  EXPECT_TRUE(rig.run("assert(multiParameterConverter.createConverterForObject)"));
}

// A text that fails, returns no function, or whose graph function fails halfway: an engine
// without parameters whose blocks are silent.
TEST_F(SubSynthEngine, ACreationTextThatFailsGivesASilentEngineWithoutParameters) {
  const char* texts[] = {
      "error('broken')",
      "return {}",
      "return nil, function(g) g.add('keys', 'polyvkey') error('halfway') end",
      "return {}, function(g) g.add('x', 'no_such_type') end",
  };
  for (const char* text : texts) {
    Engine engine = make(text);
    EXPECT_FALSE(engine->open(static_cast<float>(kRate))) << text;
    EXPECT_EQ(0u, engine->getParameterCount()) << text;
    EXPECT_EQ(0u, engine->getStateFloatCount()) << text;
    const std::vector<float> left = playNote(*engine, 60);
    EXPECT_EQ(0.0, peak_level(left)) << text;
  }
}

// The fixture graph inside an outer script graph as module "inner".
class NestedSubSynth : public ::testing::Test {
protected:
  void SetUp() override {
    register_custom_module_type(rig.repository, "test_midi_in", create_test_midi_in);
    register_lua_synth_module_type(rig.engine);
  }
  bool build(const char* mode = nullptr, int rate = kRate,
             const char* chunk = "return require('nested_sub_synth').createLuaSynth") {
    if (mode) rig.run(std::string("SUB_SYNTH_MODE = '") + mode + "'");
    if (!rig.bind(chunk)) return false;
    return rig.engine.prepare(static_cast<float>(rate));
  }
  int innerId() {
    return rig.engine.specialRequest(special_request::kFindModule, const_cast<char*>("inner"),
                                     nullptr);
  }
  void setInner(int parameterId, float value) {
    t_message message{};
    message.kind = kMessagePhysical;
    message.module_id = innerId();
    message.parameter_id = parameterId;
    message.value.as_float = value;
    rig.engine.specialRequest(special_request::kSetModuleParameter, &message, nullptr);
  }

  ScriptSynthRig rig;
};

TEST_F(NestedSubSynth, TheNestedGraphSoundsAtItsPitch) {
  ASSERT_TRUE(build());
  ASSERT_GT(innerId(), 0);
  rig.play({note_on(0, 60, 100), note_off(kRate / 2, 60)}, kRate);
  expect_sounds_at(slice(rig.left, 0, kRate / 2), 60);
  EXPECT_EQ(rig.left, rig.right);
  // The DC on the module's inputs does not reach the output while the sub-synth plays.
  EXPECT_LT(rms(rig.left, kRate - 4096, kRate), 0.05);
}

// The outer graph's reset at its own rate rebuilds the nested graph at that rate.
TEST_F(NestedSubSynth, AtAnotherOuterRateTheNestedGraphStillSoundsAtItsPitch) {
  ASSERT_TRUE(build(nullptr, 48000));
  rig.play({note_on(0, 62, 100)}, 24000);
  expect_sounds_at(rig.left, 62, 48000);
}

// The nested graph holds a sub-synth of its own: notes reach the innermost graph.
TEST_F(NestedSubSynth, ASubSynthNestsAnotherSubSynth) {
  ASSERT_TRUE(build(nullptr, kRate, R"lua(
    local n = require 'nested_sub_synth'
    return n.graphWith(
        "local n = require 'nested_sub_synth' return nil, n.graphWith(n.creationText)"))lua"));
  rig.play({note_on(0, 69, 100)}, kRate / 2);
  expect_sounds_at(rig.left, 69);
}

// The sub-synth builds its graph in the graph script's own state, at the outer build and again
// when the outer rate differs from its first one: the outer graph's script-run module, added
// before or after it, keeps its functions and plays on.
TEST_F(NestedSubSynth, AnOuterScriptModuleKeepsPlayingBesideTheSubSynth) {
  const std::string tone = "g.addLua('tone', 0, 1, function(n, i, o) o[1]:Init(0.25) end) ";
  const std::string sub = "g.addSubSynth('inner', 'LuaSynthModule', n.creationText) "
                          "g.connect('midi', 1, 'inner', 3) ";
  for (const int rate : {kRate, 48000}) {
    for (const bool toneFirst : {true, false}) {
      SCOPED_TRACE(std::to_string(rate) + (toneFirst ? " tone first" : " sub-synth first"));
      ScriptSynthRig outer;
      register_custom_module_type(outer.repository, "test_midi_in", create_test_midi_in);
      register_lua_synth_module_type(outer.engine);
      ASSERT_TRUE(outer.bind("local n = require 'nested_sub_synth' return function(g) "
                             "g.add('midi', 'test_midi_in') " +
                             (toneFirst ? tone + sub : sub + tone) +
                             "g.add('out', 'stereo_audio_out') g.connect('tone', 1, 'out', 1) "
                             "g.connect('inner', 1, 'out', 2) end"));
      ASSERT_TRUE(outer.engine.prepare(static_cast<float>(rate)));
      outer.play({note_on(0, 60, 100)}, rate / 4);
      EXPECT_EQ(std::vector<float>(outer.left.size(), 0.25f), outer.left);
      EXPECT_GT(peak_level(outer.right), 0.01);
    }
  }
}

TEST_F(NestedSubSynth, EngineParametersAndStateFloatsAppearOnTheOuterModule) {
  ASSERT_TRUE(build());
  const int id = innerId();
  const char* names[] = {"Volume", "Param1", "Param6"};
  const int ids[] = {0, 1, 6};
  for (int i = 0; i < 3; ++i) {
    ModuleParameterQuery query{id, names[i]};
    EXPECT_EQ(ids[i], rig.engine.specialRequest(special_request::kFindParameter, &query, nullptr))
        << names[i];
  }
  rig.play({}, 256);
  const GuiReport* reports = nullptr;
  const int count = rig.engine.specialRequest(special_request::kReportedValues, &reports, nullptr);
  bool reported = false;
  for (int i = 0; i < count; ++i)
    reported |= reports[i].moduleId == id && reports[i].index == 10000 && reports[i].value == 0.25f;
  EXPECT_TRUE(reported);
}

// Host blocks through the outer graph, the nested engine and its converter's block work, while
// a note plays, through the fade and the reset on becoming idle, and while bypassed.
TEST_F(NestedSubSynth, BlocksNeitherAllocateNorFree) {
  ASSERT_TRUE(build());
  rig.play({note_on(0, 60, 100)}, 4096);
  MidiEventBuffer events;
  std::vector<float> left(256), right(256);
  float* outputs[] = {left.data(), right.data()};
  const auto blocks = [&](int count) {
    AllocationCounter counter;
    for (int i = 0; i < count; ++i)
      rig.engine.process(&events, nullptr, nullptr, outputs, 256, 0, 2, nullptr);
    EXPECT_EQ(0u, counter.count());
    EXPECT_EQ(0u, counter.frees());
  };
  blocks(32);
  setInner(0, 0.0f);
  blocks(64);
  blocks(32);
}

struct BypassCase {
  const char* mode;
  float idle;  // what both outputs hold once bypassed
};

void PrintTo(const BypassCase& c, std::ostream* os) { *os << c.mode; }

class NestedBypass : public NestedSubSynth, public ::testing::WithParamInterface<BypassCase> {};

// A note sounds; the volume falls to 0 over 100 ms; then the bypass holds: silence, or the DC of
// the module's inputs passed through, and a later note no longer sounds.
TEST_P(NestedBypass, VolumeAtZeroBypassesInTheChosenMode) {
  const BypassCase& c = GetParam();
  ASSERT_TRUE(build(c.mode));
  EXPECT_EQ("true", rig.global("SUB_SYNTH_MODE_TAKEN"));
  rig.play({note_on(0, 64, 100)}, kRate / 4);
  expect_sounds_at(rig.left, 64);
  setInner(0, 0.0f);
  const int fadeEnd = kRate / 4 + kRate / 10;
  rig.play({note_on(kRate / 4, 67, 100)}, kRate / 2);
  const std::vector<float> idle = slice(rig.left, fadeEnd + 256, static_cast<int>(rig.left.size()));
  EXPECT_EQ(std::vector<float>(idle.size(), c.idle), idle) << c.mode;
  EXPECT_EQ(rig.left, rig.right);
  // Through the fade the note falls away from what the bypass holds.
  const auto awayFromIdle = [&](int begin) {
    std::vector<float> difference = slice(rig.left, begin, begin + 1024);
    for (float& x : difference) x -= c.idle;
    return rms(difference, 0, 1024);
  };
  EXPECT_GT(awayFromIdle(kRate / 4), 4 * awayFromIdle(fadeEnd - 1024));

  // Back to full volume: the sub-synth plays again at once.
  setInner(0, 1.0f);
  const std::size_t resumed = rig.left.size();
  rig.play({note_on(0, 67, 100)}, kRate / 2);
  expect_sounds_at(slice(rig.left, static_cast<int>(resumed) + kRate / 10,
                         static_cast<int>(rig.left.size())),
                   67);
}

INSTANTIATE_TEST_SUITE_P(Modes, NestedBypass,
                         ::testing::Values(BypassCase{"silent_bypass", 0.0f},
                                           BypassCase{"passthrough_bypass", 0.125f}),
                         [](const auto& info) { return std::string(info.param.mode); });

}  // namespace
