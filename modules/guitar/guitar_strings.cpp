// The three guitar string records: their parameter tables with the offsets that shift a base
// parameter on its MIDI scale, the commits that fold offsets into their bases, the set and get
// callbacks with their turned-over scales, the long state texts, the reset and the factories.
#include "modules/guitar/guitar_strings.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <ostream>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "modular/empty_callbacks.h"
#include "modular/message_echo.h"
#include "modular/message_queue.h"
#include "modular/module_factory.h"
#include "modular/module_record.h"
#include "modular/record_ports.h"
#include "modular/state_text.h"
#include "modules/guitar/offset_values.h"
#include "modules/guitar/string_model.h"
#include "parameters/parameter_table.h"
#include "parameters/special_parameters.h"
#include "platform/numbers.h"

namespace {

using K = ParameterKind;
constexpr int kNumber = parameter_unit::Number;

// The arrays by id have one slot for each id up to this one, so a table row must not carry a
// larger id.
constexpr int kLargestId = kStringSemitoneOffsetId;
// kStringCommitAllId walks from the first to the last of these, so the commit ids must lie between
// them; an id in between that has no group does nothing.
constexpr int kFirstCommit = kStringCommitModDepthsId, kLastCommit = kStringCommitPalmMuteId;
// Field of a state-text line: a blank, the key and padding.
constexpr std::size_t kStateField = 29;

// The range is symmetric with 0 as its default, so a new string sounds with its bases unshifted.
#define OFFSET_ROW(id, name, range) {id, name, K::Linear, -(range), range, 0.0f, 0, kNumber}

// Rows of the acoustic and script strings, in registration order.
constexpr ParameterSpec kAcousticRows[] = {
    {kStringBodyAttenuationId, "body_attenuation_dB", K::Linear, -2.0f, 0.0f, 0.0f, 0, kNumber},
    {kStringBodyQId, "body_Q", K::Linear, 3.0f, 34.0f, 10.0f, 0, kNumber},
    {kStringBodySizeId, "body_size", K::Integer, 0.0f, 4.0f, 2.0f, 0, kNumber},
    OFFSET_ROW(kStringGammaOffsetId, "Gamma_offset", 32.0f),
    OFFSET_ROW(kStringInharmonicityOffsetId, "inharmonicity_offset", 32.0f),
    OFFSET_ROW(kStringModeCouplingOffsetId, "mode_coupling_offset", 32.0f),
    OFFSET_ROW(kStringHamAmplitudeOffsetId, "ham_amplitude_offset", 32.0f),
    OFFSET_ROW(kStringNutFrequencyOffsetId, "nut_frequency_offset", 32.0f),
    OFFSET_ROW(kStringPmFrequencyOffsetId, "pm_frequency_offset", 32.0f),
    OFFSET_ROW(kStringPlectrumStiffnessOffsetId, "plectrum_stiffness_offset", 32.0f),
    OFFSET_ROW(kStringVelocityModOffsetId, "velocity_mod_offset", 32.0f),
    OFFSET_ROW(kStringPlectrumSoftHardOffsetId, "plectrum_soft_hard_offset", 32.0f),
    OFFSET_ROW(kStringPlectrumPositionOffsetId, "plectrum_position_offset", 127.0f),
    {kStringDelta0S1Id, "delta0_s1", K::Exponential, 0.05f, 32.0f, 0.05f, 0, kNumber},
    {kStringGammaS1Id, "Gamma_s1", K::Exponential, 1e-4f, 0.05f, 0.004f, 0, kNumber},
    {kStringInharmonicityS1Id, "inharmonicity_s1", K::Exponential, 0.01f, 0.25f, 0.01f, 0, kNumber},
    {kStringDelta0S2Id, "delta0_s2", K::Exponential, 0.05f, 32.0f, 0.05f, 0, kNumber},
    {kStringGammaS2Id, "Gamma_s2", K::Exponential, 1e-4f, 0.05f, 0.004f, 0, kNumber},
    {kStringInharmonicityS2Id, "inharmonicity_s2", K::Exponential, 0.01f, 0.25f, 0.01f, 0, kNumber},
    {kStringBalanceS1S2Id, "balance_s1_s2", K::Linear, 0.0f, 1.0f, 0.0f, 0, kNumber},
    {kStringSwitchingTimeId, "switching_time", K::Exponential, 0.005f, 0.04f, 0.01f, 0, kNumber},
    {kStringMutingTimeId, "muting_time", K::Exponential, 0.02f, 0.6f, 0.1f, 0, kNumber},
    {kStringZMuteId, "Z_mute", K::Exponential, 0.01f, 100.0f, 1.0f, 0, kNumber},
    {kStringPlectrumProtrusionId, "plectrum_protrusion", K::Exponential, 5e-4f, 0.01f, 0.001f, 0,
     kNumber},
    {kStringPlectrumStiffnessId, "plectrum_stiffness", K::Exponential, 0.5f, 500.0f, 1.0f, 0,
     kNumber},
    {kStringPlectrumStiffnessModId, "plectrum_stiffness_mod", K::Linear, 0.0f, 6.0f, 0.0f, 0,
     kNumber},
    {kStringPlectrumSpeedId, "plectrum_speed", K::Exponential, 0.1f, 2.0f, 0.4f, 0, kNumber},
    {kStringPlectrumDampingId, "plectrum_damping", K::Exponential, 0.02f, 8.0f, 0.1f, 0, kNumber},
    {kStringPlectrumDampingModId, "plectrum_damping_mod", K::Linear, 0.0f, 6.0f, 0.0f, 0, kNumber},
    {kStringPlectrumTypeId, "plectrum_type", K::Integer, 0.0f, 3.0f, 0.0f, 0, parameter_unit::Midi},
    {kStringPlectrumPositionId, "plectrum_position", K::Linear, 0.05f, 0.3f, 0.23f, 0, kNumber},
    {kStringPlectrumSoftHardId, "plectrum_soft_hard", K::Exponential, 100.0f, 18000.0f, 5000.0f, 0,
     kNumber},
    {kStringModeCouplingId, "mode_coupling", K::Exponential, 0.01f, 7.0f, 1.0f, 0, kNumber},
    {kStringNutAmplitudeId, "nut_amplitude", K::Linear, 0.5f, 0.98f, 0.9f, 0, kNumber},
    {kStringNutFrequencyId, "nut_frequency", K::Exponential, 0.1f, 200.0f, 1.0f, 0, kNumber},
    {kStringHamAmplitudeId, "ham_amplitude", K::Exponential, 0.1f, 80.0f, 2.5f, 0, kNumber},
    {kStringHamFrequencyId, "ham_frequency", K::Exponential, 50.0f, 2000.0f, 200.0f, 0, kNumber},
    {kStringHamAmplitudeModId, "ham_amplitude_mod", K::Linear, 0.0f, 8.0f, 4.3f, 0, kNumber},
    {kStringPmAmplitudeId, "pm_amplitude", K::Linear, 0.8f, 0.999f, 0.97f, 0, kNumber},
    {kStringPmFrequencyId, "pm_frequency", K::Exponential, 3.0f, 40.0f, 16.0f, 0, kNumber},
    // Its minimum lies above its maximum: MIDI 0 is 3 pi / 8, MIDI 127 pi / 4.
    {kStringDryWetBalanceId, "dry_wet_balance", K::Linear, 1.1780972f, 0.7853982f, 0.7853982f, 0,
     kNumber},
};

// Against the acoustic rows these lack the body and dry/wet parameters, add plectrum_speed_mod and
// pm_frequency_mod, and let plectrum_damping_mod go below 0. Gamma runs from 1000 to 20000 here
// instead of 0.0001 to 0.05, so its values cannot be carried from one variant to the other.
constexpr ParameterSpec kElectricRows[] = {
    OFFSET_ROW(kStringGammaOffsetId, "Gamma_offset", 42.0f),
    OFFSET_ROW(kStringInharmonicityOffsetId, "inharmonicity_offset", 42.0f),
    OFFSET_ROW(kStringModeCouplingOffsetId, "mode_coupling_offset", 42.0f),
    OFFSET_ROW(kStringHamAmplitudeOffsetId, "ham_amplitude_offset", 80.0f),
    OFFSET_ROW(kStringNutFrequencyOffsetId, "nut_frequency_offset", 42.0f),
    OFFSET_ROW(kStringPmFrequencyOffsetId, "pm_frequency_offset", 42.0f),
    OFFSET_ROW(kStringPlectrumStiffnessOffsetId, "plectrum_stiffness_offset", 42.0f),
    OFFSET_ROW(kStringVelocityModOffsetId, "velocity_mod_offset", 42.0f),
    OFFSET_ROW(kStringPlectrumSoftHardOffsetId, "plectrum_soft_hard_offset", 80.0f),
    OFFSET_ROW(kStringPlectrumPositionOffsetId, "plectrum_position_offset", 127.0f),
    {kStringDelta0S1Id, "delta0_s1", K::Exponential, 0.05f, 32.0f, 0.05f, 0, kNumber},
    {kStringGammaS1Id, "Gamma_s1", K::Exponential, 1000.0f, 20000.0f, 10000.0f, 0, kNumber},
    {kStringInharmonicityS1Id, "inharmonicity_s1", K::Exponential, 0.02f, 0.15f, 0.02f, 0, kNumber},
    {kStringDelta0S2Id, "delta0_s2", K::Exponential, 0.05f, 32.0f, 0.05f, 0, kNumber},
    {kStringGammaS2Id, "Gamma_s2", K::Exponential, 1000.0f, 20000.0f, 10000.0f, 0, kNumber},
    {kStringInharmonicityS2Id, "inharmonicity_s2", K::Exponential, 0.02f, 0.15f, 0.02f, 0, kNumber},
    {kStringBalanceS1S2Id, "balance_s1_s2", K::Linear, 0.0f, 1.0f, 0.0f, 0, kNumber},
    {kStringSwitchingTimeId, "switching_time", K::Exponential, 0.005f, 0.04f, 0.01f, 0, kNumber},
    {kStringMutingTimeId, "muting_time", K::Exponential, 0.02f, 0.6f, 0.1f, 0, kNumber},
    {kStringZMuteId, "Z_mute", K::Exponential, 0.01f, 100.0f, 1.0f, 0, kNumber},
    {kStringPlectrumProtrusionId, "plectrum_protrusion", K::Exponential, 0.0002f, 0.001f, 0.0005f,
     0, kNumber},
    {kStringPlectrumStiffnessId, "plectrum_stiffness", K::Exponential, 0.5f, 500.0f, 1.0f, 0,
     kNumber},
    {kStringPlectrumStiffnessModId, "plectrum_stiffness_mod", K::Linear, 0.0f, 6.0f, 0.0f, 0,
     kNumber},
    {kStringPlectrumSpeedId, "plectrum_speed", K::Exponential, 0.01f, 0.3f, 0.08f, 0, kNumber},
    {kStringPlectrumSpeedModId, "plectrum_speed_mod", K::Linear, -6.0f, 6.0f, 0.0f, 0, kNumber},
    {kStringPlectrumDampingId, "plectrum_damping", K::Exponential, 0.006f, 0.6f, 0.1f, 0, kNumber},
    {kStringPlectrumDampingModId, "plectrum_damping_mod", K::Linear, -6.0f, 6.0f, 0.0f, 0, kNumber},
    {kStringPlectrumTypeId, "plectrum_type", K::Integer, 0.0f, 3.0f, 0.0f, 0, parameter_unit::Midi},
    {kStringPlectrumPositionId, "plectrum_position", K::Linear, 0.05f, 0.3f, 0.21f, 0, kNumber},
    {kStringPlectrumSoftHardId, "plectrum_soft_hard", K::Exponential, 100.0f, 18000.0f, 5000.0f, 0,
     kNumber},
    {kStringModeCouplingId, "mode_coupling", K::Exponential, 0.01f, 7.0f, 1.0f, 0, kNumber},
    {kStringNutAmplitudeId, "nut_amplitude", K::Linear, 0.5f, 0.98f, 0.9f, 0, kNumber},
    {kStringNutFrequencyId, "nut_frequency", K::Exponential, 0.1f, 200.0f, 1.0f, 0, kNumber},
    {kStringHamAmplitudeId, "ham_amplitude", K::Exponential, 0.1f, 80.0f, 2.5f, 0, kNumber},
    {kStringHamFrequencyId, "ham_frequency", K::Exponential, 50.0f, 2000.0f, 200.0f, 0, kNumber},
    {kStringHamAmplitudeModId, "ham_amplitude_mod", K::Linear, 0.0f, 8.0f, 4.3f, 0, kNumber},
    {kStringPmAmplitudeId, "pm_amplitude", K::Linear, 0.8f, 0.999f, 0.97f, 0, kNumber},
    {kStringPmFrequencyId, "pm_frequency", K::Exponential, 3.0f, 40.0f, 16.0f, 0, kNumber},
    {kStringPmFrequencyModId, "pm_frequency_mod", K::Linear, -1.0f, 1.0f, 0.0f, 0, kNumber},
};

#undef OFFSET_ROW

// A base parameter and the offset that shifts it.
struct OffsetPair {
  // One offset may serve several bases, but a base stands in one pair only: a second pair would
  // overwrite its effective value.
  int base, offset;
};

// Every id named here needs a row in kAcousticRows, because compute_effective_values follows both
// pointers unchecked. The Gamma and inharmonicity offsets move s1 and s2 together, and
// velocity_mod_offset moves three depths at once.
constexpr OffsetPair kAcousticOffsets[] = {
    {kStringGammaS1Id, kStringGammaOffsetId},
    {kStringGammaS2Id, kStringGammaOffsetId},
    {kStringInharmonicityS1Id, kStringInharmonicityOffsetId},
    {kStringInharmonicityS2Id, kStringInharmonicityOffsetId},
    {kStringModeCouplingId, kStringModeCouplingOffsetId},
    {kStringHamAmplitudeId, kStringHamAmplitudeOffsetId},
    {kStringNutFrequencyId, kStringNutFrequencyOffsetId},
    {kStringPmFrequencyId, kStringPmFrequencyOffsetId},
    {kStringPlectrumStiffnessId, kStringPlectrumStiffnessOffsetId},
    {kStringPlectrumSoftHardId, kStringPlectrumSoftHardOffsetId},
    {kStringPlectrumPositionId, kStringPlectrumPositionOffsetId},
    {kStringPlectrumStiffnessModId, kStringVelocityModOffsetId},
    {kStringPlectrumDampingModId, kStringVelocityModOffsetId},
    {kStringHamAmplitudeModId, kStringVelocityModOffsetId}};
// Each id must have a row in kElectricRows. The pair for plectrum_speed_mod is what this list has
// beyond the acoustic one.
constexpr OffsetPair kElectricOffsets[] = {
    {kStringGammaS1Id, kStringGammaOffsetId},
    {kStringGammaS2Id, kStringGammaOffsetId},
    {kStringInharmonicityS1Id, kStringInharmonicityOffsetId},
    {kStringInharmonicityS2Id, kStringInharmonicityOffsetId},
    {kStringModeCouplingId, kStringModeCouplingOffsetId},
    {kStringHamAmplitudeId, kStringHamAmplitudeOffsetId},
    {kStringNutFrequencyId, kStringNutFrequencyOffsetId},
    {kStringPmFrequencyId, kStringPmFrequencyOffsetId},
    {kStringPlectrumStiffnessId, kStringPlectrumStiffnessOffsetId},
    {kStringPlectrumSoftHardId, kStringPlectrumSoftHardOffsetId},
    {kStringPlectrumPositionId, kStringPlectrumPositionOffsetId},
    {kStringPlectrumStiffnessModId, kStringVelocityModOffsetId},
    {kStringPlectrumDampingModId, kStringVelocityModOffsetId},
    {kStringPlectrumSpeedModId, kStringVelocityModOffsetId},
    {kStringHamAmplitudeModId, kStringVelocityModOffsetId}};

// One commit's share: the bases take their effective values, the offset 0; the observer hears of
// the bases and then the offset.
struct CommitGroup {
  // Several groups may share a commit id: kStringCommitPlectrumId runs three, one for each of its
  // offsets.
  int commit, offset;
  std::array<int, 4> bases;  // 0 ends the list
};

// Each base must also stand in kAcousticOffsets with the same offset, since the commit writes the
// effective value worked out there. The order of the groups is the order in which the observer
// hears of them.
constexpr CommitGroup kAcousticCommits[] = {
    {kStringCommitModDepthsId,
     kStringVelocityModOffsetId,
     {kStringPlectrumStiffnessModId, kStringPlectrumDampingModId, kStringHamAmplitudeModId}},
    {kStringCommitPlectrumId, kStringPlectrumStiffnessOffsetId, {kStringPlectrumStiffnessId}},
    {kStringCommitPlectrumId, kStringPlectrumSoftHardOffsetId, {kStringPlectrumSoftHardId}},
    {kStringCommitPlectrumId, kStringPlectrumPositionOffsetId, {kStringPlectrumPositionId}},
    {kStringCommitLoopId, kStringGammaOffsetId, {kStringGammaS1Id, kStringGammaS2Id}},
    {kStringCommitLoopId,
     kStringInharmonicityOffsetId,
     {kStringInharmonicityS1Id, kStringInharmonicityS2Id}},
    {kStringCommitLoopId, kStringModeCouplingOffsetId, {kStringModeCouplingId}},
    {kStringCommitHammerId, kStringHamAmplitudeOffsetId, {kStringHamAmplitudeId}},
    {kStringCommitNutId, kStringNutFrequencyOffsetId, {kStringNutFrequencyId}},
    {kStringCommitPalmMuteId, kStringPmFrequencyOffsetId, {kStringPmFrequencyId}}};
// The depth group fills all four places of bases; a fifth base would need a larger array.
constexpr CommitGroup kElectricCommits[] = {
    {kStringCommitModDepthsId,
     kStringVelocityModOffsetId,
     {kStringPlectrumStiffnessModId, kStringPlectrumDampingModId, kStringPlectrumSpeedModId,
      kStringHamAmplitudeModId}},
    {kStringCommitPlectrumId, kStringPlectrumStiffnessOffsetId, {kStringPlectrumStiffnessId}},
    {kStringCommitPlectrumId, kStringPlectrumSoftHardOffsetId, {kStringPlectrumSoftHardId}},
    {kStringCommitPlectrumId, kStringPlectrumPositionOffsetId, {kStringPlectrumPositionId}},
    {kStringCommitLoopId, kStringGammaOffsetId, {kStringGammaS1Id, kStringGammaS2Id}},
    {kStringCommitLoopId,
     kStringInharmonicityOffsetId,
     {kStringInharmonicityS1Id, kStringInharmonicityS2Id}},
    {kStringCommitLoopId, kStringModeCouplingOffsetId, {kStringModeCouplingId}},
    {kStringCommitHammerId, kStringHamAmplitudeOffsetId, {kStringHamAmplitudeId}},
    {kStringCommitNutId, kStringNutFrequencyOffsetId, {kStringNutFrequencyId}},
    {kStringCommitPalmMuteId, kStringPmFrequencyOffsetId, {kStringPmFrequencyId}}};

// One line of a state text. An effective key shares its id with the plain key and shows the value
// with the offset applied; it is written on saving and skipped on loading. field is the width
// handed to the line writer.
struct StateKey {
  const char* key;
  int id;
  bool effective;
  std::size_t field = kStateField;
};

// The state texts are runs of keys in this order; the electric string's lack the body and dry/wet
// keys and hold its extra depths.
constexpr StateKey kOffsetKeys[] = {
    {"Gamma_offset", kStringGammaOffsetId, false},
    {"inharmonicity_offset", kStringInharmonicityOffsetId, false},
    {"mode_coupling_offset", kStringModeCouplingOffsetId, false},
    {"ham_amplitude_offset", kStringHamAmplitudeOffsetId, false},
    {"nut_frequency_offset", kStringNutFrequencyOffsetId, false},
    {"pm_frequency_offset", kStringPmFrequencyOffsetId, false},
    {"plectrum_stiffness_offset", kStringPlectrumStiffnessOffsetId, false},
    {"plectrum_soft_hard_offset", kStringPlectrumSoftHardOffsetId, false},
    {"plectrum_position_offset", kStringPlectrumPositionOffsetId, false},
    {"velocity_mod_offset", kStringVelocityModOffsetId, false}};
constexpr StateKey kBodyKeys[] = {{"body_attenuation_dB", kStringBodyAttenuationId, false},
                                  {"body_Q", kStringBodyQId, false},
                                  {"body_size", kStringBodySizeId, false}};
// A "_real" key follows its plain key wherever the base has an offset. Keys without one, such as
// delta0_s1 or Z_mute, have a plain line only.
constexpr StateKey kLoopAndPlectrumKeys[] = {
    {"delta0_s1", kStringDelta0S1Id, false},
    {"Gamma_s1", kStringGammaS1Id, false},
    {"Gamma_s1_real", kStringGammaS1Id, true},
    {"inharmonicity_s1", kStringInharmonicityS1Id, false},
    {"inharmonicity_s1_real", kStringInharmonicityS1Id, true},
    {"delta0_s2", kStringDelta0S2Id, false},
    {"Gamma_s2", kStringGammaS2Id, false},
    {"Gamma_s2_real", kStringGammaS2Id, true},
    {"inharmonicity_s2", kStringInharmonicityS2Id, false},
    {"inharmonicity_s2_real", kStringInharmonicityS2Id, true},
    {"balance_s1_s2", kStringBalanceS1S2Id, false},
    {"switching_time", kStringSwitchingTimeId, false},
    {"muting_time", kStringMutingTimeId, false},
    {"Z_mute", kStringZMuteId, false},
    {"plectrum_protrusion", kStringPlectrumProtrusionId, false},
    {"plectrum_stiffness", kStringPlectrumStiffnessId, false},
    {"plectrum_stiffness_real", kStringPlectrumStiffnessId, true},
    {"plectrum_speed", kStringPlectrumSpeedId, false},
    {"plectrum_damping", kStringPlectrumDampingId, false},
    {"plectrum_type", kStringPlectrumTypeId, false},
    {"plectrum_position", kStringPlectrumPositionId, false},
    {"plectrum_position_real", kStringPlectrumPositionId, true},
    {"plectrum_soft_hard", kStringPlectrumSoftHardId, false},
    {"plectrum_soft_hard_real", kStringPlectrumSoftHardId, true},
    {"mode_coupling", kStringModeCouplingId, false},
    {"mode_coupling_real", kStringModeCouplingId, true},
    {"nut_amplitude", kStringNutAmplitudeId, false},
    {"nut_frequency", kStringNutFrequencyId, false},
    {"nut_frequency_real", kStringNutFrequencyId, true},
    {"plectrum_stiffness_mod", kStringPlectrumStiffnessModId, false},
    {"plectrum_stiffness_mod_real", kStringPlectrumStiffnessModId, true},
    {"plectrum_damping_mod", kStringPlectrumDampingModId, false},
    {"plectrum_damping_mod_real", kStringPlectrumDampingModId, true}};
// Stored electric presets have these three keys in shorter fields.
constexpr StateKey kSpeedModKeys[] = {
    {"plectrum_speed_mod", kStringPlectrumSpeedModId, false, 27},
    {"plectrum_speed_mod_real", kStringPlectrumSpeedModId, true, 27}};
constexpr StateKey kHammerAndPalmKeys[] = {
    {"ham_amplitude", kStringHamAmplitudeId, false},
    {"ham_amplitude_real", kStringHamAmplitudeId, true},
    {"ham_frequency", kStringHamFrequencyId, false},
    {"ham_amplitude_mod", kStringHamAmplitudeModId, false},
    {"ham_amplitude_mod_real", kStringHamAmplitudeModId, true},
    {"pm_amplitude", kStringPmAmplitudeId, false},
    {"pm_frequency", kStringPmFrequencyId, false},
    {"pm_frequency_real", kStringPmFrequencyId, true}};
constexpr StateKey kDryWetKey[] = {{"dry_wet_balance", kStringDryWetBalanceId, false}};
// The width of 28 differs from the default of 29, so the padding of this one line changes if the
// field is left out.
constexpr StateKey kPalmModKey[] = {{"pm_frequency_mod", kStringPmFrequencyModId, false, 28}};

// Puts the runs end to end, keeping their order, which becomes the order of the lines in the saved
// text.
std::vector<StateKey> joined(std::initializer_list<std::span<const StateKey>> runs) {
  std::vector<StateKey> keys;
  for (std::span<const StateKey> run : runs) keys.insert(keys.end(), run.begin(), run.end());
  return keys;
}

// These vectors are filled at start-up and the designs further down keep spans of them. They must
// stay defined above the designs, as objects of one file are initialised from top to bottom, and
// must not grow afterwards.
const std::vector<StateKey> kAcousticKeys =
    joined({kOffsetKeys, kBodyKeys, kLoopAndPlectrumKeys, kHammerAndPalmKeys, kDryWetKey});
const std::vector<StateKey> kElectricKeys =
    joined({kOffsetKeys, kLoopAndPlectrumKeys, kSpeedModKeys, kHammerAndPalmKeys, kPalmModKey});

// Read after a successful load, in this order, which is not quite that of the state text:
// plectrum_soft_hard comes before plectrum_type here but after plectrum_position there. Each id
// stands once, since the "_real" lines are not loaded.
constexpr int kAcousticLoadReports[] = {kStringGammaOffsetId,
                                        kStringInharmonicityOffsetId,
                                        kStringModeCouplingOffsetId,
                                        kStringHamAmplitudeOffsetId,
                                        kStringNutFrequencyOffsetId,
                                        kStringPmFrequencyOffsetId,
                                        kStringPlectrumStiffnessOffsetId,
                                        kStringPlectrumSoftHardOffsetId,
                                        kStringPlectrumPositionOffsetId,
                                        kStringVelocityModOffsetId,
                                        kStringBodyAttenuationId,
                                        kStringBodyQId,
                                        kStringBodySizeId,
                                        kStringDelta0S1Id,
                                        kStringGammaS1Id,
                                        kStringInharmonicityS1Id,
                                        kStringDelta0S2Id,
                                        kStringGammaS2Id,
                                        kStringInharmonicityS2Id,
                                        kStringBalanceS1S2Id,
                                        kStringSwitchingTimeId,
                                        kStringMutingTimeId,
                                        kStringZMuteId,
                                        kStringPlectrumProtrusionId,
                                        kStringPlectrumStiffnessId,
                                        kStringPlectrumSpeedId,
                                        kStringPlectrumDampingId,
                                        kStringPlectrumSoftHardId,
                                        kStringPlectrumTypeId,
                                        kStringPlectrumPositionId,
                                        kStringModeCouplingId,
                                        kStringNutAmplitudeId,
                                        kStringNutFrequencyId,
                                        kStringPlectrumStiffnessModId,
                                        kStringPlectrumDampingModId,
                                        kStringHamAmplitudeId,
                                        kStringHamFrequencyId,
                                        kStringHamAmplitudeModId,
                                        kStringPmAmplitudeId,
                                        kStringPmFrequencyId,
                                        kStringDryWetBalanceId};
// Follows the acoustic order without the body and dry/wet ids, with plectrum_speed_mod placed
// after plectrum_damping_mod and pm_frequency_mod at the end.
constexpr int kElectricLoadReports[] = {kStringGammaOffsetId,
                                        kStringInharmonicityOffsetId,
                                        kStringModeCouplingOffsetId,
                                        kStringHamAmplitudeOffsetId,
                                        kStringNutFrequencyOffsetId,
                                        kStringPmFrequencyOffsetId,
                                        kStringPlectrumStiffnessOffsetId,
                                        kStringPlectrumSoftHardOffsetId,
                                        kStringPlectrumPositionOffsetId,
                                        kStringVelocityModOffsetId,
                                        kStringDelta0S1Id,
                                        kStringGammaS1Id,
                                        kStringInharmonicityS1Id,
                                        kStringDelta0S2Id,
                                        kStringGammaS2Id,
                                        kStringInharmonicityS2Id,
                                        kStringBalanceS1S2Id,
                                        kStringSwitchingTimeId,
                                        kStringMutingTimeId,
                                        kStringZMuteId,
                                        kStringPlectrumProtrusionId,
                                        kStringPlectrumStiffnessId,
                                        kStringPlectrumSpeedId,
                                        kStringPlectrumDampingId,
                                        kStringPlectrumSoftHardId,
                                        kStringPlectrumTypeId,
                                        kStringPlectrumPositionId,
                                        kStringModeCouplingId,
                                        kStringNutAmplitudeId,
                                        kStringNutFrequencyId,
                                        kStringPlectrumStiffnessModId,
                                        kStringPlectrumDampingModId,
                                        kStringPlectrumSpeedModId,
                                        kStringHamAmplitudeId,
                                        kStringHamFrequencyId,
                                        kStringHamAmplitudeModId,
                                        kStringPmAmplitudeId,
                                        kStringPmFrequencyId,
                                        kStringPmFrequencyModId};

// Turned-over MIDI scale: a larger value means less loss (the stored value is a damping rate).
constexpr int kTurnedIds[] = {kStringGammaOffsetId, kStringDelta0S1Id, kStringGammaS1Id,
                              kStringDelta0S2Id, kStringGammaS2Id};

// What tells the variants' records apart.
struct StringRecordDesign {
  // Holds everything the shared callbacks need to tell the strings apart. The spans only view the
  // tables above, so a design owns nothing and the tables must outlive it.
  StringVariant variant;
  const char* type_string;
  // process_string has room for eight input pointers, so a design may not ask for more.
  int inputs;
  std::span<const ParameterSpec> rows;
  std::span<const OffsetPair> offsets;
  std::span<const CommitGroup> commits;
  std::span<const StateKey> keys;
  std::span<const int> load_reports;
  int largest_midi_id;  // kinds 1 and 2 reach ids up to this one
  bool turned_scale;    // the loss ids take 127 - v
  bool body_parameters;  // the four hidden body values (ids 8080 to 8083)
};

const StringRecordDesign kAcousticDesign{StringVariant::Acoustic,
                                         "guitar_string",
                                         7,
                                         kAcousticRows,
                                         kAcousticOffsets,
                                         kAcousticCommits,
                                         kAcousticKeys,
                                         kAcousticLoadReports,
                                         kStringBodySizeId,
                                         true,
                                         true};
// Differs from the acoustic design in its variant and in having no hidden body parameters: ids
// 8080 to 8083 find nothing to set here, and a message for them only refreshes the settings.
const StringRecordDesign kScriptDesign{StringVariant::Script,
                                       "guitar_string",
                                       7,
                                       kAcousticRows,
                                       kAcousticOffsets,
                                       kAcousticCommits,
                                       kAcousticKeys,
                                       kAcousticLoadReports,
                                       kStringBodySizeId,
                                       true,
                                       false};
// Its MIDI messages reach up to the last commit id, so commits can be sent as MIDI numbers too.
// The scale is not turned over: a value of 100 is stored at MIDI position 100.
const StringRecordDesign kElectricDesign{StringVariant::Electric,
                                         "electric_guitar_string",
                                         8,
                                         kElectricRows,
                                         kElectricOffsets,
                                         kElectricCommits,
                                         kElectricKeys,
                                         kElectricLoadReports,
                                         kStringCommitPalmMuteId,
                                         false,
                                         false};

// A message changes a parameter, act_on then copies the parameters into the model's settings and
// starts the update that belongs to the id, and process_string runs the model. The table owns the
// ordinary parameters; the body values and the semitone offset live beside it and are not found
// through by_id.
struct t_guitar_string : ModuleRecord {
  const StringRecordDesign* design = nullptr;
  StringModel model;
  ParameterTable table;
  std::array<DirectParameter, 4> body;  // amplitudes and qualities of the two body peaks
  DirectParameter semitone;
  // Points into table and is null for an id without a row, so the table must not be rebuilt while
  // these pointers are in use.
  std::array<Parameter*, kLargestId + 1> by_id{};
  // Only the slots of bases that have an offset are filled, and they are as fresh as the last
  // compute_effective_values; read them through effective_of.
  std::array<float, kLargestId + 1> effective{};
};

t_guitar_string* string_of(ModuleRecord* record) { return static_cast<t_guitar_string*>(record); }

// Answers null both for an id outside the array and for one that this variant has no row for, so
// callers can pass an id straight from a message.
Parameter* parameter(const t_guitar_string* g, int id) {
  return id >= 0 && id <= kLargestId ? g->by_id[id] : nullptr;
}

// An id without a row reads as 0.
float value_of(const t_guitar_string* g, int id) {
  const Parameter* p = parameter(g, id);
  return p ? p->getValue() : 0.0f;
}

// Looks at the base side only: an offset's own id answers false and is read as a plain value.
bool has_offset(const t_guitar_string* g, int id) {
  return std::any_of(g->design->offsets.begin(), g->design->offsets.end(),
                     [id](const OffsetPair& o) { return o.base == id; });
}

// For a base with an offset this is the value stored by the last compute_effective_values, not a
// fresh calculation, so that must have run since the last change.
float effective_of(const t_guitar_string* g, int id) {
  return has_offset(g, id) ? g->effective[id] : value_of(g, id);
}

// Both pointers are followed without a check, which holds as long as each pair in the design names
// ids with rows in the same design.
void compute_effective_values(t_guitar_string* g) {
  for (const OffsetPair& o : g->design->offsets)
    g->effective[o.base] = offset_parameter_value(*g->by_id[o.base], *g->by_id[o.offset]);
}

// Copies what the model reads into its settings; offsets enter through the effective values.
void fill_settings(t_guitar_string* g) {
  // Must come first: the effective_of calls below read what it stores.
  compute_effective_values(g);
  StringSettings& s = g->model.settings;
  const bool electric = g->design->variant == StringVariant::Electric;
  s.semitone_offset = g->semitone.value;
  // Index 0 is s1 and index 1 is s2. The body array is laid out differently, with the two
  // amplitudes at 0 and 1 and their qualities at 2 and 3, hence 2 + i.
  for (int i = 0; i < 2; ++i) {
    s.delta0[i] = value_of(g, i ? kStringDelta0S2Id : kStringDelta0S1Id);
    s.gamma[i] = effective_of(g, i ? kStringGammaS2Id : kStringGammaS1Id);
    s.inharmonicity[i] = effective_of(g, i ? kStringInharmonicityS2Id : kStringInharmonicityS1Id);
    s.body_amplitude[i] = g->body[i].value;
    s.body_q[i] = g->body[2 + i].value;
  }
  s.mode_coupling = effective_of(g, kStringModeCouplingId);
  s.nut_amplitude = value_of(g, kStringNutAmplitudeId);
  s.nut_frequency = effective_of(g, kStringNutFrequencyId);
  s.pm_amplitude = value_of(g, kStringPmAmplitudeId);
  s.pm_frequency = effective_of(g, kStringPmFrequencyId);
  // The acoustic tables have no row for this depth, so it is fixed at 0 there; speed_mod below is
  // treated the same way.
  s.pm_frequency_mod = electric ? value_of(g, kStringPmFrequencyModId) : 0.0f;
  s.z_mute = value_of(g, kStringZMuteId);
  s.switching_time = value_of(g, kStringSwitchingTimeId);
  s.muting_time = value_of(g, kStringMutingTimeId);
  s.plectrum_protrusion = value_of(g, kStringPlectrumProtrusionId);
  s.plectrum_stiffness = effective_of(g, kStringPlectrumStiffnessId);
  s.plectrum_speed = value_of(g, kStringPlectrumSpeedId);
  s.plectrum_damping = value_of(g, kStringPlectrumDampingId);
  s.plectrum_position = effective_of(g, kStringPlectrumPositionId);
  s.plectrum_soft_hard = effective_of(g, kStringPlectrumSoftHardId);
  s.plectrum_type = static_cast<int>(value_of(g, kStringPlectrumTypeId));
  s.stiffness_mod = effective_of(g, kStringPlectrumStiffnessModId);
  s.damping_mod = effective_of(g, kStringPlectrumDampingModId);
  s.speed_mod = electric ? effective_of(g, kStringPlectrumSpeedModId) : 0.0f;
  s.ham_amplitude = effective_of(g, kStringHamAmplitudeId);
  s.ham_frequency = value_of(g, kStringHamFrequencyId);
  // This base has a pair with velocity_mod_offset all the same. The offset shows in its "_real"
  // line, but the settings see it only after a commit has written the effective value into the
  // base.
  s.ham_amplitude_mod =
      value_of(g, kStringHamAmplitudeModId);  // the hammer-on reads the plain value
  // The electric string has no body_size row; 2 is also the default of the acoustic one.
  s.body_size = electric ? 2 : static_cast<int>(value_of(g, kStringBodySizeId));
}

// The settings are filled before the model is initialised, so it starts from the present
// parameters. The crossfade between s1 and s2 is not set here, so creation and loading set the
// balance themselves.
void string_reset(ModuleRecord* record) {
  t_guitar_string* g = string_of(record);
  fill_settings(g);
  if (g->design->variant != StringVariant::Electric)
    string_set_dry_wet(g->model, value_of(g, kStringDryWetBalanceId), false);
  string_model_initialise(g->model);
}

// Without an observer there is nobody to tell and the call does nothing.
void tell(t_guitar_string* g, int id) {
  if (g->observer) g->observer->writeFromModule(g, id);
}

// Writes the effective values stored by the last fill_settings, so act_on must have run that
// first. With a base at MIDI position 60 and an offset of 10, the base moves to 70 and the offset
// to 0, which leaves the sum where it was. An id that matches no group changes nothing.
void commit(t_guitar_string* g, int id) {
  for (const CommitGroup& group : g->design->commits) {
    if (group.commit != id) continue;
    for (int base : group.bases)
      if (base) g->by_id[base]->setValue(g->effective[base]);
    g->by_id[group.offset]->setValue(0.0f);
    // The observer is told only once the bases and the offset of the group all hold their new
    // values, so one that reads them back never finds a new base with the old offset.
    for (int base : group.bases)
      if (base) tell(g, base);
    tell(g, group.offset);
  }
}

// What a new value starts, once the parameter holds it.
void act_on(t_guitar_string* g, int id, bool changed, bool physical) {
  StringModel& m = g->model;
  const bool electric = g->design->variant == StringVariant::Electric;
  // Runs for every id, before the switch, because the updates and commits below work from the
  // settings and effective values. A parameter without a case of its own, such as plectrum_speed,
  // needs nothing more.
  fill_settings(g);
  switch (id) {
    case kStringGammaOffsetId:
    case kStringDelta0S1Id:
    case kStringGammaS1Id:
    case kStringDelta0S2Id:
    // Only marks the loss filters as out of date instead of redesigning them here; several changes
    // in a row just set the same mark again. The dispersion and the pluck position are handled in
    // the same way.
    case kStringGammaS2Id: m.loss_dirty = 1; break;
    case kStringInharmonicityOffsetId:
    case kStringInharmonicityS1Id:
    case kStringInharmonicityS2Id: m.dispersion_dirty = 1; break;
    case kStringModeCouplingOffsetId:
    case kStringModeCouplingId: string_update_coupling(m); break;
    case kStringBalanceS1S2Id:
      // Live changes pass true here, while creation and loading pass false; the dry/wet balance
      // follows the same pattern.
      string_set_balance(m, value_of(g, kStringBalanceS1S2Id), true);
      break;
    case kStringDryWetBalanceId:
      if (!electric) string_set_dry_wet(m, value_of(g, kStringDryWetBalanceId), true);
      break;
    case kStringSwitchingTimeId:
    case kStringMutingTimeId: string_update_transition_pairs(m); break;
    case kStringZMuteId:
      // Touches the junction only while the string is muted; otherwise the new value just waits in
      // the settings. Setting the current impedance together with its target makes it jump, with
      // no glide left to run.
      if (m.muted) m.junction_impedance = m.junction_target = m.settings.z_mute;
      break;
    case kStringPlectrumSoftHardOffsetId:
    case kStringPlectrumSoftHardId: string_update_pluck_filter(m); break;
    case kStringPlectrumPositionOffsetId:
    case kStringPlectrumPositionId: m.pluck_position_dirty = 1; break;
    // An offset message always redesigns the nut filter, while the base's own message does so only
    // if its value moved.
    case kStringNutFrequencyOffsetId: string_update_nut(m); break;
    case kStringNutFrequencyId:
      if (changed) string_update_nut(m);
      break;
    case kStringHamFrequencyId: string_update_hammer(m); break;
    case kStringPmFrequencyOffsetId:
    case kStringPmFrequencyId:
      // The electric string designs its palm filter when a palm mute starts.
      if (!electric && (changed || id == kStringPmFrequencyOffsetId)) string_update_palm(m);
      break;
    case kStringBodyAttenuationId:
    case kStringBodyQId:
    case kStringBodySizeId:
      if (!electric) string_update_body(m);
      break;
    case kStringCommitAllId:
      // The effective values were worked out once, before this loop. That is enough because each
      // base and each offset belongs to a single group, so one commit never alters what a later
      // one writes.
      for (int c = kFirstCommit; c <= kLastCommit; ++c) commit(g, c);
      break;
    case kStringSemitoneOffsetId:
      // Sending the answered offset back must not cut a ringing string.
      if (physical && changed) string_reset(g);
      break;
    default:
      // The commit ids have no parameter of their own: the message's arrival is the order, and its
      // number is ignored.
      if (id >= kFirstCommit && id <= kLastCommit) commit(g, id);
      else if (physical && g->design->body_parameters && id >= kStringFirstBodyId &&
               id < kStringFirstBodyId + 4)
        string_update_body(m);
      break;
  }
}

// With the turned scale a message of 100 is stored at MIDI position 27, and a get gives back 127 -
// 27 = 100.
bool turned(const t_guitar_string* g, int id) {
  return g->design->turned_scale &&
         std::find(std::begin(kTurnedIds), std::end(kTurnedIds), id) != std::end(kTurnedIds);
}

// What a get answers: the MIDI position (turned over, or less one for the plectrum type) of an
// id with a row, else the message's own number; held to 0..127, whole steps on the acoustic
// strings.
float answer_of(const t_guitar_string* g, int id, float incoming) {
  // For an id without a row the caller's number comes back, held to the same limits as a stored
  // value.
  float value = incoming;
  if (const Parameter* p = parameter(g, id)) {
    value = p->getMidi();
    if (turned(g, id)) value = 127.0f - value;
    // Undoes the step of one added by string_set_parameter: a type sent as 1 is stored as 2 and
    // answered as 1. Type 0 would give -1 and is raised to 0 by the limit below.
    if (id == kStringPlectrumTypeId) value -= 1.0f;
  }
  value = midi_limited(value);
  if (g->design->variant != StringVariant::Electric) value = std::trunc(value);
  // An id without a row may carry a number that is no number; it is answered as 0.
  return std::isnan(value) ? 0.0f : value;
}

// Used for physical messages only. The MIDI path looks in the table alone, so the semitone offset
// and the body values can be set only as physical values.
Parameter* settable(t_guitar_string* g, int id) {
  if (Parameter* p = parameter(g, id)) return p;
  if (id == kStringSemitoneOffsetId) return &g->semitone;
  if (g->design->body_parameters && id >= kStringFirstBodyId && id < kStringFirstBodyId + 4)
    return &g->body[id - kStringFirstBodyId];
  return nullptr;
}

// Takes two kinds of message: physical values, written as they are within the parameter's range,
// and MIDI numbers, mapped through the variant's scale. Both end in act_on. The answer is 0 on
// every path, so a dropped message cannot be told from an accepted one.
int string_set_parameter(ModuleRecord* record, t_parameter_message* message) {
  t_guitar_string* g = string_of(record);
  const int id = message->parameter_id;
  float number = 0.0f;
  const int kind = message->kind;
  if (kind == kMessagePhysical) {
    number = message->value.as_float;
    // An infinity or NaN is dropped before it can reach a parameter and, through the settings, the
    // string's loop.
    if (!std::isfinite(number)) return 0;
    Parameter* p = settable(g, id);
    // Stays true for an id without a parameter, such as a commit, so that its action still runs.
    bool changed = true;
    if (p) {
      const float previous = p->getValue();
      // The parameter's range holds, as a state text would keep it.
      p->setHeldValue(number);
      // Compares what the parameter holds after limiting, not what was sent: with the semitone
      // offset at 120, a message of 200 is held to 120, counts as unchanged and lets the string
      // ring on.
      changed = p->getValue() != previous;
    }
    act_on(g, id, changed, true);
    return 0;
  }
  if (!message_number(message, number)) return 0;
  // Applies to the MIDI kinds only; physical messages were dealt with above and may name larger
  // ids.
  if (id > g->design->largest_midi_id) return 0;
  // Fractions are cut off toward zero, so 64.9 acts as 64. The echo test below still compares the
  // uncut number.
  const int v = int_toward_zero(number);
  if (Parameter* p = parameter(g, id)) {
    // An echo of the answer leaves the value where it stands: the turned scales, the plectrum
    // type's shift and values between the steps would otherwise move on a get-then-set. A
    // plectrum type sent as an integer is a choice, not an echo: 0 selects type 1 even where
    // type 0 answers 0 too.
    const bool chosen_type = id == kStringPlectrumTypeId && kind == kMessageMidiInt;
    if (!chosen_type && number == answer_of(g, id, number)) return 0;
    // Spares these two filters a redesign when the MIDI step is already reached. Neither id is on
    // the turned scale, so the message can be compared with the stored step directly.
    if ((id == kStringNutFrequencyId || id == kStringPmFrequencyId) && v == p->getMidiInt())
      return 0;
    // On the acoustic strings a Gamma_s1 of 100 is stored at step 27. A plectrum type is stored
    // one higher on every variant, so 2 becomes 3.
    p->setMidiInt(turned(g, id) ? 127 - v : (id == kStringPlectrumTypeId ? v + 1 : v));
  }
  // Also reached by ids without a row, which is how a commit sent as a MIDI number takes effect.
  act_on(g, id, true, false);
  return 0;
}

// The message is both question and answer: its number is read first, as the reply for an id
// without a row, and then overwritten.
int string_get_parameter(ModuleRecord* record, int id, t_parameter_message* message) {
  t_guitar_string* g = string_of(record);
  // Only the electric string reports its semitone offset, as a physical value. On the others the
  // id has no row, so the asker's own number comes back.
  if (g->design->variant == StringVariant::Electric && id == kStringSemitoneOffsetId) {
    message_fill_physical(record, id, g->semitone.value, message);
    return 0;
  }
  float value = 0.0f;
  message_midi_number(*message, value);
  message_fill_midi_float(record, id, answer_of(g, id, value), message);
  return 0;
}

// What a "_real" line holds: the effective value as the reloaded base and offset work it out.
float saved_effective(const t_guitar_string* g, int id) {
  // Works from the pair itself instead of the stored effective value, which belongs to the live
  // parameters.
  for (const OffsetPair& o : g->design->offsets)
    if (o.base == id) return offset_parameter_saved_value(*g->by_id[o.base], *g->by_id[o.offset]);
  return value_of(g, id);
}

int string_save_state(ModuleRecord* record, std::ostream& stream, const char* indent) {
  t_guitar_string* g = string_of(record);
  // A missing indent must not fail the stream and lose every later line.
  const char* indentation = indent ? indent : "";
  // The design's key list alone decides which lines are written and in what order. Body values and
  // the semitone offset have no key, so they are not saved.
  for (const StateKey& key : g->design->keys) {
    const float value = key.effective ? saved_effective(g, key.id) : value_of(g, key.id);
    state_write_line(stream, indentation, key.key, number_text(value), key.field);
  }
  return 0;
}

void load_pair(t_guitar_string* g, const std::string& name, const std::string& value) {
  // Accepted as a second name for plectrum_soft_hard on loading; saving never writes it.
  if (name == "plectrum_frequency") {
    g->by_id[kStringPlectrumSoftHardId]->setStateText(value);
    return;
  }
  for (const StateKey& key : g->design->keys) {
    // The "_real" lines are results of a base and its offset. Loading one into the base would
    // apply the offset twice, so they are passed over, and names that match no key are ignored.
    if (key.effective || name != key.key) continue;
    g->by_id[key.id]->setStateText(value);
    return;
  }
}

int string_load_state(ModuleRecord* record, std::istream& stream) {
  t_guitar_string* g = string_of(record);
  const int result = state_read_pairs(
      stream, [g](const std::string& name, const std::string& value) { load_pair(g, name, value); });
  // string_reset does not touch the balance, so it is set here. This happens even if reading
  // failed, because the pairs read up to that point are already in the parameters.
  string_set_balance(g->model, value_of(g, kStringBalanceS1S2Id), false);
  // Read-backs are sent only after a complete read, and before the reset; after a failed one the
  // observer hears nothing, though some values may have changed.
  if (result == 0)
    for (int id : g->design->load_reports) module_report_read_back(g, id);
  // Done whatever the result, so the model always matches what the parameters now hold.
  string_reset(g);
  return result;
}

void string_set_sampling_rate(ModuleRecord* record, int rate) {
  // An unsupported rate is ignored and the old one stays. The new rate is only stored; no filter
  // is redesigned here.
  if (creation_rate_supported(rate)) string_of(record)->model.rate = static_cast<float>(rate);
}

void process_string(ModuleRecord* record, int frames) {
  float* inputs[8] = {};
  for (int i = 0; i < record->input_count; ++i)
    if (!(inputs[i] = module_input_buffer(record, i + 1))) return;
  float* first = module_output_buffer(record, 1);
  float* second = module_output_buffer(record, 2);
  if (!first || !second) return;
  string_model_process(string_of(record)->model, inputs, first, second, frames);
}

// The body peaks' hidden values keep the designs finite: a square root and a division by Q. The
// peaks sit in the string's loop, so their levels only cut: a peak above 1 gives back more than
// the loop loses there and the note grows without end (at 32, to 1e6).
void init_body_parameters(t_guitar_string* g) {
  // The order must match fill_settings, which takes the amplitudes from places 0 and 1 and the
  // qualities from 2 and 3.
  constexpr const char* kNames[4] = {"__body_filter_amp_1", "__body_filter_amp_2",
                                     "__body_filter_Q_1", "__body_filter_Q_2"};
  constexpr float kDefaults[4] = {0.84139514f, 0.7498942f, 24.2f, 18.1f};
  // The first two are held to 0.001 up to 1, the qualities to 0.1 up to 1000, so neither can reach
  // 0.
  for (int i = 0; i < 4; ++i)
    g->body[i] = make_direct_parameter(kStringFirstBodyId + i, kNames[i], kDefaults[i],
                                       i < 2 ? 0.001f : 0.1f, i < 2 ? 1.0f : 1000.0f);
}

// Creation text: rate, block size, open pitch in semitones from 261.625 Hz, instance name.
ModuleRecord* create_string(const char* text, const StringRecordDesign& design) {
  // The whole text is checked before a record is made, so a bad one returns null with nothing to
  // release.
  std::istringstream stream = creation_text_stream(text);
  float rate = 0.0f;
  int block = 0, semitones = 0;
  if (!(stream >> rate >> block) || !creation_rate_supported(rate)) return nullptr;
  // The pitch may be missing (0); a name never parses as a whole number.
  std::string word, name;
  // This word may be the pitch or already the name: "48000 64 -5 low" gives -5 semitones and the
  // name "low", while "48000 64 low" gives 0 and the same name.
  stream >> word;
  double pitch = 0.0;
  if (number_parse_whole(word.c_str(), pitch)) {
    // Limited before the conversion, since turning a double too large for an int is undefined.
    // Fractions are cut off, so 2.7 becomes 2.
    semitones = static_cast<int>(std::clamp(pitch, -120.0, 120.0));
    // At the end of the text the next read fails and leaves the word as it was; without clearing
    // it, the pitch would be taken for the name.
    word.clear();
    stream >> word;
  }
  if (!creation_name_of(word, name)) return nullptr;
  t_guitar_string* g = create_module_record<t_guitar_string>(design.inputs, 2);
  if (!g) return nullptr;
  // The record keeps a pointer, not a copy, so a design must outlive every string made from it;
  // the three designs are constants of the file for that reason. It is set early because the
  // helpers called below read it.
  g->design = &design;
  g->model.variant = design.variant;
  g->model.rate = rate;
  g->tick = tick_nothing;
  g->process = process_string;
  g->set_parameter = string_set_parameter;
  g->get_parameter = string_get_parameter;
  g->save_state = string_save_state;
  g->load_state = string_load_state;
  g->set_sampling_rate = string_set_sampling_rate;
  g->reset = string_reset;
  module_set_names(g, design.type_string, name);
  g->table.build(design.rows.data(), static_cast<int>(design.rows.size()));
  // Must follow the build, which creates the parameters pointed to, and come before the first
  // value_of, which would otherwise read 0 for every id.
  for (int i = 0; i < g->table.size(); ++i) g->by_id[g->table[i].getId()] = &g->table[i];
  // Far pitches would not fit the lines; the model holds the pitch to what the rate allows.
  g->semitone = make_direct_parameter(kStringSemitoneOffsetId, "semitone_offset",
                                      static_cast<float>(semitones), -120.0f, 120.0f);
  // Sets the starting mix between s1 and s2, which string_reset leaves alone.
  string_set_balance(g->model, value_of(g, kStringBalanceS1S2Id), false);
  // The body values are registered ahead of the table, so on the acoustic string they take the
  // first four places in the record's parameter order.
  if (design.body_parameters) {
    init_body_parameters(g);
    for (DirectParameter& p : g->body) module_add_parameter(g, &p, 0);
  }
  g->table.registerWith(g);
  // The pitch comes from the creation text or a physical message; the flag and the lack of a key
  // in the state texts keep it out of loading.
  module_add_parameter(g, &g->semitone, kParameterNotLoaded);
  // Comes last because it copies every parameter, the semitone offset and body values included,
  // into the settings the model starts from.
  string_reset(g);
  return g;
}

}  // namespace

ModuleRecord* create_guitar_string(const char* text) { return create_string(text, kAcousticDesign); }

// The record carries the same type string as create_guitar_string's, so only the design it points
// to tells the two apart.
ModuleRecord* create_guitar_string_tx3(const char* text) {
  return create_string(text, kScriptDesign);
}

ModuleRecord* create_electric_guitar_string(const char* text) {
  return create_string(text, kElectricDesign);
}
