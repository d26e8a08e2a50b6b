// A synth graph of catalogue modules played like an instrument: the script-built synth holds
// records created by type key, every engine call gets its MIDI events in a fresh block of the
// MIDI state, and what the graph's stereo output writes into the host buffers is kept as the left
// and right tracks.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "modular/midi_state.h"
#include "modular/type_repository.h"
#include "script/synth/graph/simple_synth.h"
#include "tests/support/graph_rig.h"
#include "tests/support/midi_input.h"

// A test tone: cos of a phase running at base·2^pitch Hz, the pitch in octaves on input 1; a
// base of 0 gives a steady level of 1.
ModuleRecord* create_pitched_tone(double base, int rate);

// True when both records exist and the wire from the output to the input is made.
bool wired(ModuleRecord* from, int output, ModuleRecord* to, int input);

// The script-built synth whose graph a test function builds in place of a graph script.
class PlayedSynth : public SimpleSynth {
public:
  explicit PlayedSynth(std::function<bool()> build) : SimpleSynth("ls"), build_(std::move(build)) {}
  bool buildGraph() override { return build_(); }

private:
  std::function<bool()> build_;
};

class PlayedGraph {
public:
  // build adds the records (create, add) and wires them; false fails the graph.
  using Build = std::function<bool(PlayedGraph& graph)>;
  PlayedGraph(int rate, Build build);
  ~PlayedGraph();
  PlayedGraph(const PlayedGraph&) = delete;
  PlayedGraph& operator=(const PlayedGraph&) = delete;

  // The catalogue's record for the key from "<rate> <rest>", added to the graph; null (with the
  // catalogue's reason in error()) when it cannot be created.
  ModuleRecord* create(const char* key, const std::string& rest);
  ModuleRecord* add(ModuleRecord* record) {
    return synth_.adoptModule(record ? record->name : nullptr, record, true);
  }
  // A test mix of the records' first outputs, in order; null when a record is missing.
  ModuleRecord* addMix(const std::vector<ModuleRecord*>& records);
  bool ready() const { return ready_; }
  const std::string& error() const { return error_; }
  int rate() const { return rate_; }

  // Engine calls of `call` frames each until `frames` have run, the events at their frames.
  void play(const std::vector<MidiInput>& events, int frames, int call = 256);

  std::vector<float> left, right;

private:
  int rate_;
  CTypeRepository repository_;
  t_midi_state* state_;
  PlayedSynth synth_;
  bool ready_ = false;
  std::string error_;
};
