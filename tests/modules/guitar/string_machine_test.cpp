// The string_machine record: silence before the first note, the pitch its inputs set, how each
// excitator drives the string (hammers strike and fall back, the plectrum passes, the bow sticks
// and slips while the gate is held, the force input pushes), notes that keep or re-lay the
// string, its routed and signed messages, the 69-line state with the legacy key, bad input, and
// messages and blocks that allocate nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "dsp/constants.h"
#include "modules/guitar/string_machine.h"
#include "tests/modules/guitar/string_rig.h"
#include "tests/support/allocation_counter.h"
#include "tests/support/signal.h"

namespace {

constexpr int kRate = 44100;
constexpr const char* kCreation = "44100 1024 machine";
constexpr double kMachineC = kMiddleCHzTwoPlaces;

enum MachineInput { kGate = 1, kVelocityIn = 2, kPitch = 3, kNotePitch = 4 };
// External excitator codes of message id 10.
enum { kBow = 0, kHammer = 1, kPressed = 2, kPlectrum = 3, kForce = 4 };

// A note held from `on` to `off` (frames) at a pitch in octaves; `more` may change inputs.
std::vector<float> play_note(RecordRig& rig, float pitch, int frames, int on, int off,
                             const std::function<void(int, int)>& more = nullptr) {
  rig.clearTracks();
  rig.render(frames, 256, [&](int offset, int count) {
    for (int i = 0; i < count; ++i) {
      const int frame = offset + i;
      rig.input(kGate)[i] = frame >= on && frame < off ? 1.0f : 0.0f;
      rig.input(kVelocityIn)[i] = 0.5f;
      rig.input(kPitch)[i] = pitch;
      rig.input(kNotePitch)[i] = pitch;
      if (more) more(frame, i);
    }
  });
  return rig.track(1);
}

TEST(StringMachine, SilentUntilTheFirstNoteOn) {
  for (int type : {kBow, kHammer, kPressed, kPlectrum}) {
    RecordRig rig(create_string_machine_for_script(kCreation));
    rig.setInt(kMachineExcitatorTypeId, type);
    const std::vector<float> out = play_note(rig, 0.0f, kRate / 2, 1 << 30, 1 << 30);
    // Only the loop's 1e-22 bias reaches the output.
    EXPECT_LT(peak_level(out), 1e-15) << type;
  }
}

TEST(StringMachine, HammerNoteRingsAtThePitchOfItsInputs) {
  for (float pitch : {-1.5f, -0.5f, 0.0f, 0.75f}) {
    RecordRig rig(create_string_machine_for_script(kCreation));
    const std::vector<float> out = play_note(rig, pitch, kRate, 100, kRate);
    const std::vector<SpectralPeak> peaks = spectral_peaks(slice(out, 2205, kRate), kRate, 16);
    const double expected = kMachineC * std::pow(2.0, pitch);
    const SpectralPeak* peak = nearest_peak(peaks, expected);
    ASSERT_NE(peak, nullptr);
    EXPECT_NEAR(cents_between(peak->frequency, expected), 0.0, 5.0) << pitch;
    EXPECT_TRUE(all_finite(out));
    EXPECT_EQ(count_denormals(out), 0);
  }
}

// Input 3 bends the sounding pitch while the note is held; input 4 only sets its stopping point.
TEST(StringMachine, PitchInputBendsAHeldNote) {
  RecordRig rig(create_string_machine_for_script(kCreation));
  const std::vector<float> out = play_note(rig, 0.0f, kRate, 100, kRate, [&](int frame, int i) {
    rig.input(kPitch)[i] = frame > kRate / 4 ? -1.0f / 12.0f : 0.0f;
  });
  const std::vector<SpectralPeak> peaks = spectral_peaks(slice(out, kRate / 2, kRate), kRate, 8);
  const double expected = kMachineC * std::pow(2.0, -1.0 / 12.0);
  const SpectralPeak* peak = nearest_peak(peaks, expected);
  ASSERT_NE(peak, nullptr);
  EXPECT_NEAR(cents_between(peak->frequency, expected), 0.0, 8.0);
}

struct Drive {
  int type;
  double held;      // level while held relative to just after the note-on, at least
  double released;  // level after the note-off relative to while held, at most
};

// Names the case (gtest would print the struct's padding bytes).
void PrintTo(const Drive& d, std::ostream* os) { *os << "excitator " << d.type; }

class Excitators : public ::testing::TestWithParam<Drive> {};

TEST_P(Excitators, DriveTheStringWhileTheirNoteLasts) {
  const Drive d = GetParam();
  RecordRig rig(create_string_machine_for_script(kCreation));
  rig.setInt(kMachineExcitatorTypeId, d.type);
  // A bow lighter than its speed allows slides over a string at rest without taking it along.
  rig.setPhysical(kMachineBowForceId, 1.0f);
  const std::vector<float> out = play_note(rig, -0.5f, kRate, 100, kRate / 2);
  const double start = rms(out, 200, 4610), late = rms(out, kRate / 2 - 4410, kRate / 2);
  const double after = rms(out, kRate - 4410, kRate);
  EXPECT_GT(start, 1e-4) << d.type;
  EXPECT_GT(late, d.held * start) << d.type;
  EXPECT_LT(after, d.released * late) << d.type;
  EXPECT_TRUE(all_finite(out));
  EXPECT_EQ(count_denormals(out), 0);
}

// The bow sustains the note; the struck and plucked string decays; all fall silent after release.
INSTANTIATE_TEST_SUITE_P(StringMachine, Excitators,
                         ::testing::Values(Drive{kBow, 0.5, 0.05}, Drive{kHammer, 0.0, 0.05},
                                           Drive{kPressed, 0.0, 0.05},
                                           Drive{kPlectrum, 0.0, 0.05}));

TEST(StringMachine, ForceInputPushesWithTheVelocitySignal) {
  RecordRig rig(create_string_machine_for_script(kCreation));
  rig.setInt(kMachineExcitatorTypeId, kForce);
  const std::vector<float> out = play_note(rig, 0.0f, kRate / 2, 100, kRate / 2, [&](int frame, int i) {
    rig.input(kVelocityIn)[i] = frame == 2000 ? 1.0f : 0.0f;
  });
  EXPECT_LT(peak_level(slice(out, 0, 2000)), 1e-15);
  EXPECT_GT(peak_level(slice(out, 2000, 6000)), 1e-3);
}

// A note with the same lengths and no damper change keeps the string ringing; a change of the
// damper mass between them re-lays the string at rest.
TEST(StringMachine, SecondNoteKeepsOrReLaysTheString) {
  const auto after_second = [](bool change) {
    RecordRig rig(create_string_machine_for_script(kCreation));
    play_note(rig, 0.0f, 10000, 100, 9000);
    rig.setInt(kMachineExcitatorOnId,
               0);  // no excitator: the second note only keeps or stops what rings
    if (change) rig.setInt(kMachineDamperMassId, 90);
    const std::vector<float> out = play_note(rig, 0.0f, 3000, 10, 3000);
    return rms(out, 500, 3000);
  };
  EXPECT_GT(after_second(false), 100.0 * after_second(true));
}

TEST(StringMachine, ExcitatorTypesAndSignsAnswerTheirCodes) {
  RecordRig rig(create_string_machine_for_script(kCreation));
  RecordingWriter writer;
  rig.observe(&writer);
  for (int code : {0, 1, 2, 3}) {
    rig.setInt(kMachineExcitatorTypeId, code);
    EXPECT_EQ(rig.get(kMachineExcitatorTypeId).value.as_int, code);
    EXPECT_EQ(rig.get(kMachineTypeQueryId).value.as_int, code);
  }
  for (int code : {4, 5, -1}) {
    rig.setInt(kMachineExcitatorTypeId, code);
    EXPECT_EQ(rig.get(kMachineExcitatorTypeId).value.as_int, 4) << code;
  }
  ASSERT_GE(writer.reports.size(), 4u);
  EXPECT_EQ(writer.reports[0].parameterId, kMachineExcitatorFxId);
  EXPECT_EQ(writer.reports[3].parameterId, kMachineTypeQueryId);
  rig.setInt(kMachineFxKbdId + 1, 1);
  EXPECT_EQ(rig.get(kMachineFxKbdId + 1).value.as_int, 1);
  EXPECT_EQ(state_value(rig.saveState(), "fx_kbd_inv"), -1.0);
  rig.setInt(kMachineFxKbdId + 1, 2);
  EXPECT_EQ(rig.get(kMachineFxKbdId + 1).value.as_int, 0);
  // Defaults outside their ranges read as the nearest end.
  EXPECT_EQ(rig.get(kMachineFxKbdId).value.as_int, 0);
  EXPECT_EQ(rig.get(kMachineDecayKbdId).value.as_int, 0);
  EXPECT_EQ(rig.get(kMachineDamperPositionId).value.as_int, 127);
}

TEST(StringMachine, RoutedValuesFollowTheExcitator) {
  RecordRig rig(create_string_machine_for_script(kCreation));
  rig.setInt(kMachineExcitatorTypeId, kPlectrum);
  rig.setInt(kMachineExcitatorSxId, 100);
  EXPECT_EQ(rig.get(kMachineExcitatorSxId).value.as_int, 100);
  EXPECT_GT(state_value(rig.saveState(), "plectrum_stiffness"), 1e9);
  rig.setInt(kMachineExcitatorTypeId, kForce);
  const std::string before = rig.saveState();
  rig.setInt(kMachineExcitatorSxId, 3);
  EXPECT_EQ(rig.saveState(), before);
}

TEST(StringMachine, HammerDampingSetsThePlectrumsOnlyInThePlainForm) {
  for (bool script : {true, false}) {
    RecordRig rig(script ? create_string_machine_for_script(kCreation)
                         : create_string_machine(kCreation));
    rig.setInt(kMachineHammerDampingId, 100);
    const std::string text = rig.saveState();
    EXPECT_GT(state_value(text, "hammer_damping"), 10.0);
    EXPECT_EQ(state_value(text, "plectrum_damping") > 10.0, !script);
  }
}

TEST(StringMachine, StateHasItsSixtyNineLinesAndReadsTheLegacyKey) {
  RecordRig rig(create_string_machine_for_script(kCreation));
  rig.setInt(kMachineExcitatorTypeId, kPressed);
  rig.setInt(kMachineDamperOnId, 1);
  rig.setInt(kMachineExcitatorPositionKbdId + 1, 1);
  rig.setPhysical(kMachineExcitatorPositionKbdId, 2.0f);
  const std::string text = rig.saveState();
  const std::vector<std::string> lines = lines_of(text);
  ASSERT_EQ(lines.size(), 69u);
  EXPECT_EQ(state_value(text, "exxcitator_type"), 2.0);
  for (const std::string& line : lines) {
    const std::size_t end = line.find(' ', 3);
    const std::string key = line.substr(3, end - 3);
    const bool long_key = key.rfind("excitator_position_kbd", 0) == 0 ||
                          key.rfind("excitator_position_vel", 0) == 0;
    EXPECT_EQ(line.find_first_not_of(' ', end), 2u + (long_key ? 33u : 26u)) << line;
  }
  RecordRig copy(create_string_machine_for_script(kCreation));
  RecordingWriter writer;
  copy.observe(&writer);
  copy.record()->saved = 1;
  EXPECT_EQ(copy.loadState(text + "}\n"), 0);
  EXPECT_EQ(copy.saveState(), text);
  ASSERT_EQ(writer.reports.size(), 64u);
  EXPECT_EQ(writer.reports.front().parameterId, kMachineDecayUpId);
  EXPECT_EQ(writer.reports.back().parameterId, kMachineVxVelId + 1);

  // The older key counts the plectrum as 2 and puts the newer scalings to neutral.
  EXPECT_EQ(copy.loadState("excitator_type 2\n}\n"), 0);
  const std::string legacy = copy.saveState();
  EXPECT_EQ(state_value(legacy, "exxcitator_type"), 3.0);
  EXPECT_EQ(state_value(legacy, "excitator_position_kbd"), 0.0);
  EXPECT_EQ(state_value(legacy, "excitator_position_kbd_inv"), 1.0);
  EXPECT_EQ(state_value(legacy, "damper_on"), 1.0);
}

// The defaults stand inside their ranges (the scalings at their exact 0, the damper at half the
// length) and load back as they were; a get-then-set round trip holds.
TEST(StringMachine, StateAndMessageRoundTrips) {
  RecordRig rig(create_string_machine_for_script(kCreation));
  const std::string text = rig.saveState();
  EXPECT_EQ(state_value(text, "fx_kbd"), 0.0);
  EXPECT_EQ(state_value(text, "damper_position"), 0.5);
  RecordRig copy(create_string_machine_for_script(kCreation));
  EXPECT_EQ(copy.loadState(text + "}\n"), 0);
  EXPECT_EQ(copy.saveState(), text);
  for (int id :
       {kMachineFxKbdId, kMachineFxVelId, kMachineSxKbdId, kMachineSxVelId, kMachineVxKbdId,
        kMachineVxVelId, kMachineFingerMassKbdId, kMachineFingerMassVelId, kMachineDamperMassKbdId,
        kMachineDamperStiffnessKbdId, kMachineDamperVelocityKbdId, kMachineDamperPositionKbdId,
        kMachineDamperPositionVelId, kMachineExcitatorPositionKbdId, kMachineExcitatorPositionVelId,
        kMachineCutoffKbdId})
    rig.setInt(id, 10);
  rig.setInt(kMachineDamperPositionId, 60);
  rig.setInt(kMachineDamperGatedId, 0);
  rig.setInt(kMachinePickupOnId, 1);
  rig.setInt(kMachineDamperPositionVelId + 1, 1);
  const std::string inside = rig.saveState();
  rig.echoEveryParameter();
  EXPECT_EQ(rig.saveState(), inside);
}

// The keyboard and velocity scalings move a value only within its own row's range: at their top
// (16 octaves a unit) a note at velocity 1 or 2 throws the hammer no faster than the fastest the
// hammer's velocity row sets (100 m/s), so it is no louder than that row at MIDI 127 (8.9; the
// scaled hammer flew at 6.6e4 m/s, peak 6600, and at velocity 2 peaked at 4.3e8).
TEST(StringMachine, AScalingAtItsTopPlaysNoLouderThanItsRowAtItsTop) {
  const auto peak_of = [](const std::function<void(RecordRig&)>& set, float velocity) {
    RecordRig rig(create_string_machine_for_script(kCreation));
    set(rig);
    const std::vector<float> out = play_note(rig, 0.0f, kRate, 100, kRate, [&](int, int i) {
      rig.input(kVelocityIn)[i] = velocity;
    });
    EXPECT_TRUE(all_finite(out));
    return peak_level(out);
  };
  const double fastest =
      peak_of([](RecordRig& rig) { rig.setInt(kMachineHammerVelocityId, 127); }, 0.5f);
  EXPECT_GT(fastest, 1.0);
  for (int id : {kMachineVxVelId, kMachineFxVelId, kMachineSxVelId})
    for (float velocity : {1.0f, 2.0f})
      EXPECT_LT(peak_of([&](RecordRig& rig) { rig.setPhysical(id, 16.0f); }, velocity),
                1.1 * fastest)
          << "scaling " << id << " at velocity " << velocity;
}

TEST(StringMachine, BadInputStaysPlayable) {
  RecordRig rig(create_string_machine_for_script(kCreation));
  EXPECT_EQ(rig.loadState("hammer_mass -5\nfx_vel_inv 1e30\nstring_cutoff nan\nbow_force x\n"
                          "exxcitator_type 99999999999\ndamper_on 1\ntermination_on 1\n}\n"),
            0);
  const std::string text = rig.saveState();
  EXPECT_FLOAT_EQ(state_value(text, "hammer_mass"), 1e-5f);
  EXPECT_EQ(state_value(text, "fx_vel_inv"), 1.0);
  EXPECT_EQ(state_value(text, "string_cutoff"), 5000.0);
  EXPECT_EQ(state_value(text, "exxcitator_type"), 4.0);
  for (int type : {kBow, kHammer, kPressed, kPlectrum, kForce}) {
    rig.setInt(kMachineExcitatorTypeId, type);
    const std::vector<float> out = play_note(rig, 0.0f, 8000, 10, 6000, [&](int frame, int i) {
      rig.input(kPitch)[i] = frame > 3000 ? -40.0f : 30.0f;
      rig.input(kNotePitch)[i] = std::nanf("");
      rig.input(kVelocityIn)[i] = 1e30f;
    });
    EXPECT_TRUE(all_finite(out)) << type;
  }
  std::ostringstream stream;
  rig.record()->save_state(rig.record(), stream, nullptr);
  EXPECT_TRUE(stream.good());
  EXPECT_EQ(lines_of(stream.str()).size(), 69u);
}

// Messages come between blocks on the audio thread: sending and reading every id, signs and
// routed values included, and playing a held note make no allocation.
TEST(StringMachine, MessagesAndBlocksNeitherAllocateNorFree) {
  RecordRig rig(create_string_machine_for_script(kCreation));
  const auto play = [&rig] {
    for (int i = 0; i < 256; ++i) {
      rig.input(kGate)[i] = 1.0f;
      rig.input(kVelocityIn)[i] = 0.5f;
      rig.input(kPitch)[i] = rig.input(kNotePitch)[i] = 0.0f;
    }
    rig.process(256);
  };
  play();
  AllocationCounter counter;
  for (int id = 1; id <= 140; ++id)
    for (int v : {1, 0, 64}) {
      rig.setInt(id, v);
      rig.setFloat(id, static_cast<float>(v));
      rig.get(id);
    }
  rig.setInt(kMachineTypeQueryId, 2);
  rig.get(kMachineTypeQueryId);
  for (int b = 0; b < 8; ++b) play();
  EXPECT_EQ(counter.count(), 0u);
  EXPECT_EQ(counter.frees(), 0u);
  EXPECT_TRUE(all_finite(std::vector<float>(rig.output(1), rig.output(1) + 256)));
}

}  // namespace
