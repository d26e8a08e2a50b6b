// The string machine: one keyboard-tracked waveguide string of two double-precision rails with a
// dispersive, lossy bridge, a damper, a fretting finger on a fret, a pickup, and five excitators
// (force input, plectrum, thrown hammer, pressed hammer, bow), all contacts solved per sample.
#pragma once

struct ModuleRecord;

// The script synth builder's creator: a change of the hammer damping leaves the plectrum's alone.
ModuleRecord* create_string_machine_for_script(const char* text);
// The plain form, whose hammer damping also sets the plectrum's.
ModuleRecord* create_string_machine(const char* text);

// Parameter ids; a keyboard or velocity scaling's sign is the id after the scaling's.
enum StringMachineParameterId {
  kMachineDecayUpId = 1,
  kMachineDecayFactorId = 2,
  kMachineDecayKbdId = 3,
  kMachineCutoffId = 5,
  kMachineCutoffKbdId = 6,
  kMachineInharmonicityId = 8,
  kMachineExcitatorTypeId = 10,
  kMachineExcitatorOnId = 11,
  kMachineExcitatorFxId = 13,
  kMachineExcitatorSxId = 14,
  kMachineExcitatorVxId = 15,
  kMachineHammerMassId = 16,
  kMachineHammerStiffnessId = 17,
  kMachineHammerVelocityId = 18,
  kMachineHammerDampingId = 20,
  kMachineDamperMassId = 30,
  kMachineDamperMassKbdId = 31,
  kMachineDamperStiffnessId = 33,
  kMachineDamperStiffnessKbdId = 34,
  kMachineDamperVelocityId = 36,
  kMachineDamperVelocityKbdId = 37,
  kMachineDamperDampingId = 39,
  kMachineDamperFeltId = 42,
  kMachineDamperOnId = 44,
  kMachineDamperGatedId = 45,
  kMachinePlectrumVelocityId = 48,
  kMachinePlectrumProtrusionId = 49,
  kMachinePlectrumStiffnessId = 50,
  kMachinePlectrumDampingId = 52,
  kMachineBowForceId = 56,
  kMachineBowVelocityId = 57,
  kMachineBowVcId = 58,
  kMachineTerminationOnId = 63,
  kMachineFingerMassId = 64,
  kMachineFingerMassKbdId = 65,
  kMachineFingerMassVelId = 67,
  kMachineFingerStiffnessId = 69,
  kMachineFingerOffsetId = 70,
  kMachineAnvilStiffnessId = 80,
  kMachineAnvilOffsetId = 81,
  kMachineExcitatorPositionId = 90,
  kMachineExcitatorPositionAbsId = 91,
  kMachineExcitatorPositionKbdId = 92,
  kMachineExcitatorPositionVelId = 94,
  kMachineDamperPositionId = 100,
  kMachineDamperPositionAbsId = 101,
  kMachineDamperPositionKbdId = 102,
  kMachineDamperPositionVelId = 104,
  kMachinePickupPositionId = 106,
  kMachinePickupOnId = 107,
  kMachineFxKbdId = 128,
  kMachineFxVelId = 130,
  kMachineSxKbdId = 132,
  kMachineSxVelId = 134,
  kMachineVxKbdId = 136,
  kMachineVxVelId = 138,
  kMachineTypeQueryId = 1024,  // answers the excitator type, as the type id does
};
