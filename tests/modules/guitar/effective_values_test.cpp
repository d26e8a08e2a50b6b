// The "_real" lines of the records whose offsets shift a base on its MIDI scale: the saved
// effective value is what the reloaded base and offset give again, so a reloaded record saves the
// text it was loaded from, whatever the base and the offset were set to.
#include <gtest/gtest.h>

#include <string>

#include "modules/guitar/guitar_strings.h"
#include "modules/guitar/soundboard.h"
#include "tests/support/record_rig.h"

namespace {

using Creator = ModuleRecord* (*)(const char*);

struct OffsetCase {
  const char* record;
  Creator create;
  const char* creation;
  int base, offset;  // MIDI ids
};

constexpr const char* kBoard = "44100 1024 board";
constexpr const char* kString = "44100 1024 0 string";

// The sweep's first mismatch between a save and the save after reloading it, or empty.
std::string first_drift(const OffsetCase& c) {
  for (int base = 0; base <= 127; base += 3) {
    for (int offset = 0; offset <= 127; offset += 2) {
      RecordRig rig(c.create(c.creation));
      rig.setInt(c.base, base);
      rig.setInt(c.offset, offset);
      const std::string first = rig.saveState();
      rig.loadState(first + "}\n");
      const std::string second = rig.saveState();
      if (second != first)
        return "base " + std::to_string(base) + ", offset " + std::to_string(offset) + ":\n" +
               first + "reloaded as\n" + second;
    }
  }
  return "";
}

}  // namespace

TEST(EffectiveValues, SaveTheSameAfterAReload) {
  const OffsetCase cases[] = {
      {"guitar_soundboard plate", create_guitar_soundboard, kBoard, kGuitarBoardPlateDecayId,
       kGuitarBoardDecayOffsetId},
      {"guitar_soundboard body", create_guitar_soundboard, kBoard, kGuitarBoardBodyDecayId,
       kGuitarBoardDecayOffsetId},
      {"guitar_soundboard_tx3 plate", create_guitar_soundboard_tx3, kBoard,
       kGuitarBoardPlateDecayId, kGuitarBoardDecayOffsetId},
      {"guitar_string Gamma", create_guitar_string, kString, kStringGammaS1Id,
       kStringGammaOffsetId},
      {"guitar_string plectrum stiffness", create_guitar_string, kString,
       kStringPlectrumStiffnessId, kStringPlectrumStiffnessOffsetId},
      {"guitar_string nut frequency", create_guitar_string, kString, kStringNutFrequencyId,
       kStringNutFrequencyOffsetId},
      {"electric_guitar_string plectrum position", create_electric_guitar_string, kString,
       kStringPlectrumPositionId, kStringPlectrumPositionOffsetId},
      {"electric_guitar_string speed depth", create_electric_guitar_string, kString,
       kStringPlectrumSpeedModId, kStringVelocityModOffsetId},
  };
  for (const OffsetCase& c : cases) EXPECT_EQ(first_drift(c), "") << c.record;
}
