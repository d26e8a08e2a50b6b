// The settings at which a type does the most work a frame, found by `module_costs --settings`: a
// host, a controller or the script moves a parameter while the graph plays, and the graph's cost
// is not summed again, so the cost table measures each type at its costliest setting and the
// filled graphs of graph_bound play there.
#pragma once

#include <cstdint>
#include <cstring>

#include "modular/type_repository.h"

struct CostliestSetting {
  const char* key;
  const char* parameter;  // as the catalogue names it
  float midi;
};

inline constexpr CostliestSetting kCostliestSettings[] = {
    {"adar", "Release", 64},
    // A coefficient above 0 shapes the radiated wave: a power and an arc tangent, twice a frame.
    {"brass", "Burger coef", 32},
    {"compressor", "In Gain", 127},
    {"eq_band", "Type", 64},
    // Channel 2: three oversampled shapers, not two.
    {"guitar_amplifier", "Channel", 127},
    {"vn_voltage_vibrato", "Fade", 127},
};

// The catalogue's id of the type's parameter of that name, or -1.
inline int catalogue_parameter_id(const ZUBModuleTypeUse& type, const char* name) {
  for (uint32_t m = 0; m < type.messageCount(); ++m) {
    const ZUBMessage* message = type.messageAt(m);
    if (message->name() && std::strcmp(message->name(), name) == 0) return message->id();
  }
  return -1;
}
