// The cell ring of the waveguide delay lines.
#include "dsp/chained_list.h"

#include <cstdlib>

// Allocates, frees and silences a ring of cells linked both ways, with four taps placed on it. A
// count of 8 puts the left taps on cells 0 and 7 and the right ones on 4 and 3. calloc leaves a
// new line silent.
t_chained_list_float* create_chained_list_float(int count) {
  if (count < 2) return nullptr;
  auto* line = static_cast<t_chained_list_float*>(std::calloc(1, sizeof(t_chained_list_float)));
  if (!line) return nullptr;
  line->cells = static_cast<t_cell_float*>(std::calloc(count, sizeof(t_cell_float)));
  if (!line->cells) {
    std::free(line);
    return nullptr;
  }
  line->count = count;
  t_cell_float* cells = line->cells;
  for (int i = 0; i < count; ++i) {
    // The ends wrap round, so a tap can step back for ever without a bounds check.
    cells[i].next = &cells[i + 1 == count ? 0 : i + 1];
    cells[i].previous = &cells[i == 0 ? count - 1 : i - 1];
  }
  line->left_write = &cells[0];
  line->left_read = &cells[count - 1];
  line->right_write = &cells[count / 2];
  line->right_read = &cells[count / 2 - 1];
  return line;
}

void free_chained_list_float(t_chained_list_float* line) {
  if (!line) return;
  std::free(line->cells);
  std::free(line);
}

// Unlike free_chained_list_float, this needs a non-null line.
void clear_chained_list_float(t_chained_list_float* line) {
  for (int i = 0; i < line->count; ++i) line->cells[i].value = 0.0f;
}
