// A class module behind its record: creation from the text, the forwarding callbacks, the
// variadic request, state loading, freeing, the gate split and the ramps reset.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdarg>
#include <sstream>
#include <string>
#include <vector>

#include "modular/record_ports.h"
#include "modular/class_bridge/standard_module_bridge.h"
#include "modular/module_tree.h"
#include "parameters/smoothing.h"
#include "parameters/special_parameters.h"
#include "tests/support/allocation_counter.h"
#include "tests/support/record_rig.h"

namespace {

// Drives a probe module through the callbacks of its record and checks what reaches the class. The
// bridge creates the record from a text, the probe's initialize() registers three parameters, and
// later calls on the record end in probe methods that log their arguments. Most fixtures bind the
// record to signal buffers through a rig, so that process calls can be compared by frame count and
// buffer offset. The life log is shared by the whole program, so a test that reads it has to clear
// it first.
std::vector<std::string> lifeLog;  // release and destructor calls, across records

// Three smoothed values of which the middle one is missing.
class GappedRamps : public DirectSmoothParameter {
public:
  SmoothRamp second{};
  int getSmoothedValueCount() const override { return 3; }
  // Index 1 answers null although the count is 3, so whoever gathers the ramps must test each
  // pointer and cannot trust the count.
  SmoothRamp* getSmoothedValue(int i) override {
    return i == 0 ? &ramp : i == 2 ? &second : nullptr;
  }
};

// One logged process or preProcess call. The offsets show how far the class's view of a port has
// moved from the start of the record's buffer, and -1 means that the record had no buffer there.
struct Call {
  bool asleep;
  int frames;
  long inputOffset;   // of input 1, from the record's own buffer
  long outputOffset;  // of output 1
};

class ProbeModule : public StandardModule {
public:
  static constexpr char typeKey[] = "probe_module";
  static constexpr int numInputs = 2;
  static constexpr int numOutputs = 1;

  ~ProbeModule() { lifeLog.push_back("destroyed"); }

  std::vector<Call> calls;
  std::vector<std::pair<int, int>> changes;  // (id, reason)
  int loads = 0;
  // These stay at -1 when the creation text has no numeric arguments, which tells "absent" from a
  // parsed value.
  int first = -1, second = -1;
  int requestedInt = 0;
  double requestedDouble = 0;
  SmoothParameter_T<LinearDriver> level;
  GappedRamps pair;
  DirectParameter plain;

  void initialize(std::istream& text) override {
    // Peeking past the blanks leaves the name unread when no number follows: "7 9 matrix" gives 7
    // and 9, while "osc1" starts with a letter and stays whole. At the end of the text peek()
    // answers EOF, which isdigit accepts and rejects as a digit.
    if (std::isdigit((text >> std::ws).peek())) text >> first >> second;
    level.init(1, 0.0f, 1.0f, 0.0f, 100, "level", parameter_unit::Number);
    pair.id = 2;
    pair.name = "pair";
    plain.id = 3;
    plain.name = "plain";
    plain.maximum = 127;
    // The order of these calls is the order of the added notifications, ids 1, 2 and 3, that the
    // tests expect.
    addParameter(&level, 0);
    addParameter(&pair, 0);
    addParameter(&plain, 0);
  }
  void release() override { lifeLog.push_back("released"); }
  void process(int frames) override { log(false, frames); }
  void preProcess(int frames) override { log(true, frames); }
  void parameterChanged(int id, int reason) override { changes.emplace_back(id, reason); }
  void stateLoaded() override { ++loads; }
  bool handlesRequest(int code) override { return code == kCapabilityWakeUp; }
  bool request(int code, va_list* args) override {
    // The code is checked before any argument is taken, because other requests carry other
    // argument types and reading those as int and double would be undefined.
    if (code != kCapabilityWakeUp) return false;
    // The int must be taken before the double, matching the order in which the caller passes 42
    // and 2.5. The list comes by pointer, so what is consumed here is consumed for the caller too.
    requestedInt = va_arg(*args, int);
    requestedDouble = va_arg(*args, double);
    return true;
  }

private:
  void log(bool asleep, int frames) {
    // module_input_buffer gives the start of the record's buffer and inputBuffer the start of the
    // current segment. Both point into the same samples, so their difference is the segment's
    // offset in frames.
    const float* in = module_input_buffer(hostRecord, 1);
    const float* out = module_output_buffer(hostRecord, 1);
    calls.push_back({asleep, frames, in ? inputBuffer(1) - in : -1,
                     out ? outputBuffer(1) - out : -1});
  }
};

using Bridge = StandardModuleBridge<ProbeModule>;

ProbeModule& object(ModuleRecord* record) { return *Bridge::object(record); }

class ClassModule : public ::testing::Test {
protected:
  ClassModule() : bound(Bridge::create("44100 1024 probe")) {}
  ProbeModule& probe() { return object(bound.record()); }
  ModuleRecord* record() { return bound.record(); }
  RecordRig bound;
};

TEST(ClassModuleCreation, ReadsRateArgumentsAndName) {
  struct Case {
    const char* text;
    uint32_t rate;
    int first, second;
    const char* name;
  };
  // A first or second of -1 means that no arguments were read, and an empty name that none was
  // found. The unreadable rates fall back to 44100 instead of failing the creation.
  const Case cases[] = {
      {"44100 1024 osc1", 44100, -1, -1, "osc1"},
      {"48000 512 7 9 matrix", 48000, 7, 9, "matrix"},
      {"96000 64 a_very_long_instance_name_of_more_than_sixty_three_characters_kept_whole", 96000,
       -1, -1, "a_very_long_instance_name_of_more_than_sixty_three_characters_kept_whole"},
      // The buffer-size read stops at the fraction and fails: no arguments, no name.
      {"44100.5 1024 x", 44100, -1, -1, ""},
      {"", 44100, -1, -1, ""},
      {"-48000 1024 x", 44100, -1, -1, ""},
      {"22050 1024", 22050, -1, -1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ModuleRecord* record = Bridge::create(c.text);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->input_count, 2);
    EXPECT_EQ(record->output_count, 1);
    EXPECT_STREQ(record->type_key, "probe_module");
    EXPECT_STREQ(record->name, c.name);
    EXPECT_EQ(record->version, 1);
    EXPECT_EQ(object(record).samplingRate, c.rate);
    EXPECT_EQ(object(record).hostRecord, record);
    EXPECT_EQ(object(record).first, c.first);
    EXPECT_EQ(object(record).second, c.second);
    module_free(record);
  }
}

// A rate that was read but that the engine does not run at gives no record (a text without a
// readable rate keeps the default, above).
TEST(ClassModuleCreation, RefusesRatesTheEngineDoesNotRunAndNamesWithBraces) {
  // 384001 is one above the highest accepted rate, which is created below, and the last two texts
  // have a valid rate but a brace in the name.
  for (const char* text : {"7999 1024 x", "384001 1024 x", "1e13 1024 body", "99999999999 1024 x",
                           "44100 1024 {", "44100 1024 x}"})
    EXPECT_EQ(Bridge::create(text), nullptr) << text;
  ModuleRecord* highest = Bridge::create("384000 1024 x");
  ASSERT_NE(highest, nullptr);
  EXPECT_EQ(object(highest).samplingRate, 384000u);
  module_free(highest);
}

TEST(ClassModuleCreation, InstallsTheForwardingCallbacks) {
  ModuleRecord* record = Bridge::create("44100 1024 probe");
  EXPECT_EQ(record->process, &Bridge::process);
  // Sleep processing is off after creation; enableSleepProcess installs the callback later.
  EXPECT_EQ(record->process_asleep, nullptr);
  EXPECT_EQ(record->tick, nullptr);
  // Loading goes through the bridge so that the class can be told when it is done. The default
  // loader is kept in the object, where the bridge finds it and a class can remove it.
  EXPECT_EQ(record->load_state, &Bridge::loadState);
  EXPECT_EQ(object(record).defaultLoadState, &module_load_state_default);
  EXPECT_EQ(record->save_state, &module_save_state_default);
  EXPECT_EQ(record->set_parameter, &module_set_parameter_default);
  module_free(record);
}

TEST_F(ClassModule, SeesOneAddedCallPerParameter) {
  // Creation runs initialize(), and each addParameter() there reports its id with reason 0.
  const std::vector<std::pair<int, int>> added = {{1, 0}, {2, 0}, {3, 0}};
  EXPECT_EQ(probe().changes, added);
  EXPECT_EQ(record()->parameters->count, 3);
}

TEST_F(ClassModule, ForwardsParameterMessagesAndResets) {
  t_parameter_message message{};
  message.kind = kMessagePhysical;
  message.parameter_id = 3;
  message.value.as_float = 12;
  record()->set_parameter(record(), &message);
  // Reason 2 marks a change that came by message, as against 0 for adding and 1 for loading a
  // state.
  EXPECT_EQ(probe().changes.back(), std::make_pair(3, 2));
  EXPECT_FLOAT_EQ(probe().plain.value, 12);
}

// The bridge takes the record's message path: a MIDI value from beyond the scale leaves the
// smoothed level where its saved state loads back the same.
TEST_F(ClassModule, WildMidiMessagesLeaveAStateThatLoadsBackUnchanged) {
  const auto save = [&] {
    std::ostringstream text;
    record()->save_state(record(), text, "");
    return text.str();
  };
  struct Case {
    int kind;
    float value;
  };
  const Case cases[] = {
      {kMessageMidiInt, 1000}, {kMessageMidiFloat, -80}, {kMessageMidiFloat, 1e9f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    t_parameter_message message{};
    message.kind = c.kind;
    message.parameter_id = 1;
    // The kind decides which member of the value is read, so the integer message must fill as_int
    // and the others as_float.
    if (c.kind == kMessageMidiInt) message.value.as_int = static_cast<int>(c.value);
    else message.value.as_float = c.value;
    record()->set_parameter(record(), &message);
    const std::string saved = save();
    // The closing brace that ends a state is added here, since the loader expects it after the
    // parameter lines.
    std::istringstream text(saved + "}\n");
    ASSERT_EQ(record()->load_state(record(), text), 0);
    // Saving again after the load must give the same text, so the value left by the message has to
    // be one that the loader accepts unchanged.
    EXPECT_EQ(save(), saved);
  }
}

TEST_F(ClassModule, VariadicRequestReachesTheClass) {
  EXPECT_EQ(record()->supports_request(record(), kCapabilityWakeUp), 1);
  EXPECT_EQ(record()->supports_request(record(), kCapabilityMidiIn), 0);
  EXPECT_EQ(record()->special_request(record(), kCapabilityWakeUp, 42, 2.5), 1);
  EXPECT_EQ(probe().requestedInt, 42);
  EXPECT_EQ(probe().requestedDouble, 2.5);
  EXPECT_EQ(record()->special_request(record(), kCapabilityMidiIn, nullptr, 0), 0);
}

TEST_F(ClassModule, LoadingStateSetsParametersThenReportsLoaded) {
  std::istringstream text(" level 0.5\n plain 7\n}\n");
  EXPECT_EQ(record()->load_state(record(), text), 0);
  // The first three entries date from creation. The load adds ids 1 and 3 with reason 1, and
  // parameter 2, which the text does not mention, gets no call.
  const std::vector<std::pair<int, int>> expected = {{1, 0}, {2, 0}, {3, 0}, {1, 1}, {3, 1}};
  EXPECT_EQ(probe().changes, expected);
  EXPECT_EQ(probe().loads, 1);
  EXPECT_FLOAT_EQ(probe().plain.value, 7);
}

TEST_F(ClassModule, LoadingWithoutDefaultOnlyReportsLoaded) {
  // Without a default loader the bridge leaves the text unparsed, so plain stays at 0, yet
  // stateLoaded() still runs and the load counts as a success.
  probe().defaultLoadState = nullptr;
  std::istringstream text(" plain 7\n}\n");
  EXPECT_EQ(record()->load_state(record(), text), 0);
  EXPECT_EQ(probe().loads, 1);
  EXPECT_FLOAT_EQ(probe().plain.value, 0);
}

TEST(ClassModuleLifetime, FreeReleasesThenDestroysOnce) {
  // Records freed by earlier tests have written to the same log.
  lifeLog.clear();
  module_free(Bridge::create("44100 1024 probe"));
  EXPECT_EQ(lifeLog, (std::vector<std::string>{"released", "destroyed"}));
}

TEST_F(ClassModule, ResetJumpsEverySmoothedValueToItsTarget) {
  probe().level.setValue(1.0f);
  // Both ramps are caught mid-way with consistent steps: 30 steps of 0.1 lead from 0 to 3, and 20
  // steps of -0.1 lead from 1 to -1.
  probe().pair.ramp = {0.0f, 3.0f, 0.1f, 30, 30};
  probe().pair.second = {1.0f, -1.0f, -0.1f, 20, 20};
  // One ramp comes from level and two from the gapped pair.
  ASSERT_EQ(probe().rampCount, 3);  // the missing middle value is not gathered
  record()->reset(record());
  for (SmoothRamp* ramp : probe().ramps) {
    EXPECT_EQ(ramp->current, ramp->target);
    EXPECT_EQ(ramp->remaining, 0);
  }
  EXPECT_FLOAT_EQ(probe().level.getValue(), 1.0f);
  EXPECT_FLOAT_EQ(probe().pair.second.current, -1.0f);
}

// The gate samples are written to input 1, and segments lists the frame counts of the process
// calls they should cause. The split input is a port number counted from 1, with 0 for no
// splitting.
struct SplitCase {
  const char* label;
  int splitInput;
  std::vector<float> gate;
  std::vector<int> segments;
};

// GoogleTest finds this overload by argument-dependent look-up and prints the label instead of the
// raw bytes of the case.
void PrintTo(const SplitCase& c, std::ostream* out) { *out << c.label; }

class GateSplit : public ClassModule, public ::testing::WithParamInterface<SplitCase> {};

TEST_P(GateSplit, CutsAtTheEdgesOfTheGate) {
  const SplitCase& c = GetParam();
  probe().splitInput = c.splitInput;
  std::copy(c.gate.begin(), c.gate.end(), bound.input(1));
  bound.process(static_cast<int>(c.gate.size()));
  std::vector<int> lengths;
  long offset = 0;
  for (const Call& call : probe().calls) {
    EXPECT_FALSE(call.asleep);
    // A segment has to begin where the one before it ended, on the input and the output alike. For
    // the gate 1, 0.2, 0.2, 0.7 the lengths 1, 2, 1 start at 0, 1 and 3.
    EXPECT_EQ(call.inputOffset, offset);
    EXPECT_EQ(call.outputOffset, offset);
    lengths.push_back(call.frames);
    offset += call.frames;
  }
  EXPECT_EQ(lengths, c.segments);
  // After a split block the offset rests at the block's end, 4 in the example above; without a
  // valid split it stays at 0.
  EXPECT_EQ(probe().blockOffset, c.splitInput == 1 ? offset : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GateSplit,
    ::testing::Values(SplitCase{"NoSplit", 0, {0, 1, 0, 1}, {4}},
                      SplitCase{"Constant", 1, {1, 1, 1, 1, 1}, {5}},
                      SplitCase{"OneRise", 1, {0, 0, 1, 1}, {2, 2}},
                      SplitCase{"HalfIsHigh", 1, {0.49f, 0.5f, 0.5f}, {1, 2}},
                      SplitCase{"FallAndRise", 1, {1, 0.2f, 0.2f, 0.7f}, {1, 2, 1}},
                      SplitCase{"RecordStyleThresholdIgnored", 1, {0, 0.2f, 0.4f}, {3}},
                      SplitCase{"ZeroFrames", 1, {}, {0}},
                      SplitCase{"OutOfRangeInput", 3, {0, 1}, {2}}),
    [](const auto& info) { return std::string(info.param.label); });

// Gives 0, 1, 0, 1 and so on, the worst case for the splitter, since an edge falls on each frame
// after the first.
std::vector<float> alternating(int frames) {
  std::vector<float> gate(frames);
  for (int k = 0; k < frames; ++k) gate[k] = static_cast<float>(k % 2);
  return gate;
}

TEST(GateSplitLimits, AnEdgeAtEveryFrameStaysInsideTheTable) {
  for (int frames : {1024, 3000}) {
    SCOPED_TRACE(frames);
    // The rig gets the real frame count for its buffers, so 3000 frames run through a module whose
    // creation text named 1024.
    RecordRig bound(Bridge::create("44100 1024 probe"), frames);
    ProbeModule& probe = object(bound.record());
    probe.splitInput = 1;
    const std::vector<float> gate = alternating(frames);
    std::copy(gate.begin(), gate.end(), bound.input(1));
    bound.process(frames);
    ASSERT_EQ(probe.calls.size(), std::min<std::size_t>(frames, StandardModule::kMaxSegments));
    int total = 0;
    for (const Call& call : probe.calls) total += call.frames;
    EXPECT_EQ(total, frames);
    // When the table is full, its last segment takes all the frames that remain: kMaxSegments - 1
    // segments of one frame come first. No frame is dropped, only the later edges are ignored.
    EXPECT_EQ(probe.calls.back().frames, frames - (StandardModule::kMaxSegments - 1));
  }
}

TEST_F(ClassModule, SleepProcessingRunsPreProcessThroughTheSharedCallback) {
  record()->process_asleep = nullptr;
  probe().enableSleepProcess(true);
  ASSERT_EQ(record()->process_asleep, &standard_module_process_asleep);
  EXPECT_TRUE(probe().sleepProcessEnabled);
  probe().splitInput = 1;
  // One high sample at frame 2 of four gives the gate 0, 0, 1, 0 and so segments of 2, 1 and 1
  // frames, the second starting at offset 2.
  bound.input(1)[2] = 1.0f;
  record()->process_asleep(record(), 4);
  ASSERT_EQ(probe().calls.size(), 3u);
  EXPECT_TRUE(probe().calls[0].asleep);
  EXPECT_EQ(probe().calls[1].inputOffset, 2);

  probe().enableSleepProcess(false);
  EXPECT_EQ(record()->process_asleep, nullptr);
  EXPECT_FALSE(probe().sleepProcessEnabled);
}

TEST_F(ClassModule, ProcessPathAllocatesNothing) {
  probe().splitInput = 1;
  const std::vector<float> gate = alternating(1024);
  std::copy(gate.begin(), gate.end(), bound.input(1));
  // The probe's own log grows with each segment, so its room is reserved before counting starts;
  // otherwise its allocations would be charged to the process path.
  probe().calls.reserve(4096);
  AllocationCounter counter;
  bound.process(1024);
  record()->reset(record());
  EXPECT_EQ(counter.count(), 0u);
}

TEST_F(ClassModule, PortsOutOfRangeAnswerNothing) {
  // Ports are numbered from 1, so with two inputs 0 is as invalid as 3.
  for (int n : {0, 3, -1}) {
    EXPECT_EQ(probe().inputBuffer(n), nullptr);
    EXPECT_EQ(probe().inputEvents(n), nullptr);
    EXPECT_FALSE(probe().isInputConnected(n));
    EXPECT_EQ(module_input_buffer(record(), n), nullptr);
  }
  EXPECT_EQ(probe().outputBuffer(2), nullptr);
  EXPECT_EQ(module_output_buffer(nullptr, 1), nullptr);
  probe().setInputCarriesEvents(3);
  probe().setOutputCarriesEvents(0);
  module_set_input_events(nullptr, 1);
  // The setters above ignored port 3 and port 0 instead of marking a neighbouring slot.
  EXPECT_FALSE(record()->inputs[0]->carries_events || record()->outputs[0]->carries_events);
}

TEST_F(ClassModule, PortsAnswerTheirSlots) {
  EXPECT_EQ(probe().inputBuffer(2), bound.input(2));
  EXPECT_EQ(probe().outputBuffer(1), bound.output(1));
  EXPECT_EQ(probe().inputEvents(1), nullptr);  // no event buffer on a plain signal
  EXPECT_FALSE(probe().isOutputConnected(1));
  // The record's arrays count from 0, so inputs[1] is the slot of port 2.
  record()->inputs[1]->state = kSlotConnectedInput;
  record()->outputs[0]->state = kSlotConnectedOutput;
  EXPECT_TRUE(probe().isInputConnected(2));
  EXPECT_TRUE(probe().isOutputConnected(1));
  probe().setAllPortsCarryEvents();
  for (t_slot* slot : {record()->inputs[0], record()->inputs[1], record()->outputs[0]})
    EXPECT_TRUE(slot->carries_events);
  probe().setVersion(3);
  EXPECT_EQ(record()->version, 3);
  // Setting the version also moves the loaded version along.
  EXPECT_EQ(record()->loaded_version, 3);
}

TEST(ClassModuleDetached, WithoutRecordEveryOperationIsInert) {
  // Built without the bridge, the object has no record behind it, so each helper called here must
  // cope with that itself.
  ProbeModule loose;
  EXPECT_EQ(loose.inputBuffer(1), nullptr);
  EXPECT_EQ(loose.outputEvents(1), nullptr);
  EXPECT_FALSE(loose.isInputConnected(1));
  loose.enableSleepProcess(true);
  EXPECT_FALSE(loose.sleepProcessEnabled);
  loose.addParameter(&loose.plain, 0);
  EXPECT_EQ(loose.rampCount, 0);
  loose.reportValue(1, 2.0f);
  loose.setAllPortsCarryEvents();
  loose.setVersion(2);
}

TEST_F(ClassModule, ReportsGoToTheObserver) {
  RecordingWriter writer;
  record()->observer = &writer;
  record()->module_id = 17;
  probe().plain.value = 5;
  probe().reportParameter(&probe().plain);
  probe().reportValue(4, 0.25f);
  StringParameter text;
  probe().reportParameter(&text);  // texts are not reported as numbers
  // Three reports were made, but the string parameter's is dropped, leaving the parameter first
  // and the plain value second.
  ASSERT_EQ(writer.reports.size(), 2u);
  EXPECT_EQ(writer.reports[0].parameterId, 3);
  EXPECT_FLOAT_EQ(writer.reports[0].number, 5);
  EXPECT_EQ(writer.reports[1].kind, kMessageMidiFloat);
  EXPECT_EQ(writer.reports[1].parameterId, 4);
  EXPECT_EQ(writer.reports[1].moduleId, 17);
  EXPECT_FLOAT_EQ(writer.reports[1].number, 0.25f);
}

// Creation that runs out of memory answers null and leaves nothing behind.
class FailingConstruction : public StandardModule {
public:
  static constexpr char typeKey[] = "failing_construction";
  static constexpr int numInputs = 1;
  static constexpr int numOutputs = 1;
  // A throwing constructor leaves no object, so neither release() nor the destructor can run and
  // the bridge has just the record to clean up.
  FailingConstruction() { throw std::bad_alloc(); }
  void process(int) override {}
};

class FailingInitialize : public StandardModule {
public:
  static constexpr char typeKey[] = "failing_initialize";
  static constexpr int numInputs = 1;
  static constexpr int numOutputs = 1;
  ~FailingInitialize() { lifeLog.push_back("destroyed"); }
  // Here the object is complete when the exception comes, so the bridge must release and destroy
  // it before answering null.
  void initialize(std::istream&) override { throw std::bad_alloc(); }
  void release() override { lifeLog.push_back("released"); }
  void process(int) override {}
};

TEST(ClassModuleCreation, FailedAllocationAnswersNull) {
  EXPECT_EQ(StandardModuleBridge<FailingConstruction>::create("44100 1024 x"), nullptr);
  lifeLog.clear();
  EXPECT_EQ(StandardModuleBridge<FailingInitialize>::create("44100 1024 x"), nullptr);
  // A failed creation goes through the same steps, in the same order and once each, as an ordinary
  // free.
  EXPECT_EQ(lifeLog, (std::vector<std::string>{"released", "destroyed"}));
}

}  // namespace
