// The script-built synth whose graph a graph script builds: graph building calls the script's
// creation function with the library synthGraphLib, in protected mode.
#pragma once

#include <lua.hpp>

#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

#include "script/synth/graph/simple_synth.h"

class CTypeRepository;
class LuaSynthInterface;

class LuaSynth : public SimpleSynth {
public:
  // The synth's name in its root container.
  static constexpr const char* kSynthName = "ls";

  LuaSynth(LuaSynthInterface* owner, lua_State* state, CTypeRepository* repository);

  // False when there is no script, the script raised an error or it added no module.
  bool buildGraph() override;
  // The graph script wires everything itself: there is no outline to reload.
  void refreshStructure() override {}

  LuaSynthInterface* owner() const { return owner_; }
  lua_State* scriptState() const { return state_; }
  CTypeRepository* typeRepository() const { return repository_; }
  // The creation function's error text from the last build; empty when it raised none.
  const std::string& buildError() const { return buildError_; }
  // What the library noticed in the last build's calls that it answered quietly (a connection
  // to a port or module that is not there, a creation text unlike its type's): "file:line: ..."
  // texts, each once, in the order the script made them; at most kMostBuildWarnings of them,
  // then one line that counts the rest.
  static constexpr std::size_t kMostBuildWarnings = 100;
  const std::vector<std::string>& buildWarnings() const { return buildWarnings_; }
  void addBuildWarning(const std::string& text) noexcept;
  // Whether a warning of this kind about the value of this module's parameter (by setter) is
  // still to be told in this build: true once per row, whatever values the script gives it.
  enum class RowWarning { kScaleNote, kOutOfRange };
  bool firstWarningForRow(const void* record, int parameter, bool physical,
                          RowWarning kind) noexcept;
  // Whether the graph script's creation function is running: the library answers only then.
  bool scriptBuilding() const { return scriptBuilding_; }
  // The names of modules the last build left out (a creation text their type refused): later
  // calls naming them follow from that one warning and are not told again. A script may give
  // names of any length, so each is kept as its hash, and at most kMostBuildWarnings of them.
  void noteLeftOut(const char* name) noexcept;
  bool leftOut(const char* name) const noexcept;
  // The catalogue key the script added a module (and its voices) under: a record's own type key
  // may name the family its creator belongs to (a marimba's is multi_mode), which is not the name
  // the script's author typed. A record added otherwise answers its own type key.
  void noteAddedKey(ModuleRecord* record, const char* key) noexcept;
  const char* addedKey(const ModuleRecord* record) const noexcept;
  // The work per frame of the modules the last build added, summed over their voices
  // (module_costs.h): the library refuses an addition that would pass its bound.
  unsigned long long frameCost() const { return frameCost_; }
  void chargeFrameCost(unsigned long long cost) { frameCost_ += cost; }
  // Text the library functions hand to the script: it outlives their native frames.
  std::string& scratchText() { return scratch_; }

private:
  LuaSynthInterface* owner_;
  lua_State* state_;
  CTypeRepository* repository_;
  std::string scratch_;
  std::string buildError_;
  // The line that counts the warnings past the most kept, at the build's end.
  void countUntoldWarnings() noexcept;

  struct WarnedRow {
    const void* record;
    int parameter;
    bool physical;
    RowWarning kind;
  };

  std::vector<std::string> buildWarnings_;
  std::size_t untoldWarnings_ = 0;
  std::vector<WarnedRow> warnedRows_;
  std::vector<std::size_t> leftOut_;
  unsigned long long frameCost_ = 0;
  bool scriptBuilding_ = false;
  // Looked up at every told module and type answer, so it must not grow with the graph.
  std::unordered_map<const ModuleRecord*, std::string> addedKeys_;
};
