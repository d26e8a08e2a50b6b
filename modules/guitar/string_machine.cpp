// The string machine record: two rails closed by an all-pass, a low-pass and the decay gain at the
// bridge and by an inverting reflection or a fretting junction at the stopping point; the note-on
// that tunes and re-lays the string, the damper, the excitators with their keyboard and velocity
// scalings, the parameter messages with their routed excitator values, and the 69-line state.
#include "modules/guitar/string_machine.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <ostream>
#include <string>

#include "dsp/change_credit.h"
#include "dsp/control_signal.h"
#include "dsp/fast_exp2.h"
#include "dsp/lagrange.h"
#include "modular/empty_callbacks.h"
#include "modular/message_echo.h"
#include "modular/message_queue.h"
#include "modular/module_factory.h"
#include "modular/module_record.h"
#include "modular/record_ports.h"
#include "modular/state_text.h"
#include "parameters/parameter_table.h"
#include "platform/numbers.h"

namespace string_machine {
namespace {

// Sounds one string as two travelling waves in circular rails: rail_a runs from the bridge to the
// stopping point, rail_b back again. When the gate rises, the process loop tunes the filters
// first, because their delay shortens the rails, and then sets lengths, positions and, if the
// layout changed, the state at rest. Every sample moves the indices on, returns the wave through
// the bridge filters, lets the exciter and the damper add their forces and writes the reflection
// at the stop. Settings live in a parameter table reached through by_id, with signs and flags
// beside it; messages and loading write them, and several take hold at the next note-on.
constexpr int kRail = 2048;
constexpr int kMask = kRail - 1;
constexpr double kGravity = 9.81f;
constexpr double kTiny = 1e-22f;
// Twice middle C in Hz, so the rate divided by it is half a period in samples: 44100 / 523.24 =
// 84.28.
constexpr double kHalfPeriodScale = 523.24f;
constexpr double kInverseHalfPeriodScale = 0.001911168906551026;
// 2 pi times middle C in rad/s as the note-on's phase delays take it: 2 pi 261.6198 Hz, a little
// below kMiddleCRadiansPerSecond.
constexpr double kTuningRadiansPerSecond = 1643.8055828763172;
// 2 pi cut to four decimals, as the bridge low-pass design takes it.
constexpr double kTwoPiFourPlaces = 6.2832;
// Stands beside r fs in the denominators of the hammer, plectrum and damper felts. Creation takes
// parameters of the same default, 80, in its place.
constexpr double kFeltRate = 80.0;
// The three bow numbers belong together: 10 is 1 / (1 - 0.9) and 1 / 1.8 is the edge at which the
// steep pieces of the friction curve meet the free string. Changing one alone would put a jump
// into the curve.
constexpr double kBowEdge = 1.7999999523162842;
constexpr double kBowSlip = 0.8999999761581421;
constexpr double kBowSlipGain = 9.999997615814777;
// The rails hold the loop, the open-string extension and the five-tap window.
constexpr double kLongestHalfPeriod = 2000.0;
constexpr int kLargestId = kMachineVxVelId + 1;  // its sign

using K = ParameterKind;
constexpr int kMidi = parameter_unit::Midi;
constexpr int kNumber = parameter_unit::Number;

// Ids 19 and 42 are read at creation only and are not saved.
// The keyboard and velocity scalings start at their exact 0 (off), the value their MIDI step 0
// shows, inside the range a script is held to.
constexpr ParameterSpec kRows[] = {
    {kMachineDecayUpId, "", K::Exponential, 0.1f, 100.0f, 1.0f, 0, kMidi},
    {kMachineDecayFactorId, "", K::ExponentialZero, 1.0f, 1000.0f, 1.0f, 0, kMidi},
    {kMachineDecayKbdId, "string_decay_kbd", K::ExponentialZero, 0.1f, 16.0f, 0.1f, 0, kNumber},
    {kMachineFxKbdId, "fx_kbd", K::ExponentialZero, 0.1f, 16.0f, 0.0f, 0, kNumber},
    {kMachineFxVelId, "fx_vel", K::ExponentialZero, 0.1f, 16.0f, 0.0f, 0, kNumber},
    {kMachineSxKbdId, "sx_kbd", K::ExponentialZero, 0.1f, 16.0f, 0.0f, 0, kNumber},
    {kMachineSxVelId, "sx_vel", K::ExponentialZero, 0.1f, 16.0f, 0.0f, 0, kNumber},
    {kMachineVxKbdId, "vx_kbd", K::ExponentialZero, 0.1f, 16.0f, 0.0f, 0, kNumber},
    {kMachineVxVelId, "vx_vel", K::ExponentialZero, 0.1f, 16.0f, 0.0f, 0, kNumber},
    {kMachineHammerMassId, "", K::Exponential, 1e-5f, 0.01f, 1e-4f, 0, kMidi},
    {kMachineHammerStiffnessId, "", K::Exponential, 1000.0f, 1e11f, 10000.0f, 0, kMidi},
    {kMachineHammerVelocityId, "", K::Exponential, 0.01f, 100.0f, 1.0f, 0, kMidi},
    {19, "", K::Exponential, 0.01f, 1e6f, 80.0f, 0, kMidi},
    {kMachineHammerDampingId, "", K::Exponential, 0.01f, 1000.0f, 0.1f, 0, kMidi},
    {kMachinePlectrumVelocityId, "", K::Exponential, 0.01f, 5.0f, 0.1f, 0, kMidi},
    {kMachinePlectrumProtrusionId, "", K::Exponential, 1e-4f, 0.01f, 0.001f, 0, kMidi},
    {kMachinePlectrumStiffnessId, "", K::Exponential, 1000.0f, 1e11f, 100000.0f, 0, kMidi},
    {kMachinePlectrumDampingId, "", K::Exponential, 0.001f, 1000.0f, 0.1f, 0, kMidi},
    {kMachineBowForceId, "", K::Exponential, 0.01f, 5.0f, 0.1f, 0, kMidi},
    {kMachineBowVcId, "", K::Exponential, 0.001f, 0.1f, 0.01f, 0, kMidi},
    {kMachineBowVelocityId, "", K::Exponential, 0.001f, 10.0f, 0.1f, 0, kMidi},
    {kMachineFingerMassId, "", K::Exponential, 0.01f, 100.0f, 0.1f, 0, kMidi},
    {kMachineFingerMassKbdId, "finger_mass_kbd", K::ExponentialZero, 0.1f, 16.0f, 0.0f, 0,
     kNumber},
    {kMachineFingerMassVelId, "finger_mass_vel", K::ExponentialZero, 0.1f, 16.0f, 0.0f, 0,
     kNumber},
    {kMachineFingerStiffnessId, "", K::Exponential, 1000.0f, 1e12f, 1e9f, 0, kMidi},
    {kMachineFingerOffsetId, "", K::Exponential, 1e-5f, 0.01f, 1e-4f, 0, kMidi},
    {kMachineAnvilStiffnessId, "", K::Exponential, 1000.0f, 1e12f, 1e9f, 0, kMidi},
    {kMachineAnvilOffsetId, "", K::Exponential, 1e-4f, 0.01f, 1e-4f, 0, kMidi},
    {kMachineDamperMassId, "", K::Exponential, 1e-4f, 0.5f, 0.001f, 0, kMidi},
    {kMachineDamperMassKbdId, "damper_mass_kbd", K::ExponentialZero, 0.1f, 16.0f, 0.0f, 0,
     kNumber},
    {kMachineDamperStiffnessId, "", K::Exponential, 10000.0f, 1e12f, 100000.0f, 0, kMidi},
    {kMachineDamperStiffnessKbdId, "damper_stiffness_kbd", K::ExponentialZero, 0.1f, 16.0f, 0.0f,
     0, kNumber},
    {kMachineDamperVelocityId, "", K::Exponential, 0.01f, 100.0f, 1.0f, 0, kMidi},
    {kMachineDamperVelocityKbdId, "damper_velocity_kbd", K::ExponentialZero, 0.1f, 16.0f, 0.0f, 0,
     kNumber},
    {kMachineDamperFeltId, "", K::Exponential, 0.01f, 1e6f, 80.0f, 0, kMidi},
    {kMachineDamperDampingId, "", K::Exponential, 0.01f, 1000.0f, 0.1f, 0, kMidi},
    // Half the length: where every note's damper sits at the default scalings, its farthest.
    {kMachineDamperPositionId, "", K::Exponential, 0.05f, 0.5f, 0.5f, 0, kNumber},
    {kMachineDamperPositionKbdId, "damper_position_kbd", K::ExponentialZero, 0.1f, 16.0f, 0.0f, 0,
     kNumber},
    {kMachineDamperPositionVelId, "damper_position_vel", K::ExponentialZero, 0.1f, 16.0f, 0.0f, 0,
     kNumber},
    {kMachineExcitatorPositionId, "", K::Exponential, 0.05f, 0.5f, 0.1429f, 0, kNumber},
    {kMachineExcitatorPositionKbdId, "excitator_position_kbd", K::ExponentialZero, 0.1f, 16.0f,
     0.0f, 0, kNumber},
    {kMachineExcitatorPositionVelId, "excitator_position_vel", K::ExponentialZero, 0.1f, 16.0f,
     0.0f, 0, kNumber},
    {kMachinePickupPositionId, "", K::Exponential, 0.05f, 0.5f, 0.1429f, 0, kNumber},
    {kMachineCutoffId, "", K::Exponential, 200.0f, 200000.0f, 5000.0f, 0, kMidi},
    {kMachineCutoffKbdId, "string_cutoff_kbd", K::ExponentialZero, 0.1f, 16.0f, 0.0f, 0, kNumber},
    {kMachineInharmonicityId, "", K::Linear, 0.02f, 20.0f, 0.02f, 0, kMidi},
};
constexpr int kRowCount = static_cast<int>(std::size(kRows));

// Kinds 1 and 2 reach these through the engine's default handlers (the MIDI float kept).
constexpr int kDefaultHandledIds[] = {kMachineHammerMassId,        kMachineHammerStiffnessId,
                                      kMachineHammerVelocityId,    kMachineDamperFeltId,
                                      kMachinePlectrumVelocityId,  kMachinePlectrumProtrusionId,
                                      kMachinePlectrumStiffnessId, kMachineBowForceId,
                                      kMachineBowVelocityId,       kMachineBowVcId};
// The scalings a legacy text puts to neutral.
constexpr int kNewerScalings[] = {
    kMachineDamperMassKbdId,        kMachineDamperStiffnessKbdId, kMachineDamperVelocityKbdId,
    kMachineFingerMassKbdId,        kMachineFingerMassVelId,      kMachineExcitatorPositionKbdId,
    kMachineExcitatorPositionVelId, kMachineDamperPositionKbdId,  kMachineDamperPositionVelId};
// Settings reported back after a load. The force, stiffness and velocity scalings are missing here
// because load_state_machine reports them as one id range.
constexpr int kLoadReports[] = {kMachineDecayUpId,
                                kMachineDecayFactorId,
                                kMachineDecayKbdId,
                                kMachineDecayKbdId + 1,
                                kMachineCutoffId,
                                kMachineCutoffKbdId,
                                kMachineCutoffKbdId + 1,
                                kMachineInharmonicityId,
                                kMachineExcitatorTypeId,
                                kMachineExcitatorOnId,
                                kMachineExcitatorFxId,
                                kMachineExcitatorSxId,
                                kMachineExcitatorVxId,
                                kMachineTypeQueryId,
                                kMachineHammerDampingId,
                                kMachinePlectrumDampingId,
                                kMachineDamperMassId,
                                kMachineDamperMassKbdId,
                                kMachineDamperMassKbdId + 1,
                                kMachineDamperStiffnessId,
                                kMachineDamperStiffnessKbdId,
                                kMachineDamperStiffnessKbdId + 1,
                                kMachineDamperVelocityId,
                                kMachineDamperVelocityKbdId,
                                kMachineDamperVelocityKbdId + 1,
                                kMachineDamperDampingId,
                                kMachineDamperOnId,
                                kMachineDamperGatedId,
                                kMachineTerminationOnId,
                                kMachineFingerMassId,
                                kMachineFingerMassKbdId,
                                kMachineFingerMassKbdId + 1,
                                kMachineFingerMassVelId,
                                kMachineFingerMassVelId + 1,
                                kMachineFingerStiffnessId,
                                kMachineFingerOffsetId,
                                kMachineAnvilStiffnessId,
                                kMachineAnvilOffsetId,
                                kMachineExcitatorPositionId,
                                kMachineExcitatorPositionAbsId,
                                kMachineExcitatorPositionKbdId,
                                kMachineExcitatorPositionKbdId + 1,
                                kMachineExcitatorPositionVelId,
                                kMachineExcitatorPositionVelId + 1,
                                kMachineDamperPositionId,
                                kMachineDamperPositionAbsId,
                                kMachineDamperPositionKbdId,
                                kMachineDamperPositionKbdId + 1,
                                kMachineDamperPositionVelId,
                                kMachineDamperPositionVelId + 1,
                                kMachinePickupPositionId,
                                kMachinePickupOnId};

// The model's own numbering. Messages and the two state keys number the types differently, so each
// way in or out goes through one of the conversions below.
enum Excitator { kForceInput = 0, kPlectrum = 1, kHammer = 2, kPressedHammer = 3, kBow = 4 };
// What the gate does in one sample, from its state before and after. kNoteOn and kNoteOff last a
// single sample.
enum Event { kHeld = 0, kReleased = 1, kNoteOn = 2, kNoteOff = 3 };

int internal_type(int external) {
  switch (external) {
    case 0: return kBow;
    case 1: return kHammer;
    case 2: return kPressedHammer;
    case 3: return kPlectrum;
    default: return kForceInput;
  }
}
// Differs from the message numbering in 2 and 3, which change places.
int legacy_type(int legacy) {
  switch (legacy) {
    case 0: return kBow;
    case 1: return kHammer;
    case 2: return kPlectrum;
    case 3: return kPressedHammer;
    default: return kForceInput;
  }
}
// Inverse of internal_type: the hammer, 2 inside, answers 1, and the bow, 4 inside, falls outside
// the table and answers 0.
int external_type(int internal) {
  constexpr int kExternal[] = {4, 3, 1, 2};
  return internal >= 0 && internal < 4 ? kExternal[internal] : 0;
}

enum class KeyKind { Parameter, Sign, Flag, Type };
struct MachineKey {
  const char* key;
  KeyKind kind;
  int id;  // the parameter, sign or flag id
};

// The saved lines in their order, and the names a load accepts. The spelling exxcitator_type is
// part of the format: load_pair takes excitator_type as the legacy key with the other numbering,
// so correcting it here would change how texts are read.
constexpr MachineKey kKeys[] = {
    {"string_decay_up", KeyKind::Parameter, kMachineDecayUpId},
    {"string_decay_factor", KeyKind::Parameter, kMachineDecayFactorId},
    {"string_decay_kbd", KeyKind::Parameter, kMachineDecayKbdId},
    {"string_decay_kbd_inv", KeyKind::Sign, kMachineDecayKbdId + 1},
    {"exxcitator_type", KeyKind::Type, kMachineExcitatorTypeId},
    {"excitator_on", KeyKind::Flag, kMachineExcitatorOnId},
    {"fx_kbd", KeyKind::Parameter, kMachineFxKbdId},
    {"fx_kbd_inv", KeyKind::Sign, kMachineFxKbdId + 1},
    {"fx_vel", KeyKind::Parameter, kMachineFxVelId},
    {"fx_vel_inv", KeyKind::Sign, kMachineFxVelId + 1},
    {"sx_kbd", KeyKind::Parameter, kMachineSxKbdId},
    {"sx_kbd_inv", KeyKind::Sign, kMachineSxKbdId + 1},
    {"sx_vel", KeyKind::Parameter, kMachineSxVelId},
    {"sx_vel_inv", KeyKind::Sign, kMachineSxVelId + 1},
    {"vx_kbd", KeyKind::Parameter, kMachineVxKbdId},
    {"vx_kbd_inv", KeyKind::Sign, kMachineVxKbdId + 1},
    {"vx_vel", KeyKind::Parameter, kMachineVxVelId},
    {"vx_vel_inv", KeyKind::Sign, kMachineVxVelId + 1},
    {"hammer_mass", KeyKind::Parameter, kMachineHammerMassId},
    {"hammer_stiffness", KeyKind::Parameter, kMachineHammerStiffnessId},
    {"hammer_damping", KeyKind::Parameter, kMachineHammerDampingId},
    {"hammer_velocity", KeyKind::Parameter, kMachineHammerVelocityId},
    {"bow_force", KeyKind::Parameter, kMachineBowForceId},
    {"bow_velocity", KeyKind::Parameter, kMachineBowVelocityId},
    {"bow_vc", KeyKind::Parameter, kMachineBowVcId},
    {"damper_mass", KeyKind::Parameter, kMachineDamperMassId},
    {"damper_mass_kbd", KeyKind::Parameter, kMachineDamperMassKbdId},
    {"damper_mass_kbd_inv", KeyKind::Sign, kMachineDamperMassKbdId + 1},
    {"damper_stiffness", KeyKind::Parameter, kMachineDamperStiffnessId},
    {"damper_stiffness_kbd", KeyKind::Parameter, kMachineDamperStiffnessKbdId},
    {"damper_stiffness_kbd_inv", KeyKind::Sign, kMachineDamperStiffnessKbdId + 1},
    {"damper_velocity", KeyKind::Parameter, kMachineDamperVelocityId},
    {"damper_velocity_kbd", KeyKind::Parameter, kMachineDamperVelocityKbdId},
    {"damper_velocity_kbd_inv", KeyKind::Sign, kMachineDamperVelocityKbdId + 1},
    {"damper_damping", KeyKind::Parameter, kMachineDamperDampingId},
    {"damper_on", KeyKind::Flag, kMachineDamperOnId},
    {"damper_gated", KeyKind::Flag, kMachineDamperGatedId},
    {"plectrum_velocity", KeyKind::Parameter, kMachinePlectrumVelocityId},
    {"plectrum_protrusion", KeyKind::Parameter, kMachinePlectrumProtrusionId},
    {"plectrum_damping", KeyKind::Parameter, kMachinePlectrumDampingId},
    {"plectrum_stiffness", KeyKind::Parameter, kMachinePlectrumStiffnessId},
    {"termination_on", KeyKind::Flag, kMachineTerminationOnId},
    {"finger_mass", KeyKind::Parameter, kMachineFingerMassId},
    {"finger_mass_kbd", KeyKind::Parameter, kMachineFingerMassKbdId},
    {"finger_mass_kbd_inv", KeyKind::Sign, kMachineFingerMassKbdId + 1},
    {"finger_mass_vel", KeyKind::Parameter, kMachineFingerMassVelId},
    {"finger_mass_vel_inv", KeyKind::Sign, kMachineFingerMassVelId + 1},
    {"finger_stiffness", KeyKind::Parameter, kMachineFingerStiffnessId},
    {"finger_offset", KeyKind::Parameter, kMachineFingerOffsetId},
    {"anvil_stiffness", KeyKind::Parameter, kMachineAnvilStiffnessId},
    {"anvil_offset", KeyKind::Parameter, kMachineAnvilOffsetId},
    {"excitator_position", KeyKind::Parameter, kMachineExcitatorPositionId},
    {"excitator_position_abs", KeyKind::Flag, kMachineExcitatorPositionAbsId},
    {"excitator_position_kbd", KeyKind::Parameter, kMachineExcitatorPositionKbdId},
    {"excitator_position_kbd_inv", KeyKind::Sign, kMachineExcitatorPositionKbdId + 1},
    {"excitator_position_vel", KeyKind::Parameter, kMachineExcitatorPositionVelId},
    {"excitator_position_vel_inv", KeyKind::Sign, kMachineExcitatorPositionVelId + 1},
    {"damper_position", KeyKind::Parameter, kMachineDamperPositionId},
    {"damper_position_abs", KeyKind::Flag, kMachineDamperPositionAbsId},
    {"damper_position_kbd", KeyKind::Parameter, kMachineDamperPositionKbdId},
    {"damper_position_kbd_inv", KeyKind::Sign, kMachineDamperPositionKbdId + 1},
    {"damper_position_vel", KeyKind::Parameter, kMachineDamperPositionVelId},
    {"damper_position_vel_inv", KeyKind::Sign, kMachineDamperPositionVelId + 1},
    {"pickup_position", KeyKind::Parameter, kMachinePickupPositionId},
    {"pickup_on", KeyKind::Flag, kMachinePickupOnId},
    {"string_cutoff", KeyKind::Parameter, kMachineCutoffId},
    {"string_cutoff_kbd", KeyKind::Parameter, kMachineCutoffKbdId},
    {"string_cutoff_kbd_inv", KeyKind::Sign, kMachineCutoffKbdId + 1},
    {"inharmonicity", KeyKind::Parameter, kMachineInharmonicityId},
};
// Stored presets: 26 characters of key field, 33 for the four excitation scaling keys.
constexpr std::size_t kKeyField = 26, kLongKeyField = 33;

struct t_string_machine : ModuleRecord {
  double sampling_rate = 0;
  double rail_a[kRail];
  double rail_b[kRail];
  // half_length is the delay of one rail in whole samples. The damper distance of -1 matches no
  // real one, so the first note lays the string out anew.
  int half_length = 178, exc_distance = 26, damper_distance = -1;
  // Positions in the rails. They move on together by one each sample, so their distances stay as
  // the last note-on or pitch bend set them.
  int stop_index = 0, open_read_index = 0, write_index = 178;
  int exc_index_a = 152, exc_index_b = 26;
  int damper_index_a = 0, damper_index_b = 0, pickup_index_a = 0, pickup_index_b = 0;
  // The gain applied at the bridge and again at the stop, so a round trip meets it twice; it moves
  // in decay_count linear steps to its target.
  float decay_gain = 0, decay_target = 0, decay_step = 0;
  int decay_count = 0;
  double impedance = 1.0, gravity = kGravity, model_rate = 0;
  std::array<double, 5> lagrange{1, 0, 0, 0, 0};
  double lp_out_prev = 0;
  uint8_t gate_held = 0;
  ChangeCredit edge_credit;  // for the gate's edges
  int excitator_type = kHammer;
  uint8_t excitator_on = 1;
  double plectrum_pos = 0, plectrum_string = 0, plectrum_felt = 0, plectrum_adm = 0;
  double hammer_pos = -0.001f, hammer_vel = 0, hammer_felt = -0.001f, hammer_string = 0;
  double hammer_adm = 0;
  double bow_force_eff = 0;
  // The active flags are copies taken at note-on, so switching the damper or the finger during a
  // note waits for the next one.
  uint8_t termination_active = 0, termination_on = 0;
  double finger_comp = 0, fret_string = 0, finger_vel = 0, gravity_step = 0;
  double finger_stiffness_eff = 0, finger_mass_eff = 0, anvil_stiffness_eff = 0;
  double fc11 = 0, fc12 = 0, fc21 = 0, fc22 = 0;
  uint8_t damper_active = 0, damper_on = 0, damper_gated = 1;
  double damper_pos = 0, damper_vel = 0, damper_felt = 0, damper_string = 0;
  double damper_stiffness_eff = 0, damper_mass_eff = 0, damper_damping_eff = 0, damper_adm = 0;
  double lp_a = 0, lp_b = 0, lp_in_prev = 0;
  double dispersion_coef = 0, ap_in_prev = 0, ap_out_prev = 0;
  double dc_gain = 0, dc_coef = 0, dc_in_prev = 0, dc_out_prev = 0;
  // What a round trip takes in samples beyond the two rails and the open extension.
  double filter_delay = 0;
  // Asks the next note-on to lay the string at rest even when its lengths are unchanged.
  uint8_t damper_dirty = 1;
  // Factors of the last note's velocity and pitch, kept so that later blocks apply the same
  // scaling to the current settings.
  double fx_factor = 1.0, sx_factor = 1.0, vx_factor = 1.0;
  uint8_t excitator_position_abs = 0, damper_position_abs = 0, pickup_on = 0;
  // While 0, a message for the hammer's damping also sets the plectrum's.
  uint8_t plectrum_damping_separate = 0;
  ParameterTable table;
  // Null for ids without a parameter, such as signs and flags, so an id from a message has to be
  // tested before use.
  std::array<Parameter*, kLargestId + 1> by_id{};
  std::array<double, kLargestId + 1> sign{};  // by sign id (the scaling's id + 1)
  // The handlers the record had at creation; the ones installed here pass some messages on to
  // them.
  int (*saved_set_parameter)(ModuleRecord*, t_parameter_message*) = nullptr;
  int (*saved_get_parameter)(ModuleRecord*, int, t_parameter_message*) = nullptr;
};

// The values an excitator works with in one block.
struct ExcitatorBlock {
  double fs, k_plectrum, protrusion, v_plectrum, k_hammer, m_hammer, v_bow, c_bow;
  double r_hammer, r_plectrum;
};

t_string_machine* machine_of(ModuleRecord* r) { return static_cast<t_string_machine*>(r); }

int wrap(int i) { return i & kMask; }

double value(const t_string_machine* m, int id) { return m->by_id[id]->getValue(); }

// A value moved by a keyboard or velocity scaling, held to its own row's range: a hammer thrown
// by 16 octaves a unit of velocity flies no faster than the fastest its row sets, nor would a
// string ring 84 dB louder at a velocity of 1.
double scaled_value(const t_string_machine* m, int id, double factor) {
  // Passing the extreme floats through the parameter's own limit yields its two range ends without
  // going back to the row table.
  const Parameter& row = *m->by_id[id];
  const double lowest = row.heldToRange(-std::numeric_limits<float>::max());
  const double highest = row.heldToRange(std::numeric_limits<float>::max());
  return std::clamp(value(m, id) * factor, lowest, highest);
}
// Takes the scaling's id, not the sign's: the sign is stored one id higher. The value is 1 or -1,
// though a loaded text may give a fraction between.
double sign_of(const t_string_machine* m, int id) { return m->sign[id + 1]; }

// The most octaves a scaling moves a setting: a keyboard and a velocity scaling at their top (16
// octaves a unit each) at velocity 1 and a pitch of 1, so a pitch input swept further (an audio
// rate modulation of several octaves) asks no more of the hammer, the damper or the decay.
constexpr float kMostScalingOctaves = 32.0f;

// 2^x of the model (argument rounded to a float, single-precision cubic), kept finite.
double pow2(double x) {
  return fast_exp2_single_ln2(
      std::clamp(static_cast<float>(x), -kMostScalingOctaves, kMostScalingOctaves));
}

double finite_or(double x, double fallback) { return std::isfinite(x) ? x : fallback; }

// The sign ids (a keyboard or velocity scaling's id + 1), from the state keys: messages run on
// the audio thread, where no name may be looked at.
constexpr std::array<bool, kLargestId + 1> kSignIds = [] {
  std::array<bool, kLargestId + 1> signs{};
  for (const MachineKey& key : kKeys)
    if (key.kind == KeyKind::Sign) signs[key.id] = true;
  return signs;
}();

// Every sign follows its scaling, a parameter of its own key.
constexpr bool signs_follow_scalings() {
  for (const MachineKey& sign : kKeys) {
    if (sign.kind != KeyKind::Sign) continue;
    // A sign id must sit right above a row's id and must not be a row itself. Otherwise sign_of
    // would read another entry, or by_id would catch messages meant for the sign.
    bool found = false;
    for (const ParameterSpec& row : kRows) found = found || row.id == sign.id - 1;
    for (const ParameterSpec& row : kRows) found = found && row.id != sign.id;
    if (!found) return false;
  }
  return true;
}
static_assert(signs_follow_scalings());

// The range test comes first because the id may be any number from a message.
bool is_sign(int id) { return id >= 1 && id <= kLargestId && kSignIds[id]; }

uint8_t* flag_of(t_string_machine* m, int id) {
  switch (id) {
    case kMachineExcitatorOnId: return &m->excitator_on;
    case kMachineDamperOnId: return &m->damper_on;
    case kMachineDamperGatedId: return &m->damper_gated;
    case kMachineTerminationOnId: return &m->termination_on;
    case kMachineExcitatorPositionAbsId: return &m->excitator_position_abs;
    case kMachineDamperPositionAbsId: return &m->damper_position_abs;
    case kMachinePickupOnId: return &m->pickup_on;
    default: return nullptr;
  }
}

// The parameter that message ids 13 to 15 reach for the current excitator, or null.
Parameter* routed(t_string_machine* m, int id) {
  static constexpr int kRoutes[5][3] = {
      {0, 0, 0},
      {kMachinePlectrumProtrusionId, kMachinePlectrumStiffnessId, kMachinePlectrumVelocityId},
      {kMachineHammerMassId, kMachineHammerStiffnessId, kMachineHammerVelocityId},
      {kMachineHammerMassId, kMachineHammerStiffnessId, kMachineHammerVelocityId},
      {kMachineBowForceId, kMachineBowVcId, kMachineBowVelocityId}};
  // Valid for the three routed ids alone, which index the columns. The two hammers share their
  // settings, and the force input has none, so it answers null.
  const int target = kRoutes[std::clamp(m->excitator_type, 0, 4)][id - kMachineExcitatorFxId];
  return target ? m->by_id[target] : nullptr;
}

// The all-pass coefficient for pitch 0; a note-on replaces it with one scaled to the note. The
// setting is positive, so the result stays between -1 and 0 and the filter stable: 0.02 gives
// -0.02 / 2.02 = -0.0099.
void update_dispersion(t_string_machine* m) {
  const double x = value(m, kMachineInharmonicityId) + 1.0;
  m->dispersion_coef = (1.0 - x) / (x + 1.0);
}

// Settings that shape the string at rest under the damper or the finger. After a change the old
// rest state no longer balances, so the next note must compute it again.
bool dirties_damper(int id) {
  return (id >= kMachineDamperMassId && id <= kMachineDamperDampingId) ||
         id == kMachineDamperOnId || id == kMachineDamperGatedId ||
         (id >= kMachineTerminationOnId && id <= kMachineFingerStiffnessId) ||
         id == kMachineAnvilStiffnessId;
}

// --- the model ---

void fill(double* rail, int from, int to, double v) {
  // Both ends are included and the span may pass the end of the rail. With to one before from it
  // would cover the whole rail, which is why the damper distance is kept at 1 or more.
  const int count = wrap(to - from) + 1;
  for (int i = 0; i < count; ++i) rail[wrap(from + i)] = v;
}

// Newton's method for the contact force f = k x^2, where x = delta + admittance f; the callers
// pass a negative admittance, so the force relieves the compression. With delta 1, admittance -1
// and k 1, a start at 0 goes to 0.333, 0.381 and 0.382, where the last step is under 0.01 and ends
// the search.
double contact_solve(double delta, double admittance, double k, double start) {
  if (!(delta > 0.0)) return 0.0;
  double f = start;
  for (int i = 0; i < 101; ++i) {
    const double x = admittance * f + delta;
    double residual, slope;
    // Out of contact the wanted force is 0, and this branch steps straight to it. Squaring a
    // negative x would instead find a force that pulls.
    if (x <= 0.0) {
      residual = -f;
      slope = -1.0;
    } else {
      residual = k * x * x - f;
      slope = 2.0 * k * admittance * x - 1.0;
    }
    const double step = residual / slope;
    // A step that overflowed or divided by 0 gives up the contact for this sample, so no NaN
    // reaches the rails.
    if (!std::isfinite(step)) return 0.0;
    f -= step;
    if (std::fabs(step) <= 0.009999999776482582) break;
  }
  return f;
}

// Samples for half a period at a pitch in octaves from middle C: 84.28 at 44100 Hz and pitch 0,
// 42.14 an octave up.
double half_period(const t_string_machine* m, double pitch) {
  return m->sampling_rate / (pow2(pitch) * kHalfPeriodScale);
}

void set_open_extension(t_string_machine* m, double d) {
  // The extension stays inside the rails with the loop and the taps' window.
  d = std::min(d, static_cast<double>(kRail - m->half_length - 12));
  // The whole part moves the read index and the fraction goes to the interpolator. A negative d
  // gives a negative k and moves the read point ahead of the stop, which shortens the loop. With
  // the longest rail of 2000 the limit is 36, so the oldest tap lies 2040 samples back, within the
  // 2048.
  const int k = static_cast<int>(std::floor(d));
  m->open_read_index = wrap(m->stop_index - k);
  // The delay asked of the five taps runs from 1.5 to 2.5, around the middle tap; the fixed 1.5 is
  // counted in filter_delay.
  m->lagrange = lagrange5_weights(1.5 + (d - k));
}

double decay_target(const t_string_machine* m, double pitch) {
  const float exponent = static_cast<float>(
      -0.014999999664723873 /
      (pow2((value(m, kMachineDecayKbdId) * sign_of(m, kMachineDecayKbdId) + 1.0) * pitch) *
       value(m, kMachineDecayUpId)));
  return std::pow(10.0, static_cast<double>(exponent));
}

void ramp_decay(t_string_machine* m, double target, double seconds) {
  m->decay_target = static_cast<float>(target);
  // 0.001 s at 44100 Hz is 44 steps. A time shorter than one sample jumps to the target instead of
  // dividing by 0.
  const int count = static_cast<int>(static_cast<float>(m->sampling_rate) * static_cast<float>(seconds));
  if (count == 0) {
    m->decay_gain = m->decay_target;
    m->decay_count = 0;
  } else {
    m->decay_step = (m->decay_target - m->decay_gain) / static_cast<float>(count);
    m->decay_count = count;
  }
}

void finger_values(t_string_machine* m, double note_pitch, double v) {
  const double z = m->impedance, fs = m->model_rate;
  // Finger and fret stiffness double with each octave of the note. The mass follows its own
  // scalings and is capped at 100, the top of its row.
  m->finger_stiffness_eff = value(m, kMachineFingerStiffnessId) * pow2(note_pitch);
  m->finger_mass_eff = std::min(
      value(m, kMachineFingerMassId) *
          pow2(value(m, kMachineFingerMassVelId) * v * sign_of(m, kMachineFingerMassVelId) +
               value(m, kMachineFingerMassKbdId) * note_pitch *
                   sign_of(m, kMachineFingerMassKbdId)),
      100.0);
  m->anvil_stiffness_eff = value(m, kMachineAnvilStiffnessId) * pow2(note_pitch);
  // How each of the two contact forces changes the two compressions per sample. They depend on the
  // finger's mass, so they are renewed with it, and fret_junction uses them as its matrix.
  m->fc11 = (-1.0 - z / (m->finger_mass_eff * fs)) / (z * fs);
  m->fc12 = m->fc21 = 1.0 / (z * fs);
  m->fc22 = -1.0 / (z * fs);
}

// A distance from the bridge scaled by velocity and pitch, from the length or the absolute scale.
double position_base(const t_string_machine* m, int id, bool absolute, double length) {
  // On the absolute scale a position is a fraction of the length at pitch 0, so it stays where it
  // is when the string is stopped higher. Otherwise it is a fraction of the present length and
  // moves along with it.
  const double scale = absolute ? m->sampling_rate * kInverseHalfPeriodScale - m->filter_delay / 2
                                : length;
  return value(m, id) * scale;
}

// The sounding pitch (input 3) and the note's (input 4), in octaves: the string stops at the
// higher of the two, and its filters are tuned to the note.
void note_on(t_string_machine* m, double v, double pitch, double note_pitch) {
  const double sr = m->sampling_rate, z = m->impedance, fs = m->model_rate, g = m->gravity;
  // 1a: tuning at the note pitch.
  const double omega = pow2(note_pitch) * kTuningRadiansPerSecond / sr;
  const double w =
      kTwoPiFourPlaces * value(m, kMachineCutoffId) *
      pow2(value(m, kMachineCutoffKbdId) * note_pitch * sign_of(m, kMachineCutoffKbdId)) / sr;
  // Bridge low-pass with a gain of 1 at 0 Hz, so the decay gain alone sets the loss there. A
  // cutoff of 5000 at 44100 Hz gives w = 0.712, lp_a = 0.263 and lp_b = -0.475, and 2 x 0.263 / (1
  // - 0.475) is 1.
  m->lp_a = w / (w + 2.0);
  m->lp_b = (w - 2.0) / (w + 2.0);
  // Higher notes get less dispersion, half as much setting per octave.
  const double x = value(m, kMachineInharmonicityId) / pow2(note_pitch) + 1.0;
  const double c = (1.0 - x) / (x + 1.0);
  m->dispersion_coef = c;
  // The low-pass's phase delay at the note, plus 1 for the all-pass and 1.5 for the interpolator,
  // less the all-pass's phase advance. At 44100 Hz, pitch 0 and the default settings it comes to
  // about 1.40 + 2.5 + 0.02 = 3.92 samples.
  m->filter_delay = std::atan(omega / w) / omega + 2.5 -
                    2.0 * std::atan(c * std::sin(omega) / (c * std::cos(omega) + 1.0)) / omega;
  m->damper_active = m->damper_on;
  m->termination_active = m->termination_on;
  // 1b: lengths and positions.
  const double stop_pitch = std::max(note_pitch, pitch);
  // Half the filter delay comes off each rail. In the same example 84.28 - 1.96 leaves 82.32, so
  // the rail is 82 samples long. The lower limit of 4 keeps half at 2 or more, which leaves room
  // for a position between the ends.
  const double length =
      std::clamp(half_period(m, stop_pitch) - m->filter_delay / 2, 4.0, kLongestHalfPeriod);
  const int n = static_cast<int>(length), half = n / 2;
  int e = static_cast<int>(
      pow2(value(m, kMachineExcitatorPositionVelId) * v *
               sign_of(m, kMachineExcitatorPositionVelId) +
           value(m, kMachineExcitatorPositionKbdId) * stop_pitch *
               sign_of(m, kMachineExcitatorPositionKbdId)) *
      position_base(m, kMachineExcitatorPositionId, m->excitator_position_abs, length));
  // Holds the exciter between 1 and half - 1, off the bridge and short of the middle.
  e = e < half ? std::max(e, 1) : half - 1;
  int d = static_cast<int>(
      pow2((value(m, kMachineDamperPositionVelId) * sign_of(m, kMachineDamperPositionVelId) +
            value(m, kMachineDamperPositionKbdId) * sign_of(m, kMachineDamperPositionKbdId)) *
           stop_pitch) *
      position_base(m, kMachineDamperPositionId, m->damper_position_abs, length));
  d = std::clamp(d, 1, std::max(half, 1));
  int p = static_cast<int>(value(m, kMachinePickupPositionId) * length);
  if (p == d) p = p + 1 == half ? p - 1 : p + 1;
  p = std::clamp(p, 1, std::max(half, 1));
  const int big_w = m->write_index + kRail;
  m->stop_index = wrap(big_w - n);
  // The exciter lies e samples from the bridge: the wave in rail_a passed the bridge e samples
  // ago, and the one in rail_b reaches the stop's old position, and so the bridge read, e samples
  // from now.
  m->exc_index_a = wrap(big_w - e);
  m->exc_index_b = wrap(m->stop_index + e);
  // Damper and pickup count their distance from the stop instead, so the offsets change places
  // between the rails. The damper's indices are stored at the end, after the rails have been laid
  // with them.
  const int damper_b = wrap(big_w - d), damper_a = wrap(m->stop_index + d);
  m->pickup_index_b = wrap(big_w - p);
  m->pickup_index_a = wrap(m->stop_index + p);
  m->exc_distance = e;
  // 1c: the open-string extension.
  const bool same_lay = n == m->half_length && d == m->damper_distance && !m->damper_dirty;
  m->half_length = n;
  // The part of the period the whole-sample rails miss: 2 x 0.32 = 0.64 in the example, and 164 +
  // 0.64 + 3.92 makes the full 168.56. A sounding pitch below the note lengthens it, as if more
  // string were let out past the stop.
  set_open_extension(m, std::max(2.0 * ((half_period(m, pitch) - m->filter_delay / 2) - n), 0.0));
  const double target = decay_target(m, note_pitch);
  if (same_lay) {
    // 1d: the string keeps ringing into the new note.
    ramp_decay(m, target, 0.001);
    if (m->termination_active) finger_values(m, note_pitch, v);
  } else {
    // 1e: the string re-laid at rest, resting on the damper.
    m->decay_gain = m->decay_target = static_cast<float>(target);
    m->decay_count = 0;
    double a = 0.0, b = 0.0;
    if (m->damper_active) {
      const double kd = value(m, kMachineDamperStiffnessId) *
                        pow2(value(m, kMachineDamperStiffnessKbdId) * note_pitch *
                             sign_of(m, kMachineDamperStiffnessKbdId));
      const double md =
          value(m, kMachineDamperMassId) * pow2(value(m, kMachineDamperMassKbdId) * note_pitch *
                                                sign_of(m, kMachineDamperMassKbdId));
      const double rd = value(m, kMachineDamperDampingId);
      m->damper_stiffness_eff = kd;
      m->damper_mass_eff = md;
      m->damper_damping_eff = rd;
      // How much the compression gives way per unit of force: the mass moves, the felt yields and
      // the string moves aside. Negative, as contact_solve needs it.
      m->damper_adm = -(1.0 / (md * fs * fs) + 1.0 / (rd * fs + kFeltRate) + 0.5 / (z * fs));
      const double r = std::clamp(-static_cast<double>(m->decay_gain), -0.9999899864196777,
                                  0.9999899864196777);
      // The steady state under the damper's weight. A wave gains f on passing the damper and turns
      // into r times itself at either end, which holds for a = f / (1 - r) and b = r a. With a
      // gain of 0.966 a is 0.509 f and b is -0.491 f, and a - b is f.
      const double f = g * md / (2.0 * z);
      a = f / (1.0 - r);
      b = r * f / (1.0 - r);
      m->damper_vel = 0.0;
      m->damper_string = 0.0;
      // The compression at which the contact carries exactly the weight, kd x^2 = g md. The 0.0125
      // below is 1 / kFeltRate, the felt's own give under that load.
      m->damper_felt = std::sqrt(g * md / kd);
      m->damper_pos = 0.0125 * g * md + m->damper_felt;
    }
    // Both bridge filters have a gain of 1 at 0 Hz, so a constant a in their memories passes
    // unchanged and the first samples bring no step.
    m->ap_in_prev = m->ap_out_prev = m->lp_in_prev = m->lp_out_prev = a;
    // Behind the damper, seen along its travel, a wave has the value a, and before it the value b.
    // Without a damper both are 0 and the string lies still.
    fill(m->rail_a, m->stop_index, wrap(damper_a - 1), a);
    fill(m->rail_a, damper_a, m->write_index, b);
    // Starts four samples before the read index so that all five interpolator taps see the rest
    // state.
    fill(m->rail_b, wrap(m->open_read_index - 4), wrap(damper_b - 1), a);
    fill(m->rail_b, damper_b, m->write_index, b);
    // The DC filter starts from the value it will read, so the resting offset makes no click at
    // the output.
    m->dc_in_prev = m->pickup_on ? a + b : a;
    m->dc_out_prev = 0.0;
    m->damper_dirty = 0;
    if (m->termination_active) {
      finger_values(m, note_pitch, v);
      const double mf = m->finger_mass_eff;
      // Compressions that carry the finger's weight on the string, and that weight plus the
      // string's own push on the fret.
      m->finger_comp = std::sqrt(mf * g / m->finger_stiffness_eff);
      m->fret_string = std::sqrt((2.0 * z * a + mf * g) / m->anvil_stiffness_eff);
      m->finger_vel = 0.0;
    }
  }
  m->damper_distance = d;
  m->damper_index_a = damper_a;
  m->damper_index_b = damper_b;
}

void note_off(t_string_machine* m, double pitch) {
  const float exponent = static_cast<float>(
      (-0.014999999664723873 /
       (pow2((value(m, kMachineDecayKbdId) * sign_of(m, kMachineDecayKbdId) + 1.0) * pitch) *
        value(m, kMachineDecayUpId))) *
      value(m, kMachineDecayFactorId));
  ramp_decay(m, std::pow(10.0, static_cast<double>(exponent)), 0.008);
}

// Takes the velocity and pitch of the note into the three factors and renews what depends on them,
// including the caller's block values, which were computed with the last note's factors.
void excitator_note_on(t_string_machine* m, ExcitatorBlock& x, double v, double pitch) {
  const auto factor = [&](int vel, int kbd) {
    return static_cast<double>(static_cast<float>(
        pow2(value(m, vel) * v * sign_of(m, vel) + value(m, kbd) * pitch * sign_of(m, kbd))));
  };
  m->fx_factor = factor(kMachineFxVelId, kMachineFxKbdId);
  m->sx_factor = factor(kMachineSxVelId, kMachineSxKbdId);
  m->vx_factor = factor(kMachineVxVelId, kMachineVxKbdId);
  const double z = m->impedance, fs = x.fs;
  x.k_hammer = scaled_value(m, kMachineHammerStiffnessId, m->sx_factor);
  x.m_hammer = scaled_value(m, kMachineHammerMassId, m->fx_factor);
  x.k_plectrum = scaled_value(m, kMachinePlectrumStiffnessId, m->sx_factor);
  x.protrusion =
      std::min(scaled_value(m, kMachinePlectrumProtrusionId, m->fx_factor), 0.009999999776482582);
  x.v_plectrum = scaled_value(m, kMachinePlectrumVelocityId, m->vx_factor);
  // Follows the hammer's mass just set. It stays until the next note-on, while excitator_block
  // picks up changed settings at each block.
  m->hammer_adm = -(1.0 / (x.m_hammer * fs * fs) + 0.5 / (z * fs) + 1.0 / (x.r_hammer * fs + kFeltRate));
  m->bow_force_eff = scaled_value(m, kMachineBowForceId, m->fx_factor);
  x.c_bow = scaled_value(m, kMachineBowVcId, m->sx_factor);
  m->plectrum_adm = -(0.5 / (z * fs) + 1.0 / (x.r_plectrum * fs + kFeltRate));
}

ExcitatorBlock excitator_block(const t_string_machine* m) {
  ExcitatorBlock x;
  x.fs = m->model_rate;
  x.k_plectrum = scaled_value(m, kMachinePlectrumStiffnessId, m->sx_factor);
  x.protrusion =
      std::min(scaled_value(m, kMachinePlectrumProtrusionId, m->fx_factor), 0.009999999776482582);
  x.v_plectrum = scaled_value(m, kMachinePlectrumVelocityId, m->vx_factor);
  x.k_hammer = scaled_value(m, kMachineHammerStiffnessId, m->sx_factor);
  x.m_hammer = scaled_value(m, kMachineHammerMassId, m->fx_factor);
  x.v_bow = scaled_value(m, kMachineBowVelocityId, m->vx_factor);
  x.c_bow = scaled_value(m, kMachineBowVcId, m->sx_factor);
  x.r_hammer = value(m, kMachineHammerDampingId);
  x.r_plectrum = value(m, kMachinePlectrumDampingId);
  return x;
}

void pluck(t_string_machine* m, const ExcitatorBlock& x, int event, double& a, double& b) {
  const double z = m->impedance, fs = x.fs, r = x.r_plectrum;
  // The felt's memory of the last sample stays 0 for a new note and for a parked plectrum, so an
  // earlier pluck leaves no trace.
  double felt_term = 0.0;
  if (event == kNoteOn) {
    // Starts just below the string and rises steadily, so contact builds up from 0 instead of
    // beginning with a jolt.
    m->plectrum_pos = -9.999999747378752e-05;
    m->plectrum_string = 0.0;
  } else if (m->plectrum_pos <= 1.0) {
    felt_term = r * fs * m->plectrum_felt;
  } else {
    m->plectrum_pos = 1.0;  // parked above the string
    m->plectrum_string = 0.0;
  }
  const double u = felt_term / (r * fs + kFeltRate) + kTiny;
  m->plectrum_pos += x.v_plectrum / fs;
  const double y = (a + b) / fs + m->plectrum_string;
  const double delta = m->plectrum_pos - y;
  // The plectrum pushes while it is between 0 and the protrusion past the string; beyond that the
  // string has slipped off, and the pluck is done. At a velocity of 0.1 and a protrusion of 0.001
  // a string that stood still would be held for 441 samples at 44100 Hz.
  const double f = (delta >= x.protrusion || delta <= 0.0 || delta - u <= 0.0)
                       ? 0.0
                       : contact_solve(delta - u, m->plectrum_adm, x.k_plectrum, 0.0);
  // The string's place under the plectrum is the running sum of its velocity: the two arriving
  // waves, plus the share the force adds.
  m->plectrum_string = y + f / (2.0 * z * fs);
  m->plectrum_felt = u + f / (r * fs + kFeltRate);
  a += f / (2.0 * z);
  b += f / (2.0 * z);
}

void strike(t_string_machine* m, const ExcitatorBlock& x, int event, double& a, double& b) {
  const double z = m->impedance, fs = x.fs, r = x.r_hammer, g = m->gravity;
  const bool pressed = m->excitator_type == kPressedHammer;
  // Positive gravity pulls the hammer away from the string. A pressed hammer has it reversed while
  // the gate is up, so it leans on the string until release and then falls away.
  const double gravity = pressed && (event == kNoteOn || event == kHeld) ? -g : g;
  double next;
  if (event == kNoteOn) {
    m->hammer_vel = scaled_value(m, kMachineHammerVelocityId, m->vx_factor);
    m->hammer_string = 0.0;
    m->hammer_felt = m->hammer_pos = -9.999999747378752e-05;
    // Begins 0.0001 below the string; at a velocity of 1 and 44100 Hz it gets there in between
    // four and five samples.
    next = m->hammer_vel / fs - 9.999999747378752e-05;
  } else if (m->hammer_pos < -1.0 && (!pressed || event == kReleased)) {
    m->hammer_felt = m->hammer_pos = -1.0;  // parked until the next note-on
    m->hammer_string = m->hammer_vel = 0.0;
    next = -1.0;
  } else {
    next = m->hammer_pos + m->hammer_vel / fs;
  }
  // The hammer's side of the contact if no force acted, with the felt still partly compressed from
  // the last sample. Its lead over the string's place y is the compression given to the solver.
  const double u = m->hammer_vel / fs - gravity / (fs * fs) +
                   (kFeltRate * m->hammer_pos + r * fs * m->hammer_felt) / (r * fs + kFeltRate);
  const double y = (a + b) / fs + m->hammer_string;
  const double f = u - y > 0.0 ? contact_solve(u - y, m->hammer_adm, x.k_hammer, 0.0) : 0.0;
  m->hammer_string = y + f / (2.0 * z * fs);
  m->hammer_felt = u - f / (r * fs + kFeltRate);
  // The same force that brakes the hammer enters both rails below, which is how a heavy hammer
  // stays longer on the string.
  m->hammer_vel = m->hammer_vel - gravity / fs - f / (x.m_hammer * fs);
  m->hammer_pos = next - gravity / (fs * fs) - f / (x.m_hammer * fs * fs);
  a += f / (2.0 * z);
  b += f / (2.0 * z);
}

// Piecewise-linear friction: sticking between the inner edges, slipping past the outer ones.
void bow(t_string_machine* m, const ExcitatorBlock& x, int event, double& a, double& b) {
  const double z = m->impedance;
  // A bow keeps its force from note-on to note-off, so a force setting changed during a note is
  // heard from the next one.
  if (event == kNoteOn) m->bow_force_eff = scaled_value(m, kMachineBowForceId, m->fx_factor);
  // With the force at 0 the bow returns early on all later samples until the next note-on, and the
  // string rings free.
  if (event == kNoteOff) {
    m->bow_force_eff = 0.0;
    return;
  }
  const double f = m->bow_force_eff;
  if (f == 0.0) return;
  const double s = a + b, v = x.v_bow, c = x.c_bow;
  // moved is the string velocity under the bow after friction. Beyond the outer edges it stays s,
  // so the bow leaves the string alone there.
  double moved = s;
  if (s < (v - c) - f / (kBowEdge * z)) {
  } else if (s < (v - c) - f / (2.0 * z)) {
    // The curve has no jumps. At the inner edge s = v - c - f / (2 z) this gives v - c, as the
    // middle piece does, and at the outer edge it gives s.
    moved = (s + kBowSlip * (c - v) + f / (2.0 * z)) * kBowSlipGain;
  } else if (s < (v + c) + f / (2.0 * z)) {
    // Close to the bow's velocity the string is drawn towards it: for s = v this gives v, and a
    // larger force flattens the slope.
    moved = (2.0 * z * c * s + f * v) / (2.0 * z * c + f);
  } else if (s < (v + c) + f / (kBowEdge * z)) {
    moved = (s - f / (2.0 * z) - kBowSlip * (c + v)) * kBowSlipGain;
  }
  // Both rails change by moved - s, as under a force at one point. b needs the old a, so that is
  // saved before a is overwritten.
  const double old_a = a;
  a = moved - b;
  b = moved - old_a;
}

void excite(t_string_machine* m, const ExcitatorBlock& x, int event, double v) {
  double& a = m->rail_a[m->exc_index_a];
  double& b = m->rail_b[m->exc_index_b];
  switch (m->excitator_type) {
    case kForceInput:
      // The velocity input is used as a force signal here, sample by sample and whatever the gate
      // does.
      a += v / (2.0 * m->impedance);
      b += v / (2.0 * m->impedance);
      break;
    case kPlectrum: pluck(m, x, event, a, b); break;
    case kHammer:
    case kPressedHammer: strike(m, x, event, a, b); break;
    default: bow(m, x, event, a, b); break;
  }
}

void damp(t_string_machine* m, int event, double pitch) {
  const double z = m->impedance, fs = m->model_rate, g = m->gravity;
  // The ungated or released case: reversed gravity presses the damper onto the string, and its
  // weight is a close first guess for the solver.
  double gravity = -g, start = g * m->damper_mass_eff;
  double q = m->damper_pos + m->damper_vel / fs;
  if (m->damper_gated && event != kReleased) {
    const double speed =
        value(m, kMachineDamperVelocityId) * pow2(value(m, kMachineDamperVelocityKbdId) * pitch *
                                                  sign_of(m, kMachineDamperVelocityKbdId));
    if (event == kNoteOn) {
      // Lifted off at note-on with the weight turned round. It may still touch the string in this
      // sample, so the first guess stays at the weight.
      m->damper_vel = -speed;
      gravity = g;
      q = m->damper_pos + m->damper_vel / fs;
    } else if (event == kNoteOff) {
      m->damper_vel = speed;
      m->damper_string = 0.0;
      // Thrown back from just below the string, so contact starts at nearly no compression.
      m->damper_felt = m->damper_pos = -9.999999747378752e-06;
      start = 0.0;
      q = m->damper_vel / fs - 9.999999747378752e-06;
    } else {
      gravity = g;
      start = 0.0;
      // A lifted damper goes no further than -1, where its speed is cleared each sample, so it
      // waits there for the note-off however long the note lasts.
      if (m->damper_pos < -1.0) {
        m->damper_vel = m->damper_string = 0.0;
        m->damper_felt = m->damper_pos = -1.0;
      }
      q = m->damper_pos + m->damper_vel / fs;
    }
  }
  const double md = m->damper_mass_eff, rd = m->damper_damping_eff;
  const double u = (rd * fs * m->damper_felt + kFeltRate * m->damper_pos) / (rd * fs + kFeltRate) +
                   m->damper_vel / fs - gravity / (fs * fs);
  const double y = (m->rail_a[m->damper_index_a] + m->rail_b[m->damper_index_b]) / fs +
                   m->damper_string;
  // The force goes into both rails and, with the opposite sign, into the damper's speed and
  // position, which lets it bounce and settle.
  const double f = contact_solve(u - y, m->damper_adm, m->damper_stiffness_eff, start);
  m->damper_felt = u - f / (rd * fs + kFeltRate);
  m->damper_vel -= gravity / fs + f / (md * fs);
  m->damper_string = y + f / (2.0 * z * fs);
  m->rail_a[m->damper_index_a] += f / (2.0 * z);
  m->rail_b[m->damper_index_b] += f / (2.0 * z);
  m->damper_pos = q - gravity / (fs * fs) - f / (md * fs * fs);
}

// The finger pressing the string onto the fret: two forces by a two-dimensional Newton solve.
void fret_junction(t_string_machine* m) {
  const double z = m->impedance, fs = m->model_rate, g = m->gravity;
  const double w = m->rail_a[m->stop_index];
  const double mf = m->finger_mass_eff, kf = m->finger_stiffness_eff, ka = m->anvil_stiffness_eff;
  const double vf = m->finger_vel + m->gravity_step;
  const double zs = 2.0 * w / fs + m->fret_string;
  const double c0 = (vf - 2.0 * w) / fs + m->finger_comp;
  // The first guess is a rigid stop: f1 - f2 is then -2 z w, and the reflection at the end becomes
  // -w times the gain, the same as with no finger at all.
  double f1 = mf * g, f2 = 2.0 * z * w + mf * g;
  for (int round = 0; round < 101; ++round) {
    const double x1 = m->fc11 * f1 + m->fc12 * f2 + c0;
    const double x2 = m->fc21 * f1 + m->fc22 * f2 + zs;
    const bool t1 = x1 > 0.0, t2 = x2 > 0.0;
    // Each contact follows its own k x^2 law while compressed and has no force when open, as in
    // contact_solve; the two are coupled through the fc matrix, so they are solved together.
    const double r1 = t1 ? kf * x1 * x1 - f1 : -f1;
    const double r2 = t2 ? ka * x2 * x2 - f2 : -f2;
    const double j11 = t1 ? 2.0 * kf * x1 * m->fc11 - 1.0 : -1.0;
    const double j12 = t1 ? 2.0 * kf * x1 * m->fc12 : 0.0;
    const double j21 = t2 ? 2.0 * ka * x2 * m->fc21 : 0.0;
    const double j22 = t2 ? 2.0 * ka * x2 * m->fc22 - 1.0 : -1.0;
    const double det = j11 * j22 - j12 * j21;
    // The 2 x 2 system solved by Cramer's rule. A step that is not finite ends the search with the
    // forces reached so far.
    const double d1 = (j22 * r1 - j12 * r2) / det, d2 = (j11 * r2 - j21 * r1) / det;
    if (!std::isfinite(d1) || !std::isfinite(d2)) break;
    f1 -= d1;
    f2 -= d2;
    if (std::fabs(d1) + std::fabs(d2) <= 0.01) break;
  }
  m->finger_comp = c0 + (f2 - (z / (mf * fs) + 1.0) * f1) / (z * fs);
  m->fret_string = zs + (f1 - f2) / (z * fs);
  // The wave sent back is the arriving one plus what the two forces add. When the fret holds the
  // string still it comes back inverted; when it gives, part of the motion remains.
  m->rail_b[m->write_index] = m->decay_gain * (w + (f1 - f2) / z);
  m->finger_vel = vf - f1 / (mf * fs);
}

void process_machine(ModuleRecord* record, int frames) {
  t_string_machine* m = machine_of(record);
  const float* gate = module_input_buffer(record, 1);
  const float* velocity = module_input_buffer(record, 2);
  const float* pitch_input = module_input_buffer(record, 3);
  const float* note_input = module_input_buffer(record, 4);
  float* out = module_output_buffer(record, 1);
  if (!gate || !velocity || !pitch_input || !note_input || !out) return;
  // Settings are read once per block, so a parameter moved by a message is heard from the next
  // block on.
  ExcitatorBlock x = excitator_block(m);
  const bool excitator_on = m->excitator_on;
  for (int n = 0; n < frames; ++n) {
    // NaN and infinity become 0, and the limits keep the powers of two and the lengths derived
    // from them in bounds.
    const double v = std::clamp(finite_or(velocity[n], 0.0), -16.0, 16.0);
    const double pitch = std::clamp(finite_or(pitch_input[n], 0.0), -10.0, 10.0);
    // A note's start and its end set the string and its exciter up anew: noise at the gate did
    // so every other frame, so the edges wait for credit.
    const bool high = gate[n] > kGateThreshold;
    // An edge that gets no credit leaves the gate as it was; since high still differs from it, the
    // edge is tried again on the next sample.
    const bool on = m->edge_credit.take_edge(high != (m->gate_held != 0)) ? high : m->gate_held;
    int event = on ? (m->gate_held ? kHeld : kNoteOn) : (m->gate_held ? kNoteOff : kReleased);
    m->gate_held = on;
    if (event == kNoteOff) {
      note_off(m, pitch);
    } else if (event == kHeld) {
      // Pitch bends during a note move the bridge read point and leave the rails alone. Bending up
      // may shorten the loop by the exciter's distance at most, so the read point doesn't run past
      // the exciter's place in rail_b.
      set_open_extension(m, std::max(2.0 * ((half_period(m, pitch) - m->filter_delay / 2) -
                                            m->half_length),
                                     -static_cast<double>(m->exc_distance)));
    } else if (event == kNoteOn) {
      note_on(m, v, pitch, std::clamp(finite_or(note_input[n], 0.0), -10.0, 10.0));
    }
    if (m->decay_count != 0) {
      // After the note handling, so a ramp started in this sample already takes its first step.
      m->decay_gain += m->decay_step;
      m->decay_count -= 1;
    }
    // 2: every index moves on.
    for (int* i : {&m->write_index, &m->stop_index, &m->open_read_index, &m->exc_index_a,
                   &m->exc_index_b, &m->damper_index_a, &m->damper_index_b, &m->pickup_index_a,
                   &m->pickup_index_b})
      *i = wrap(*i + 1);
    // 3: the loop returns through the all-pass and the low-pass at the bridge.
    double s = 0.0;
    for (int k = 0; k < 5; ++k)
      s += m->lagrange[k] * (m->rail_b[wrap(m->open_read_index - k)] + (k == 0 ? kTiny : 0.0));
    const double c = m->dispersion_coef;
    // The dispersing all-pass passes all frequencies at full strength and delays them unequally,
    // which pulls the upper partials away from whole multiples.
    const double y = c * s + m->ap_in_prev - c * m->ap_out_prev;
    const double l = m->lp_a * (m->lp_in_prev + y) - m->lp_b * m->lp_out_prev;
    m->rail_a[m->write_index] = -m->decay_gain * l;
    m->ap_in_prev = s;
    m->ap_out_prev = y;
    m->lp_in_prev = y;
    m->lp_out_prev = l;
    // Read before this sample's exciter and damper forces are added to the rails.
    const double picked = m->rail_a[m->pickup_index_a] + m->rail_b[m->pickup_index_b];
    // Has to come before excite, which needs the new note's admittances, factors and bow force.
    if (event == kNoteOn) excitator_note_on(m, x, v, pitch);
    if (excitator_on) excite(m, x, event, v);
    if (m->damper_active) damp(m, event, pitch);
    if (m->termination_active) fret_junction(m);
    else m->rail_b[m->write_index] = -m->decay_gain * m->rail_a[m->stop_index];
    const double in = m->pickup_on ? picked : l;
    // A high-pass with its corner near 20 Hz. It removes constant parts such as the offset a
    // resting damper leaves in the rails.
    const double h = m->dc_gain * (in - m->dc_in_prev - m->dc_coef * m->dc_out_prev);
    m->dc_in_prev = in;
    m->dc_out_prev = h;
    out[n] = static_cast<float>(2.0 * h);
  }
}

// Silences the string and parks the exciters but leaves the settings. The contact models take over
// the sampling rate here, so a changed rate needs a reset after it.
void reset_machine(ModuleRecord* record) {
  t_string_machine* m = machine_of(record);
  m->impedance = 1.0;
  m->gravity = kGravity;
  m->model_rate = m->sampling_rate;
  m->lagrange = {1, 0, 0, 0, 0};
  m->ap_in_prev = m->ap_out_prev = 0.0;
  // Sends the next note through the layout at rest, so it doesn't ring on from cleared rails with
  // an old damper state.
  m->damper_dirty = 1;
  m->open_read_index = m->stop_index;
  m->damper_active = m->termination_active = 0;
  update_dispersion(m);
  // The whole rails: samples outside the loop's span would still be read by a later extension.
  std::memset(m->rail_a, 0, sizeof m->rail_a);
  std::memset(m->rail_b, 0, sizeof m->rail_b);
  m->lp_in_prev = m->lp_out_prev = m->dc_in_prev = m->dc_out_prev = 0.0;
  // Above the string by the distance at which pluck treats the plectrum as parked.
  m->plectrum_pos = 1.0;
  m->plectrum_string = m->plectrum_felt = 0.0;
  m->hammer_pos = m->hammer_felt = -0.0010000000474974513;
  m->hammer_vel = m->hammer_string = 0.0;
  m->bow_force_eff = 0.0;
}

// --- messages ---

void report(t_string_machine* m, int id) {
  if (m->observer) m->observer->writeFromModule(m, id);
}

void set_type(t_string_machine* m, int internal) {
  m->excitator_type = internal;
  // Without this a bow chosen during a note could start with the force of an earlier one; it now
  // stays silent until the next note-on.
  m->bow_force_eff = 0.0;
  // The three routed ids now reach other parameters, so their shown values are reported again
  // along with the type.
  for (int id : {kMachineExcitatorFxId, kMachineExcitatorSxId, kMachineExcitatorVxId,
                 kMachineTypeQueryId})
    report(m, id);
}

// What a get of the record's own MIDI ids answers; an id without a setting answers the message's
// own number.
int answer_of(t_string_machine* m, int id, float incoming) {
  if (id == kMachineExcitatorTypeId || id == kMachineTypeQueryId)
    return external_type(m->excitator_type);
  if (id >= kMachineExcitatorFxId && id <= kMachineExcitatorVxId) {
    // The answer belongs to the current exciter: the same id gives the hammer's mass with one type
    // and the bow's force with another.
    const Parameter* p = routed(m, id);
    return p ? midi_limited(p->getMidiInt()) : midi_limited(int_toward_zero(incoming));
  }
  if (id >= 1 && id <= kLargestId && m->by_id[id]) return midi_limited(m->by_id[id]->getMidiInt());
  if (is_sign(id)) return m->sign[id] == -1.0 ? 1 : 0;
  if (const uint8_t* flag = flag_of(m, id)) return *flag;
  return midi_limited(int_toward_zero(incoming));
}

int set_parameter_machine(ModuleRecord* record, t_parameter_message* message) {
  t_string_machine* m = machine_of(record);
  const int id = message->parameter_id;
  if (message->kind == kMessagePhysical) {
    // The record's earlier handler stores the value; the steps after it bring along what depends
    // on it.
    const int result = m->saved_set_parameter(record, message);
    if (id == kMachineInharmonicityId) update_dispersion(m);
    // Physical and MIDI messages both carry the hammer's damping over to the plectrum, which has
    // its own range and so its own limit.
    if (id == kMachineHammerDampingId && !m->plectrum_damping_separate &&
        std::isfinite(message->value.as_float))
      m->by_id[kMachinePlectrumDampingId]->setValue(
          m->by_id[kMachinePlectrumDampingId]->heldToRange(message->value.as_float));
    if (dirties_damper(id)) m->damper_dirty = 1;
    return result;
  }
  // Also keeps the index below within by_id; text the message carries is released before it is
  // dropped.
  if (id > kLargestId) {
    message_release_text(message);
    return 0;
  }
  if (std::find(std::begin(kDefaultHandledIds), std::end(kDefaultHandledIds), id) !=
      std::end(kDefaultHandledIds))
    return m->saved_set_parameter(record, message);
  float number = 0.0f;
  if (!message_number(message, number)) return 0;
  // An echo of the answer changes nothing: values between the steps and the defaults outside
  // their ranges would move, and a type message would stop the bow.
  if (message_repeats_step(number, answer_of(m, id, number))) return 0;
  const int v = int_toward_zero(number);
  if (id >= 1 && m->by_id[id]) {
    m->by_id[id]->setMidiInt(v);
    if (id == kMachineHammerDampingId && !m->plectrum_damping_separate)
      m->by_id[kMachinePlectrumDampingId]->setMidiInt(v);
  } else if (is_sign(id)) {
    // 1 means inverted and stores -1; any other number stores 1.
    m->sign[id] = v == 1 ? -1.0 : 1.0;
  } else if (uint8_t* flag = flag_of(m, id)) {
    *flag = v != 0;
  } else if (id == kMachineExcitatorTypeId) {
    set_type(m, internal_type(v));
  } else if (id >= kMachineExcitatorFxId && id <= kMachineExcitatorVxId) {
    if (Parameter* p = routed(m, id)) p->setMidiInt(v);
  }
  // Reached by every MIDI change that isn't an echo, so the next note-on sees the new damper or
  // finger.
  if (dirties_damper(id)) m->damper_dirty = 1;
  if (id == kMachineInharmonicityId) update_dispersion(m);
  return 0;
}

int get_parameter_machine(ModuleRecord* record, int id, t_parameter_message* message) {
  t_string_machine* m = machine_of(record);
  if (std::find(std::begin(kDefaultHandledIds), std::end(kDefaultHandledIds), id) !=
      std::end(kDefaultHandledIds))
    return m->saved_get_parameter(record, id, message);
  // The message's own number is read first because the answer falls back on it for ids without a
  // setting.
  float incoming = 0.0f;
  message_midi_number(*message, incoming);
  message_fill_midi_int(record, id, answer_of(m, id, incoming), message);
  return 0;
}

// Keeps the all-pass in step when the parameter changes by a way other than the handler above.
void parameter_changed_machine(ModuleRecord* record, int id, int) {
  if (id == kMachineInharmonicityId) update_dispersion(machine_of(record));
}

// model_rate and the contact models keep the old rate until the next reset.
void set_sampling_rate_machine(ModuleRecord* record, int rate) {
  if (creation_rate_supported(rate)) machine_of(record)->sampling_rate = rate;
}

// --- state text ---

std::string key_value(const t_string_machine* m, const MachineKey& key) {
  switch (key.kind) {
    case KeyKind::Parameter: return number_text(value(m, key.id));
    case KeyKind::Sign: return number_text(m->sign[key.id]);
    case KeyKind::Flag: return *flag_of(const_cast<t_string_machine*>(m), key.id) ? "1" : "0";
    case KeyKind::Type: return std::to_string(external_type(m->excitator_type));
  }
  return {};
}

int save_state_machine(ModuleRecord* record, std::ostream& stream, const char* indent) {
  const t_string_machine* m = machine_of(record);
  // A missing indent must not fail the stream and lose this and every later record's lines.
  const char* indentation = indent ? indent : "";
  for (const MachineKey& key : kKeys) {
    // Selects the four scaling and sign keys of the excitator position; 19 is the length of the
    // prefix. The flag shares the prefix but keeps the short field.
    const bool long_key = std::strncmp(key.key, "excitator_position_", 19) == 0 &&
                          key.kind != KeyKind::Flag && key.id != kMachineExcitatorPositionId;
    state_write_line(stream, indentation, key.key, key_value(m, key),
                     long_key ? kLongKeyField : kKeyField);
  }
  return 0;
}

// The id must have a row: a search without a hit would dereference the end of the table. The ids
// come from kKeys.
const ParameterSpec& row_of(int id) {
  return *std::find_if(std::begin(kRows), std::end(kRows),
                       [id](const ParameterSpec& r) { return r.id == id; });
}

// A loaded value is held to the range, widened to the default where the default lies outside.
void load_parameter(t_string_machine* m, int id, const std::string& text) {
  double x = 0.0;
  if (!number_parse_finite(text.c_str(), x)) return;
  const ParameterSpec& row = row_of(id);
  const bool zero = row.kind == K::ExponentialZero && x == 0.0;
  // fx_kbd has its default 0 below the minimum 0.1, so a loaded 0.05 stays. string_decay_kbd
  // defaults to 0.1, so 0.05 becomes 0.1, while an exact 0 is kept as off.
  const double lo = std::min(row.minimum, row.defaultValue), hi = std::max(row.maximum, row.defaultValue);
  m->by_id[id]->setValue(zero ? 0.0f : static_cast<float>(std::clamp(x, lo, hi)));
}

// Text that is no number counts as 0, which both type numberings read as the bow.
int whole_number(const std::string& text) {
  double x = 0.0;
  return number_parse_finite(text.c_str(), x) ? int_toward_zero(x) : 0;
}

void load_legacy_type(t_string_machine* m, const std::string& text) {
  m->excitator_type = legacy_type(whole_number(text));
  // Puts the listed scalings to no effect and positions back to relative. It acts where the line
  // stands, so scaling lines further down still take hold.
  for (int id : kNewerScalings) {
    m->by_id[id]->setValue(0.0f);
    m->sign[id + 1] = 1.0;
  }
  m->excitator_position_abs = m->damper_position_abs = 0;
}

void load_pair(t_string_machine* m, const std::string& name, const std::string& text) {
  if (name == "excitator_type") {
    load_legacy_type(m, text);
    return;
  }
  // The first entry with the name decides, and a name not in the table is passed over, so unknown
  // lines don't spoil a load.
  for (const MachineKey& key : kKeys) {
    if (name != key.key) continue;
    switch (key.kind) {
      case KeyKind::Parameter: load_parameter(m, key.id, text); break;
      case KeyKind::Sign: {
        double x = 0.0;
        // Signs multiply exponents: beyond +-1 they would drive the powers past the float range.
        if (number_parse_finite(text.c_str(), x)) m->sign[key.id] = std::clamp(x, -1.0, 1.0);
        break;
      }
      case KeyKind::Flag: {
        bool on = false;
        // Unreadable text leaves the flag as it was.
        if (state_read_flag(text, on)) *flag_of(m, key.id) = on;
        break;
      }
      case KeyKind::Type: m->excitator_type = internal_type(whole_number(text)); break;
    }
    return;
  }
}

int load_state_machine(ModuleRecord* record, std::istream& stream) {
  t_string_machine* m = machine_of(record);
  const int result = state_read_pairs(
      stream, [m](const std::string& name, const std::string& text) { load_pair(m, name, text); });
  // Runs even when reading failed, since pairs before the failure have been stored. It also clears
  // the bow force, which a type read from text doesn't touch.
  reset_machine(record);
  if (result != 0) return -1;
  for (int id : kLoadReports) module_report_read_back(m, id);
  // The six scalings from the force keyboard to the velocity one, and their signs, follow each
  // other in one id range.
  for (int id = kMachineFxKbdId; id <= kMachineVxVelId + 1; ++id) module_report_read_back(m, id);
  return 0;
}

// --- creation ---

void set_creation_values(t_string_machine* m) {
  // Fills in what a note-on would compute, at pitch 0 and with no scaling, so the record can
  // process before its first note. Reads the parameters, so the table must be built first.
  const double fs = m->sampling_rate, z = 1.0, g = kGravity;
  m->model_rate = fs;
  const double w = kTwoPiFourPlaces * value(m, kMachineCutoffId) / fs;
  m->lp_a = w / (w + 2.0);
  m->lp_b = (w - 2.0) / (w + 2.0);
  update_dispersion(m);
  // 125.6 rad/s is close to 20 Hz. At 44100 Hz a is 0.00142, the gain 0.9986 and the coefficient
  // -0.9986. No later step renews these two.
  const double a = 125.60000610351562 / fs * 0.5;
  m->dc_gain = 1.0 / (a + 1.0);
  m->dc_coef = a - 1.0;
  const double md = value(m, kMachineDamperMassId), rd = value(m, kMachineDamperDampingId);
  m->damper_mass_eff = md;
  m->damper_damping_eff = rd;
  m->damper_stiffness_eff = value(m, kMachineDamperStiffnessId);
  m->damper_adm =
      -(1.0 / (fs * fs * md) + 0.5 / (fs * z) + 1.0 / (fs * rd + value(m, kMachineDamperFeltId)));
  // Parameter 19 serves as the felt rate here and nowhere later; from the first note-on kFeltRate
  // takes its place.
  const double rh = value(m, kMachineHammerDampingId), felt = value(m, 19);
  m->hammer_adm =
      -(1.0 / (value(m, kMachineHammerMassId) * fs * fs) + 0.5 / (z * fs) + 1.0 / (rh * fs + felt));
  m->plectrum_adm = -(0.5 / (z * fs) + 1.0 / (rh * fs + felt));
  m->finger_mass_eff = std::min(value(m, kMachineFingerMassId), 100.0);
  m->finger_stiffness_eff = value(m, kMachineFingerStiffnessId);
  m->anvil_stiffness_eff = value(m, kMachineAnvilStiffnessId);
  m->fc11 = (-1.0 - z / (m->finger_mass_eff * fs)) / (z * fs);
  m->fc12 = m->fc21 = 1.0 / (z * fs);
  m->fc22 = -1.0 / (z * fs);
  m->gravity_step = g / fs;
  // Parked as a reset leaves it: a plectrum at rest on the string would pluck before any note.
  m->plectrum_pos = 1.0;
}

ModuleRecord* create_string_machine(const char* text) {
  CreationHead head;
  if (!parse_creation_head(text, head)) return nullptr;
  t_string_machine* m = create_module_record<t_string_machine>(4, 3);
  if (!m) return nullptr;
  m->sampling_rate = head.rate;
  // Saved before they are replaced below, because the new handlers call them.
  m->saved_set_parameter = m->set_parameter;
  m->saved_get_parameter = m->get_parameter;
  m->tick = tick_nothing;
  m->process = process_machine;
  m->set_parameter = set_parameter_machine;
  m->get_parameter = get_parameter_machine;
  m->save_state = save_state_machine;
  m->load_state = load_state_machine;
  m->set_sampling_rate = set_sampling_rate_machine;
  m->reset = reset_machine;
  m->parameter_changed = parameter_changed_machine;
  module_set_names(m, "string_machine", head.name);
  // Zeros would cancel every scaling, as signs multiply the exponents.
  std::fill(m->sign.begin(), m->sign.end(), 1.0);
  m->table.build(kRows, kRowCount);
  // Once per id after the table is built; the pointers lead into the table, so it must not be
  // rebuilt while the record lives.
  for (int i = 0; i < m->table.size(); ++i) m->by_id[m->table[i].getId()] = &m->table[i];
  m->table.registerWith(m);
  set_creation_values(m);
  return m;
}

ModuleRecord* create_string_machine_for_script(const char* text) {
  ModuleRecord* record = create_string_machine(text);
  // Scripts set the plectrum's damping on its own, so here the hammer's messages no longer carry
  // over to it.
  if (record) machine_of(record)->plectrum_damping_separate = 1;
  return record;
}

}  // namespace
}  // namespace string_machine

ModuleRecord* create_string_machine(const char* text) {
  return string_machine::create_string_machine(text);
}

ModuleRecord* create_string_machine_for_script(const char* text) {
  return string_machine::create_string_machine_for_script(text);
}
