// The catalogue-built graph that the played-voice tests and the example render drive.
#include "tests/graphs/played_graph.h"

#include <algorithm>

#include "catalogue/categories.h"
#include "catalogue/creation.h"
#include "modular/wires.h"

bool wired(ModuleRecord* from, int output, ModuleRecord* to, int input) {
  return from && to && module_connect(from, output, to, input) == 1;
}

PlayedGraph::PlayedGraph(int rate, Build build)
    : rate_(rate),
      state_(create_midi_state()),
      synth_([this, build] { return build(*this); }) {
  register_all_module_types(repository_);
  ready_ = state_ && synth_.initialize(rate, nullptr, nullptr, state_, nullptr);
}

PlayedGraph::~PlayedGraph() {
  synth_.destroyGraph();
  free_midi_state(state_);
}

ModuleRecord* PlayedGraph::create(const char* key, const std::string& rest) {
  const std::string text = std::to_string(rate_) + " " + rest;
  return add(create_registered_module(repository_, key, text.c_str(), error_));
}

ModuleRecord* PlayedGraph::addMix(const std::vector<ModuleRecord*>& records) {
  ModuleRecord* mix = add(create_test_mix(static_cast<int>(records.size())));
  for (size_t k = 0; k < records.size(); ++k)
    if (!wired(records[k], 1, mix, static_cast<int>(k) + 1)) return nullptr;
  return mix;
}

void PlayedGraph::play(const std::vector<MidiInput>& events, int frames, int call) {
  const size_t start = left.size();
  left.resize(start + frames);
  right.resize(start + frames);
  for (int done = 0; done < frames; done += call) {
    const int n = std::min(call, frames - done);
    fill_midi_block(state_, events_of_call(events, done, n));
    float* outputs[2] = {left.data() + start + done, right.data() + start + done};
    synth_.process(state_, outputs, n, nullptr);
  }
}
