// The creator table of the class-based module types: one row per class (type key, class, port
// counts, the subsystem that specifies it, who reaches the creator). Each module library lists
// the rows of its own classes (`class_creator_row<T>`); the layer above all of them gathers
// those lists into one ClassCreatorTable, so this library includes no module code.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <vector>

#include "modular/class_bridge/standard_module_bridge.h"
#include "modular/module_creator.h"

// Who holds a creator; a row may be reached in more than one way.
enum ClassCreatorReach : unsigned {
  kReachCustom = 1,        // the synth builder's extra types ("Lua Synth Custom Modules")
  kReachMidi = 2,          // the MIDI category
  kReachEffects = 4,       // the Effects category
  kReachGenerators = 8,    // the Generators category
  kReachMultiEffect = 16,  // the multi-effect's inner graph, calling the creator directly
  kReachSubSynth = 32,     // the script function that adds a sub-synth, the same way
};

struct ClassCreatorRow {
  const char* typeKey;
  const char* className;
  int inputs;
  int outputs;
  int subsystem;
  unsigned reachedThrough;  // ClassCreatorReach bits
  ModuleCreator creator;
};

template <class T>
constexpr ClassCreatorRow class_creator_row(const char* className, int subsystem,
                                            unsigned reachedThrough) {
  return {T::typeKey, className, T::numInputs, T::numOutputs,
          subsystem,  reachedThrough, &StandardModuleBridge<T>::create};
}

// The rows one library contributes, in its own order (a static array it owns).
struct ClassCreatorRows {
  const ClassCreatorRow* rows;
  std::size_t count;

  const ClassCreatorRow* begin() const { return rows; }
  const ClassCreatorRow* end() const { return rows + count; }
};

template <std::size_t N>
constexpr ClassCreatorRows class_creator_rows(const ClassCreatorRow (&rows)[N]) {
  return {rows, N};
}

class ClassCreatorTable {
public:
  ClassCreatorTable() = default;
  ClassCreatorTable(std::initializer_list<ClassCreatorRows> lists);
  void add(ClassCreatorRows rows);

  // The first row of the key: a key added twice keeps its first creator, as the catalogue does.
  const ClassCreatorRow* find(const char* typeKey) const;
  ModuleCreator creator(const char* typeKey) const;
  // The rows reached in the given way, in table order.
  std::vector<const ClassCreatorRow*> reachedThrough(unsigned reach) const;
  const std::vector<ClassCreatorRow>& rows() const { return rows_; }

private:
  std::vector<ClassCreatorRow> rows_;
};
