// MIDI to control signals: legato gaps on gate, pitch and velocity, the bend's 1 ms smoothing, the
// vibrato as a measured wobble, note tuning, the front-panel variant, the once-a-block bend, the
// bend splitter's crossfade, the repeating gate and the multichannel audio input.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "modular/class_bridge/standard_module_bridge.h"
#include "modular/parameter.h"
#include "modular/wires.h"
#include "modules/midi_io/midi_to_cv.h"
#include "tests/support/record_rig.h"
#include "tests/support/signal.h"

namespace {

const ClassCreatorTable& table() {
  static const ClassCreatorTable rows{midi_to_cv_class_creator_rows()};
  return rows;
}

// The frame counts expected below rest on the 44100 in this text; 1 ms, for instance, is 44 whole
// frames.
std::unique_ptr<RecordRig> rig_of(const char* key) {
  return std::make_unique<RecordRig>(table().creator(key)("44100 1024 cv"));
}

// Holds plain three-byte events. The note tuning test needs a float beside them and fills the
// buffer itself.
struct In {
  unsigned time;
  int status, data1, data2;
};

// One block of a MIDI module, its input holding the events.
void run(RecordRig& rig, const std::vector<In>& events, int frames = 1024) {
  // Unlike the tracks, the input is emptied for each run. Tracks grow from run to run until
  // clearTracks, so a second block of 64 frames starts at index 64.
  MidiEventBuffer& input = rig.inputEvents(1);
  input.clear();
  for (const In& e : events)
    input.insert(e.time, static_cast<uint8_t>(e.status), static_cast<uint8_t>(e.data1),
                 static_cast<uint8_t>(e.data2));
  rig.render(frames, frames, nullptr);
}

// Frames where a track changes value.
std::vector<int> changes(const std::vector<float>& track) {
  // Frame 0 has no predecessor and is never listed, which is why the tests check track[0]
  // separately. The index is that of the first frame with the new value.
  std::vector<int> at;
  for (size_t t = 1; t < track.size(); ++t)
    if (track[t] != track[t - 1]) at.push_back(static_cast<int>(t));
  return at;
}

// Track 1 is the gate, 4 the note's pitch and 3 the velocity. The first note opens its gate at
// frame 0 without a gap. The legato note at 100 closes it until 116, and pitch waits for that same
// frame, so the jump is hidden in the gap, while velocity moves halfway at 108. Releasing 60 at
// 300 changes nothing because 64 still sounds.
TEST(MidiToCv, ALegatoNoteGapsGateAndPitchForSixteenFramesAndVelocityForEight) {
  auto cv = rig_of("direct_midi_to_cv_basic");
  run(*cv, {{0, 0x90, 60, 127}, {100, 0x90, 64, 1}, {300, 0x80, 60, 0}, {500, 0x80, 64, 0}});
  EXPECT_EQ(changes(cv->track(1)), (std::vector<int>{100, 116, 500}));
  EXPECT_EQ(cv->track(1)[0], 1.0f);
  EXPECT_EQ(changes(cv->track(4)), (std::vector<int>{116}));
  // Pitch is in octaves with key 60 at 0, so key 64 gives 4 / 12.
  EXPECT_FLOAT_EQ(cv->track(4)[116], 4.0f / 12);
  EXPECT_EQ(changes(cv->track(3)), (std::vector<int>{108}));
  EXPECT_EQ(cv->track(3)[0], 1.0f);
  EXPECT_EQ(cv->track(3)[108], -1.0f);
}

// Release and strike share frame 200, so without a gap the gate would show no edge between the two
// notes. In the second half the release lies a whole block earlier; the gate has already been low
// for 512 frames, and the new note opens it at once.
TEST(MidiToCv, ANoteOnAtTheNoteOffsFrameGapsOnlyInTheSameBlock) {
  auto cv = rig_of("direct_midi_to_cv_basic");
  run(*cv, {{0, 0x90, 60, 100}, {200, 0x80, 60, 0}, {200, 0x90, 62, 100}}, 512);
  EXPECT_EQ(changes(cv->track(1)), (std::vector<int>{200, 216}));
  run(*cv, {{0, 0x80, 62, 0}}, 512);
  // Emptying the tracks makes index 0 the first frame of the block with the new note.
  cv->clearTracks();
  run(*cv, {{0, 0x90, 64, 100}}, 512);
  EXPECT_EQ(cv->track(1)[0], 1.0f);
}

TEST(MidiToCv, AFullDownwardBendArrivesAfterOneMillisecond) {
  auto cv = rig_of("direct_midi_to_cv_basic");
  // Track 5 carries the bend and the vibrato together, so the vibrato is switched off to leave the
  // bend alone.
  cv->setPhysical(DirectMidiToCvBasicModule::kVibratoOnOff, 0);
  run(*cv, {{0, 0x90, 60, 100}, {10, 0xE0, 0, 0}});
  // Integer division gives 44 frames. The bend starting at 10 is therefore halfway, at -5 / 24, at
  // frame 32 and complete at frame 54, where the value must be exact.
  const int smoothing = 44100 / 1000;
  EXPECT_EQ(cv->track(5)[10], 0.0f);
  EXPECT_NEAR(cv->track(5)[10 + smoothing / 2], -5.0f / 24, 1e-3);
  EXPECT_EQ(cv->track(5)[10 + smoothing], -5.0f / 12);
  // Track 2 is the whole pitch and includes the bend; track 4 is the note alone and stays at 0 for
  // key 60.
  EXPECT_EQ(cv->track(2)[1023], -5.0f / 12);
  EXPECT_EQ(cv->track(4)[1023], 0.0f);
}

TEST(MidiToCv, TheVibratoWobblesAtItsRateAndDepth) {
  auto cv = rig_of("direct_midi_to_cv_basic");
  cv->setPhysical(DirectMidiToCvBasicModule::kVibratoRate, 5.0f);
  cv->setPhysical(DirectMidiToCvBasicModule::kVibratoAmount, 0.1f);
  run(*cv, {{0, 0x90, 60, 100}});
  cv->clearTracks();
  // 43 blocks of 1024 are 44032 frames, nearly one second, so about five periods of a 5 Hz wobble
  // are recorded.
  for (int block = 0; block < 43; ++block) run(*cv, {});
  const std::vector<float>& wobble = cv->track(5);
  EXPECT_NEAR(peak_level(wobble), 0.1, 0.002);
  // Upward zero crossings mark the periods. Two neighbours should lie 44100 / 5 = 8820 frames
  // apart, and a tolerance of 2 allows for each crossing falling on a whole frame.
  std::vector<int> rising;
  for (size_t t = 1; t < wobble.size(); ++t)
    if (wobble[t - 1] < 0 && wobble[t] >= 0) rising.push_back(static_cast<int>(t));
  ASSERT_GE(rising.size(), 3u);
  EXPECT_NEAR(rising[2] - rising[1], 44100 / 5, 2);
  EXPECT_TRUE(all_finite(wobble));
  EXPECT_EQ(count_denormals(wobble), 0);
}

TEST(MidiToCv, WithTheVibratoOffThePhaseStandsStill) {
  auto cv = rig_of("direct_midi_to_cv_basic");
  cv->setPhysical(DirectMidiToCvBasicModule::kVibratoOnOff, 0);
  cv->setPhysical(DirectMidiToCvBasicModule::kVibratoAmount, 0.1f);
  run(*cv, {{0, 0x90, 60, 100}});
  // The bridge gives access to the module object inside the record, since the phase is not visible
  // on an output.
  const auto* object = StandardModuleBridge<DirectMidiToCvBasicModule>::object(cv->record());
  EXPECT_EQ(object->phase, 0.0f);
  EXPECT_EQ(peak_level(cv->track(5)), 0.0);
  auto on = rig_of("direct_midi_to_cv_basic");  // no delay and no fade: at full depth at once
  on->setPhysical(DirectMidiToCvBasicModule::kVibratoAmount, 0.1f);
  run(*on, {{0, 0x90, 60, 100}}, 16);
  EXPECT_EQ(StandardModuleBridge<DirectMidiToCvBasicModule>::object(on->record())->envelope.value(),
            1.0f);
}

// Status 0xF0 with first data byte 0x80 carries the key in the second and the tuning, in octaves,
// in the float. Key 60 moves from 0 to 0.25 at frame 50 itself, with no gap. Key 200 is outside
// the 128 keys and must change nothing.
TEST(MidiToCv, ANoteTuningMessageMovesTheSoundingNote) {
  auto cv = rig_of("direct_midi_to_cv_basic");
  MidiEventBuffer& input = cv->inputEvents(1);
  input.clear();
  input.insert(0, 0x90, 60, 100);
  input.insert(50, 0xF0, 0x80, 60, 0, 0.25f);
  input.insert(60, 0xF0, 0x80, 200, 0, 0.5f);  // no such note
  cv->render(128, 128, nullptr);
  EXPECT_EQ(changes(cv->track(4)), (std::vector<int>{50}));
  EXPECT_FLOAT_EQ(cv->track(4)[127], 0.25f);
}

TEST(MidiToCv, TheFrontPanelVariantTakesTheDirectParametersPlaces) {
  auto cv = rig_of("midi_to_cv_basic");
  EXPECT_NE(module_find_parameter_by_name(cv->record(), "vibrato_rate"), nullptr);
  EXPECT_EQ(module_find_parameter_by_name(cv->record(), "VibratoRate"), nullptr);
  // The ids of the direct class are used on purpose: the front-panel variant keeps them and
  // changes only the names, and direct() reads the values back under the same ids.
  cv->setPhysical(DirectMidiToCvBasicModule::kBendRange, 12);
  cv->setPhysical(DirectMidiToCvBasicModule::kDetune, 1.0f);
  const auto* object = StandardModuleBridge<MidiToCvBasicModule>::object(cv->record());
  EXPECT_EQ(object->direct(DirectMidiToCvBasicModule::kBendRange), 12.0f);
  EXPECT_EQ(object->direct(DirectMidiToCvBasicModule::kVibratoOnOff), 0.0f);  // front default
  run(*cv, {{0, 0x90, 72, 100}, {0, 0xE0, 127, 127}});
  // The three octaves are key 72, a full upward bend over a range of 12 semitones, and the detune
  // of 1.
  EXPECT_FLOAT_EQ(cv->track(2)[1023], 1.0f + 1.0f + 1.0f);
  const std::string state = cv->saveState();
  EXPECT_NE(state.find("vibrato_rate"), std::string::npos);
  EXPECT_EQ(state.find("VibratoRate"), std::string::npos);
  auto loaded = rig_of("midi_to_cv_basic");
  // The saved text comes without the closing brace that ends a module's state, so it is added
  // before loading.
  ASSERT_EQ(loaded->loadState(state + "}"), 0);
  EXPECT_EQ(loaded->saveState(), state);
}

// Each value is sent to parameters 1 to 11 both as a physical value and as a plain float. 1e-30 is
// still a normal number, but multiplied by another small one it can turn denormal.
TEST(MidiToCv, NoValueMakesAnOutputNanOrDenormal) {
  const float values[] = {-1e30f, -1.0f, 0.0f, 1e-30f, 1.0f, 1e30f,
                          std::numeric_limits<float>::quiet_NaN(),
                          std::numeric_limits<float>::infinity()};
  for (const char* key : {"direct_midi_to_cv_basic", "midi_to_cv_basic"}) {
    for (float value : values) {
      auto cv = rig_of(key);
      for (int id = 1; id <= 11; ++id) {
        cv->setPhysical(id, value);
        cv->setFloat(id, value);
      }
      // The events reach the bend, the modulation wheel (controller 1) and the legato gap. The
      // empty block after them lets smoothing and vibrato run on without input.
      run(*cv, {{0, 0x90, 60, 100}, {5, 0xE0, 0, 0}, {9, 0xB0, 1, 127}, {300, 0x90, 70, 1}});
      run(*cv, {});
      std::vector<float> all;
      for (int n = 1; n <= 5; ++n) all.insert(all.end(), cv->track(n).begin(), cv->track(n).end());
      EXPECT_EQ(count_denormals(all), 0) << key << " " << value;
      EXPECT_TRUE(all_finite(all)) << key << " " << value;
    }
  }
}

// The upward bend at frame 10 comes too late for its own block's first frame. The next block
// brings a downward bend at its frame 0, which wins, so -1 is seen at index 64, and it is still
// there a block later without new events. A range of 12 semitones makes a full bend one octave.
TEST(MidiToCv, TheOneSampleWheelShowsABendInTheNextBlocksFirstFrame) {
  auto wheel = rig_of("one_sample_pitch_wheel_source");
  wheel->setPhysical(OneSamplePitchWheelSource::kRangeId, 12.0f);
  run(*wheel, {{10, 0xE0, 127, 127}}, 64);
  EXPECT_EQ(wheel->track(1)[0], 0.0f);
  run(*wheel, {{0, 0xE0, 0, 0}}, 64);
  EXPECT_EQ(wheel->track(1)[64], -1.0f);  // a bend at frame 0 shows at once
  run(*wheel, {}, 64);
  EXPECT_EQ(wheel->track(1)[128], -1.0f);
}

// Input 1 is a pitch of 0.5 and input 2 a bend that turns from -0.1 to 0.1 at frame 1000. A
// downward bend is added to output 1, giving 0.4, while an upward one leaves output 1 at 0.5 and
// goes to output 2.
TEST(MidiToCv, TheWheelHandlerSplitsAndCrossfades) {
  auto split = rig_of("corvello_pitch_wheel_handler");
  // The callback fills one chunk at a time, so offset + t is the frame in the whole run; t alone
  // would start again at each chunk.
  split->render(8820, 1024, [&split](int offset, int n) {
    for (int t = 0; t < n; ++t) {
      split->input(1)[t] = 0.5f;
      split->input(2)[t] = offset + t < 1000 ? -0.1f : 0.1f;
    }
  });
  EXPECT_FLOAT_EQ(split->track(1)[999], 0.4f);
  EXPECT_EQ(split->track(1)[1000], 0.5f);
  EXPECT_EQ(split->track(2)[999], 0.0f);
  EXPECT_FLOAT_EQ(split->track(2)[1000], 0.1f);
  EXPECT_EQ(split->track(3)[1000], 1.0f);
  // The fade takes 4410 frames, 100 ms at this rate. Halfway, 2205 frames after the turn, output 3
  // stands near 0.5; at the end it is exactly 0 and output 4 exactly 1.
  EXPECT_NEAR(split->track(3)[1000 + 2205], 0.5f, 1e-3);
  EXPECT_EQ(split->track(3)[1001 + 4410], 0.0f);
  EXPECT_EQ(split->track(4)[1001 + 4410], 1.0f);
}

TEST(MidiToCv, TheRepeatingGateOpensEveryBlocksFirstFrame) {
  auto gate = rig_of("repeating_gate_signal");
  // 300 frames in calls of 100 make three blocks, so the gate must be 1 at frames 0, 100 and 200
  // only.
  gate->render(300, 100, nullptr);
  for (int t = 0; t < 300; ++t) EXPECT_EQ(gate->track(1)[t], t % 100 == 0 ? 1.0f : 0.0f) << t;
}

TEST(MidiToCv, TheMultichannelInputCopiesTheChannelsThereAre) {
  auto in = rig_of("multichannel_audio_in");
  ModuleRecord* record = in->record();
  // Outputs 1, 2, 3 and 16 are marked as connected. The first two have a source channel; 3 and 16
  // have none and must be written as silence.
  for (int k : {1, 2, 3, 16}) slot_mark_connected_output(record->outputs[k - 1]);
  std::vector<float> left(256, 0.25f), right(256, -0.5f);
  FloatBufferAudioInSource source;
  source.channels[0] = left.data();
  source.channels[1] = right.data();
  // The 9 is a value the module would not produce here, so it tells an output that was left alone
  // from one that was set to 0.
  for (int k = 1; k <= 16; ++k) in->output(k)[0] = 9.0f;
  ASSERT_EQ(record->special_request(record, kCapabilityAudioIn, &source), 1);
  in->render(128, 128, nullptr);
  EXPECT_EQ(in->track(1)[127], 0.25f);
  EXPECT_EQ(in->track(2)[0], -0.5f);
  EXPECT_EQ(in->track(3)[0], 0.0f);
  EXPECT_EQ(in->track(16)[5], 0.0f);
  EXPECT_EQ(in->track(4)[0], 9.0f);  // not connected: not written
}

}  // namespace
