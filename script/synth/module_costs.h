// What one copy of each type a graph script creates by key costs the audio thread, as data: the
// graph build sums it over every module and voice and refuses a graph past its bound, so that no
// graph's block can take many times its own length whatever types it is built from.
#pragma once

#include <span>

struct ModuleCost {
  const char* key;
  // Nanoseconds of work per frame at 44100 Hz, measured by benchmarks/module_costs and rounded
  // up to a multiple of the floor.
  unsigned nanoseconds;
};

// The least a type is charged: a cheap module still costs its call and its ports.
inline constexpr unsigned kModuleCostFloor = 10;

// Sorted by key.
std::span<const ModuleCost> module_costs();
// The type's cost per frame; for a key the table lacks, the table's highest.
unsigned module_frame_cost(const char* key);
