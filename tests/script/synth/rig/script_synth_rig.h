// An engine whose graph a script builds, made as the plug-in makes it: a started script state
// that finds the fixture scripts through the support folder, a catalogue with the custom types
// and the tests' mixer `test_mix`, and host calls that play MIDI and keep the stereo output.
#pragma once

#include <string>
#include <vector>

#include "modular/sync_ports.h"
#include "modular/type_repository.h"
#include "script/synth/lua_synth_interface.h"
#include "tests/support/midi_input.h"

class ScriptSynthRig {
public:
  static constexpr int kRate = 44100;

  // GRAPH_VOICES is the fixture graph's polyphony. Pooled: the engine's state as the plug-in
  // makes it, on a pool of its own under the audio thread's cap, else under the common cap.
  explicit ScriptSynthRig(int voices = 4, bool pooled = false);
  ~ScriptSynthRig();
  ScriptSynthRig(const ScriptSynthRig&) = delete;
  ScriptSynthRig& operator=(const ScriptSynthRig&) = delete;

  // Binds the function the chunk returns as the graph script (request 1001).
  bool bind(const std::string& chunk);
  bool bindFixture() { return bind("return require('kestrelmoor_graph').createLuaSynth"); }
  // tostring of a script global.
  std::string global(const char* name);
  // Runs a chunk in the engine's state; false when it failed.
  bool run(const std::string& chunk);

  // Host calls of `call` frames until `frames` have run, each with its events; appends output.
  void play(const std::vector<MidiInput>& events, int frames, int call = 256,
            const HostTimeInfo* time = nullptr);
  std::vector<float> tail(int frames) const { return {left.end() - frames, left.end()}; }

  CTypeRepository repository;
  LuaSynthInterface engine;
  lua_State* state;
  std::vector<float> left, right;
};

// The fixture's resonator sounds at this many Hz times 2^((note - 60)/12).
double fixture_frequency(int note);
