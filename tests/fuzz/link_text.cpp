// The controller link text (from a saved song or a script) into the graph of real records: the
// links it gives write a text that reads back clean and writes again the same, every linked
// controller swept to its ends moves real parameters to values the state text keeps, and clearing
// the links gives back every MIDI channel use they took.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "modular/midi_state.h"
#include "modular/midimap.h"
#include "tests/fuzz/support/fuzz_check.h"
#include "tests/fuzz/support/fuzz_graph.h"

namespace {

// The controller numbers past the 128 control changes, and the link channel of the selected one.
constexpr int kPressureController = 128;
constexpr int kSelectedChannelLink = 17;

// A controller change of a link's controller: 0..127 a control change, then pressure and bend.
void move_controller(t_midi_state* midi, int channel, int controller, int value) {
  if (controller < kPressureController)
    midi_state_add_event(midi, 0, 0xB0 | channel, controller, value);
  else if (controller == kPressureController)
    midi_state_add_event(midi, 0, 0xD0 | channel, value, 0);
  else
    midi_state_add_event(midi, 0, 0xE0 | channel, 0, value);
}

void sweep_links(FuzzGraph& graph) {
  t_midimap_link_lists links;
  graph.listLinks(links);
  t_midi_state* midi = graph.midi();
  for (const bool omni : {false, true}) {
    midi_state_set_omni(midi, omni);
    for (const int value : {127, 0, 64}) {
      for (size_t i = 0; i < links.channels.size(); ++i) {
        const int channel = links.channels[i] == kSelectedChannelLink
                                ? midi_state_selected_channel(midi)
                                : links.channels[i] - 1;
        move_controller(midi, channel, links.controllers[i], value);
      }
      graph.run(16);
    }
  }
  midi_state_set_omni(midi, 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first byte picks the part of the types the graph holds.
  FuzzGraph graph(fuzz_types_stripe(size > 0 ? data[0] : 0));
  fuzz_check(graph.ready(), "the graph of real records is built");
  t_midi_state* midi = graph.midi();
  const std::vector<int> uses_before(std::begin(midi->use_counts), std::end(midi->use_counts));

  std::istringstream text(std::string(reinterpret_cast<const char*>(data), size));
  graph.readLinks(midi, text);
  graph.checkLinkRoundTrip();
  sweep_links(graph);
  graph.checkStateRoundTrip();

  graph.clearLinks(midi);
  fuzz_check(std::equal(uses_before.begin(), uses_before.end(), std::begin(midi->use_counts)),
             "cleared links give back every channel use they took");
  return 0;
}
