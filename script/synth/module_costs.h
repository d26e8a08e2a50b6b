// What one copy of each type a graph script creates by key costs the audio thread, as data: the
// graph build sums it over every module and voice at the rate it plays and refuses a graph past
// its share of real time, so that no graph's block takes longer than its own length whatever
// types and creation texts it is built from.
#pragma once

#include <span>

class ZUBModuleTypeUse;

struct ModuleCost {
  const char* key;
  // Nanoseconds of work per frame at 44.1 kHz at the type's costliest creation (its count field, if
  // it has one, at its most) and setting (a parameter that selects more work, such as the
  // amplifier's second channel: a parameter moves while the graph plays, uncharged), measured by
  // benchmarks/module_costs and rounded up, at least the floor.
  unsigned nanoseconds;
  // The same with its count field at its least; equal to nanoseconds for a type without one.
  unsigned least;
  // At its costliest creation at 96 and at 192 kHz: between two rates of the table a frame
  // costs what lies between, as far along as the rate lies.
  unsigned higher[2];
};

// The rates the table measures at: the row's nanoseconds and least at the first, higher at the
// others.
inline constexpr int kModuleCostRates[] = {44100, 96000, 192000};

// The least a type is charged: a cheap module still costs its call and its ports.
inline constexpr unsigned kModuleCostFloor = 2;

// Sorted by key.
std::span<const ModuleCost> module_costs();
// The type's cost per frame at 44.1 kHz at its costliest creation; for a key the table lacks,
// the table's highest at any of its rates.
unsigned module_frame_cost(const char* key);
// The type's cost per frame made from init (its creation fields after the opening) at the rate: the
// row's least, and of the rest the share that the count field's place in its range gives (modal
// modes, keyboard voices, summed inputs), scaled as its costliest creation's cost changes from 44.1
// kHz to the rate (held at the table's first and last rates), rounded up. Type null: the key's
// costliest.
unsigned module_frame_cost(const ZUBModuleTypeUse* type, const char* key, const char* init,
                           int rate);

// Whether a graph whose frames cost this many nanoseconds keeps inside its share of real time
// (kGraphCostBound) at the rate, and the most a frame may cost there.
bool graph_cost_fits(unsigned long long frame_cost, int rate);
unsigned long long graph_frame_cost_bound(int rate);
// The graph's work in a second of audio at the rate, in whole milliseconds rounded up.
unsigned long long graph_work_milliseconds(unsigned long long frame_cost, int rate);
