// An offline synth graph for tests: a Synth whose graph a test builds from records, a test
// source whose outputs a function drives (gates, pitches), and a tap that records a signal.
#pragma once

#include <functional>
#include <vector>

#include "modular/synth.h"

class GraphRig : public Synth {
public:
  // build adds records (add) and wires them; false fails the graph.
  using Build = std::function<bool(GraphRig& graph)>;
  explicit GraphRig(Build build) : build_(std::move(build)) {}
  ~GraphRig() override { destroyGraph(); }

  bool createGraph() override;
  // Registers the record, marks it saved and hangs it below the root, after those before it.
  ModuleRecord* add(ModuleRecord* record);
  // Runs frames in blocks of the synth's size.
  void run(int frames);

private:
  Build build_;
  ModuleRecord* root_ = nullptr;
};

// Outputs 1..outputs carry signal(frame, output), frames counted from the first block.
ModuleRecord* create_test_source(int outputs, std::function<float(long, int)> signal);
// Appends every block of its input 1 to the track.
ModuleRecord* create_test_tap(std::vector<float>* track);
