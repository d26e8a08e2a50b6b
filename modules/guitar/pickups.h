// The pickup records: the magnetic pickup ("pick_up"), a coil whose flux falls with the square
// of the distance to a vibrating element, in two models of its voltage; and the guitar pickup
// ("guitar_pickup"), neck and bridge coils reading a string's two travelling waves.
#pragma once

struct ModuleRecord;

ModuleRecord* create_pick_up(const char* text);
ModuleRecord* create_guitar_pickup(const char* text);

// Parameter ids of the magnetic pickup.
constexpr int kPickUpAId = 1;
constexpr int kPickUpBId = 2;
constexpr int kPickUpAmpInId = 3;
constexpr int kPickUpAmpOutId = 7;
constexpr int kPickUpSaturationId = 9;
constexpr int kPickUpModelId = 20;

// Parameter ids of the guitar pickup.
constexpr int kGuitarPickupTypeId = 1;
constexpr int kGuitarPickupNeckId = 16;
constexpr int kGuitarPickupBridgeId = 32;
// A coil's ids: its first id plus these.
constexpr int kGuitarPickupPositionOffset = 0;
constexpr int kGuitarPickupFrequencyOffset = 1;
constexpr int kGuitarPickupQOffset = 2;
constexpr int kGuitarPickupVolumeOffset = 3;
constexpr int kGuitarPickupTrimId = 35;  // the bridge coil's volume id too
constexpr int kGuitarPickupSwitchId = 40;
constexpr int kGuitarPickupSemitoneOffsetId = 50;
