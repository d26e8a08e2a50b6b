// The hosted plug-in as an AAX instrument, seen from the test host with the probe plug-ins:
// parameters behind the master bypass, automation both ways, the one chunk and its result
// codes, MIDI packets as VST events, the transport as time information, and bypass.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "tests/aax/aax_test.h"
#include "tests/support/allocation_counter.h"
#include "tests/support/tree_paths.h"

namespace {

// report() asks the hosted plug-in through its dispatcher at each call, so it needs a living
// instance. The reference it returns points into the probe library's static memory and may be kept
// beyond that.
class ProbeSynth : public AdapterTest {
 protected:
  ProbeSynth() : AdapterTest(KESTREL_PROBE_SYNTH) {}
  probe::Report& report() { return probe_report(*instance); }
};

// The probe with two inputs, one parameter and no editor; it scales its input instead of playing
// notes.
class ProbeEffect : public AdapterTest {
 protected:
  ProbeEffect() : AdapterTest(KESTREL_PROBE_EFFECT) {}
};

// The host's index is one above the plug-in's, because the bypass takes index 0. The identifiers
// do not shift: host index 1 is the parameter with the identifier "0".
TEST_F(ProbeSynth, ParametersAreTheBypassThenOnePerPluginParameter) {
  AAX_CInstrumentParameters* parameters = instance->parameters();
  ASSERT_EQ(parameters->GetNumberOfParameters(), probe::kSynthParameters + 1);
  const AAX_IParameter* bypass = parameters->GetParameterByIndex(0);
  EXPECT_EQ(bypass->Identifier(), "MasterBypassID");
  EXPECT_EQ(bypass->Identifier(), parameters->GetMasterBypassParameter());
  EXPECT_EQ(bypass->Name(), "Master Bypass");
  EXPECT_EQ(bypass->GetNormalizedValue(), 0.0);
  EXPECT_EQ(bypass->GetNumberOfSteps(), 2);
  EXPECT_EQ(bypass->GetType(), kAAXParameterDiscrete);
  EXPECT_TRUE(bypass->Automatable());
  // The text is "bypass" while the value is 0 and "on" once it is set.
  EXPECT_EQ(bypass->GetValueString(), "bypass");
  instance->setBypass(true);
  EXPECT_EQ(bypass->GetValueString(), "on");

  struct Expected {
    const char* id;
    std::string name;
    double defaultValue;
  } expected[] = {
      {"0", "Probe parameter 0 - long name", 0.25},
      {"1", "Probe parameter 1 - long name", 0.5},
      // Cut to the name buffer, and terminated inside it.
      {"2", std::string(VSTAAXWrapper::kNameBufferSize - 1, 'n'), 0.75},
  };
  for (int i = 0; i < probe::kSynthParameters; ++i) {
    const AAX_IParameter* parameter = parameters->GetParameterByIndex(i + 1);
    EXPECT_EQ(parameter->Identifier(), expected[i].id);
    EXPECT_EQ(parameter->Name(), expected[i].name) << i;
    // The defaults are the values the plug-in held when the wrapper read them. 0.25, 0.5 and 0.75
    // are exact in a float, so comparing them as doubles needs no tolerance.
    EXPECT_EQ(parameter->GetNormalizedDefaultValue(), expected[i].defaultValue);
    EXPECT_EQ(parameter->GetNormalizedValue(), expected[i].defaultValue);
    EXPECT_EQ(parameter->GetType(), kAAXParameterContinuous);
    EXPECT_TRUE(parameter->Automatable());
  }
  // Host index 2 is the plug-in's parameter 1, whose 0.5 is shown with two decimals.
  EXPECT_EQ(parameters->GetParameterByIndex(2)->GetValueString(), "0.50");
}

TEST_F(ProbeSynth, AHostMoveSetsThePluginParameter) {
  ASSERT_EQ(instance->move("1", 0.25), kAAXSuccess);
  EXPECT_EQ(report().lastSetIndex, 1);
  EXPECT_EQ(report().lastSetValue, 0.25f);
  EXPECT_EQ(instance->parameter("1")->GetNormalizedValue(), 0.25);
  // The synth's identifiers end at "2", so the move finds no parameter.
  EXPECT_EQ(instance->move("7", 0.5), kAAXErrorNullObject);
}

// The probe answers the gesture request with begin edit, automated set and end edit, which must
// arrive as one touch, one set request and one release. Indices outside 0 to 2 must not reach the
// host as a touch or a value.
TEST_F(ProbeSynth, PluginGesturesReachTheHostUnderTheParameterIdentifier) {
  t_vst_effect* effect = hosted_effect(*instance);
  struct Case {
    int32_t index;
    bool reported;
  } cases[] = {{2, true}, {0, true}, {-1, false}, {probe::kSynthParameters, false}};
  for (const Case& c : cases) {
    // The instance collects these lists across calls, so the counts below hold for one gesture
    // only after clearing.
    instance->setRequests.clear();
    instance->touches.clear();
    instance->releases.clear();
    effect->dispatcher(effect, kPluginVendorSpecific, probe::kGesture, c.index, nullptr, 0.625f);
    if (!c.reported) {
      EXPECT_TRUE(instance->setRequests.empty() && instance->touches.empty()) << c.index;
      continue;
    }
    const std::string id = std::to_string(c.index);
    EXPECT_EQ(instance->touches, std::vector<std::string>{id});
    EXPECT_EQ(instance->releases, std::vector<std::string>{id});
    ASSERT_EQ(instance->setRequests.size(), 1u);
    EXPECT_EQ(instance->setRequests[0].first, id);
    EXPECT_EQ(instance->setRequests[0].second, 0.625);
    EXPECT_EQ(instance->parameter(id.c_str())->GetNormalizedValue(), 0.625);
  }
}

// The value is set directly in the plug-in, then reported with a different opt. Taking 0.375 shows
// that the callback reads the parameter back and ignores the 0.9 it was passed.
TEST_F(ProbeSynth, AnAutomationReportTakesThePluginsValueWhateverItsOpt) {
  t_vst_effect* effect = hosted_effect(*instance);
  effect->set_parameter(effect, 1, 0.375f);
  VSTAAXHostCallback(effect, kHostAutomate, 1, 0, nullptr, 0.9f);
  EXPECT_EQ(instance->parameter("1")->GetNormalizedValue(), 0.375);
}

// A plug-in calls its host while it is still being constructed, when no wrapper is linked to the
// effect yet. Version and product name must be answered then; requests that need a wrapper give 0
// for a null effect and for an unlinked one.
TEST(HostCallback, AnswersWithoutAWrapperOnlyWhatNeedsNone) {
  t_vst_effect unlinked = {};
  char product[64];
  // Without zeros in the buffer, the string comparison at the end also proves that the callback
  // wrote the terminator.
  std::memset(product, 'x', sizeof product);
  struct Case {
    t_vst_effect* effect;
    int32_t opcode;
    void* data;
    intptr_t expected;
  } cases[] = {
      {nullptr, kHostVersion, nullptr, 1},
      {&unlinked, kHostVersion, nullptr, 1},
      {nullptr, kHostGetProductString, product, 1},
      {nullptr, kHostGetProductString, nullptr, 0},
      {nullptr, kHostGetTime, nullptr, 0},
      {&unlinked, kHostGetTime, nullptr, 0},
      {&unlinked, kHostAutomate, nullptr, 0},
      {&unlinked, kHostBeginEdit, nullptr, 0},
      {&unlinked, kHostEndEdit, nullptr, 0},
      {nullptr, kHostWantMidi, nullptr, 0},
      {nullptr, kHostGetCurrentProcessLevel, nullptr, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(VSTAAXHostCallback(c.effect, c.opcode, 0, 0, c.data, 0), c.expected) << c.opcode;
  EXPECT_STREQ(product, "ZUB AAX2 Host");
}

TEST_F(ProbeSynth, TheChunkRoundTrips) {
  instance->move("0", 0.125);
  instance->move("2", 1.0);
  std::vector<AaxSavedChunk> saved;
  ASSERT_EQ(instance->save(saved), kAAXSuccess);
  ASSERT_EQ(saved.size(), 1u);
  const AAX_SPlugInChunk& header = saved[0].header;
  EXPECT_EQ(header.chunkID, aax_four_characters("VST "));
  EXPECT_EQ(header.size, static_cast<int32_t>(saved[0].bytes.size()));
  // The probe's chunk is its three floats as they lie in memory, so 12 bytes.
  EXPECT_EQ(header.size, probe::kSynthParameters * 4);
  EXPECT_EQ(header.version, 1);
  EXPECT_EQ(header.manufacturerID, aax_four_characters("ZUB "));
  EXPECT_EQ(header.productID, static_cast<AAX_CTypeID>(probe::kSynthId));
  EXPECT_EQ(header.pluginID, aax_four_characters("ZUBN"));
  EXPECT_STREQ(header.name, "VST data");

  // Moves both parameters away from the saved values, so that finding them again can only come
  // from the restore.
  instance->move("0", 0.9);
  instance->move("2", 0.0);
  ASSERT_EQ(instance->restore(saved), kAAXSuccess);
  // Read from the plug-in itself and not from the AAX parameters, to show that the chunk reached
  // it.
  t_vst_effect* effect = hosted_effect(*instance);
  EXPECT_EQ(effect->get_parameter(effect, 0), 0.125f);
  EXPECT_EQ(effect->get_parameter(effect, 2), 1.0f);
}

// GetChunk copies only when the plug-in's chunk has the length that GetChunkSize measured before,
// so the order of these calls is part of what is tested.
TEST_F(ProbeSynth, ChunkRequestsAnswerTheResultCodes) {
  AAX_CInstrumentParameters* parameters = instance->parameters();
  const AAX_CTypeID vst = aax_four_characters("VST ");
  const AAX_CTypeID other = aax_four_characters("VSTx");
  AAX_CTypeID id = 0;
  uint32_t size = 0;
  int32_t count = 0;
  char bytes[64] = {};
  AAX_SPlugInChunk chunk;
  chunk.data = bytes;
  EXPECT_EQ(parameters->GetNumberOfChunks(&count), kAAXSuccess);
  EXPECT_EQ(count, 1);
  // Before any size was asked the length differs from the measured one: nothing is copied.
  std::memset(bytes, 0x5a, sizeof bytes);
  EXPECT_EQ(parameters->GetChunk(vst, &chunk), kAAXErrorIncorrectChunkSize);
  EXPECT_EQ(bytes[0], 0x5a);
  EXPECT_EQ(chunk.size, 0);
  // The calls are made while the table is initialised, from top to bottom. The size request must
  // therefore stay above the last entry, which succeeds because the length is known by then.
  struct Case {
    const char* what;
    AAX_Result result;
    AAX_Result expected;
  } cases[] = {
      {"index 1", parameters->GetChunkIDFromIndex(1, &id), kAAXErrorInvalidChunkIndex},
      {"index -1", parameters->GetChunkIDFromIndex(-1, &id), kAAXErrorInvalidChunkIndex},
      {"size of other", parameters->GetChunkSize(other, &size), kAAXErrorInvalidChunkID},
      {"get other", parameters->GetChunk(other, &chunk), kAAXErrorInvalidChunkID},
      {"set other", parameters->SetChunk(other, &chunk), kAAXErrorInvalidChunkID},
      {"index 0", parameters->GetChunkIDFromIndex(0, &id), kAAXSuccess},
      {"size", parameters->GetChunkSize(vst, &size), kAAXSuccess},
      {"get", parameters->GetChunk(vst, &chunk), kAAXSuccess},
  };
  for (const Case& c : cases) EXPECT_EQ(c.result, c.expected) << c.what;
  EXPECT_EQ(id, vst);
  // The chunk with the foreign identifier was refused before it reached the plug-in.
  EXPECT_EQ(report().chunkSets, 0);
}

// Three packets queued before one block arrive as a single event list in the same order, with
// their timestamps as frame offsets. The true passed with the first packet comes out as flag value
// 1.
TEST_F(ProbeSynth, MidiPacketsBecomeVstEvents) {
  instance->midi(17, {0x90, 60, 100}, true);
  instance->midi(30, {0x80, 60, 0});
  // A two-byte message whose packet holds a stale third byte that is not the message's.
  AAX_CMidiPacket shortPacket;
  shortPacket.timestamp = 40;
  shortPacket.length = 2;
  // With a length of 2, the 0x7f bytes are not part of the message; the event must carry zeros in
  // their place.
  const uint8_t stale[4] = {0xC0, 5, 0x7f, 0x7f};
  std::memcpy(shortPacket.data, stale, 4);
  instance->packet(shortPacket);
  instance->renderBlock(64);
  ASSERT_EQ(report().eventCalls, 1);
  ASSERT_EQ(report().lastEventCount, 3);
  struct Expected {
    int32_t delta;
    int32_t flags;
    uint8_t bytes[4];
  } expected[] = {{17, 1, {0x90, 60, 100, 0}}, {30, 0, {0x80, 60, 0, 0}}, {40, 0, {0xC0, 5, 0, 0}}};
  for (int i = 0; i < 3; ++i) {
    const t_vst_midi_event& event = report().events[i];
    EXPECT_EQ(event.type, kVstEventMidi);
    EXPECT_EQ(event.byte_size, 32);
    EXPECT_EQ(event.delta_frames, expected[i].delta);
    EXPECT_EQ(event.flags, expected[i].flags);
    EXPECT_EQ(std::memcmp(event.midi_data, expected[i].bytes, 4), 0) << i;
    EXPECT_EQ(event.note_length, 0);
    EXPECT_EQ(event.note_offset, 0);
    EXPECT_EQ(event.detune, 0);
    EXPECT_EQ(event.note_off_velocity, 64);
  }
}

// Five packets more than the event block holds are sent. The second block shows that the surplus
// is lost and not kept for later, as the plug-in receives no further list.
TEST_F(ProbeSynth, PacketsBeyondTheEventBlockAreDropped) {
  for (int i = 0; i < VSTAAXWrapper::kMaxEvents + 5; ++i) instance->midi(0, {0xB0, 1, 2});
  instance->renderBlock(16);
  EXPECT_EQ(report().lastEventCount, VSTAAXWrapper::kMaxEvents);
  instance->renderBlock(16);
  EXPECT_EQ(report().eventCalls, 1);  // a block without packets sends no list
}

// Musical positions the plug-in reads at the starts of successive blocks.
std::vector<double> positions(const probe::Report& report, int64_t from, int64_t to) {
  // The range excludes its end, and to may be at most kHistory, the number of blocks the report
  // keeps.
  return std::vector<double>(report.ppq + from, report.ppq + to);
}

// The tolerance allows for the rounding of positions summed block by block. The assertion on the
// sizes leaves this helper before the loop could read past the shorter list.
void expect_near(const std::vector<double>& got, const std::vector<double>& expected) {
  ASSERT_EQ(got.size(), expected.size());
  for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], expected[i], 1e-12) << i;
}

// A block of 480 frames at 48000 Hz lasts 0.01 s, which at 120 beats per minute is 0.02 quarter
// notes. The steps share one transport, so each starts where the one before it ended.
TEST_F(ProbeSynth, TimeInformationFollowsTheTransport) {
  EXPECT_EQ(report().sampleRate, 48000.0f);
  AaxTransportState& transport = instance->transport();
  struct Step {
    const char* what;
    bool playing;
    double locate;  // negative: where the transport is
    int blocks;
    std::vector<double> ppq;
    int32_t flags;
  } steps[] = {
      {"stopped", false, -1, 1, {0}, 0x400},
      {"playing", true, -1, 3, {0, 0.02, 0.04}, 0x602},
      {"located while playing", true, 16, 2, {16, 16.02}, 0x602},
      // Stopped, the host's playhead stays where playing left it.
      {"stopped again", false, -1, 1, {16.04}, 0x400},
      {"started at a locate", true, 8, 2, {8, 8.02}, 0x602},
  };
  // Runs on across the steps because the probe files its readings by block number: the third step
  // reads blocks 4 and 5.
  int64_t block = 0;
  for (const Step& step : steps) {
    transport.playing = step.playing;
    // A step with a negative locate leaves the position alone, which is how the fourth step comes
    // to 16.04 after two blocks from 16.
    if (step.locate >= 0) transport.position = step.locate;
    for (int i = 0; i < step.blocks; ++i) instance->renderBlock(480);
    SCOPED_TRACE(step.what);
    expect_near(positions(report(), block, block + step.blocks), step.ppq);
    for (int i = 0; i < step.blocks; ++i) {
      EXPECT_EQ(report().timeFlags[block + i], step.flags);
      EXPECT_EQ(report().tempo[block + i], 120);
      EXPECT_EQ(report().timeRate[block + i], 48000);
    }
    block += step.blocks;
  }
}

// When the host gives no position, the wrapper counts from zero itself. Blocks 0 to 2 play, block
// 3 is stopped and block 4 starts again, so the count goes back to zero instead of resuming at
// 0.045.
TEST_F(ProbeSynth, WithoutAHostPositionTheStartIsZeroAndTheTempoMovesIt) {
  AaxTransportState& transport = instance->transport();
  transport.givesPosition = false;
  transport.tempo = 90;
  transport.playing = true;
  for (int i = 0; i < 3; ++i) instance->renderBlock(480);
  transport.playing = false;
  instance->renderBlock(480);
  transport.playing = true;
  instance->renderBlock(480);
  // 480 frames at 90 beats per minute and 48000 Hz are 0.015 quarter notes.
  expect_near(positions(report(), 0, 5), {0, 0.015, 0.03, 0, 0});
  EXPECT_EQ(report().tempo[4], 90);
  // With no transport at all, the plug-in still gets time information, with the flags of a stopped
  // transport and position 0.
  transport.present = false;
  instance->renderBlock(480);
  EXPECT_EQ(report().timeFlags[5], 0x400);
  EXPECT_EQ(report().ppq[5], 0);
}

// Negative zero compares equal to zero, so the sign bit is looked at as well; input multiplied by
// zero would not pass as exact silence.
bool all_zero(const float* samples, int count) {
  for (int i = 0; i < count; ++i)
    if (samples[i] != 0.0f || std::signbit(samples[i])) return false;
  return true;
}

TEST_F(ProbeSynth, BypassOutputsExactSilenceWithoutCallingThePlugin) {
  instance->noteOn(0, 69);
  instance->renderBlock(256);
  ASSERT_FALSE(all_zero(instance->output(0), 256));
  // Both counts are taken after a sounding block, so that the comparisons below cover the bypassed
  // block alone.
  const int64_t calls = report().processCalls;
  const int64_t eventCalls = report().eventCalls;
  ASSERT_TRUE(instance->setBypass(true));
  instance->noteOn(0, 72);
  instance->renderBlock(256);
  EXPECT_TRUE(all_zero(instance->output(0), 256));
  EXPECT_TRUE(all_zero(instance->output(1), 256));
  EXPECT_EQ(report().processCalls, calls);
  EXPECT_EQ(report().eventCalls, eventCalls);
  instance->setBypass(false);
  instance->renderBlock(256);
  // Note 69 was not released before the bypass, so the plug-in sounds again as soon as it is
  // called.
  EXPECT_EQ(report().processCalls, calls + 1);
  EXPECT_FALSE(all_zero(instance->output(0), 256));
}

// Covers the bypassed path as well as the normal one, with 200 queued events to convert.
TEST_F(ProbeSynth, RenderingNeitherAllocatesNorFrees) {
  instance->transport().playing = true;
  for (bool bypass : {false, true}) {
    instance->setBypass(bypass);
    for (uint32_t i = 0; i < 200; ++i) instance->midi(i, {0x90, 60, 100});
    // Created after the packets are queued, so that memory the test host may take for them is not
    // counted.
    AllocationCounter counter;
    instance->renderBlock(256);
    EXPECT_EQ(counter.count(), 0u) << bypass;
    EXPECT_EQ(counter.frees(), 0u) << bypass;
  }
  // The count is from the first pass; in the bypassed pass the plug-in received no events.
  EXPECT_EQ(report().lastEventCount, 200);
}

// A repeated set-up must neither add the parameters again nor switch the plug-in on twice. The
// bypass is tried afterwards to show that it still works; the single block is bypassed, hence no
// process call.
TEST_F(ProbeSynth, ASecondInitialisationChangesNothing) {
  ASSERT_EQ(instance->initialise(), kAAXSuccess);
  EXPECT_EQ(instance->parameters()->GetNumberOfParameters(), probe::kSynthParameters + 1);
  EXPECT_EQ(report().resumes, 1);
  ASSERT_TRUE(instance->setBypass(true));
  instance->renderBlock(64);
  EXPECT_EQ(report().processCalls, 0);
}

TEST_F(ProbeSynth, TheDestructorSwitchesOffAndClosesThePlugin) {
  // Taken before the reset, since afterwards no instance is left to ask. The report itself
  // outlives the plug-in.
  probe::Report& seen = report();
  EXPECT_EQ(seen.opens, 1);
  EXPECT_EQ(seen.resumes, 1);
  instance.reset();
  EXPECT_EQ(seen.suspends, 1);
  EXPECT_EQ(seen.closes, 1);
}

// The effect answers 0 to the long-name request, so its name comes from getParameterName as "Gain"
// and the index. Its gain of 0.5 turns the inputs 0.5 and -1 into 0.25 and -0.5.
TEST_F(ProbeEffect, NamesComeFromTheParameterNameRequestAndTheInputIsProcessed) {
  ASSERT_EQ(instance->parameters()->GetNumberOfParameters(), probe::kEffectParameters + 1);
  EXPECT_EQ(instance->parameter("0")->Name(), "Gain0");
  for (int i = 0; i < 64; ++i) {
    instance->input(0)[i] = 0.5f;
    instance->input(1)[i] = -1.0f;
  }
  instance->renderBlock(64);
  EXPECT_EQ(instance->output(0)[63], 0.5f * probe::kEffectGain);
  EXPECT_EQ(instance->output(1)[0], -1.0f * probe::kEffectGain);
  // An effect given no input is left uncalled rather than handed null channels.
  instance->withoutInputs = true;
  instance->renderBlock(64);
  EXPECT_TRUE(all_zero(instance->output(0), 64));
}

// Points the program-files variables at a product folder without a library, so that a copy
// installed on the machine running the test is not picked up.
class NoPlugin : public testing::Test {
 protected:
  InstalledPlugin installed{"", Installed::Nothing};
};

TEST_F(NoPlugin, AWrapperWithoutPluginHasTheBypassOnlyAndIsSilent) {
  AaxTestCollection description;
  // The instance's factory without a description, as a host that scanned the library earlier.
  AaxTestDescriptor descriptor;
  descriptor.AddProcPtr(&VSTAAXWrapper::Create, kAAXProcEffectParameters);
  // The collection is given the address of a local descriptor, which therefore has to be declared
  // before the instance that uses it.
  description.effects.emplace_back("scanned", &descriptor);
  AaxTestInstance instance(description, 48000, 256);
  ASSERT_EQ(instance.initialise(), kAAXSuccess);
  EXPECT_EQ(instance.parameters()->GetNumberOfParameters(), 1);
  std::vector<AaxSavedChunk> chunks;
  EXPECT_EQ(instance.save(chunks), kAAXErrorNullObject);
  AAX_SPlugInChunk chunk;
  // The identifier is the right one, so the error comes from the absent plug-in and not from the
  // check of the identifier.
  EXPECT_EQ(instance.parameters()->SetChunk(aax_four_characters("VST "), &chunk),
            kAAXErrorNullObject);
  // A loud input shows that the silence is written by the wrapper and that the input is not passed
  // through.
  std::fill_n(instance.input(0), 256, 1.0f);
  instance.noteOn(0, 60);
  instance.renderBlock(256);
  EXPECT_TRUE(all_zero(instance.output(0), 256));
  EXPECT_TRUE(all_zero(instance.output(1), 256));
}

}  // namespace
