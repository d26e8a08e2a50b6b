// The note table of a waveguide network: the pipe or the closed tone holes of each note, and
// the gradual move of the chimneys that change between two notes, so a fingering change does
// not click.
#include <algorithm>
#include <stdexcept>

#include "modules/wave_guide/network.h"

namespace {

bool holds(const std::vector<t_node*>& set, const t_node* node) {
  return std::find(set.begin(), set.end(), node) != set.end();
}

// The members of `from` not in `other`, in order, into the list; answers their count.
int difference(const std::vector<t_node*>& from, const std::vector<t_node*>& other,
               std::array<t_node*, kTransitionListSize>& list) {
  int count = 0;
  for (t_node* n : from)
    if (!holds(other, n) && count < kTransitionListSize) list[count++] = n;
  return count;
}

void set_radiation_weight(t_node* node, float w) {
  node->open_weight = w;
  node->gain = node->base_gain * w;
  node->pole = w * node->base_pole;
}

void step_opening(t_resonator& network, t_node* node, float s) {
  const float ac = node->chimney_surface;
  const float scale = node->k;
  const float open = node->open_surface + ac * s;
  node->open_surface = open;
  const float closed = node->closed_surface - ac * s;
  bool finished = closed <= 0.0f;
  if (!finished) {
    node->closed_surface = closed;
    finished = open >= ac;
  }
  float w;
  if (finished) {
    node->open_surface = ac;
    node->closed_surface = 0.0f;
    network.transition_active = 0;
    w = 1.0f;
    node->closed_coefficient = 0.0f;
    node->closed_weight = 0.0f;
  } else {
    w = open / ac;
    node->closed_coefficient = scale * closed;
    node->closed_weight = closed / ac;
  }
  node->open_coefficient = node->open_surface * scale;
  set_radiation_weight(node, w);
}

void step_closing(t_resonator& network, t_node* node, float s) {
  const float ac = node->chimney_surface;
  const float scale = node->k;
  const float open = node->open_surface - ac * s;
  const float closed = node->closed_surface + ac * s;
  node->open_surface = open;
  node->closed_surface = closed;
  if (open <= 0.0f || closed >= ac) {
    node->closed_surface = ac;
    node->open_surface = 0.0f;
    network.transition_active = 0;
    node->open_coefficient = 0.0f;
    node->closed_weight = 1.0f;
  } else {
    node->open_coefficient = open * scale;
    node->closed_weight = closed / ac;
  }
  node->closed_coefficient = node->closed_surface * scale;
  set_radiation_weight(node, node->open_surface / ac);
}

}  // namespace

void create_note_table(t_resonator& network) {
  network.note_table.assign(kNoteTableSize, t_note_config{});
  for (int i = 0; i < kNoteTableSize; ++i) network.note_table[i].note = i + 1;
}

void resolve_note_pipes(t_resonator& network) {
  for (std::size_t i = 0; i < network.note_table.size(); ++i) {
    t_note_config& entry = network.note_table[i];
    entry.note = static_cast<int>(i) + 1;
    entry.element = nullptr;
    if (entry.count == 0) continue;
    entry.element = find_resonator_element(entry.name, network);
    if (!entry.element || !entry.element->line) continue;
    const t_chained_list_float* line = entry.element->line.get();
    entry.cell_count = line->count;
    entry.pipe_left_write = line->left_write;
    entry.pipe_left_read = line->left_read;
    entry.pipe_right_read = line->right_read;
    entry.ending = find_ending(entry.name, network);
  }
}

void resolve_note_chimneys(t_resonator& network) {
  for (std::size_t i = 0; i < network.note_table.size(); ++i) {
    t_note_config& entry = network.note_table[i];
    entry.note = static_cast<int>(i) + 1;
    entry.nodes.clear();
    if (entry.count == 0) continue;
    for (const std::string& name : entry.chimney_names) {
      t_node* node = find_node(name, network);
      if (!node) throw std::invalid_argument(name);
      entry.nodes.push_back(node);
    }
  }
}

void select_note_chimneys(t_resonator& network, int note) {
  const std::vector<t_node*>& next = network.note_table[note - 1].nodes;
  const std::vector<t_node*>& now = network.closed_set;
  network.to_close_count = difference(next, now, network.to_close);
  network.to_open_count = difference(now, next, network.to_open);
  network.closed_set = next;
  network.closed_count = static_cast<int>(next.size());
  network.current_note = note;
  if (network.to_close_count > 0 || network.to_open_count > 0) {
    network.transition_active = 1;
    network.transition_counter = network.transition_period;
  }
}

void step_chimney_transition(t_resonator& network) {
  const float s = network.transition_step;
  for (int i = 0; i < network.to_open_count; ++i) step_opening(network, network.to_open[i], s);
  for (int i = 0; i < network.to_close_count; ++i) step_closing(network, network.to_close[i], s);
}

bool drive_chimney_transition(t_resonator& network) {
  if (!network.transition_active) return false;
  if (network.transition_counter == network.transition_period) {
    step_chimney_transition(network);
    network.transition_counter = 1;
    return true;
  }
  ++network.transition_counter;
  return false;
}
