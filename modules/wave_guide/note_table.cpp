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

bool fully_closed(const t_node* node) { return node->closed_surface >= node->chimney_surface; }
bool fully_open(const t_node* node) { return node->open_surface >= node->chimney_surface; }

// Appends the node to the list unless it is there already; answers the new count.
int append_once(std::array<t_node*, kTransitionListSize>& list, int count, t_node* node) {
  for (int i = 0; i < count; ++i)
    if (list[i] == node) return count;
  if (count < kTransitionListSize) list[count++] = node;
  return count;
}

void set_radiation_weight(t_node* node, float w) {
  node->open_weight = w;
  node->gain = node->base_gain * w;
  node->pole = w * node->base_pole;
}

// One step of a chimney on its way open; answers whether it has arrived.
bool step_opening(t_node* node, float s) {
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
  return finished;
}

// One step of a chimney on its way closed; answers whether it has arrived.
bool step_closing(t_node* node, float s) {
  const float ac = node->chimney_surface;
  const float scale = node->k;
  const float open = node->open_surface - ac * s;
  const float closed = node->closed_surface + ac * s;
  node->open_surface = open;
  node->closed_surface = closed;
  const bool finished = open <= 0.0f || closed >= ac;
  if (finished) {
    node->closed_surface = ac;
    node->open_surface = 0.0f;
    node->open_coefficient = 0.0f;
    node->closed_weight = 1.0f;
  } else {
    node->open_coefficient = open * scale;
    node->closed_weight = closed / ac;
  }
  node->closed_coefficient = node->closed_surface * scale;
  set_radiation_weight(node, node->open_surface / ac);
  return finished;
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

// Every hole the note closes that is not closed yet closes, and every other hole that is not
// open yet opens: also those on their way under the last note, which would otherwise stay
// half-way for the whole note (a note that changes early in the first fingering's transition
// then plays far sharp).
void select_note_chimneys(t_resonator& network, int note) {
  const std::vector<t_node*>& next = network.note_table[note - 1].nodes;
  std::array<t_node*, kTransitionListSize> moving;
  int moving_count = 0;
  for (t_node* n : network.closed_set) moving_count = append_once(moving, moving_count, n);
  for (int i = 0; i < network.to_open_count; ++i)
    moving_count = append_once(moving, moving_count, network.to_open[i]);
  int closing = 0, opening = 0;
  for (t_node* n : next)
    if (!fully_closed(n)) closing = append_once(network.to_close, closing, n);
  for (int i = 0; i < moving_count; ++i)
    if (!holds(next, moving[i]) && !fully_open(moving[i]))
      opening = append_once(network.to_open, opening, moving[i]);
  network.to_close_count = closing;
  network.to_open_count = opening;
  network.closed_set = next;
  network.closed_count = static_cast<int>(next.size());
  network.current_note = note;
  if (network.to_close_count > 0 || network.to_open_count > 0) {
    network.transition_active = 1;
    network.transition_counter = network.transition_period;
  }
}

// The transition ends once every hole on the move has arrived.
void step_chimney_transition(t_resonator& network) {
  const float s = network.transition_step;
  bool arrived = true;
  for (int i = 0; i < network.to_open_count; ++i)
    arrived = step_opening(network.to_open[i], s) && arrived;
  for (int i = 0; i < network.to_close_count; ++i)
    arrived = step_closing(network.to_close[i], s) && arrived;
  if (arrived) network.transition_active = 0;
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
