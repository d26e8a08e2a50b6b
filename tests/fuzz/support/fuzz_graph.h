// The harnesses' synth graph of real records: every type the catalogue and the class creator
// table create, a voice copy, a nested container, a gate source driving the mallets into the
// resonator, and the checks every harness shares (the state text and link text round trips).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "modular/message_queue.h"
#include "modular/midi_state.h"
#include "modular/module_creator.h"
#include "modular/synth.h"

// How a creator reads its text: "rate size ... name" with the name cut at 63 characters, the
// class modules' head with a name of any length, or a container's own format.
enum class CreationStyle { Record, ClassModule, Container };

struct FuzzCreator {
  std::string key;
  ModuleCreator creator;
  CreationStyle style;
  std::string head;  // a creation text without its name that gives a record; empty when none
};

// Every creator the catalogue binds (its registered types and the class creator table), then the
// core's two container creators; gathered once.
const std::vector<FuzzCreator>& fuzz_creators();

// Which of fuzz_creators() a graph holds, by place. A graph of every type takes about a quarter
// of a second to build and check, so each input takes a part of them: the struck voice's mallet
// and resonator and the polyphony manager are always in.
using FuzzTypes = std::vector<bool>;
FuzzTypes fuzz_all_types();
// The types whose key the text names (a state text names records by their keys).
FuzzTypes fuzz_types_named_in(const std::string& text);
// The types that take MIDI: an input of events, or the synth's MIDI state.
FuzzTypes fuzz_midi_types();
// One of kFuzzStripes interleaved sixteenths of the types, picked by a byte.
constexpr int kFuzzStripes = 16;
FuzzTypes fuzz_types_stripe(uint8_t pick);

// Frees the texts a report hands over and refuses a non-finite reported number.
class FuzzWriter : public ZubGuiQueueWriter {
public:
  void write(const t_message& message) override;
};

class FuzzGraph : public Synth {
public:
  // One record of each record-style creator of `types` at the root and a few inside a
  // container. Traps when the graph cannot be built.
  explicit FuzzGraph(const FuzzTypes& types = fuzz_all_types());
  // With a MIDI feed too: a record whose one output goes to every input of events of the
  // records at the root.
  FuzzGraph(const FuzzTypes& types, bool feedsMidi);
  // That record alone (taken over, freed with the graph).
  explicit FuzzGraph(ModuleRecord* extra);
  ~FuzzGraph() override;

  bool createGraph() override;
  // Plays the records as the engine does; every record's outputs then hold finite samples,
  // whatever a message or a state text set.
  bool handleChunk(int frames) override;
  bool ready() const { return ready_; }

  std::string save();
  int load(const std::string& text);
  // A saved text loads without failure and saves again the same: a preset never changes by
  // being saved and reopened.
  void checkStateRoundTrip();
  // The link text as written, read back clean and written again the same.
  void checkLinkRoundTrip();
  // One block of `frames` with the MIDI state as it is; the state's block is cleared after.
  void run(int frames);
  void send(t_parameter_message& message) { dispatch(message); }

  t_midi_state* midi() const { return midi_; }
  // The feed's events, which the next block's records read (null without a feed).
  MidiEventBuffer* feed() const;
  ModuleRecord* top() { return root(); }
  // The real records of the graph (no containers, no gate source), in graph order.
  const std::vector<ModuleRecord*>& records() const { return records_; }

private:
  ModuleRecord* add(ModuleRecord* record, ModuleRecord* parent);
  float* hostOutputs_[2] = {leftOut_, rightOut_};
  float leftOut_[kMaxBlockFrames] = {};
  float rightOut_[kMaxBlockFrames] = {};
  bool buildFull(ModuleRecord* top);
  bool addSource(ModuleRecord* parent);
  bool addFeed(ModuleRecord* top);
  static void checkOutputs(const ModuleRecord* record, int frames);

  FuzzTypes types_;
  ModuleRecord* extra_ = nullptr;  // until the graph takes it
  bool feedsMidi_ = false;
  ModuleRecord* feed_ = nullptr;
  bool ready_ = false;
  t_midi_state* midi_;
  FuzzWriter writer_;
  std::vector<ModuleRecord*> records_;
};
