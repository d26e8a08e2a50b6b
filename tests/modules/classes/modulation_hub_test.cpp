// The modulation hub's gate and pitches from MIDI: always-on and MIDI gates, fixed and MIDI
// pitch, the highest-note rule, the sustain pedal and the all-notes and all-sound controllers,
// bend with its ramp and range, transposition, detune, and events at their exact frames.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "modular/midi_state.h"
#include "modules/classes/modulation_hub.h"
#include "tests/modules/classes/class_rig.h"
#include "tests/support/midi_input.h"

namespace {

using Hub = OmbrelModulationHub;

// Owns the MIDI state through a raw pointer, created and freed with the rig. The unique_ptr member
// rules out copying, so the state can't be freed twice.
struct HubRig {
  HubRig() : rig(class_rig("ombrel_modulation_hub")), state(create_midi_state()) {}
  ~HubRig() { free_midi_state(state); }

  // One block with these events and the pitch inputs held; answers output n.
  std::vector<float> block(const std::vector<MidiInput>& events, int frames = 64, int output = 2,
                           float leftIn = 0, float rightIn = 0) {
    // The events are put in the state and the state is handed to the record before the render,
    // because the hub takes them up while it processes the block.
    fill_midi_block(state, events);
    rig->record()->special_request(rig->record(), kCapabilityMidiIn, state, 0);
    return render_held(*rig, frames, {leftIn, rightIn}, output, frames);
  }
  // Switches both pitch and gate to MIDI. Without this call the gate is always on and notes don't
  // set the pitch.
  void midiPitch() {
    rig->setInt(Hub::TuneSource, 1);
    rig->setInt(Hub::GateSource, 1);
  }

  std::unique_ptr<RecordRig> rig;
  t_midi_state* state;
};

MidiInput cc(unsigned time, int number, int value) { return {time, 0xB0, number, value}; }

TEST(OmbrelModulationHub, AlwaysOnGateAndFixedPitchWithDetune) {
  HubRig h;
  // The note-off has no effect on the gate in this mode.
  EXPECT_EQ(h.block({note_off(0, 60)}, 16, 1)[15], 1.0f);
  h.rig->loadState(" fixed_pitch 1\n detune 0.05\n}\n");
  // Detune spreads the two pitches apart: left is 0.25 + 1 + 0.05 = 1.3, right is 0.5 + 1 - 0.05 =
  // 1.45.
  EXPECT_FLOAT_EQ(h.block({}, 16, 2, 0.25f, 0.5f)[15], 1.3f);
  EXPECT_FLOAT_EQ(h.rig->track(3)[15], 1.45f);
}

TEST(OmbrelModulationHub, HighestHeldNoteSetsThePitch) {
  HubRig h;
  h.midiPitch();
  // Pitch is in octaves from note 60, (note - 60) / 12, so -5 is what note 0 would give, 72 gives
  // 1 and 67 gives 7/12.
  EXPECT_FLOAT_EQ(h.block({}, 16)[15], -5.0f);  // no note yet
  EXPECT_FLOAT_EQ(h.block({note_on(0, 72)}, 16)[15], 1.0f);
  EXPECT_FLOAT_EQ(h.block({note_on(0, 67)}, 16)[15], 1.0f);
  // With 72 released, the pitch falls back to 67, which is still held.
  EXPECT_FLOAT_EQ(h.block({note_off(0, 72)}, 16)[15], 0.5833333f);
  const auto gate = h.block({note_off(0, 67)}, 16, 1);
  EXPECT_EQ(gate[15], 0.0f);
  // Reads output 2 of the same render whose output 1 is in gate; no further block runs.
  EXPECT_FLOAT_EQ(h.rig->track(2)[15], 0.5833333f);  // the last note's pitch stays
}

TEST(OmbrelModulationHub, SustainPedalHoldsTheGateUntilReleasedOrAllSoundOff) {
  HubRig h;
  h.midiPitch();
  // The order matters: the pedal goes down at frame 1, before the note-off at frame 2, so the
  // pedal takes over the hold.
  h.block({note_on(0, 60), cc(1, 64, 127), note_off(2, 60)}, 16, 1);
  EXPECT_EQ(h.block({}, 16, 1)[15], 1.0f);
  EXPECT_EQ(h.block({cc(0, 123, 0)}, 16, 1)[15], 1.0f);  // the pedal is still down
  EXPECT_EQ(h.block({cc(0, 64, 0)}, 16, 1)[15], 0.0f);
  h.block({note_on(0, 60), cc(1, 64, 127), note_off(2, 60)}, 16, 1);
  // All-sound-off ends the gate at its own frame although the pedal was never released.
  EXPECT_EQ(h.block({cc(0, 120, 0)}, 16, 1)[0], 0.0f);
}

TEST(OmbrelModulationHub, BendRampsOverAMillisecondAndTheRangeGlidesOrJumps) {
  HubRig h;
  h.midiPitch();
  h.block({note_on(0, 60)}, 16);
  h.rig->setInt(Hub::PitchBendRange, 2);
  // The wheel fully up at a range of 2 semitones is 2/12 of an octave. The ramp starts from 0 at
  // the event's frame and has arrived by frame 44.
  const auto out = h.block({wheel(0, 16383)}, 64);
  EXPECT_EQ(out[0], 0.0f);
  EXPECT_GT(out[22], 0.05f);
  EXPECT_NEAR(out[44], 0.16666666f, 1e-6f);
  // A range set while running glides from 2/12 to 1, so the first frame is still near the old
  // pitch.
  h.rig->setInt(Hub::PitchBendRange, 12);
  const auto glide = h.block({}, 64);
  EXPECT_LT(glide[0], 0.2f);
  EXPECT_NEAR(glide[44], 1, 1e-6f);
  // A range loaded with a state jumps instead: 24 semitones give 2 octaves at the very next frame.
  h.rig->loadState(" pitch_bend_range 24\n}\n");
  EXPECT_NEAR(h.block({}, 4)[0], 2, 1e-6f);
  EXPECT_NEAR(h.block({wheel(0, 0)}, 64)[63], -2, 1e-6f);
}

TEST(OmbrelModulationHub, TransposeAndFineTranspose) {
  HubRig h;
  h.midiPitch();
  h.rig->loadState(" transpose 12\n fine_transpose 0.5\n}\n");
  // Note 60 adds nothing, 12 semitones add 1 and half a semitone adds 0.5/12 = 1/24.
  EXPECT_FLOAT_EQ(h.block({note_on(0, 60)}, 16)[15], 1.0f + 1.0f / 24);
}

TEST(OmbrelModulationHub, EventsTakeEffectAtTheirFrames) {
  HubRig h;
  h.midiPitch();
  const auto gate = h.block({note_on(10, 64), note_off(20, 64)}, 64, 1);
  // The gate is open from the note-on's frame up to, but not including, the note-off's: frames 10
  // to 19.
  for (int j = 0; j < 64; ++j) ASSERT_EQ(gate[j], j >= 10 && j < 20 ? 1.0f : 0.0f) << j;
}

TEST(OmbrelModulationHub, StateRoundTrips) {
  expect_state_round_trip({"ombrel_modulation_hub", Hub::Transpose, -7, " transpose -7\n"});
  expect_state_round_trip({"ombrel_modulation_hub", Hub::Detune, 0.05f, " detune 0.05\n"});
}

}  // namespace
