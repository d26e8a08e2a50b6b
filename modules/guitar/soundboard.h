// The guitar body records: the soundboard ("guitar_soundboard", a four-line feedback delay
// network with two body resonators) and its script-graph twin ("guitar_soundboard_tx3", another
// plate, saved as "guitar_soundboard").
#pragma once

struct ModuleRecord;

ModuleRecord* create_guitar_soundboard(const char* text);
ModuleRecord* create_guitar_soundboard_tx3(const char* text);

// Parameter ids of both soundboards.
enum GuitarBoardParameterId {
  kGuitarBoardSizeId = 1,
  kGuitarBoardBodyToneId = 2,
  kGuitarBoardBodyDecayId = 3,
  kGuitarBoardPlateToneId = 4,
  kGuitarBoardPlateDecayId = 5,
  kGuitarBoardDecayOffsetId = 20,
  kGuitarBoardCommitId = 30,  // makes the decay offset permanent
  kGuitarBoardAmp1Id = 8080,
  kGuitarBoardAmp2Id = 8081,
};
