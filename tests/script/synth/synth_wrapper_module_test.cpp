// The synth wrapper as a subclass sees it: the inner synth run on the outer buffers (advanced
// per sub-block) or on its own ports in effect mode, the requests it takes, and mappings that
// carry changes both ways unless one-way.
#include "script/synth/graph/synth_wrapper_module.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <memory>
#include <sstream>
#include <vector>

#include "modular/audio_in_source.h"
#include "modular/class_bridge/standard_module_bridge.h"
#include "modular/module_factory.h"
#include "modular/module_tree.h"
#include "modular/synth.h"
#include "tests/support/record_rig.h"
#include "tests/support/test_module.h"

namespace {

// Keeps what the wrapper asks of it.
class InnerSynth : public Synth {
public:
  bool createGraph() override { return true; }
  int process(t_midi_state* midi, float** outputs, int frames, AudioInSource* input) override {
    // Only addresses are kept, so a test can tell which buffers the wrapper handed over without
    // rendering any sound. Both output pointers are read unconditionally, while the input may be
    // null and then leaves secondChannel null. Channel indexes start at 0, so index 1 is the
    // right-hand input.
    calls.push_back({midi, outputs[0], outputs[1], frames, input ? input->channelAt(1, input->start()) : nullptr});
    return 0;
  }
  void setParameterMidi(int moduleId, int parameterId, float value) override {
    // The set is logged but not applied, so the inner parameter's own value stays as it was.
    sets.push_back({moduleId, parameterId, value});
  }
  void reset() override { ++resets; }
  struct Call {
    t_midi_state* midi;
    float* left;
    float* right;
    int frames;
    const float* secondChannel;
  };
  struct Set {
    int moduleId, parameterId;
    float value;
  };
  std::vector<Call> calls;
  std::vector<Set> sets;
  int resets = 0;
};

// Effect mode with ports 1 and 2 in, 1 and 2 out when the creation text says "effect".
class TestWrapper : public SynthWrapperModule {
public:
  static constexpr int numInputs = 2;
  static constexpr int numOutputs = 2;
  static constexpr const char* typeKey = "test_wrapper";
  // The two leading numbers of the creation text are already consumed here, so the first word read
  // is the mode: "44100 1024 effect w" yields "effect". Any other word leaves all four ports at 0.
  void initialize(std::istream& text) override {
    std::string mode;
    text >> mode;
    effectMode = mode == "effect";
    leftInput = rightInput = leftOutput = rightOutput = 0;
    if (effectMode) leftInput = 1, rightInput = 2, leftOutput = 1, rightOutput = 2;
  }
  void ownParameterChanged(int parameterId, Parameter*, bool notSet) override {
    own.push_back({parameterId, notSet});
  }
  // The wrapper gets a bare pointer to an object the fixture holds by value, so it must not delete
  // it.
  void adopt(InnerSynth* synth) { innerSynth = synth; }
  std::vector<std::pair<int, bool>> own;
};

using Bridge = StandardModuleBridge<TestWrapper>;

struct Wrapped {
  explicit Wrapped(const char* text) : rig(Bridge::create(text)), wrapper(Bridge::object(rig.record())) {}
  // Arguments reach the wrapper through a va_list pointer, unchecked by the compiler, so callers
  // must pass exactly the type the code expects; the casts on null pointers spell that out. The
  // answer is held in a local so that va_end runs before returning.
  bool request(int code, ...) {
    va_list args;
    va_start(args, code);
    const bool answer = wrapper->request(code, &args);
    va_end(args);
    return answer;
  }
  // Must stay declared before wrapper, whose initializer reads the record out of it.
  RecordRig rig;
  TestWrapper* wrapper;
  InnerSynth inner;
};

// An inner record with one number parameter, id 5.
struct InnerRecord {
  // The module id is set by hand, and mappings are matched against it: 7 here and parameter 5
  // below are the ids the tests expect in sets and reports.
  InnerRecord() : record(create_module_record<ModuleRecord>(0, 0)) {
    record->module_id = 7;
    module_add_parameter(record, &parameter, 0);
  }
  // The destructor body runs before members are destroyed, so the record is freed while the
  // parameter it lists still exists.
  ~InnerRecord() { module_free(record); }
  RangeParameter parameter{5, "level", 0, 1, 0.5f};
  ModuleRecord* record;
};

TEST(SynthWrapper, WithoutAnInnerSynthNothingRuns) {
  Wrapped w("44100 1024 plain w");
  w.wrapper->process(64);
  w.wrapper->reset();
  EXPECT_FALSE(w.request(kCapabilityHostSync, static_cast<void*>(nullptr)));
  EXPECT_TRUE(w.inner.calls.empty());
}

TEST(SynthWrapper, SubBlocksWriteOneAfterAnotherInTheOuterBuffers) {
  Wrapped w("44100 1024 plain w");
  w.wrapper->adopt(&w.inner);
  float left[1024], right[1024];
  float* pair[2] = {left, right};
  EXPECT_TRUE(w.wrapper->handlesRequest(kCapabilityAudioOut));
  EXPECT_TRUE(w.wrapper->handlesRequest(kCapabilityAudioIn));
  EXPECT_TRUE(w.request(kCapabilityMidiIn, static_cast<t_midi_state*>(nullptr)));
  // False does not mean the buffers were ignored: the calls checked below write into this very
  // pair.
  EXPECT_FALSE(w.request(kCapabilityAudioOut, pair));
  // No new buffers are requested between the two calls, so the wrapper itself must remember its
  // position: the first block starts at 0, the second at 0 + 512, together filling the 1024
  // frames.
  w.wrapper->process(512);
  w.wrapper->process(512);
  ASSERT_EQ(w.inner.calls.size(), 2u);
  EXPECT_EQ(w.inner.calls[0].left, left);
  EXPECT_EQ(w.inner.calls[1].left, left + 512);
  EXPECT_EQ(w.inner.calls[1].right, right + 512);
  w.wrapper->reset();
  EXPECT_EQ(w.inner.resets, 1);
}

TEST(SynthWrapper, EffectModeRunsOnItsOwnPorts) {
  Wrapped w("44100 1024 effect w");
  w.wrapper->adopt(&w.inner);
  EXPECT_FALSE(w.wrapper->handlesRequest(kCapabilityAudioOut));
  EXPECT_FALSE(w.wrapper->handlesRequest(kCapabilityAudioIn));
  EXPECT_TRUE(w.wrapper->handlesRequest(kCapabilityMidiIn));
  float other[4];
  float* pair[2] = {other, other};
  // The outer buffers are offered anyway, to show that the run below still uses the module's own
  // ports.
  w.request(kCapabilityAudioOut, pair);
  w.wrapper->process(32);
  ASSERT_EQ(w.inner.calls.size(), 1u);
  EXPECT_EQ(w.inner.calls[0].left, w.rig.output(1));
  EXPECT_EQ(w.inner.calls[0].right, w.rig.output(2));
  EXPECT_EQ(w.inner.calls[0].secondChannel, w.rig.input(2));
}

TEST(SynthWrapper, MappingsCarryChangesBothWaysUnlessOneWay) {
  Wrapped w("44100 1024 plain w");
  w.wrapper->adopt(&w.inner);
  InnerRecord inner;
  Parameter* proxy = w.wrapper->addProxyParameter(100, inner.record, 5);
  ASSERT_NE(proxy, nullptr);
  EXPECT_EQ(proxy->getId(), 100);
  // The inner record has no parameter 6, so no proxy is made; the count on the next line also
  // shows that the failed attempt sent nothing.
  EXPECT_EQ(w.wrapper->addProxyParameter(101, inner.record, 6), nullptr);
  ASSERT_EQ(w.inner.sets.size(), 1u);  // the inner parameter takes the proxy's value at once
  EXPECT_EQ(w.inner.sets[0].moduleId, 7);
  EXPECT_EQ(w.inner.sets[0].parameterId, 5);

  proxy->setMidi(100);
  w.wrapper->parameterChanged(100, kParameterSet);
  ASSERT_EQ(w.inner.sets.size(), 2u);
  // The value travels on the MIDI scale, as 100, not converted to the parameter's 0 to 1 range.
  EXPECT_FLOAT_EQ(w.inner.sets[1].value, 100.0f);

  t_message report{};
  report.kind = kMessageMidiFloat;
  // A report names the inner module and parameter, 7 and 5, not the proxy's id 100; the wrapper
  // has to find the proxy through its mapping.
  report.module_id = 7;
  report.parameter_id = 5;
  report.value.as_float = 20.0f;
  w.wrapper->write(report);
  EXPECT_NEAR(proxy->getMidi(), 20.0f, 1e-4);

  Parameter* oneWay = w.wrapper->addNamedProxyParameter(102, "mirror", inner.record, 5, true);
  ASSERT_NE(oneWay, nullptr);
  oneWay->setMidi(3);
  report.value.as_float = 90.0f;
  // This proxy maps the same inner parameter as proxy 100, so the report matches it too; only the
  // one-way flag keeps it at 3 instead of 90.
  w.wrapper->write(report);
  EXPECT_NEAR(oneWay->getMidi(), 3.0f, 1e-4);
  int data = 0;
  w.wrapper->setMappingData(102, &data);
  EXPECT_EQ(w.wrapper->mappingOf(102)->data, &data);
}

TEST(SynthWrapper, OwnParametersWithoutMappingReachTheHook) {
  Wrapped w("44100 1024 plain w");
  RangeParameter own{3, "own", 0, 1, 0};
  w.wrapper->addParameter(&own, 0);
  w.wrapper->own.clear();  // adding it reported it once already
  w.wrapper->parameterChanged(3, kParameterSet);
  w.wrapper->parameterChanged(3, kParameterLoaded);
  w.wrapper->parameterChanged(3, kParameterAdded);
  w.wrapper->parameterChanged(4, kParameterSet);  // no such parameter
  // Only kParameterSet arrives with notSet false; loading and adding both give true. The unknown
  // id 4 leaves no entry.
  const std::vector<std::pair<int, bool>> expected = {{3, false}, {3, true}, {3, true}};
  EXPECT_EQ(w.wrapper->own, expected);
  w.wrapper->setParameterHidden(3, true);
  EXPECT_EQ(w.rig.record()->parameters->first->flags, 0x15);
  w.wrapper->setParameterHidden(3, false);
  w.wrapper->setParameterLoadClass(3, true);
  // Hidden, the flags were 0x15, that is 0x10, 0x04 and 0x01. Showing the parameter again must
  // clear all three, or 0x20 could not stand alone here.
  EXPECT_EQ(w.rig.record()->parameters->first->flags, 0x20);
}

TEST(SynthWrapper, InvertedProxiesTurnTheMidiScaleOver) {
  Wrapped w("44100 1024 plain w");
  InnerRecord inner;
  Parameter* proxy = w.wrapper->addProxyParameter(100, inner.record, 5);
  Parameter* inverted = w.wrapper->invertParameter(proxy);
  ASSERT_NE(inverted, nullptr);
  inverted->setMidi(27);
  // The scale runs from 0 to 127, so 27 on the inverted parameter becomes 127 - 27 = 100 on the
  // proxy. The change arrives without a parameterChanged call.
  EXPECT_NEAR(proxy->getMidi(), 100.0f, 1e-4);
  EXPECT_EQ(w.wrapper->invertParameter(nullptr), nullptr);
}

TEST(SynthWrapper, DriverProxiesStartMidwayOnTheirScale) {
  Wrapped w("44100 1024 plain w");
  w.wrapper->adopt(&w.inner);
  InnerRecord inner;
  // Kinds 0 to 4 are accepted; 5, tried after the loop, gives null.
  for (int kind = 0; kind < 5; ++kind) {
    Parameter* proxy = w.wrapper->addDriverProxy(200 + kind, "drive", inner.record, 5, kind, 1.0f,
                                                 100.0f, 1, 0, false);
    ASSERT_NE(proxy, nullptr) << kind;
    EXPECT_EQ(proxy->getMidiInt(), 64) << kind;
    // Only the MIDI position, 64, is the same for every kind; the value is merely required to lie
    // strictly inside 1 to 100.
    EXPECT_GT(proxy->getValue(), 1.0f) << kind;
    EXPECT_LT(proxy->getValue(), 100.0f) << kind;
  }
  EXPECT_EQ(w.wrapper->addDriverProxy(300, "drive", inner.record, 5, 5, 0, 1, 1, 0, false), nullptr);
  // One initial set for each of the five accepted proxies, and none for the rejected one.
  EXPECT_EQ(w.inner.sets.size(), 5u);
}

}  // namespace
