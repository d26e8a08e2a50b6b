// Our plug-in base seen from a host: the tone plug-in, loaded from its shared library through the
// test host, answers every dispatcher request as the interface says, hands back texts within the
// documented sizes, round-trips its chunk, plays the notes it is sent and reads the host's time.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "tests/platform/vst2/canary_buffer.h"
#include "tests/platform/vst2/plugin/tone_protocol.h"
#include "tests/support/tree_paths.h"
#include "tests/support/vst2/test_host.h"

namespace tone_plugin_test {
namespace {

// SetUp starts the host at this rate and crossing_frequency divides by it, so a signal rendered at
// another rate would give a wrong frequency.
constexpr double kRate = 48000;
constexpr int32_t kMaxBlock = 4096;

// Frequency from rising zero crossings between two frames (enough for a clean sine).
double crossing_frequency(const std::vector<float>& signal, size_t begin, size_t end) {
  size_t first = 0, last = 0;
  int crossings = 0;
  // Starts one past begin because each step looks at the sample before. The end is not clamped to
  // the signal, so the caller must keep it within the size.
  for (size_t i = begin + 1; i < end; ++i) {
    // The strict test on the earlier sample keeps digital silence from counting: going from 0 to
    // 0, or from 0 into the first half wave, is no crossing.
    if (signal[i - 1] < 0 && signal[i] >= 0) {
      if (crossings == 0) first = i;
      last = i;
      ++crossings;
    }
  }
  // n crossings enclose n - 1 whole periods: 101 crossings spread over 12000 frames give 100 *
  // 48000 / 12000 = 400 Hz. With fewer than two there is no period to measure and the division
  // would be by zero, so the answer is 0.
  return crossings < 2 ? 0 : (crossings - 1) * kRate / static_cast<double>(last - first);
}

// Largest absolute sample in the range, cut to the signal's end. An empty range yields 0, so a
// check for silence also passes when the range holds no samples.
float peak(const std::vector<float>& signal, size_t begin, size_t end) {
  float level = 0;
  for (size_t i = begin; i < end && i < signal.size(); ++i) {
    level = std::max(level, std::fabs(signal[i]));
  }
  return level;
}

// Every test of this fixture begins with the plug-in already created and started, so reports and
// request counts include that first resume.
class TonePlugin : public ::testing::Test {
protected:
  void SetUp() override {
    // A fatal failure here keeps the test body from running, so the tests may use the host's
    // plug-in without checking for it again.
    ASSERT_NE(library.entry(), nullptr) << library.error();
    ASSERT_TRUE(host.create(library.entry()));
    host.start(kRate, kMaxBlock);
  }

  // The dispatcher answers with an integer, which for this request is the report's address. The
  // reference is therefore good only while the plug-in is open; the tests ask again for each
  // field.
  const tone::ToneReport& report() {
    return *reinterpret_cast<const tone::ToneReport*>(host.dispatch(kPluginVendorSpecific,
                                                                    tone::kReport));
  }

  // The bytes a request wrote into a canary-filled buffer.
  std::string written(int32_t opcode, int32_t index = 0, intptr_t value = 0, float opt = 0) {
    // Far larger than the longest text expected here, so a write past a 64-byte limit still lands
    // inside the buffer and shows up in the result.
    CanaryBuffer<512> buffer;
    // Kept in the fixture because the return value is already taken by the bytes. A test that
    // wants both must read lastAnswer before it calls written() again.
    lastAnswer = host.dispatch(opcode, index, value, buffer.bytes, opt);
    return buffer.written();
  }

  // Declared before the host so that it is destroyed after it: the host's plug-in runs code that
  // lives in this library.
  VstLibrary library{KESTREL_TONE_PLUGIN};
  VstTestHost host;
  intptr_t lastAnswer = 0;  // of the last written()
};

// Cuts to maxLength characters and then adds the zero, so the result is up to maxLength + 1 bytes:
// "0.500000" with 8 gives nine.
std::string terminated(const char* text, size_t maxLength) {
  return std::string(text).substr(0, maxLength) + '\0';
}

TEST_F(TonePlugin, DeclaresItsSurface) {
  t_vst_effect* effect = host.effect();
  // Checked through the helper and as a number, which also pins the helper's byte order: 'V'
  // (0x56) is the top byte.
  EXPECT_EQ(effect->magic, vst_four_characters("VstP"));
  EXPECT_EQ(effect->magic, 0x56737450);
  EXPECT_EQ(effect->unique_id, tone::kUniqueId);
  EXPECT_EQ(effect->num_inputs, 0);
  EXPECT_EQ(effect->num_outputs, 2);
  EXPECT_EQ(effect->num_programs, tone::kPrograms);
  EXPECT_EQ(effect->num_params, tone::kParameters);
  // Compared as a whole, so a flag too many fails just as a missing one does.
  EXPECT_EQ(effect->flags, kVstFlagCanReplace | kVstFlagIsSynth | kVstFlagProgramChunks);
  EXPECT_EQ(effect->process_double_replacing, nullptr);
  struct Answer {
    int32_t opcode;
    intptr_t expected;
  } answers[] = {
      {kPluginGetPlugCategory, kVstCategorySynth},
      {kPluginGetVstVersion, 2400},
      {kPluginGetVendorVersion, tone::kVendorVersion},
      {kPluginGetNumMidiInputChannels, 1},
      {kPluginGetNumMidiOutputChannels, 0},
      {kPluginGetTailSize, 0},
      {kPluginEditorOpen, 0},  // no editor
      {kPluginIdentify, 0},
      {1000, 0},  // a request the interface does not have
  };
  // Only the opcode is passed, so these requests must give their answers without an index, a value
  // or a buffer.
  for (const Answer& a : answers) EXPECT_EQ(host.dispatch(a.opcode), a.expected) << a.opcode;
}

TEST_F(TonePlugin, TextsStayWithinTheirBuffers) {
  struct Case {
    int32_t opcode;
    int32_t index;
    std::string expected;  // every byte written, terminator included
  } cases[] = {
      {kPluginGetEffectName, 0, terminated(tone::kEffectName, 32)},
      {kPluginGetVendorString, 0, terminated(tone::kVendor, 64)},
      {kPluginGetProductString, 0, terminated(tone::kProduct, 64)},
      {kPluginGetProgramName, 0, terminated("Soft", 24)},
      {kPluginGetProgramNameIndexed, 2, terminated(tone::kProgramNames[2], 24)},
      {kPluginGetProgramNameIndexed, 3, ""},
      {kPluginGetParameterName, tone::kLevel, terminated(tone::kLevelName, 63)},  // 64 bytes
      {kPluginGetParameterName, tone::kTune, terminated("Tune", 63)},
      {kPluginGetParameterLabel, tone::kLevel, terminated(tone::kLevelLabel, 8)},
      {kPluginGetParameterLabel, tone::kTune, ""},  // the plug-in writes nothing for it
      {kPluginGetParameterDisplay, tone::kLevel, terminated("0.500000", 8)},
      {kPluginGetParameterName, tone::kParameters, ""},
      {kPluginGetParameterDisplay, -1, ""},
  };
  // An empty expectation means that not even a terminator is written. That is the answer for an
  // index out of range as well as for the parameter without a label, so the host has to clear its
  // buffer beforehand.
  for (const Case& c : cases) {
    EXPECT_EQ(written(c.opcode, c.index), c.expected) << c.opcode << " " << c.index;
  }
  // The program number travels in the value argument, not in the index.
  host.dispatch(kPluginSetProgram, 0, 2);
  EXPECT_EQ(host.dispatch(kPluginGetProgram), 2);
  EXPECT_EQ(written(kPluginGetProgramName), terminated(tone::kProgramNames[2], 24));
  host.dispatch(kPluginSetProgram, 0, tone::kPrograms);  // beyond the count: ignored
  EXPECT_EQ(host.dispatch(kPluginGetProgram), 2);
}

TEST_F(TonePlugin, PropertiesAreTerminatedAndBoundedByIndex) {
  t_vst_parameter_properties parameter;
  std::memset(&parameter, kCanary, sizeof parameter);  // an unterminated label would run on
  ASSERT_EQ(host.dispatch(kPluginGetParameterProperties, tone::kLevel, 0, &parameter), 1);
  // Building the string reads up to the first zero. The label is cut to 63 characters so that the
  // terminator fits a 64-byte field.
  EXPECT_EQ(std::string(parameter.label), std::string(63, 'L'));
  EXPECT_EQ(parameter.flags, 0);
  EXPECT_EQ(host.dispatch(kPluginGetParameterProperties, tone::kParameters, 0, &parameter), 0);

  t_vst_pin_properties pin = {};
  ASSERT_EQ(host.dispatch(kPluginGetOutputProperties, 1, 0, &pin), 1);
  // The index counts from 0 but the label from 1, so output 1 is named with a 2.
  EXPECT_STREQ(pin.label, "Kestrelmoor Tone 2");
  EXPECT_EQ(pin.flags, kVstPinActive | kVstPinStereo);
  // Two outputs and no inputs: index 2 is the first output refused, and for inputs index 0 already
  // is.
  EXPECT_EQ(host.dispatch(kPluginGetOutputProperties, 2, 0, &pin), 0);
  EXPECT_EQ(host.dispatch(kPluginGetInputProperties, 0, 0, &pin), 0);
  // The answer differs by parameter, and an index past the count gets the same 0 as a parameter
  // that cannot be automated.
  EXPECT_EQ(host.dispatch(kPluginCanBeAutomated, tone::kLevel), 1);
  EXPECT_EQ(host.dispatch(kPluginCanBeAutomated, tone::kTune), 0);
  EXPECT_EQ(host.dispatch(kPluginCanBeAutomated, 99), 0);
}

TEST_F(TonePlugin, AnswersCanDoAndVendorRequests) {
  EXPECT_EQ(host.canDo("receiveVstMidiEvent"), kVstCanDoYes);
  EXPECT_EQ(host.canDo("sendVstEvents"), kVstCanDoNo);
  // One letter longer than the name answered with yes above, so the whole text has to match, not
  // just its beginning.
  EXPECT_EQ(host.canDo("receiveVstMidiEvents"), kVstCanDoUnknown);
  EXPECT_EQ(host.dispatch(kPluginCanDo), kVstCanDoUnknown);  // no text at all

  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float capacity;
    intptr_t answer;
    std::string expected;
  } cases[] = {
      {8, 1, std::string("Tone - ") + '\0'},
      {100, 1, std::string(tone::kDescription) + '\0'},
      {1, 1, std::string(1, '\0')},
      {0.5f, 0, ""},
      {0, 0, ""},
      {-1, 0, ""},
      {nan, 0, ""},
  };
  // The capacity arrives in the float argument and includes the terminator: 8 gives the seven
  // characters of "Tone - " and a zero. Below 1 there is no room even for that, so nothing is
  // written and the answer is 0.
  for (const Case& c : cases) {
    EXPECT_EQ(written(kPluginVendorSpecific, tone::kDescribe, 0, c.capacity), c.expected)
        << c.capacity;
    // Still the answer of the written() call just above; the order of these two checks matters.
    EXPECT_EQ(lastAnswer, c.answer) << c.capacity;
  }
  // A usable capacity does not help when the buffer is null.
  EXPECT_EQ(host.dispatch(kPluginVendorSpecific, tone::kDescribe, 0, nullptr, 8), 0);
  EXPECT_EQ(written(kPluginVendorSpecific, tone::kName), "Kestrelmoor Tone");  // 16, no zero
  EXPECT_EQ(host.dispatch(kPluginVendorSpecific, 0x6543), 0);
}

// The counts of 1 cover creation and the one start in SetUp, so a question repeated at resume
// would show here.
TEST_F(TonePlugin, AsksTheHostAtCreationAndResume) {
  EXPECT_EQ(report().hostVersion, 2400);
  EXPECT_TRUE(report().hostAnsweredProduct);
  EXPECT_STREQ(report().hostProduct, "Kestrelmoor Test Host");
  EXPECT_STREQ(report().hostVendor, "Kestrelmoor");
  EXPECT_EQ(report().hostVendorVersion, 1);
  EXPECT_EQ(report().hostCanDoSendEvents, 1);
  EXPECT_EQ(report().hostCanDoUnknown, 0);
  EXPECT_EQ(host.requests(kHostVersion), 1);
  EXPECT_EQ(host.requests(kHostGetProductString), 1);
  EXPECT_EQ(host.requests(kHostWantMidi), 1);  // a synth asks for MIDI on resume
  EXPECT_EQ(report().resumes, 1);
  // The expected rate is converted because the report is compared in the float in which the rate
  // crosses the interface.
  EXPECT_EQ(report().sampleRate, static_cast<float>(kRate));
  EXPECT_EQ(report().blockSize, kMaxBlock);
  // Stopping is what suspends the plug-in; the count is read only afterwards.
  host.stop();
  EXPECT_EQ(report().suspends, 1);
}

// The cases build on one another: a refused value must leave what the last accepted one set. After
// 96000 is taken, NaN, -44100 and infinity all still show 96000, so reordering the rows changes
// their expectations.
TEST_F(TonePlugin, TakesOnlyRatesAndBlockSizesAHostCouldMean) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    int32_t opcode;
    intptr_t blockSize;
    float rate;
    float expectedRate;
    int32_t expectedBlockSize;
  } cases[] = {
      {kPluginSetSampleRate, 0, 96000, 96000, kMaxBlock},
      {kPluginSetSampleRate, 0, nan, 96000, kMaxBlock},
      {kPluginSetSampleRate, 0, -44100, 96000, kMaxBlock},
      {kPluginSetSampleRate, 0, inf, 96000, kMaxBlock},
      {kPluginSetBlockSize, 64, 0, 96000, 64},
      {kPluginSetBlockSize, 0, 0, 96000, 64},
      {kPluginSetBlockSize, -8, 0, 96000, 64},
      {kPluginSetBlockSizeAndSampleRate, 128, 22050, 22050, 128},
      {kPluginSetBlockSizeAndSampleRate, 0, 0, 22050, 128},
  };
  for (const Case& c : cases) {
    host.dispatch(c.opcode, 0, c.blockSize, nullptr, c.rate);
    // Switching off first makes the next call a real resume, at which the report is refreshed.
    host.dispatch(kPluginMainsChanged, 0, 0);
    host.dispatch(kPluginMainsChanged, 0, 1);  // the plug-in reports what it holds at resume
    EXPECT_EQ(report().sampleRate, c.expectedRate) << c.opcode << " " << c.rate;
    EXPECT_EQ(report().blockSize, c.expectedBlockSize) << c.opcode << " " << c.blockSize;
  }
}

TEST(TonePluginHosts, SeeWhatTheHostAnswers) {
  VstLibrary library(KESTREL_TONE_PLUGIN);
  ASSERT_NE(library.entry(), nullptr) << library.error();
  // Longer than the 64 characters the plug-in is expected to keep, so that the cut is seen.
  const std::string longProduct(100, 'p');
  struct Case {
    const char* product;
    bool answered;
    std::string seen;
  } cases[] = {
      {"ZUB Lanthorn", true, "ZUB Lanthorn"},
      {"a \"quoted\" host", true, "a \"quoted\" host"},
      {longProduct.c_str(), true, std::string(64, 'p')},
      {nullptr, false, ""},
  };
  for (const Case& c : cases) {
    // The settings must be in place before the host is built, since the product is asked for
    // during create().
    VstHostSettings settings;
    settings.product = c.product;
    VstTestHost host(settings);
    ASSERT_TRUE(host.create(library.entry()));
    // Read without a start, which shows that the product was fetched at creation and not at
    // resume.
    const auto& report = *reinterpret_cast<const tone::ToneReport*>(
        host.dispatch(kPluginVendorSpecific, tone::kReport));
    EXPECT_EQ(report.hostAnsweredProduct, c.answered);
    EXPECT_EQ(std::string(report.hostProduct), c.seen);
  }
  VstHostSettings old;
  old.version = 0;
  VstTestHost oldHost(old);
  EXPECT_FALSE(oldHost.create(library.entry()));  // a host too old gets no plug-in
  // The version is judged before anything else is asked, so creation ends without the product
  // request.
  EXPECT_EQ(oldHost.requests(kHostGetProductString), 0);
}

// Both names must lead to a working plug-in, so each one creates its own and checks the
// identifier, not just that the symbol exists.
TEST(TonePluginHosts, BindTheEntryByEitherName) {
  VstLibrary library(KESTREL_TONE_PLUGIN);
  for (const char* name : {"VSTPluginMain", "main"}) {
    vst_plugin_entry entry = library.entryNamed(name);
    ASSERT_NE(entry, nullptr) << name;
    VstTestHost host;
    ASSERT_TRUE(host.create(entry)) << name;
    EXPECT_EQ(host.effect()->unique_id, tone::kUniqueId);
  }
  // Nothing else is exported, not even the layer linked into it (its names in this build).
  const bool wide = sizeof(void*) == 8;
  EXPECT_FALSE(library.exports(wide ? "_Z14write_vst_textPcPKcm" : "_Z14write_vst_textPcPKcj"));
  EXPECT_FALSE(library.exports(wide ? "_ZN13VstPluginBase8dispatchEiilPvf"
                                    : "_ZN13VstPluginBase8dispatchEiiiPvf"));
  // A library that cannot be loaded yields a null entry and a text saying why, instead of failing
  // in the constructor.
  VstLibrary missing("/nonexistent/plugin.so");
  EXPECT_EQ(missing.entry(), nullptr);
  EXPECT_FALSE(missing.error().empty());
}

TEST_F(TonePlugin, ReportsGesturesAndAutomationToTheHost) {
  // Drops what was recorded during creation and start, so the counts below belong to the gesture
  // alone.
  host.clearRecords();
  EXPECT_EQ(host.dispatch(kPluginVendorSpecific, tone::kGesture, tone::kTune, nullptr, 0.25f), 1);
  // Comparing whole vectors also proves that exactly one begin and one end were reported.
  EXPECT_EQ(host.beginEdits(), std::vector<int32_t>{tone::kTune});
  EXPECT_EQ(host.endEdits(), std::vector<int32_t>{tone::kTune});
  auto automations = host.automations();
  ASSERT_EQ(automations.size(), 1u);
  EXPECT_EQ(automations[0].index, tone::kTune);
  EXPECT_EQ(automations[0].value, 0.25f);
  EXPECT_EQ(host.requests(kHostUpdateDisplay), 1);
  EXPECT_EQ(host.getParameter(tone::kTune), 0.25f);
  // kParameters is the first index past the end. The size stays 1 because the records were not
  // cleared in between.
  host.dispatch(kPluginVendorSpecific, tone::kGesture, tone::kParameters, nullptr, 0.5f);
  EXPECT_EQ(host.automations().size(), 1u);  // no report for a parameter that does not exist
  EXPECT_EQ(host.getParameter(tone::kTune), 0.25f);

  host.setParameter(tone::kLevel, 0.75f);
  EXPECT_EQ(host.getParameter(tone::kLevel), 0.75f);
  host.setParameter(tone::kParameters, 0.1f);  // beyond the count
  host.setParameter(-1, 0.1f);
  // NaN is ignored rather than stored, so the level keeps the 0.75 set above; the two indices
  // outside the range change nothing either.
  host.setParameter(tone::kLevel, std::numeric_limits<float>::quiet_NaN());
  EXPECT_EQ(host.getParameter(tone::kLevel), 0.75f);
  EXPECT_EQ(host.getParameter(tone::kParameters), 0.0f);
}

TEST_F(TonePlugin, ChunkRoundTripsAndRefusesWhatItCannotRead) {
  host.setParameter(tone::kLevel, 0.125f);
  host.setParameter(tone::kTune, 0.875f);
  host.dispatch(kPluginSetProgram, 0, 1);
  const std::vector<uint8_t> saved = host.getChunk();
  ASSERT_FALSE(saved.empty());
  EXPECT_EQ(saved[3], 0);  // binary: a zero byte inside

  // Moves the state away from what was saved; otherwise a restore that did nothing would pass.
  host.setParameter(tone::kLevel, 0.5f);
  host.dispatch(kPluginSetProgram, 0, 0);
  // Success answers the number of bytes taken and a refusal answers 0, so the two can be told
  // apart by the result.
  EXPECT_EQ(host.setChunk(saved), static_cast<intptr_t>(saved.size()));
  EXPECT_EQ(host.getParameter(tone::kLevel), 0.125f);
  EXPECT_EQ(host.dispatch(kPluginGetProgram), 1);
  EXPECT_EQ(host.getChunk(), saved);

  std::vector<uint8_t> wrongMagic = saved, outOfRange = saved, notANumber = saved;
  wrongMagic[0] = 'X';
  const float big = 7, nan = std::numeric_limits<float>::quiet_NaN();
  // Overwrites the four bytes from offset 8 with 7 and those from 12 with NaN. memcpy is used
  // because the chunk is plain bytes without a float's alignment or type.
  std::memcpy(&outOfRange[8], &big, sizeof big);
  std::memcpy(&notANumber[12], &nan, sizeof nan);
  // One byte less and one byte more: the length must match exactly, so trailing data is refused
  // too.
  std::vector<uint8_t> shorter(saved.begin(), saved.end() - 1), longer = saved;
  longer.push_back(0);
  for (const auto& bad : {wrongMagic, outOfRange, notANumber, shorter, longer,
                          std::vector<uint8_t>{}}) {
    EXPECT_EQ(host.setChunk(bad), 0) << bad.size();
    // A refusal must leave the whole state as it was. Comparing complete chunks would reveal a
    // value applied before the bad one was found.
    EXPECT_EQ(host.getChunk(), saved);
  }
  // Here the data is good and only the size is negative; the next line has the size right and the
  // data null.
  EXPECT_EQ(host.dispatch(kPluginSetChunk, 0, -5, const_cast<uint8_t*>(saved.data())), 0);
  EXPECT_EQ(host.dispatch(kPluginSetChunk, 0, static_cast<intptr_t>(saved.size()), nullptr), 0);
  EXPECT_EQ(host.dispatch(kPluginGetChunk, 0, 0, nullptr), 0);
  EXPECT_EQ(host.getChunk(), saved);
}

TEST_F(TonePlugin, PlaysTheNotesItIsSentFromTheirFrame) {
  host.setParameter(tone::kTune, 0.5f);
  const int64_t start = 1000, stop = 30000;
  host.noteOn(start, 69, 100);
  host.noteOff(stop, 69);
  auto out = host.render(48000, 256);
  ASSERT_EQ(out.size(), 2u);
  const std::vector<float>& left = out[0];
  EXPECT_EQ(peak(left, 0, start), 0.0f);
  EXPECT_GT(peak(left, start + 1, start + 40), 0.01f);  // sounds from its own frame on
  EXPECT_NEAR(peak(left, start, stop), 0.5f, 0.01f);
  // About 265 periods fit in this window, so a crossing placed one frame off shifts the result by
  // less than 0.02 Hz, well inside the tolerance.
  EXPECT_NEAR(crossing_frequency(left, start, stop), 440.0, 0.5);
  // Exactly zero from the release frame on: the note is cut there and leaves no tail, in line with
  // the tail size of 0.
  EXPECT_EQ(peak(left, stop, left.size()), 0.0f);
  EXPECT_EQ(out[1], left);
  EXPECT_EQ(report().notesOn, 1);
  // Frame 1000 lies in the fourth block of 256, at 1000 - 768 = 232. The note-off at 30000 would
  // give 48, so only the note-on sets this field.
  EXPECT_EQ(report().lastDelta, start % 256);

  // A note-on with velocity 0 ends the note, and the note byte's eighth bit is not the note.
  host.midi(50000, 0x90, 0x80 | 57, 90);
  host.midi(60000, 0x90, 57, 0);
  out = host.render(20000, 4096);
  EXPECT_NEAR(crossing_frequency(out[0], 0, 10000), 220.0, 0.5);
  EXPECT_EQ(peak(out[0], 12000, 20000), 0.0f);
}

TEST_F(TonePlugin, EventsBeyondItsCapacityAreCountedNotWritten) {
  // All of these fall within one block of 64 frames, so they reach the plug-in together and exceed
  // its capacity by exactly 40.
  for (int i = 0; i < tone::kEventCapacity + 40; ++i) host.noteOn(i % 64, 60 + i % 12, 100);
  host.processBlock(64);
  EXPECT_EQ(report().notesOn, tone::kEventCapacity);
  EXPECT_EQ(report().droppedEvents, 40);
}

TEST_F(TonePlugin, ReadsTheHostsTimeEveryBlock) {
  host.transport() = {150, 8, true};
  host.processBlock(1024);
  EXPECT_TRUE(report().hadTime);
  EXPECT_EQ(report().lastPpq, 8);
  EXPECT_EQ(report().lastTempo, 150);
  EXPECT_TRUE(report().lastPlaying);
  EXPECT_EQ(report().lastProcessLevel, kVstProcessLevelRealtime);
  host.processBlock(480);
  // The second block starts 1024 frames after the first: 150 / 60 = 2.5 beats a second for 1024 /
  // 48000 s adds about 0.0533 to 8.
  EXPECT_DOUBLE_EQ(report().lastPpq, 8 + 150.0 / 60 * 1024 / kRate);
  EXPECT_EQ(report().lastFrames, 480);

  host.transport().playing = false;
  host.settings().processLevel = kVstProcessLevelOffline;
  host.processBlock(100);
  EXPECT_FALSE(report().lastPlaying);
  EXPECT_EQ(report().lastProcessLevel, kVstProcessLevelOffline);
  // A host may decline to give the time. The plug-in must then say so and still process, which is
  // why this block is part of the count of 4.
  host.settings().answersTime = false;
  host.processBlock(100);
  EXPECT_FALSE(report().hadTime);
  EXPECT_EQ(report().blocks, 4);
}

// Sends each opcode with 75 combinations of index, value and float, and a null buffer throughout.
// Reaching the end is the main result; the note afterwards shows that the state is still usable.
TEST_F(TonePlugin, SurvivesEveryRequestWithoutABuffer) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const intptr_t values[] = {-1, 0, 1, INTPTR_MAX, INTPTR_MIN};
  for (int32_t opcode = 0; opcode < 128; ++opcode) {
    // Closing would end the plug-in and leave the remaining requests without a receiver.
    if (opcode == kPluginClose) continue;
    for (int32_t index : {-1, 0, 1, INT32_MAX, INT32_MIN}) {
      for (intptr_t value : values) {
        for (float opt : {0.0f, -1.0f, nan}) host.dispatch(opcode, index, value, nullptr, opt);
      }
    }
  }
  // Still a working synth afterwards.
  host.dispatch(kPluginMainsChanged, 0, 1);
  host.setParameter(tone::kLevel, 0.5f);
  // Placed at the host's current position, so the note starts with the first frame of the render
  // below.
  host.noteOn(host.position(), 69, 100);
  EXPECT_GT(peak(host.render(4800, 480)[0], 0, 4800), 0.4f);
}

TEST(TonePluginHosts, OpenAndCloseManyTimes) {
  VstLibrary library(KESTREL_TONE_PLUGIN);
  ASSERT_NE(library.entry(), nullptr) << library.error();
  // One loaded library serves all rounds, so anything left over from one instance would meet the
  // next.
  for (int i = 0; i < 200; ++i) {
    VstTestHost host;
    ASSERT_TRUE(host.create(library.entry()));
    host.start(kRate, 64);
    // Never released, so the plug-in is closed while a note is held.
    host.noteOn(0, 60, 100);
    host.processBlock(64);
    host.close();
    EXPECT_EQ(host.effect(), nullptr);
  }
}

}  // namespace

}  // namespace tone_plugin_test
