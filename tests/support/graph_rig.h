// Module trees built the way the script synth builder builds them, under a saved root container
// "main_synth": unbound (TreeRig, for the tree, wiring and state text) or as the graph of a synth
// that runs it block by block (GraphRig). Also a test source driven by a function, a tap and a
// mix.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "modular/message_queue.h"
#include "modular/module_creator.h"
#include "modular/module_record.h"
#include "modular/synth.h"
#include "tests/support/record_rig.h"
#include "tests/support/test_module.h"

// An unbound tree: the root has id 1, every record added the next id; all report to writer.
class TreeRig {
public:
  explicit TreeRig(const char* name = "ls");
  ~TreeRig();
  TreeRig(const TreeRig&) = delete;
  TreeRig& operator=(const TreeRig&) = delete;
  // Creates the record from "44100 1024 <init> <name>" below parent (the root when null);
  // flag 0 also takes it and its voices out of the preset.
  ModuleRecord* add(const char* name, ModuleCreator creator = create_test_module,
                    const char* init = "1 1", ModuleRecord* parent = nullptr, int flag = 1);
  // The record and its voice copies "<name>_2".."<name>_<voices>", enslaved to it.
  ModuleRecord* addPoly(const char* name, int voices, const char* init = "1 1",
                        ModuleRecord* parent = nullptr);
  // A container module as a child of parent (the root when null).
  ModuleRecord* addContainer(const char* name, ModuleRecord* parent = nullptr);
  std::string save() const;
  int load(const std::string& text);
  ModuleRecord* root;
  RecordingWriter writer;

private:
  ModuleRecord* finish(ModuleRecord* record, ModuleRecord* parent);
  int nextId_ = 2;
};

// A synth whose graph a test builds from records; the synth gives the ids and binds the ports.
class GraphRig : public Synth {
public:
  // build adds records (add) and wires them; false fails the graph.
  using Build = std::function<bool(GraphRig& graph)>;
  explicit GraphRig(Build build = {}) : build_(std::move(build)) {}
  ~GraphRig() override { destroyGraph(); }

  bool createGraph() override;
  // Registers the record, marks it saved and hangs it below parent (the root when null), after
  // those before it; null when the record is null or the module table is full.
  ModuleRecord* add(ModuleRecord* record, ModuleRecord* parent = nullptr);
  // The root and every record added to the next graphs report to writer.
  void observe(ZubGuiQueueWriter* writer) { observer_ = writer; }
  // Runs frames in blocks of the synth's size.
  void run(int frames);

protected:
  // Adds the graph's records below root; false fails the graph.
  virtual bool build(ModuleRecord* root);

private:
  Build build_;
  ZubGuiQueueWriter* observer_ = nullptr;
  ModuleRecord* root_ = nullptr;
};

// Outputs 1..outputs carry signal(frame, output), frames counted from the first block.
ModuleRecord* create_test_source(int outputs, std::function<float(long, int)> signal);
// Appends every block of its input 1 to the track.
ModuleRecord* create_test_tap(std::vector<float>* track);
// Output 1 is the sum of inputs 1..inputs, as a mixer at unity gain gives it.
ModuleRecord* create_test_mix(int inputs);
