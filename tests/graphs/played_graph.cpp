// The catalogue-built graph that the played-voice tests and the example render drive.
#include "tests/graphs/played_graph.h"

#include <algorithm>
#include <cmath>

#include "catalogue/categories.h"
#include "catalogue/creation.h"
#include "dsp/constants.h"
#include "modular/module_factory.h"
#include "modular/record_ports.h"
#include "modular/wires.h"

// The null checks let a builder pass on the result of a failed create: the wire reports false and
// the builder can fail the graph.
bool wired(ModuleRecord* from, int output, ModuleRecord* to, int input) {
  return from && to && module_connect(from, output, to, input) == 1;
}

PlayedGraph::PlayedGraph(int rate, Build build)
    : rate_(rate),
      state_(create_midi_state()),
      synth_([this, build] { return build(*this); }) {
  // The types must be registered before the synth initializes, since the build function creates
  // its records from this repository by key.
  register_all_module_types(repository_);
  ready_ = state_ && synth_.initialize(rate, nullptr, nullptr, state_, nullptr);
}

PlayedGraph::~PlayedGraph() {
  // The graph goes first, while the MIDI state handed to the synth still exists; the synth member
  // itself is destroyed only after this body.
  synth_.destroyGraph();
  free_midi_state(state_);
}

ModuleRecord* PlayedGraph::create(const char* key, const std::string& rest) {
  const std::string text = std::to_string(rate_) + " " + rest;
  return add(create_registered_module(repository_, key, text.c_str(), error_));
}

namespace {

struct t_pitched_tone : ModuleRecord {
  double base;
  double rate;
  double phase;
};

void process_pitched_tone(ModuleRecord* record, int frames) {
  auto* tone = static_cast<t_pitched_tone*>(record);
  const float* pitch = module_input_buffer(record, 1);
  float* out = module_output_buffer(record, 1);
  for (int i = 0; i < frames; ++i) {
    out[i] = static_cast<float>(std::cos(kTwoPi * tone->phase));
    // Each pitch step of 1 doubles the increment; a base of 0 leaves the phase at 0, so the output
    // stays at cos 0 = 1.
    tone->phase += tone->base * std::exp2(pitch[i]) / tone->rate;
    // Keeps only the fraction of a cycle, 1.25 becoming 0.25, so the phase doesn't grow and lose
    // precision over a long run.
    tone->phase -= std::floor(tone->phase);
  }
}

}  // namespace

ModuleRecord* create_pitched_tone(double base, int rate) {
  auto* tone = create_module_record<t_pitched_tone>(1, 1);
  if (!tone) return nullptr;
  tone->base = base;
  tone->rate = rate;
  tone->process = process_pitched_tone;
  return tone;
}

ModuleRecord* PlayedGraph::addMix(const std::vector<ModuleRecord*>& records) {
  ModuleRecord* mix = add(create_test_mix(static_cast<int>(records.size())));
  // Record k feeds mix input k + 1. On a failed wire the mix stays in the graph, but the null
  // result makes the caller's next wire fail too.
  for (size_t k = 0; k < records.size(); ++k)
    if (!wired(records[k], 1, mix, static_cast<int>(k) + 1)) return nullptr;
  return mix;
}

void PlayedGraph::play(const std::vector<MidiInput>& events, int frames, int call) {
  const size_t start = left.size();
  left.resize(start + frames);
  right.resize(start + frames);
  // The last call takes what is left: 600 frames at 256 run as 256, 256 and 88. Event frames count
  // from the start of this play, not of the tracks, which a further play extends. A call length of
  // 0 would never end.
  for (int done = 0; done < frames; done += call) {
    const int n = std::min(call, frames - done);
    fill_midi_block(state_, events_of_call(events, done, n));
    float* outputs[2] = {left.data() + start + done, right.data() + start + done};
    synth_.process(state_, outputs, n, nullptr);
  }
}
